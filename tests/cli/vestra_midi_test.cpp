// `vestra render` and `vestra info` on MIDI songs: the WAV file holds the reported length of
// sound, and the JSON description gives the length and the loop window.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/busy_midi_song.h"
#include "tests/support/song_builder.h"

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int run(const std::string& arguments, const fs::path& stdout_file) {
    const std::string command =
        std::string("\"") + VESTRA_TOOL + "\" " + arguments + " > \"" + stdout_file.string() + "\"";
    return std::system(command.c_str());
}

// The number after "key": in a one-line JSON object; nullopt for null or a missing key.
std::optional<double> json_number(const std::string& json, const std::string& key) {
    const size_t at = json.find("\"" + key + "\":");
    if (at == std::string::npos) return std::nullopt;
    const char* value = json.c_str() + at + key.size() + 3;
    if (std::strncmp(value, "null", 4) == 0) return std::nullopt;
    return std::strtod(value, nullptr);
}

struct Wav {
    uint32_t rate = 0;
    uint16_t channels = 0;
    uint16_t bits = 0;
    std::vector<int16_t> samples;
};

template <class T>
T little_endian(const std::string& bytes, size_t at) {
    T value{};
    std::memcpy(&value, bytes.data() + at, sizeof(T));
    return value;
}

bool read_wav(const fs::path& path, Wav& wav) {
    const std::string bytes = read_text(path);
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return false;
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::string id = bytes.substr(at, 4);
        const uint32_t size = little_endian<uint32_t>(bytes, at + 4);
        const size_t body = at + 8;
        if (body + size > bytes.size()) return false;
        if (id == "fmt ") {
            wav.channels = little_endian<uint16_t>(bytes, body + 2);
            wav.rate = little_endian<uint32_t>(bytes, body + 4);
            wav.bits = little_endian<uint16_t>(bytes, body + 14);
        } else if (id == "data") {
            wav.samples.resize(size / 2);
            std::memcpy(wav.samples.data(), bytes.data() + body, wav.samples.size() * 2);
            return true;
        }
        at = body + size + (size & 1);
    }
    return false;
}

int peak(const std::vector<int16_t>& samples) {
    int p = 0;
    for (int16_t s : samples) p = std::max(p, std::abs(static_cast<int>(s)));
    return p;
}

// Renders a song and checks the WAV against what `vestra info --json` reports.
void check_song(const fs::path& song, bool expect_loop) {
    SCOPED_TRACE(song.string());
    const fs::path json_file = fs::path(song).replace_extension(".json");
    const fs::path wav_file = fs::path(song).replace_extension(".wav");
    ASSERT_EQ(run("info --json \"" + song.string() + "\"", json_file), 0);
    const std::string json = read_text(json_file);
    EXPECT_NE(json.find("\"playable\":true"), std::string::npos) << json;
    const std::optional<double> rate = json_number(json, "rate");
    const std::optional<double> frames = json_number(json, "length_frames");
    const std::optional<double> seconds = json_number(json, "length_seconds");
    ASSERT_TRUE(rate && frames && seconds) << json;
    EXPECT_EQ(*rate, 44100.0);
    EXPECT_NEAR(*frames / *rate, *seconds, 1e-3);
    const std::optional<double> loop_start = json_number(json, "loop_start_seconds");
    const std::optional<double> loop_end = json_number(json, "loop_end_seconds");
    EXPECT_EQ(loop_start.has_value(), expect_loop) << json;
    EXPECT_EQ(loop_end.has_value(), expect_loop) << json;
    if (loop_start && loop_end) {
        EXPECT_LT(*loop_start, *loop_end);
        EXPECT_NEAR(*loop_end, *seconds, 1e-6);  // a looping song is measured to its loop end
    }

    ASSERT_EQ(run("render \"" + song.string() + "\" -o \"" + wav_file.string() + "\"",
                  fs::path(song).replace_extension(".log")),
              0);
    Wav wav;
    ASSERT_TRUE(read_wav(wav_file, wav));
    EXPECT_EQ(wav.rate, 44100u);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.bits, 16);
    const double rendered = static_cast<double>(wav.samples.size() / 2);
    if (loop_start && loop_end) {
        // The intro, the loop twice, and the 8 s fade-out.
        const double expected = (*loop_start + 2 * (*loop_end - *loop_start) + 8.0) * *rate;
        EXPECT_NEAR(rendered, expected, 2.0);
    } else {
        // The song, then its release until 0.1 s of silence, at most 10 s more.
        EXPECT_GE(rendered, *frames + 0.1 * *rate);
        EXPECT_LE(rendered, *frames + 10.0 * *rate);
        const std::vector<int16_t> last(wav.samples.end() - 4410 * 2, wav.samples.end());
        EXPECT_LE(peak(last), 1);
    }
    EXPECT_GT(peak(wav.samples), 1000);
}

TEST(VestraMidi, RenderWritesTheReportedLengthOfSound) {
    const fs::path looping = fs::absolute("busy_example.mpy");
    ASSERT_TRUE(song_builder::write_file(looping.string().c_str(), song_builder::busy_midi_song()));
    check_song(looping, true);

    // A song without a loop: one phrase, then every track ends.
    song_builder::MidiSongBuilder ending;
    ending.add_track(0, 0, {0x02, 0, 0, 0x01, 60, 48, 0x01, 64, 48, 0x01, 67, 96, 0x00});
    ending.add_track(1, 9, {0x01, 36, 48, 0x01, 38, 48, 0x00});
    const fs::path once = fs::absolute("ending_example.mpy");
    ASSERT_TRUE(song_builder::write_file(once.string().c_str(), ending.build()));
    check_song(once, false);
}

// Example songs shipped with the sources, when there are any.
TEST(VestraMidi, ShippedExampleSongsRender) {
    const fs::path folder = fs::path(QZ_EXAMPLES_DIR) / "midi";
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) GTEST_SKIP() << "no example MIDI songs";
    int rendered = 0;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".mpy" && ext != ".mpw2" && ext != ".mpsmv") continue;
        const fs::path copy = fs::absolute(entry.path().filename());
        fs::copy_file(entry.path(), copy, fs::copy_options::overwrite_existing, ec);
        // Whether a shipped song loops is its own affair; only length and sound are checked.
        const fs::path json_file = fs::path(copy).replace_extension(".json");
        ASSERT_EQ(run("info --json \"" + copy.string() + "\"", json_file), 0);
        const bool loops = json_number(read_text(json_file), "loop_end_seconds").has_value();
        check_song(copy, loops);
        ++rendered;
    }
    if (rendered == 0) GTEST_SKIP() << "no example MIDI songs";
}

}  // namespace
