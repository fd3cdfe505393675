// vestra render FILE -o OUT.wav [--rate HZ] [--fmmode 0..2] [--midimode 0..19] [--seconds S]
//               [--monitor]
// --monitor: FM songs on the chip publish the register monitor files while they render, as
// they do in a media player (off by default in the tool).
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/plugin_host.h"
#include "cli/wav_writer.h"
#include "platform/platform.h"

namespace {

constexpr const char* kUsage =
    "usage: vestra render FILE -o OUT.wav [--rate HZ] [--fmmode 0..2] [--midimode 0..19] "
    "[--seconds S] [--monitor]";
constexpr uint32_t kBlockFrames = 8192;
// A song that reports no length is rendered until it ends by itself, at most this long.
constexpr double kMaxUnknownLengthSeconds = 600.0;

struct RenderOptions {
    const char* input = nullptr;
    const char* output = nullptr;
    uint32_t rate = 0;  // 0: let the plug-in choose (44100)
    std::optional<int32_t> fmmode;
    std::optional<int32_t> midimode;
    std::optional<double> seconds;
    bool monitor = false;
};

template <class T>
bool parse_number(std::string_view text, T& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// Returns 0 when parsed, else the exit code (2 for wrong usage, -1 for --help).
int parse_options(CommandArgs args, RenderOptions& o) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (a == "--help") {
            std::printf("%s\n", kUsage);
            return -1;
        }
        if (a == "--monitor") {
            o.monitor = true;
            continue;
        }
        const bool takes_value =
            a == "-o" || a == "--rate" || a == "--fmmode" || a == "--midimode" || a == "--seconds";
        if (takes_value && i + 1 >= args.size()) {
            std::fprintf(stderr, "vestra render: %s needs a value\n", args[i]);
            return 2;
        }
        const std::string_view value = takes_value ? std::string_view(args[i + 1]) : "";
        bool ok = true;
        if (a == "-o") {
            o.output = args[i + 1];
        } else if (a == "--rate") {
            ok = parse_number(value, o.rate) && o.rate > 0;
        } else if (a == "--fmmode") {
            int32_t v = 0;
            ok = parse_number(value, v) && v >= 0 && v <= 2;
            o.fmmode = v;
        } else if (a == "--midimode") {
            int32_t v = 0;
            ok = parse_number(value, v) && v >= 0 && v <= 19;
            o.midimode = v;
        } else if (a == "--seconds") {
            double v = 0;
            ok = parse_number(value, v) && v > 0 && v <= 86400;
            o.seconds = v;
        } else if (a.starts_with("-")) {
            std::fprintf(stderr, "vestra render: unknown option '%s'\n", args[i]);
            return 2;
        } else if (o.input == nullptr) {
            o.input = args[i];
        } else {
            std::fprintf(stderr, "vestra render: only one song file, got '%s' too\n", args[i]);
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "vestra render: bad value '%s' for %s\n", args[i + 1], args[i]);
            return 2;
        }
        if (takes_value) ++i;
    }
    if (o.input == nullptr || o.output == nullptr) {
        std::fprintf(stderr, "%s\n", kUsage);
        return 2;
    }
    return 0;
}

class Progress {
  public:
    explicit Progress(uint64_t total) : total_(total), shown_(isatty(STDERR_FILENO) != 0) {}
    void update(uint64_t done) {
        if (!shown_ || total_ == 0) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(250)) return;
        last_ = now;
        std::fprintf(stderr, "\rrendering %3d%%", static_cast<int>(done * 100 / total_));
    }
    void finish() {
        if (shown_ && total_ != 0) std::fprintf(stderr, "\rrendering 100%%\n");
    }

  private:
    uint64_t total_;
    bool shown_;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace

int render_command(CommandArgs args) {
    RenderOptions o;
    if (const int code = parse_options(args, o); code != 0) return code < 0 ? 0 : code;

    std::vector<uint8_t> bytes;
    std::string error;
    if (!cli::read_song_file(o.input, bytes, error)) {
        std::fprintf(stderr, "vestra render: %s\n", error.c_str());
        return 1;
    }

    cli::PluginHost host;
    if (o.fmmode) host.config().set(u"fmmode", *o.fmmode);
    if (o.midimode) host.config().set(u"midimode", *o.midimode);
    if (o.monitor) host.config().set(u"monitor", 1);
    cli::SongFile file(std::move(bytes), platform::utf8_to_utf16(o.input));
    IHmxDecoder* decoder = host.open(file, o.rate);
    if (decoder == nullptr) {
        std::fprintf(stderr, "vestra render: the plug-in refuses %s\n", o.input);
        return 1;
    }
    cli::SongLength length;
    cli::read_song_length(decoder, length);
    if (length.rate == 0) length.rate = o.rate ? o.rate : 44100;

    const bool until_end = !o.seconds && length.frames() == 0;
    const double seconds = o.seconds ? *o.seconds : until_end ? kMaxUnknownLengthSeconds : 0.0;
    const uint64_t total =
        seconds > 0 ? static_cast<uint64_t>(seconds * length.rate + 0.5) : length.frames();

    cli::WavWriter wav;
    if (!wav.open(o.output, length.rate)) {
        std::fprintf(stderr, "vestra render: cannot write %s\n", o.output);
        decoder->Release();
        return 1;
    }
    std::vector<int16_t> block(2 * kBlockFrames);
    Progress progress(total);
    uint64_t done = 0;
    bool write_ok = true;
    while (done < total && write_ok) {
        const uint32_t want =
            static_cast<uint32_t>(total - done < kBlockFrames ? total - done : kBlockFrames);
        const uint32_t got = decoder->Render(block.data(), want);
        write_ok = wav.write(block.data(), got);
        done += got;
        progress.update(done);
        if (got < want) break;  // the song ended
    }
    progress.finish();
    decoder->Release();
    if (!wav.finish() || !write_ok) {
        std::fprintf(stderr, "vestra render: writing %s failed\n", o.output);
        return 1;
    }
    std::fprintf(stderr, "%s: %llu frames at %u Hz (%.3f s)\n", o.output,
                 static_cast<unsigned long long>(done), length.rate,
                 static_cast<double>(done) / length.rate);
    return 0;
}
