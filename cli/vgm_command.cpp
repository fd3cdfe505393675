// vestra vgm: plays the YM2608 / YM2203 commands of a VGM log through the chip emulation
// and writes a 16-bit stereo WAV file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string_view>

#include "cli/audio_output.h"
#include "cli/command_tables.h"
#include "cli/commands.h"
#include "cli/vgm_player.h"
#include "song/output_rate.h"

namespace cli {

namespace {

constexpr size_t kMaxFileBytes = 256u << 20;  // compressed or not

// Loads a whole file into memory. The size is checked against the limit before the buffer is
// allocated, so an oversized file costs no memory.
bool read_file(const std::string& path, size_t limit, std::vector<uint8_t>& data,
               std::string& error) {
    // A stream failure need not set errno, so it is cleared first and a stale value cannot end up
    // in the message; ENOENT or EIO stands in when it stays 0.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno ? errno : ENOENT);
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // tellg gives -1 when the input cannot seek, as with a pipe.
    if (size < 0) {
        error = "cannot read " + path + ": not a regular file";
        return false;
    }
    if (static_cast<uint64_t>(size) > limit) {
        error = "cannot read " + path + ": larger than " + std::to_string(limit >> 10) + " KiB";
        return false;
    }
    in.seekg(0);
    data.resize(static_cast<size_t>(size));
    in.read(reinterpret_cast<char*>(data.data()), size);
    if (static_cast<std::streamoff>(in.gcount()) != size) {
        error = "cannot read " + path + ": " + std::strerror(errno ? errno : EIO);
        return false;
    }
    return true;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "vestra vgm: %s\n", message.c_str());
    return 1;
}

}  // namespace

// Returns 2 for a bad command line and 1 when reading, rendering or writing fails.
int vgm_command(CommandArgs argv) {
    const cli::CommandTable& table = cli::vgm_table();
    cli::ParsedArgs args;
    if (const auto stop = cli::read_command_line(table, argv, args)) return *stop;
    std::string error;
    vgm::RenderOptions options;
    if (args.has("--rate")) {
        const auto rate =
            cli::whole_number_in(args, "--rate", song::kMinOutputRate, song::kMaxOutputRate, error);
        if (!rate) {
            std::fprintf(stderr, "vestra vgm: %s\n", error.c_str());
            return 2;
        }
        options.rate = static_cast<uint32_t>(*rate);
    }
    if (args.files.size() != 1 || !args.has("-o")) {
        std::fprintf(stderr, "usage: vestra vgm %.*s\n", int(table.synopsis.size()),
                     table.synopsis.data());
        return 2;
    }
    const std::string& input = args.files[0];
    const std::string& output = *args.value("-o");

    if (const std::string* rom = args.value("--rom")) {
        // The limit is the largest ROM the chip can address, so a bigger file is refused here, not
        // cut. Without the option the ROM stays empty and the rhythm is silent.
        if (!read_file(*rom, vgm::kRhythmRomMax, options.rhythm_rom, error)) return fail(error);
    }
    std::vector<uint8_t> data;
    if (!read_file(input, kMaxFileBytes, data, error)) return fail(error);

    cli::AudioTarget target;
    target.path = output;
    target.format = cli::AudioFormat::Wav;
    target.rate = options.rate;
    // The time limit in frames plus one second of headroom: 1800 s at 44100 Hz gives 79424100.
    target.max_frames = static_cast<uint64_t>(options.max_seconds * options.rate) + options.rate;
    std::unique_ptr<cli::AudioSink> sink = cli::open_audio_sink(target, error);
    if (!sink) return fail(error);
    std::vector<int32_t> samples;
    bool write_ok = true;
    // The callback returns nothing, so a failed write is remembered in write_ok. The player runs
    // on to its end, but the short circuit below skips further writes.
    vgm::FrameSink to_file = [&](const int16_t* frames, size_t count) {
        samples.resize(2 * count);
        // The sink takes samples on a 24-bit scale, hence the factor 256.
        for (size_t i = 0; i < 2 * count; ++i) samples[i] = frames[i] * 256;
        write_ok = write_ok && sink->write(samples.data(), static_cast<uint32_t>(count));
    };
    vgm::RenderSummary summary;
    if (!vgm::render(data, options, to_file, summary, error)) return fail(input + ": " + error);
    // Checked after the player returns; finish is not called once a write has failed.
    if (!write_ok || !sink->finish()) return fail(sink->error());
    if (!summary.warning.empty()) std::fprintf(stderr, "vestra vgm: %s\n", summary.warning.c_str());
    std::printf("%s: %llu frames at %u Hz\n", output.c_str(),
                static_cast<unsigned long long>(summary.frames), options.rate);
    return 0;
}

}  // namespace cli
