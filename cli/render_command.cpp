// vestra render: one song to one file (or standard output), or many songs into a folder
// with several decoders at work at once.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/command_tables.h"
#include "cli/option_table.h"
#include "cli/song_render.h"
#include "cli/terminal.h"
#include "song/output_rate.h"

namespace cli {

namespace {

namespace fs = std::filesystem;

// Upper bound for -j alone: without -j the worker count comes from the processor, and render_batch
// limits either to the number of songs.
constexpr int kMaxJobs = 64;

// One song of a batch. render_command fills in request, then a single worker writes ok, error and
// result. The final summary reads them only after the threads are joined, so the fields need no
// lock of their own.
struct BatchJob {
    cli::RenderRequest request;
    bool ok = false;
    std::string error;
    cli::RenderResult result;
};

// Exit code 2 stands for wrong usage; a missing output folder or a song that fails to render gives
// 1.
int usage_error(const std::string& message) {
    std::fprintf(stderr, "vestra render: %s\n", message.c_str());
    return 2;
}

// Reads the options shared by every song of the command line into a request.
bool read_request(const cli::ParsedArgs& args, cli::RenderRequest& r, std::string& error) {
    if (const std::string* name = args.value("--format")) {
        r.format = cli::audio_format_named(*name);
        if (!r.format) {
            error = "--format must be one of " + cli::writable_formats() + " (got '" + *name + "')";
            return false;
        }
    }
    if (args.has("--bits")) {
        const auto bits = cli::whole_number_in(args, "--bits", 16, 24, error);
        if (!bits) return false;
        // The range check above lets 17 to 23 through, so the two accepted depths are tested for
        // here.
        if (*bits != 16 && *bits != 24) {
            error = "--bits must be 16 or 24 (got '" + *args.value("--bits") + "')";
            return false;
        }
        r.bits = static_cast<int>(*bits);
    }
    if (args.has("--rate")) {
        const auto v =
            cli::whole_number_in(args, "--rate", song::kMinOutputRate, song::kMaxOutputRate, error);
        if (!v) return false;
        r.rate = static_cast<uint32_t>(*v);
    }
    if (args.has("--fmmode")) {
        const auto v = cli::whole_number_in(args, "--fmmode", 0, 2, error);
        if (!v) return false;
        r.fmmode = static_cast<int32_t>(*v);
    }
    if (args.has("--midimode")) {
        const auto v = cli::whole_number_in(args, "--midimode", 0, 19, error);
        if (!v) return false;
        r.midimode = static_cast<int32_t>(*v);
    }
    if (args.has("--loops")) {
        // plan_render ignores loops once seconds is set, so giving both is refused rather than one
        // being dropped silently.
        if (args.has("--seconds")) {
            error = "--loops and --seconds both set the length: give one of them";
            return false;
        }
        const auto v = cli::whole_number_in(args, "--loops", 1, 1000, error);
        if (!v) return false;
        r.plan.loops = static_cast<int>(*v);
    }
    // An explicit 0 differs from leaving the option out: a looping song then stops at the end of
    // its last pass, where the default would add 8 s of fade. With --seconds the fade lies inside
    // the requested stretch and does not lengthen it.
    if (args.has("--fade")) {
        r.plan.fade_seconds = cli::seconds_in(args, "--fade", 0, 600, error);
        if (!r.plan.fade_seconds) return false;
    }
    // The lower bound is above zero because plan_render refuses a stretch whose end equals its
    // start.
    if (args.has("--seconds")) {
        r.plan.seconds = cli::seconds_in(args, "--seconds", 0.001, 86400, error);
        if (!r.plan.seconds) return false;
    }
    if (args.has("--start")) {
        const auto v = cli::seconds_in(args, "--start", 0, 86400, error);
        if (!v) return false;
        r.plan.start_seconds = *v;
    }
    r.monitor = args.has("--monitor");
    return true;
}

// Drops the input's folder and swaps its last extension for the format's name, Wav when no
// --format was given. a/song.mpy and b/song.fpy therefore get the same output path, which
// render_command looks for before it starts any work.
std::string batch_output(const std::string& input, const std::string& folder,
                         const cli::RenderRequest& r) {
    const cli::AudioFormat format = r.format.value_or(cli::AudioFormat::Wav);
    fs::path name = fs::path(input).filename();
    name.replace_extension(cli::audio_format_name(format));
    return (fs::path(folder) / name).string();
}

// All messages go to standard error, since standard output may be carrying the song itself.
int render_one(cli::RenderRequest& request) {
    cli::Progress progress("rendering");
    cli::RenderResult result;
    std::string error;
    const bool ok = cli::render_song(request, result, error, [&](uint64_t done, uint64_t total) {
        progress.update(done, total);
    });
    // Closes the progress display before the error or the summary line is printed, on success and
    // failure alike.
    progress.finish(ok);
    if (!ok) {
        std::fprintf(stderr, "vestra render: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr, "%s: %llu frames at %u Hz (%.3f s)\n",
                 request.output == "-" ? "(standard output)" : request.output.c_str(),
                 static_cast<unsigned long long>(result.frames), result.rate,
                 static_cast<double>(result.frames) / result.rate);
    return 0;
}

// Returns 0 only if every song was rendered. One failure does not stop the others: it is kept in
// its job and listed at the end.
int render_batch(std::vector<BatchJob>& jobs, int workers) {
    std::atomic<size_t> next{0};
    std::mutex report;
    size_t finished = 0;
    const bool terminal = cli::stderr_is_terminal();
    auto work = [&] {
        // fetch_add hands each index to one worker, so no song is rendered twice, and a worker
        // stops at the first index past the end. With 3 jobs and 2 workers the counter ends at 5,
        // one overshoot per worker.
        for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
            BatchJob& job = jobs[i];
            job.ok = cli::render_song(job.request, job.result, job.error);
            // Taken only after the rendering, so songs run in parallel and just the counter and
            // the message wait. finished counts completions: [2/5] need not be the second song of
            // the command line.
            std::lock_guard<std::mutex> guard(report);
            ++finished;
            if (!job.ok) {
                std::fprintf(stderr, "vestra render: %s\n", job.error.c_str());
            } else if (terminal) {
                std::fprintf(stderr, "[%zu/%zu] %s -> %s (%.1f s)\n", finished, jobs.size(),
                             job.request.input.c_str(), job.request.output.c_str(),
                             static_cast<double>(job.result.frames) / job.result.rate);
            }
        }
    };
    std::vector<std::thread> threads;
    const int count = std::min<int>(workers, static_cast<int>(jobs.size()));
    // The calling thread is a worker too, hence the start at 1: with 8 workers and 3 songs, count
    // is 3 and two threads are added.
    for (int t = 1; t < count; ++t) threads.emplace_back(work);
    work();
    // The workers hold references to this function's locals and to jobs, so all of them must end
    // before the results are read and the locals go away.
    for (std::thread& t : threads) t.join();

    std::vector<std::string> failed;
    // Goes through the jobs in command-line order, whatever order they finished in.
    for (const BatchJob& job : jobs) {
        if (!job.ok) failed.push_back(job.request.input);
    }
    std::fprintf(stderr, "vestra render: %zu of %zu songs rendered", jobs.size() - failed.size(),
                 jobs.size());
    if (!failed.empty()) {
        std::fprintf(stderr, "; failed:");
        for (const std::string& f : failed) std::fprintf(stderr, " %s", f.c_str());
    }
    std::fprintf(stderr, "\n");
    return failed.empty() ? 0 : 1;
}

}  // namespace

// Checks the options first, then takes one of two roads: without -d exactly one song goes through
// render_one, with -d every song gets a copy of the shared request and goes through render_batch,
// even if there is only one.
int render_command(CommandArgs argv) {
    const cli::CommandTable& table = cli::render_table();
    cli::ParsedArgs args;
    if (const auto stop = cli::read_command_line(table, argv, args)) return *stop;
    std::string error;
    cli::RenderRequest shared;
    if (!read_request(args, shared, error)) return usage_error(error);
    if (args.files.empty()) return usage_error("no song file given (see vestra render --help)");

    const std::string* output = args.value("-o");
    const std::string* folder = args.value("-d");
    if (output != nullptr && folder != nullptr) return usage_error("give -o or -d, not both");
    if (args.has("-j") && folder == nullptr) return usage_error("-j applies with -d OUTDIR");
    if (folder == nullptr) {
        if (args.files.size() > 1) {
            return usage_error("several songs need -d OUTDIR (-o names one output)");
        }
        if (output == nullptr) return usage_error("no output given: -o OUT or -d OUTDIR");
        shared.input = args.files[0];
        shared.output = *output;
        return render_one(shared);
    }

    std::error_code ec;
    // With an error_code the test yields false instead of throwing, so a folder that does not
    // exist ends here as well; it is not created.
    if (!fs::is_directory(*folder, ec)) {
        std::fprintf(stderr, "vestra render: %s is not a directory\n", folder->c_str());
        return 1;
    }
    // hardware_concurrency may return 0 when the count is unknown; max keeps at least one worker.
    int workers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    if (args.has("-j")) {
        const auto j = cli::whole_number_in(args, "-j", 1, kMaxJobs, error);
        if (!j) return usage_error(error);
        workers = static_cast<int>(*j);
    }
    std::vector<BatchJob> jobs(args.files.size());
    for (size_t i = 0; i < jobs.size(); ++i) {
        jobs[i].request = shared;
        jobs[i].request.input = args.files[i];
        jobs[i].request.output = batch_output(args.files[i], *folder, shared);
    }
    // Compares each output path with all earlier ones before any rendering starts, as two jobs
    // with the same path would overwrite each other's file.
    for (size_t i = 0; i < jobs.size(); ++i) {
        for (size_t k = 0; k < i; ++k) {
            if (jobs[k].request.output == jobs[i].request.output) {
                return usage_error(jobs[k].request.input + " and " + jobs[i].request.input +
                                   " would both be written to " + jobs[i].request.output);
            }
        }
    }
    return render_batch(jobs, workers);
}

}  // namespace cli
