/*
 * Checks how a per-song override file is named, found and applied. The pure steps come first: a
 * song path becomes a 64-bit key, the key becomes a file path, and the file's bytes are merged
 * with the configured modes. The fixture then writes real files through the same key and path
 * functions and reads them back with read_override_file, which gets only the song path and finds
 * its folder through environment variables. Those variables must therefore be set before a read,
 * and the fixture restores them after each test.
 */
#include "plugin/file_overrides.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

using namespace plugin;

namespace {

TEST(SongPathKey, IsFnv1aOverUtf16WithAsciiCaseAndSlashFolded) {
    // With no units to mix in, the key is the starting basis itself.
    EXPECT_EQ(song_path_key(u""), 0xcbf29ce484222325ull);
    // One unit: (basis ^ 0x61) * prime.
    EXPECT_EQ(song_path_key(u"a"), (0xcbf29ce484222325ull ^ 0x61) * 0x100000001b3ull);
    EXPECT_EQ(song_path_key(u"A"), song_path_key(u"a"));
    EXPECT_EQ(song_path_key(u"C:/Music/A.MPY"), song_path_key(u"c:\\music\\a.mpy"));
    EXPECT_NE(song_path_key(u"\u00e9"), song_path_key(u"\u00c9"));  // only A-Z fold
    EXPECT_NE(song_path_key(u"ab"), song_path_key(u"ba"));
    // A unit above 0xFF is taken whole, not as its low byte.
    EXPECT_NE(song_path_key(u"\u0141"), song_path_key(u"A"));
    // The explicit length 5 carries the zero unit into the view; without it the view would already
    // end at "ab" and the check would prove nothing. The key stops at the first zero unit.
    EXPECT_EQ(song_path_key(std::u16string_view(u"ab\0cd", 5)), song_path_key(u"ab"));
}

TEST(OverrideFilePath, NamesTheKeyInSixteenUpperCaseDigits) {
    const std::u16string sep(1, platform::kPathSeparator);
    EXPECT_EQ(override_file_path(u"/data", 0x00ABCDEF01234567ull),
              u"/data" + sep + u"vexMORA" + sep + u"midflag" + sep + u"00ABCDEF01234567");
    // Without a folder there is no path at all, rather than one relative to the current directory.
    EXPECT_EQ(override_file_path(u"", 1), u"");
    const std::u16string long_folder(300, u'x');
    // An overlong path is cut, not refused: the folder's 300 units alone exceed the 259 that come
    // back.
    EXPECT_EQ(override_file_path(long_folder, 1).size(), 259u);
}

// The count keeps the length of a short file, which the five-byte and four-byte cases below depend
// on.
OverrideBytes bytes_of(std::vector<uint8_t> b) {
    OverrideBytes o;
    o.count = b.size() < 8 ? b.size() : 8;
    for (size_t i = 0; i < o.count; ++i) o.bytes[i] = b[i];
    return o;
}

// Byte 4 carries the midimode and byte 5 the fmmode. Zero means different things in them: in
// "fmmode 0 wins" the file's midimode 0 gives way to the configured 7, while its fmmode 0 replaces
// the configured 2.
TEST(ApplyOverrides, FollowTheFileWhenItIsValidElseTheConfiguration) {
    const struct {
        const char* what;
        std::vector<uint8_t> file;
        int32_t configured_midimode, configured_fmmode;
        int32_t midimode, fmmode;
    } cases[] = {
        {"no file", {}, 6, 1, 6, 1},
        {"no file, Auto midimode plays as 4", {}, 0, 2, 4, 2},
        {"midimode 5, fmmode 3 is none", {1, 0, 0, 0, 5, 3, 0, 0}, 4, 1, 5, 1},
        {"fmmode 0 wins", {1, 0, 0, 0, 0, 0, 0, 0}, 7, 2, 7, 0},
        {"five bytes, zero midimode", {1, 0, 0, 0, 0}, 3, 1, 3, 1},
        {"five bytes set midimode only", {1, 0, 0, 0, 9}, 3, 1, 9, 1},
        {"four bytes are too short", {1, 0, 0, 0}, 3, 1, 3, 1},
        {"first byte 2: ignored", {2, 0, 0, 0, 5, 0, 0, 0}, 3, 1, 3, 1},
        {"midimode 200 is not limited", {1, 0, 0, 0, 200, 2, 0, 0}, 4, 0, 200, 2},
    };
    for (const auto& c : cases) {
        const OverrideBytes file = bytes_of(c.file);
        EXPECT_EQ(apply_midi_override(file, c.configured_midimode), c.midimode) << c.what;
        EXPECT_EQ(apply_fm_override(file, c.configured_fmmode), c.fmmode) << c.what;
    }
}

// Points the local data folder at a fresh temporary folder and restores the environment.
class OverrideFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"LOCALAPPDATA", "XDG_DATA_HOME", "HOME"}) {
            const char* v = getenv(name);
            // The value is copied because a later setenv may invalidate getenv's pointer. An empty
            // optional marks a variable that was not set, which differs from one set to empty
            // text.
            saved_.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
        }
        // The process id keeps test programs running side by side apart. Tests within one process
        // share the name, so each relies on TearDown having emptied it.
        folder_ =
            std::filesystem::temp_directory_path() / ("qz-overrides-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        setenv("LOCALAPPDATA", folder_.c_str(), 1);
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        // This also removes the file without permissions, since deleting a file needs write access
        // to its folder, not to the file.
        std::filesystem::remove_all(folder_);
    }

    std::filesystem::path write_override(const std::filesystem::path& base,
                                         std::u16string_view song, std::vector<uint8_t> bytes) {
        const std::u16string path =
            override_file_path(platform::utf8_to_utf16(base.string()), song_path_key(song));
        const std::filesystem::path file = platform::utf16_to_utf8(path);
        std::filesystem::create_directories(file.parent_path());
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a test reads the file.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return file;
    }

    std::filesystem::path folder_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The file is stored under one spelling of the path and looked up under another; they meet because
// both fold to the same key.
TEST_F(OverrideFiles, AreFoundByTheSongsPathKey) {
    write_override(folder_, u"C:/Music/Song.MPY", {1, 0, 0, 0, 5, 1, 0, 0, 0xAA, 0xBB});
    const OverrideBytes found = read_override_file(u"c:\\music\\song.mpy");
    ASSERT_EQ(found.count, 8u);  // at most 8 bytes are looked at
    EXPECT_EQ(apply_midi_override(found, 4), 5);
    EXPECT_EQ(apply_fm_override(found, 2), 1);

    // Only the first bytes matter, however large the file is.
    std::vector<uint8_t> large(100000, 0xEE);
    // Bytes 1 to 3 stay 0xEE and the file still counts as valid, so they need not be zero.
    large[0] = 1;
    large[4] = 7;
    write_override(folder_, u"large.mpy", large);
    EXPECT_EQ(apply_midi_override(read_override_file(u"large.mpy"), 4), 7);
}

TEST_F(OverrideFiles, AreOptional) {
    EXPECT_EQ(read_override_file(u"").count, 0u) << "no song name";
    EXPECT_EQ(read_override_file(u"/nowhere/none.mpy").count, 0u) << "no file";

    // A folder where the file should be cannot be read as one.
    const std::filesystem::path file = write_override(folder_, u"dir.mpy", {1});
    // Writing the file first created its parent folders; now a directory takes over the same name.
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    EXPECT_EQ(read_override_file(u"dir.mpy").count, 0u) << "unreadable";

    // The content is valid, so a count of 0 below can come only from the missing permission.
    write_override(folder_, u"locked.mpy", {1, 0, 0, 0, 5});
    if (::geteuid() != 0) {  // permissions do not stop the superuser
        const auto path = platform::utf16_to_utf8(override_file_path(
            platform::utf8_to_utf16(folder_.string()), song_path_key(u"locked.mpy")));
        std::filesystem::permissions(path, std::filesystem::perms::none);
        EXPECT_EQ(read_override_file(u"locked.mpy").count, 0u) << "no read permission";
    }
}

TEST_F(OverrideFiles, WithoutLocalAppDataUseTheUsersDataFolder) {
    unsetenv("LOCALAPPDATA");
    const std::filesystem::path xdg = folder_ / "xdg";
    setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    // Six bytes are just enough to reach the fmmode in byte 5, whose 0 replaces the configured 2.
    write_override(xdg, u"song.fpy", {1, 0, 0, 0, 0, 0});
    EXPECT_EQ(apply_fm_override(read_override_file(u"song.fpy"), 2), 0);

    // With no folder known at all there is no override.
    unsetenv("XDG_DATA_HOME");
    // The file written above still exists, but none of the three variables leads to it any more.
    unsetenv("HOME");
    EXPECT_EQ(read_override_file(u"song.fpy").count, 0u);
}

}  // namespace
