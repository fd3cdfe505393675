// The register monitor's files as a watcher sees them while a song plays: the live file,
// the ring file and the per-song file in <temporary folder>/vex_qzvestra. Every test points
// the temporary folder at a fresh folder of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "fmplayer/monitor_frame.h"
#include "tests/fmplayer/fm_test_song.h"

using namespace song;
using namespace fmplayer;

namespace {

namespace fs = std::filesystem;
using namespace fm_test;
namespace off = monitor::offset;

uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

uint64_t u64_at(const std::vector<uint8_t>& b, size_t at) {
    return u32_at(b, at) | static_cast<uint64_t>(u32_at(b, at + 4)) << 32;
}

std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> slice(const std::vector<uint8_t>& b, size_t at, size_t n) {
    if (at + n > b.size()) return {};
    return std::vector<uint8_t>(b.begin() + static_cast<ptrdiff_t>(at),
                                b.begin() + static_cast<ptrdiff_t>(at + n));
}

std::vector<uint8_t> ring_slot(const std::vector<uint8_t>& ring, size_t slot) {
    return slice(ring, monitor::kRingHeaderSize + slot * monitor::kFrameSize, monitor::kFrameSize);
}

// Track 0 plays a note every other tick for ever (notes last at least two ticks), track 3 holds
// an SSG note, and the rhythm track keys the bass drum once.
Bytes busy_song() {
    FmSongBuilder song;
    song.extended().title("Monitor test");
    const uint32_t start = song.add_track(0, {0x02, 0x00, 0x09,    // voice 0x900 (built in)
                                              0x0B, 0x00, 0x00,    // volume: loudest
                                              0x00, 0x45, 0x01,    // note, one tick
                                              0x03, 0x00, 0x00});  // jump back to the note
    song.block().put_u16(start + 10, static_cast<uint16_t>(stored_address(start + 6)));
    song.add_track(3, {0x04, 0x0F, 0x00, 0x00, 0x45, 0xFF, 0x01, 0x00, 0xFF});
    song.add_track(6, {0x08, 0x10, 0x01, 0x0A, 0x00, 0xFF, 0x0A, 0x00, 0xFF});
    return song.build();
}

// Writes registers in its first tick only, then waits in silence.
Bytes quiet_song() {
    FmSongBuilder song;
    song.add_track(0, {0x08, 0x30, 0x71, 0x0A, 0x00, 0xFF, 0x0A, 0x00, 0xFF});
    return song.build();
}

class MonitorFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/qz_monitor_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        temp_ = pattern;
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old;
        setenv("XDG_RUNTIME_DIR", pattern, 1);
    }
    void TearDown() override {
        if (saved_) {
            setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
        std::error_code ignored;
        fs::remove_all(temp_, ignored);
    }

    fs::path folder() const { return temp_ / "vex_qzvestra"; }
    std::vector<uint8_t> live() const { return read_file(folder() / "fmmon_live.opna"); }
    std::vector<uint8_t> ring() const { return read_file(folder() / "fmmon_ring.opna"); }

    // Renders one frame at a time until the monitor has written `frames` frames.
    static void render_until_frames(TestSong& s, uint32_t frames) {
        int16_t out[2];
        for (int guard = 0; s.impl().monitor.ring_count < frames && guard < 1000000; ++guard) {
            ASSERT_EQ(s.player.render(out, 1), 1u);
        }
        ASSERT_EQ(s.impl().monitor.ring_count, frames);
    }

    fs::path temp_;
    std::optional<std::string> saved_;
};

TEST_F(MonitorFiles, FrameAfterTheFirstTickShowsWhatTheTickDid) {
    TestSong s(busy_song());
    s.player.set_monitor(true, u"/music/\u66f2.fpy");
    s.log.clear();
    int16_t out[2 * 100];
    ASSERT_EQ(s.player.render(out, 100), 100u);  // shorter than one tick: one tick ran

    const std::vector<uint8_t> f = live();
    ASSERT_EQ(f.size(), monitor::kFrameSize);
    EXPECT_EQ(0, std::memcmp(f.data(), "OPNA", 4));
    EXPECT_EQ(u32_at(f, off::kVersion), 5u);
    uint32_t writes = 0;
    uint8_t dirty[64] = {};
    for (const RegisterWrite& w : s.log) {
        if (w.kind == RegisterWrite::kClock) continue;
        ++writes;
        const uint32_t r = w.reg + (w.kind == RegisterWrite::kPort1 ? 256u : 0u);
        dirty[r / 8] |= static_cast<uint8_t>(1 << (r % 8));
    }
    EXPECT_EQ(u32_at(f, off::kWriteCount), writes);  // counted from the switch-on
    EXPECT_EQ(u32_at(f, off::kOutputRate), 44100u);
    EXPECT_EQ(u64_at(f, off::kPosition), 0u);  // the frame of the tick at the start
    EXPECT_EQ(slice(f, off::kDirtyBits, 64), std::vector<uint8_t>(dirty, dirty + 64));

    // Registers: the note's key-on and voice, the SSG volume, the rhythm key-on, and what
    // the chip reset wrote before the switch-on.
    EXPECT_EQ(f[off::kRegisters + 0x28], 0xF0);
    EXPECT_EQ(f[off::kRegisters + 0x10], 0x01);
    EXPECT_EQ(f[off::kRegisters + 0xB0], 0x1B);  // the built-in voice's algorithm byte
    EXPECT_EQ(f[off::kRegisters + 0x08], 0x0F);  // SSG A volume
    EXPECT_EQ(f[off::kRegisters + 256 + 0xB4], 0xC0);
    EXPECT_EQ(f[off::kRegisters + 0x29], 0x83);

    EXPECT_EQ(slice(f, off::kFmKeys, 6), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(slice(f, off::kSsgKeys, 3), (std::vector<uint8_t>{1, 0, 0}));
    EXPECT_EQ(f[off::kRhythmActive], 0x01);  // the bass drum's key-on shows
    EXPECT_EQ(f[off::kExtended], 1);
    EXPECT_EQ(f[off::kExtraShown], 0);
    EXPECT_EQ(f[off::kRhythmKeyed], 0x01);
    EXPECT_EQ(slice(f, off::kRhythmKeyCounts, 6), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(slice(f, off::kFmKeyCounts, 6), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(slice(f, off::kSsgNoteCounts, 3), (std::vector<uint8_t>{1, 0, 0}));
    EXPECT_EQ(f[off::kMode], 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[off::kTitle])), "Monitor test");
    const std::u16string name = u"/music/\u66f2.fpy";
    std::u16string shown;
    for (size_t i = 0; f[off::kSongName + 2 * i] | f[off::kSongName + 2 * i + 1]; ++i) {
        shown.push_back(
            static_cast<char16_t>(f[off::kSongName + 2 * i] | f[off::kSongName + 2 * i + 1] << 8));
    }
    EXPECT_EQ(shown, name);

    // A note lasts at least two ticks: the second tick writes nothing and adds no frame.
    int16_t more[2 * 500];
    ASSERT_EQ(s.player.render(more, 500), 500u);
    EXPECT_EQ(u64_at(live(), off::kPosition), 0u);
    // The third tick's frame: the ever-keyed bits and changed registers start over.
    ASSERT_EQ(s.player.render(more, 500), 500u);
    const std::vector<uint8_t> g = live();
    EXPECT_EQ(u64_at(g, off::kPosition), frames_of_ticks(2));
    EXPECT_EQ(g[off::kRhythmKeyed], 0);
    EXPECT_EQ(g[off::kRhythmActive], 0x01);  // held for a sixth of a second
    EXPECT_EQ(g[off::kDirtyBits + 0x10 / 8] & (1 << (0x10 % 8)), 0);
    EXPECT_NE(g[off::kDirtyBits + 0x28 / 8] & (1 << (0x28 % 8)), 0);
    EXPECT_EQ(g[off::kFmKeyCounts], 2);
}

TEST_F(MonitorFiles, RingKeepsTheLast256FramesAndItsCount) {
    TestSong s(busy_song());
    s.player.set_monitor(true, u"song.fpy");
    render_until_frames(s, 300);

    const std::vector<uint8_t> r = ring();
    ASSERT_EQ(r.size(), monitor::kRingFileSize);
    EXPECT_EQ(slice(r, 0, 16),
              (std::vector<uint8_t>{'O', 'P', 'N', 'R', 1, 0, 0, 0, 0x2C, 0x01, 0, 0, 0, 0, 0, 0}));
    // Frame 299 is the newest, in slot 43; slot 44 still holds frame 44 of the first lap.
    EXPECT_EQ(ring_slot(r, 43), live());
    const uint64_t newest = u64_at(ring_slot(r, 43), off::kPosition);
    EXPECT_LT(u64_at(ring_slot(r, 42), off::kPosition), newest);
    EXPECT_LT(u64_at(ring_slot(r, 44), off::kPosition), u64_at(ring_slot(r, 0), off::kPosition));
    EXPECT_EQ(
        u32_at(ring_slot(r, 42), off::kWriteCount) < u32_at(ring_slot(r, 43), off::kWriteCount),
        true);
}

TEST_F(MonitorFiles, SwitchingOnStartsAFreshRingAndRebuildsAShortOne) {
    ASSERT_TRUE(fs::create_directory(folder()));
    std::ofstream(folder() / "fmmon_ring.opna") << "too short";
    std::ofstream(folder() / "fmmon_live.opna") << "stale";
    TestSong s(busy_song());
    s.player.set_monitor(true, u"song.fpy");
    EXPECT_EQ(live().size(), monitor::kFrameSize);
    std::vector<uint8_t> r = ring();
    ASSERT_EQ(r.size(), monitor::kRingFileSize);
    EXPECT_EQ(u32_at(r, 8), 1u);
    EXPECT_EQ(ring_slot(r, 0), live());
    EXPECT_EQ(ring_slot(r, 1), std::vector<uint8_t>(monitor::kFrameSize, 0));

    // Someone cuts the ring file short while we play: it is rebuilt at the next frame.
    fs::resize_file(folder() / "fmmon_ring.opna", 100);
    render_until_frames(s, 3);
    r = ring();
    ASSERT_EQ(r.size(), monitor::kRingFileSize);
    EXPECT_EQ(u32_at(r, 8), 3u);
    EXPECT_EQ(ring_slot(r, 0), std::vector<uint8_t>(monitor::kFrameSize, 0));
    EXPECT_EQ(ring_slot(r, 2), live());

    // A second switch-on starts over from frame 0, whatever the files held.
    s.player.set_monitor(true, u"song.fpy");
    r = ring();
    EXPECT_EQ(u32_at(r, 8), 1u);
    EXPECT_EQ(u32_at(live(), off::kWriteCount), 0u);
}

TEST_F(MonitorFiles, FolderCleanedAwayWhilePlayingIsMadeAgain) {
    TestSong s(busy_song());
    s.player.set_monitor(true, u"song.fpy");
    render_until_frames(s, 3);
    fs::remove_all(folder());
    render_until_frames(s, 5);
    EXPECT_EQ(live(), std::vector<uint8_t>(s.impl().monitor.last_frame(),
                                           s.impl().monitor.last_frame() + monitor::kFrameSize));
    const std::vector<uint8_t> r = ring();
    ASSERT_EQ(r.size(), monitor::kRingFileSize);
    EXPECT_EQ(u32_at(r, 8), 5u);
    EXPECT_EQ(ring_slot(r, 4), live());
}

TEST_F(MonitorFiles, PerSongFileIsNamedAfterTheSong) {
    const struct {
        std::u16string_view song_name;
        const char* file;
    } cases[] = {
        {u"/home/user/music/song.fpy", "song.opna"},
        {u"C:\\Music\\tune.fpy2", "tune.opna"},
        {u".fpy", ".fpy.opna"},
    };
    for (const auto& c : cases) {
        TestSong s(busy_song());
        s.player.set_monitor(true, c.song_name);
        EXPECT_EQ(read_file(folder() / c.file), live()) << c.file;
        // Written once per switch-on: later frames leave it alone.
        render_until_frames(s, 5);
        EXPECT_NE(read_file(folder() / c.file), live()) << c.file;
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".fpy.opna", "fmmon_live.opna", "fmmon_ring.opna",
                                               "song.opna", "tune.opna"}));
}

TEST_F(MonitorFiles, NothingIsWrittenWhenTheMonitorIsOffOrTheBeeperPlays) {
    {
        TestSong beeper(busy_song(), /*mode=*/0);
        beeper.player.set_monitor(true, u"song.fpy");
        int16_t out[2 * 2000];
        beeper.player.render(out, 2000);
        EXPECT_FALSE(beeper.impl().monitor.enabled);
    }
    {
        TestSong off(busy_song());
        off.player.set_monitor(false, u"song.fpy");
        int16_t out[2 * 2000];
        off.player.render(out, 2000);
    }
    {
        TestSong never(busy_song());  // the player alone never switches it on
        int16_t out[2 * 2000];
        never.player.render(out, 2000);
    }
    EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(MonitorFiles, FramesShowTheExtraTracksNotes) {
    FmSongBuilder song;
    const uint32_t start = song.add_track(0, {0x00, 0x45, 0x01, 0x03, 0x00, 0x00});
    song.block().put_u16(start + 4, static_cast<uint16_t>(stored_address(start)));
    song.add_extra_track(0, {0x00, 0x45, 200});                 // note 65, held
    song.add_extra_track(1, {0x00, 0x30, 1, 0x01, 0x00, 200});  // note 48, then a rest
    TestSong s(song.build());
    ASSERT_NE(s.impl().extras, nullptr);
    s.player.set_monitor(true, u"song.fpy");
    int16_t out[2 * 100];
    s.player.render(out, 100);  // tick 1: both notes start
    std::vector<uint8_t> f = live();
    EXPECT_EQ(f[off::kExtraShown], 2);
    EXPECT_EQ(slice(f, off::kExtraSounding, 3), (std::vector<uint8_t>{1, 1, 0}));
    EXPECT_EQ(slice(f, off::kExtraNotes, 3), (std::vector<uint8_t>{65, 48, 0}));

    int16_t more[2 * 900];
    s.player.render(more, 900);  // tick 2: the rest; tick 3: the FM note writes a frame
    f = live();
    EXPECT_EQ(u64_at(f, off::kPosition), frames_of_ticks(2));
    EXPECT_EQ(slice(f, off::kExtraSounding, 3), (std::vector<uint8_t>{1, 0, 0}));
    EXPECT_EQ(slice(f, off::kExtraNotes, 3), (std::vector<uint8_t>{65, 48, 0}));
}

TEST_F(MonitorFiles, OpnModeFramesShowModeOne) {
    TestSong s(busy_song(), /*mode=*/1);
    s.player.set_monitor(true, u"song.fpy");
    int16_t out[2 * 100];
    s.player.render(out, 100);
    const std::vector<uint8_t> f = live();
    ASSERT_EQ(f.size(), monitor::kFrameSize);
    EXPECT_EQ(f[off::kMode], 1);
    EXPECT_EQ(f[off::kExtended], 0);
    EXPECT_EQ(f[off::kRegisters + 0x29], 0);  // six-channel bit never set
}

TEST_F(MonitorFiles, SilentStretchesWriteNoFrames) {
    TestSong s(quiet_song());
    s.player.set_monitor(true, u"song.fpy");
    int16_t out[2 * 4096];
    for (int i = 0; i < 10; ++i) s.player.render(out, 4096);
    // The switch-on frame and the frame of the one tick that wrote a register.
    EXPECT_EQ(s.impl().monitor.ring_count, 2u);
    EXPECT_EQ(u32_at(ring(), 8), 2u);
    EXPECT_EQ(live()[off::kRegisters + 0x30], 0x71);
}

TEST_F(MonitorFiles, SeekWritesFramesFromTheRestartedSong) {
    TestSong s(busy_song());
    s.player.set_monitor(true, u"song.fpy");
    int16_t out[2 * 4096];
    s.player.render(out, 4096);
    s.player.render(out, 4096);
    const uint32_t before = s.impl().monitor.ring_count;
    ASSERT_EQ(s.player.seek(3000), 3000u);
    EXPECT_GT(s.impl().monitor.ring_count, before);
    const std::vector<uint8_t> f = live();
    EXPECT_LE(u64_at(f, off::kPosition), 3000u);
    EXPECT_EQ(f[off::kFmKeyCounts], 4);  // counted again from the restart: ticks 0, 2, 4, 6
}

// A watcher that opened the live file keeps reading the whole frame it opened, however many
// frames follow: new frames arrive as new files, never written into the one being read.
TEST_F(MonitorFiles, AWatcherReadingTheLiveFileNeverSeesItChange) {
    TestSong s(busy_song());
    s.player.set_monitor(true, u"song.fpy");
    render_until_frames(s, 3);
    std::ifstream held(folder() / "fmmon_live.opna", std::ios::binary);
    ASSERT_TRUE(held.is_open());
    const std::vector<uint8_t> opened = live();
    ASSERT_EQ(opened.size(), monitor::kFrameSize);

    render_until_frames(s, 40);
    const std::vector<uint8_t> read(std::istreambuf_iterator<char>(held), {});
    EXPECT_EQ(read, opened) << "the frame changed under its reader";
    EXPECT_NE(live(), opened);
    EXPECT_EQ(live(), std::vector<uint8_t>(s.impl().monitor.last_frame(),
                                           s.impl().monitor.last_frame() + monitor::kFrameSize));
    // Nothing but the three monitor files is left in the folder.
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 3u);
}

// ---- Another local user must not be able to redirect the writes ----

TEST_F(MonitorFiles, FolderIsPrivateToTheUser) {
    TestSong s(busy_song());
    s.player.set_monitor(true, u"song.fpy");
    struct stat st {};
    ASSERT_EQ(lstat(folder().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0077, 0u);
    EXPECT_EQ(st.st_uid, geteuid());
}

TEST_F(MonitorFiles, RefusesAFolderThatIsASymbolicLink) {
    const fs::path elsewhere = temp_ / "elsewhere";
    fs::create_directory(elsewhere);
    fs::create_directory_symlink(elsewhere, folder());
    TestSong s(busy_song());
    s.player.set_monitor(true, u"song.fpy");
    render_until_frames(s, 10);
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(MonitorFiles, NeverWritesThroughASymbolicLinkedFile) {
    fs::create_directory(folder());
    const fs::path victim = temp_ / "victim";
    std::ofstream(victim) << "keep me";
    for (const char* name : {"fmmon_live.opna", "fmmon_ring.opna", "song.opna"}) {
        fs::create_symlink(victim, folder() / name);
    }
    TestSong s(busy_song());
    s.player.set_monitor(true, u"song.fpy");
    render_until_frames(s, 10);
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
    // The links were replaced by files of our own.
    EXPECT_FALSE(fs::is_symlink(folder() / "fmmon_live.opna"));
    EXPECT_EQ(live().size(), monitor::kFrameSize);
    EXPECT_EQ(ring().size(), monitor::kRingFileSize);
}

TEST_F(MonitorFiles, RefusesAFolderOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    fs::create_directory(folder());
    ASSERT_EQ(chown(folder().c_str(), 65534, 65534), 0);  // nobody
    TestSong s(busy_song());
    s.player.set_monitor(true, u"song.fpy");
    render_until_frames(s, 10);
    EXPECT_TRUE(fs::is_empty(folder()));
}

}  // namespace
