// The vestra tool writes register monitor files only when asked: `render --monitor`.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/song_builder.h"

namespace {

namespace fs = std::filesystem;

// Gives each test its own folder holding a small song, and runs the built tool there as a child
// process.
class MonitorOption : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X's in place.
        char pattern[] = "/tmp/qz_monitor_cli_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        song_builder::FmSongBuilder song;
        song.add_track(0, {0x02, 0x00, 0x09, 0x0B, 0x00, 0x00, 0x00, 0x45, 0x10, 0x01, 0x00, 0x10});
        ASSERT_TRUE(song_builder::write_file((dir_ / "tune.fpy").c_str(), song.build()));
    }
    void TearDown() override { fs::remove_all(dir_); }

    int render(const std::string& options) {
        // The variable is set for this one command, so monitor files land inside dir_ and the
        // test's own environment stays unchanged.
        const std::string command = "cd '" + dir_.string() + "' && XDG_RUNTIME_DIR='" +
                                    dir_.string() + "' '" + VESTRA_PATH +
                                    "' render tune.fpy -o out.wav --seconds 1 " + options +
                                    " >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        // A shell that did not exit normally gives -1, which fails the tests' check for 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    fs::path monitor_folder() const { return dir_ / "vex_qzvestra"; }

    fs::path dir_;
};

TEST_F(MonitorOption, OffByDefaultOnWhenAsked) {
    // The plain run must come first, since the folder outlives the run that makes it.
    ASSERT_EQ(render(""), 0);
    EXPECT_FALSE(fs::exists(monitor_folder()));

    ASSERT_EQ(render("--monitor"), 0);
    EXPECT_EQ(fs::file_size(monitor_folder() / "fmmon_live.opna"), 1245u);
    // A 16-byte header and 256 slots of 1245 bytes: 16 + 318720.
    EXPECT_EQ(fs::file_size(monitor_folder() / "fmmon_ring.opna"), 318736u);
    EXPECT_EQ(fs::file_size(monitor_folder() / "tune.opna"), 1245u);
}

TEST_F(MonitorOption, TheBeeperPublishesNothingEvenWhenAsked) {
    // Asking for the monitor in mode 0 is no error: the render still exits with 0.
    ASSERT_EQ(render("--monitor --fmmode 0"), 0);
    EXPECT_FALSE(fs::exists(monitor_folder()));
}

}  // namespace
