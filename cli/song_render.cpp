/*
 * Turns one song into one audio output. render_song first settles what can be refused cheaply
 * (paths, format, rate, options against the kind of song), then opens a decoder, makes a render
 * plan from its timing, opens the sink and runs Renderer. Renderer pulls 16-bit stereo blocks from
 * the decoder and pushes samples on a 24-bit scale to the sink, following the plan's start, fade,
 * end and optional tail. Its render and emit steps share one block buffer, so each emit must
 * follow the render that filled it.
 */
#include "cli/song_render.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "cli/plugin_host.h"
#include "cli/song_input.h"
#include "platform/platform.h"
#include "plugin/decoder.h"
#include "song/output_rate.h"

namespace cli {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kBlockFrames = 8192;
constexpr uint32_t kOpusRate = 48000;

// Options that belong to one road only are refused on the other.
bool check_road(const RenderRequest& r, const SongInput& song, std::string& error) {
    // fmmode and midimode are tested for being given, not for their value, so a 0 is refused on
    // the wrong kind of song too. A Standard MIDI File takes none of the three options. When
    // several are misplaced, the last one tested is named.
    const char* misplaced = nullptr;
    if (r.fmmode && !song.fm()) misplaced = "--fmmode";
    if (r.monitor && !song.fm()) misplaced = "--monitor";
    if (r.midimode && song.fm()) misplaced = "--midimode";
    if (r.midimode && song.smf) misplaced = "--midimode";
    if (misplaced == nullptr) return true;
    const bool fm_option = std::string_view(misplaced) != "--midimode";
    error = std::string(misplaced) + " applies to " + (fm_option ? "FM songs" : "MIDI songs") +
            ", and " + song.path + " is " + song.road_name();
    return false;
}

SongTiming timing_of(const plugin::QzVestraDecoder& decoder, uint32_t rate) {
    SongTiming t;
    t.rate = rate;
    const song::SongPlayer& player = *decoder.player();
    t.length = player.length();
    const song::SongLoop loop = player.loop();
    // The loop points are filled in only when the player reports a loop; otherwise SongTiming
    // keeps its defaults.
    if (loop.loops()) {
        t.loops = true;
        t.loop_start = loop.start_frame;
        t.loop_end = loop.end_frame;
    }
    return t;
}

// Scales to 24 bits and applies the gain in one step, so the fraction a fade produces survives:
// 1001 at gain 0.5 gives 128128, which is 500.5 steps of 16 bits.
int32_t scaled(int16_t sample, double gain) {
    return static_cast<int32_t>(std::lround(sample * 256.0 * gain));
}

// Rounds 24-bit scale samples to whole 16-bit steps when the output keeps 16 bits, so
// every format holds the same samples.
void round_to_bits(int32_t* samples, size_t count, int bits) {
    if (bits == 24) return;
    for (size_t i = 0; i < count; ++i) {
        // Adding half a step before the shift rounds to nearest, with halves going up: 128128
        // becomes 501 steps, stored as 128256. The clamp stops a value near the top from rounding
        // up to 32768.
        const int32_t v = (samples[i] + 128) >> 8;
        samples[i] = std::clamp(v, -32768, 32767) * 256;
    }
}

// Both channels of each frame must be quiet; a sample exactly at the level still counts as silent.
bool silent(const int16_t* frames, uint32_t count) {
    for (uint32_t i = 0; i < 2 * count; ++i) {
        if (frames[i] > kTailSilenceLevel || frames[i] < -kTailSilenceLevel) return false;
    }
    return true;
}

// Keeps references to the decoder, sink, plan and progress function, so all four must outlive it.
class Renderer {
  public:
    Renderer(plugin::QzVestraDecoder& decoder, AudioSink& sink, const RenderPlan& plan,
             uint32_t rate, int bits, const ProgressFn& progress)
        : decoder_(decoder),
          sink_(sink),
          plan_(plan),
          rate_(rate),
          bits_(bits),
          progress_(progress) {}

    bool run() {
        // The decoder is moved only for a non-zero target; positions passed to emit still count
        // from the plan's start.
        if (plan_.seek_target != 0) decoder_.Seek(plan_.seek_target);
        for (uint64_t pos = plan_.start; pos < plan_.end;) {
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(kBlockFrames, plan_.end - pos));
            render(n);
            if (!emit(pos, n)) return false;
            pos += n;
        }
        return !plan_.tail || run_tail();
    }

    uint64_t frames() const { return written_; }

  private:
    // The release after the song's end, until it has stayed below -90 dBFS for 0.1 s.
    bool run_tail() {
        const auto quiet_needed = static_cast<uint32_t>(std::lround(kTailSilenceSeconds * rate_));
        uint32_t quiet = 0;
        uint64_t done = 0;
        while (done < plan_.max_tail && quiet < quiet_needed) {
            // The block is also capped by the silence still needed, so the quiet run can complete
            // only on a block's last frame and no sound is rendered beyond it. With 4410 quiet
            // frames needed and 4000 counted, at most 410 are asked for.
            const auto want = static_cast<uint32_t>(
                std::min<uint64_t>({kTailBlock, plan_.max_tail - done, quiet_needed - quiet}));
            render(want);
            uint32_t keep = 0;
            while (keep < want && quiet < quiet_needed) {
                // One loud frame sets the count back to zero, so a short gap inside the release
                // does not end the tail.
                quiet = silent(block_.data() + 2 * keep, 1) ? quiet + 1 : 0;
                ++keep;
            }
            if (!emit(plan_.end + done, keep)) return false;
            done += keep;
        }
        return true;
    }

    void render(uint32_t n) {
        block_.resize(2 * static_cast<size_t>(n));
        // The count returned is capped at n before it is used as an offset, which keeps the start
        // of the silence fill inside the block.
        const uint32_t got = decoder_.Render(block_.data(), n);
        // A song that has stopped for good is followed by silence.
        std::fill(block_.begin() + 2 * std::min(got, n), block_.end(), int16_t{0});
    }

    // Splits the block at the fade's start. With fade_start 90000, first_frame 88000 and n 8192,
    // the first 2000 frames go out at full gain and the other 6192 are faded.
    bool emit(uint64_t first_frame, uint32_t n) {
        samples_.resize(2 * static_cast<size_t>(n));
        const uint64_t fade_frames = plan_.end - plan_.fade_start;
        // Before the fade the gain is 1: the scaled sample is exact, no rounding to do.
        const uint64_t before_fade = plan_.fade_start - std::min(first_frame, plan_.fade_start);
        // Without a fade, fade_start equals the end, and tail frames lie past it. They would count
        // as faded if zero fade frames were not handled apart.
        const auto unfaded =
            static_cast<uint32_t>(fade_frames == 0 ? n : std::min<uint64_t>(n, before_fade));
        for (uint32_t i = 0; i < 2 * unfaded; ++i) samples_[i] = block_[i] * 256;
        for (uint32_t k = unfaded; k < n; ++k) {
            const uint64_t frame = first_frame + k;
            const double gain = fade_gain(frame - plan_.fade_start, fade_frames);
            samples_[2 * k] = scaled(block_[2 * k], gain);
            samples_[2 * k + 1] = scaled(block_[2 * k + 1], gain);
        }
        // Unfaded samples already sit on whole 16-bit steps.
        round_to_bits(samples_.data() + 2 * static_cast<size_t>(unfaded),
                      2 * static_cast<size_t>(n - unfaded), bits_);
        // A refused block is not counted, so frames() reports only what the sink accepted.
        if (!sink_.write(samples_.data(), n)) return false;
        written_ += n;
        if (progress_) progress_(written_, plan_.frames_at_most());
        return true;
    }

    static constexpr uint32_t kTailBlock = 1024;
    plugin::QzVestraDecoder& decoder_;
    AudioSink& sink_;
    const RenderPlan& plan_;
    uint32_t rate_;
    int bits_;
    const ProgressFn& progress_;
    std::vector<int16_t> block_;
    std::vector<int32_t> samples_;
    uint64_t written_ = 0;
};

// Standard output under another name, a terminal, a pipe: not a file to name a format by.
bool is_stream(const std::string& path) {
    // With an error code the query does not throw. A path that does not exist yet is no stream, so
    // its format comes from its name.
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    return fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status);
}

// Compares the files themselves, so a link or another spelling of the path is caught too. An
// output that does not exist yet gives false.
bool same_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

}  // namespace

// An explicit format wins, then WAV for a stream, then the extension. The availability and bit
// depth checks below apply however the format was chosen.
bool choose_format(const RenderRequest& request, AudioFormat& format, std::string& error) {
    if (request.format) {
        format = *request.format;
    } else if (request.output == "-" || is_stream(request.output)) {
        format = AudioFormat::Wav;
    } else if (const auto by_name = audio_format_of_path(followed_links(request.output))) {
        format = *by_name;
    } else {
        error = "cannot tell the format of " + request.output + " from its extension (" +
                writable_formats() + "); name one with --format";
        return false;
    }
    if (!format_available(format)) {
        error = std::string("this build cannot write ") + audio_format_name(format) +
                " (it writes " + writable_formats() + ")";
        return false;
    }
    if (!format_takes_bits(format, request.bits)) {
        error = std::string("--bits 24 applies to wav and flac, not ") + audio_format_name(format);
        return false;
    }
    return true;
}

bool render_song(const RenderRequest& request, RenderResult& result, std::string& error,
                 const ProgressFn& progress) {
    std::error_code ec;
    if (request.output != "-" && fs::is_directory(request.output, ec)) {
        error = "cannot write " + request.output + ": it is a directory";
        return false;
    }
    if (request.output != "-" && same_file(request.input, request.output)) {
        error = "the output " + request.output + " is the song file itself";
        return false;
    }
    AudioFormat format = AudioFormat::Wav;
    if (!choose_format(request, format, error)) return false;
    // The default rate depends on the format, so the format must be settled first.
    uint32_t rate =
        request.rate.value_or(format == AudioFormat::Opus ? kOpusRate : song::kDefaultOutputRate);
    if (!format_takes_rate(format, rate)) {
        error =
            "opus takes the rates 8000, 12000, 16000, 24000 and 48000, not " + std::to_string(rate);
        return false;
    }

    SongInput song;
    if (!read_song_input(request.input, song, error)) return false;
    if (!check_road(request, song, error)) return false;

    PluginHost host;
    if (request.fmmode) host.config().set(u"fmmode", *request.fmmode);
    if (request.midimode) host.config().set(u"midimode", *request.midimode);
    if (request.monitor) host.config().set(u"monitor", 1);
    // Declared after host, so the decoder reference is released before the host is destroyed.
    plugin::ComRef<plugin::QzVestraDecoder> opened;
    if (song.smf) {
        opened = host.open_smf(song.bytes, rate);
        if (!opened) {
            error = smf_refusal(song);
            return false;
        }
    } else {
        // The bytes are moved out here, so only song.path may be used afterwards. The other branch
        // leaves them in place because smf_refusal takes the whole song.
        SongFile file(std::move(song.bytes), platform::utf8_to_utf16(song.path));
        opened = host.open(file, rate);
        if (!opened) {
            error = "the plug-in cannot play " + song.path;
            return false;
        }
    }
    plugin::QzVestraDecoder& decoder = *opened.get();
    decoder.set_play_past_end(true);

    RenderPlan plan;
    if (!plan_render(timing_of(decoder, rate), request.plan, plan, error)) {
        error = song.path + ": " + error;
        return false;
    }
    AudioTarget target;
    target.path = request.output;
    target.format = format;
    target.bits = request.bits;
    target.rate = rate;
    target.max_frames = plan.frames_at_most();
    // With a tail the length is unknown until silence is found, so only the upper bound is given
    // then.
    if (!plan.tail) target.exact_frames = plan.end - plan.start;
    std::unique_ptr<AudioSink> sink = open_audio_sink(target, error);
    if (!sink) return false;

    Renderer renderer(decoder, *sink, plan, rate, request.bits, progress);
    // finish runs only after a complete render; either failure leaves its message in the sink.
    if (!renderer.run() || !sink->finish()) {
        error = sink->error();
        return false;
    }
    result.frames = renderer.frames();
    result.rate = rate;
    return true;
}

}  // namespace cli
