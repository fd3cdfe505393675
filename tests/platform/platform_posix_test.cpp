/*
 * These tests hold the POSIX side of the platform layer to its contract: text conversion, paths,
 * environment lookups, file access and audio decoding. Most of them run a table of inputs through
 * one function and name the failing row. Two fixtures keep the machine as it was: Environment
 * restores the variables a test changes, and Files gives a test its own temporary folder and
 * removes it afterwards. The sound files are written with libsndfile and read back through the
 * platform decoder.
 */
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using platform::utf16_to_utf8;
using platform::utf8_to_utf16;

TEST(Text, Utf16AndUtf8RoundTrip) {
    // The characters need one, two, three and four bytes in UTF-8, and the last sample holds a
    // surrogate pair in UTF-16.
    const std::u16string samples[] = {u"", u"plain", u"\u00e9t\u00e9", u"\u66f2\u540d",
                                      u"\U0001F3B5 note"};
    for (const std::u16string& s : samples) EXPECT_EQ(utf8_to_utf16(utf16_to_utf8(s)), s);
    // The round trip alone would miss an error made alike in both directions, such as encoding the
    // two surrogates separately, so the bytes themselves are checked.
    EXPECT_EQ(utf16_to_utf8(u"\U0001F3B5"), "\xF0\x9F\x8E\xB5");
    EXPECT_EQ(utf16_to_utf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(Text, Utf8DecodingRejectsOrReplacesInvalidSequences) {
    // The lenient result has one U+FFFD for each byte that cannot be used, not one per sequence:
    // the two bytes of "cut short" give two. Decoding resumes at the next byte, so in 0x83 0x65
    // the second is still read as "e".
    const struct {
        const char* what;
        std::string bytes;
        bool valid;
        std::u16string lenient;  // utf8_to_utf16's result
    } cases[] = {
        {"ascii", "abc", true, u"abc"},
        {"two bytes", "\xC3\xA9", true, u"\u00e9"},
        {"four bytes", "\xF0\x9F\x8E\xB5", true, u"\U0001F3B5"},
        {"lone continuation", "a\x80z", false, u"a\uFFFDz"},
        {"overlong slash", "\xC0\xAF", false, u"\uFFFD\uFFFD"},
        {"surrogate", "\xED\xA0\x80", false, u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"cut short", "\xE6\x9B", false, u"\uFFFD\uFFFD"},
        {"Shift-JIS bytes", "\x83\x65", false, u"\uFFFDe"},
    };
    for (const auto& c : cases) {
        // The starting text shows whether a failed strict decode leaves the caller's string
        // untouched.
        std::u16string out = u"unchanged";
        EXPECT_EQ(platform::decode_utf8_strict(c.bytes, out), c.valid) << c.what;
        if (c.valid) {
            EXPECT_EQ(out, c.lenient) << c.what;
        } else {
            EXPECT_EQ(out, u"unchanged") << c.what;
        }
        EXPECT_EQ(utf8_to_utf16(c.bytes), c.lenient) << c.what;
    }
}

TEST(Text, ShiftJisDecoding) {
    // Characters take one or two bytes: 0xB1 stands alone, while 0x83 needs a second byte, so a
    // text that ends on it is invalid.
    const struct {
        const char* what;
        std::string bytes;
        bool valid;
        std::u16string text;
    } cases[] = {
        {"ascii", "Song 1", true, u"Song 1"},
        {"katakana", "\x83\x65\x83\x58\x83\x67", true, u"\u30c6\u30b9\u30c8"},
        {"half-width katakana", "\xB1", true, u"\uFF71"},
        {"code page 932 extension (circled 1)", "\x87\x40", true, u"\u2460"},
        {"lead byte cut off", "ab\x83", false, u""},
        {"empty", "", true, u""},
    };
    for (const auto& c : cases) {
        std::u16string out;
        EXPECT_EQ(platform::decode_shift_jis(c.bytes, out), c.valid) << c.what;
        // On failure only the return value is checked; the contents of out are left open.
        if (c.valid) {
            EXPECT_EQ(out, c.text) << c.what;
        }
    }
}

TEST(Paths, JoinAddsOneSeparator) {
    EXPECT_EQ(platform::join_path(u"/a", u"b"), u"/a/b");
    // A separator already at the end of the folder is not doubled.
    EXPECT_EQ(platform::join_path(u"/a/", u"b"), u"/a/b");
    EXPECT_EQ(platform::join_path(u"", u"b"), u"b");
}

// Sets environment variables for one test and restores them afterwards.
class Environment : public ::testing::Test {
  protected:
    void set(const char* name, const char* value) {
        // A test sets the same variable many times, and only the value found at the first call is
        // the one to restore.
        if (!saved_.count(name)) {
            const char* old = getenv(name);
            // The text is copied because the pointer from getenv() may not survive the next
            // setenv(). An empty optional records that the variable was not set at all.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    // Runs after a failed assertion too, so later tests in the process see the old values.
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(Environment, VariablesAndDataFolders) {
    set("QZ_TEST_VARIABLE", "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(platform::environment_variable(u"QZ_TEST_VARIABLE"), u"\u00e9t\u00e9");
    set("QZ_TEST_VARIABLE", nullptr);
    EXPECT_EQ(platform::environment_variable(u"QZ_TEST_VARIABLE"), std::nullopt);
    EXPECT_EQ(platform::environment_variable(u""), std::nullopt);

    // The first usable variable wins: LOCALAPPDATA, then XDG_DATA_HOME, then .local/share below
    // HOME. A trailing slash is dropped, so "/l/" gives "/l".
    const struct {
        const char* local_app_data;
        const char* xdg_data_home;
        const char* home;
        std::u16string expected;
    } cases[] = {
        {"/l/", "/x", "/h", u"/l"},    {"", "/x", "/h", u"/x"},
        {nullptr, "/x/", "/h", u"/x"}, {nullptr, nullptr, "/h", u"/h/.local/share"},
        {nullptr, "", "", u""},
    };
    // All three variables are set or removed for each row, so nothing from the user's own
    // environment can decide the result.
    for (const auto& c : cases) {
        set("LOCALAPPDATA", c.local_app_data);
        set("XDG_DATA_HOME", c.xdg_data_home);
        set("HOME", c.home);
        EXPECT_EQ(platform::local_app_data_folder(), c.expected);
    }

    // The same kind of fallback: XDG_RUNTIME_DIR comes before TMPDIR, and /tmp is the last resort.
    const struct {
        const char* runtime;
        const char* tmpdir;
        std::u16string expected;
    } temp_cases[] = {{"/run/u", "/t", u"/run/u"},
                      {nullptr, "/t/", u"/t"},
                      {"", "", u"/tmp"},
                      {nullptr, nullptr, u"/tmp"}};
    for (const auto& c : temp_cases) {
        set("XDG_RUNTIME_DIR", c.runtime);
        set("TMPDIR", c.tmpdir);
        EXPECT_EQ(platform::temp_folder(), c.expected);
    }
}

TEST(Folders, ModuleAndExecutableFolders) {
    // The platform code is linked into this test program, so both name its folder.
    const std::u16string here =
        utf8_to_utf16(fs::canonical("/proc/self/exe").parent_path().string());
    EXPECT_EQ(platform::host_executable_folder(), here);
    EXPECT_EQ(platform::module_folder(), here);
}

// Holds a folder for the running test. The names passed to path() and write() are relative to it.
class Files : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time out of each other's
        // folders.
        dir_ = fs::temp_directory_path() / ("qz-platform-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // The calls that take an error code do not throw, so cleanup goes on when "locked" does
        // not exist. Where it does, the owner needs its permissions back before it can be emptied.
        std::error_code ec;
        fs::permissions(dir_ / "locked", fs::perms::owner_all, ec);
        fs::remove_all(dir_, ec);
    }
    std::u16string path(const char* name) const { return utf8_to_utf16((dir_ / name).string()); }
    void write(const char* name, const std::string& bytes) const {
        // The temporary stream is closed at the end of the statement, so the bytes are in the file
        // before the test reads it.
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }
    fs::path dir_;
};

TEST_F(Files, ReadWholeFileHonoursTheSizeLimit) {
    write("song.bin", "0123456789");
    write("empty.bin", "");
    fs::create_directory(dir_ / "folder");
    // The limit is inclusive: ten bytes pass with a limit of 10 and fail with 9.
    const struct {
        const char* what;
        const char* name;
        uint64_t max_size;
        bool ok;
        size_t size;
    } cases[] = {
        {"whole file", "song.bin", UINT64_MAX, true, 10},
        {"exactly at the limit", "song.bin", 10, true, 10},
        {"one byte over the limit", "song.bin", 9, false, 0},
        {"empty file", "empty.bin", 0, true, 0},
        {"missing file", "missing.bin", UINT64_MAX, false, 0},
        {"a folder", "folder", UINT64_MAX, false, 0},
    };
    for (const auto& c : cases) {
        // The byte already in the vector shows that reading replaces the contents: appending would
        // give 11 bytes for song.bin and 1 for the empty file.
        std::vector<uint8_t> out = {0xAA};
        EXPECT_EQ(platform::read_whole_file(path(c.name), out, c.max_size), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(out.size(), c.size) << c.what;
        }
    }
    std::vector<uint8_t> out;
    EXPECT_FALSE(platform::read_whole_file(u"", out));
}

TEST_F(Files, ExistCreateAndDelete) {
    write("a.txt", "x");
    EXPECT_TRUE(platform::file_exists(path("a.txt")));
    EXPECT_FALSE(platform::file_exists(path("b.txt")));
    EXPECT_TRUE(platform::create_directory(path("sub")));
    EXPECT_TRUE(platform::create_directory(path("sub"))) << "an existing folder is fine";
    EXPECT_FALSE(platform::file_exists(path("sub"))) << "a folder is not a file";
    EXPECT_FALSE(platform::create_directory(path("a.txt"))) << "a file is in the way";
    // Only the last level of a path is created, so a missing parent is a failure.
    EXPECT_FALSE(platform::create_directory(path("no/such/parent")));
    EXPECT_TRUE(platform::delete_file(path("a.txt")));
    // Deleting a file that is already gone reports failure, so the result tells whether something
    // was removed.
    EXPECT_FALSE(platform::delete_file(path("a.txt")));
    EXPECT_FALSE(platform::file_exists(path("a.txt")));

    // Non-ASCII names go through UTF-8.
    const std::u16string named = platform::join_path(utf8_to_utf16(dir_.string()), u"\u66f2.bin");
    // These three bytes are U+66F2 in UTF-8, so this file and the UTF-16 path above name the same
    // thing.
    write("\xE6\x9B\xB2.bin", "abc");
    std::vector<uint8_t> out;
    EXPECT_TRUE(platform::read_whole_file(named, out));
    EXPECT_EQ(out.size(), 3u);
}

// Writes a short sound file with libsndfile.
bool write_sound(const fs::path& file, int format, int channels, int rate,
                 const std::vector<short>& interleaved) {
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = format;
    SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
    if (f == nullptr) return false;
    // The values are counted in frames: six of them in two channels are three frames. The length
    // should be a multiple of the channel count, as a remainder is dropped.
    const sf_count_t frames = static_cast<sf_count_t>(interleaved.size() / channels);
    // A partly written file counts as a failure, and the handle is closed in either case.
    const bool ok = sf_writef_short(f, interleaved.data(), frames) == frames;
    sf_close(f);
    return ok;
}

TEST_F(Files, DecodeAudioFileAveragesChannels) {
    const int wav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    ASSERT_TRUE(write_sound(dir_ / "stereo.wav", wav, 2, 22050, {100, 300, -5, -2, 7, 8}));
    platform::DecodedAudio audio;
    ASSERT_TRUE(platform::decode_audio_file(path("stereo.wav"), audio));
    EXPECT_EQ(audio.rate, 22050u);
    // (-5 + -2) / 2 is -3.5 and becomes -3, where rounding down would give -4. Likewise (7 + 8) /
    // 2 gives 7.
    EXPECT_EQ(audio.samples, (std::vector<int16_t>{200, -3, 7}));  // rounded toward zero

    ASSERT_TRUE(
        write_sound(dir_ / "flac.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 8000, {1, 2, 3, 4}));
    // The same object is used again, so this also checks that a decode replaces the earlier
    // samples and rate.
    ASSERT_TRUE(platform::decode_audio_file(path("flac.flac"), audio));
    EXPECT_EQ(audio.samples, (std::vector<int16_t>{1, 2, 3, 4}));
    EXPECT_EQ(audio.rate, 8000u);
}

TEST_F(Files, DecodeAudioFileRefusesWhatItCannotUse) {
    const int wav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // One below the 8000 Hz that the previous test shows to be accepted.
    ASSERT_TRUE(write_sound(dir_ / "slow.wav", wav, 1, 7999, {1, 2}));
    // 18 values in nine channels make two frames, so the file has sound and a usable rate and
    // differs in its channel count.
    ASSERT_TRUE(write_sound(dir_ / "nine.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 9, 8000,
                            std::vector<short>(18, 1)));
    // A well-formed file with no frames at all.
    ASSERT_TRUE(write_sound(dir_ / "silent.wav", wav, 1, 8000, {}));
    // It begins with the right tag but has no valid structure behind it. "none.wav" below is never
    // written and stands for a missing file.
    write("garbage.wav", "RIFF....not a sound");
    for (const char* name : {"slow.wav", "nine.wav", "silent.wav", "garbage.wav", "none.wav"}) {
        platform::DecodedAudio audio;
        EXPECT_FALSE(platform::decode_audio_file(path(name), audio)) << name;
    }
}

}  // namespace
