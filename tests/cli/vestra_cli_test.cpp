// Runs the vestra tool as a user would and checks its exit codes and messages.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/song_builder.h"

namespace {

namespace fs = std::filesystem;

struct ToolRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class VestraTool : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qz-cli-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        // Nothing of the user's own settings may leak in.
        setenv("LOCALAPPDATA", dir_.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);

        song_builder::MidiSongBuilder mpy;
        mpy.title("\x83\x65\x83\x58\x83\x67");  // Shift-JIS katakana
        mpy.add_track(0, 0x13, {0xFF});
        write("song.mpy", mpy.build());

        song_builder::FmSongBuilder fpy;
        fpy.title("Tune").extended();
        fpy.add_track(0, {5, 0, 0, 3, 0xF0, 0x10});
        write("song.fpy", fpy.build());

        song_builder::MidiSongBuilder banked;
        banked.add_track(0, 0, {0xFF});
        banked.pcm_bank();
        write("banked.mpsmv", banked.build());

        write("short.fpy", song_builder::Bytes(31, 0));
        fs::resize_file(write("huge.mpy", {}), 0x4000001);  // sparse: nothing is stored
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const char* name, const song_builder::Bytes& bytes) {
        const fs::path file = dir_ / name;
        EXPECT_TRUE(song_builder::write_file(file.c_str(), bytes));
        return file;
    }

    ToolRun vestra(const std::string& args) {
        const std::string command = std::string("cd '") + dir_.string() + "' && '" + VESTRA_PATH +
                                    "' " + args + " >out.txt 2>err.txt";
        ToolRun r;
        const int status = std::system(command.c_str());
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = slurp(dir_ / "out.txt");
        r.err = slurp(dir_ / "err.txt");
        return r;
    }

    fs::path dir_;
};

TEST_F(VestraTool, ReportsUsageAndErrorsWithExitCodes) {
    const struct {
        const char* args;
        int exit_code;
        const char* in_output;  // stdout, or stderr when the run fails
    } cases[] = {
        {"--help", 0, "vestra render FILE -o OUT.wav"},
        {"", 2, "usage: vestra COMMAND"},
        {"transmogrify", 2, "unknown command 'transmogrify'"},
        {"info", 2, "no song file given"},
        {"info --bogus song.mpy", 2, "unknown option '--bogus'"},
        {"info missing.mpy", 1, "no such file: missing.mpy"},
        {"info huge.mpy", 1, "cannot read huge.mpy"},
        {"info short.fpy", 1, "not a song file: short.fpy"},
        {"render song.fpy", 2, "usage: vestra render"},
        {"render song.fpy -o", 2, "-o needs a value"},
        {"render song.fpy -o x.wav --fmmode 3", 2, "bad value '3' for --fmmode"},
        {"render song.fpy -o x.wav --rate fast", 2, "bad value 'fast' for --rate"},
        {"render missing.fpy -o x.wav", 1, "no such file: missing.fpy"},
    };
    for (const auto& c : cases) {
        const ToolRun r = vestra(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args;
        const std::string& text = c.exit_code == 0 ? r.out : r.err;
        EXPECT_NE(text.find(c.in_output), std::string::npos) << c.args << "\n" << text;
        if (c.exit_code == 1) {  // errors, unlike usage help, take one line
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << c.args;
        }
    }
}

TEST_F(VestraTool, InfoShowsSongFacts) {
    const ToolRun r = vestra("info song.mpy song.fpy");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const char* expected[] = {
        "kind          2 (.mpy, MIDI road)",
        "title         \xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88",  // converted to UTF-8
        "tracks        32 (1 in use)",
        "0  start 0x000300  channel 3",
        "kind          1 (.fpy, FM road)",
        "ten tracks    yes",
        "title         Tune",
    };
    for (const char* line : expected) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }
}

TEST_F(VestraTool, InfoJsonHasOneObjectPerFile) {
    const ToolRun r = vestra("info --json song.fpy banked.mpsmv missing.mpy");
    EXPECT_EQ(r.exit_code, 1) << "a missing file fails the run";
    EXPECT_NE(r.err.find("no such file: missing.mpy"), std::string::npos);
    std::istringstream lines(r.out);
    std::vector<std::string> objects;
    for (std::string line; std::getline(lines, line);) objects.push_back(line);
    ASSERT_EQ(objects.size(), 2u) << r.out;
    const char* fm_keys[] = {
        "\"file\":\"song.fpy\"", "\"kind\":1,",
        "\"layout\":1,",         "\"version\":0,",
        "\"title\":\"Tune\"",    "\"tracks\":[{\"start\":256,\"channel\":-1,\"empty\":false},",
        "\"extra_tracks\":[]",   "\"pcm_bank\":false"};
    for (const char* key : fm_keys) {
        EXPECT_NE(objects[0].find(key), std::string::npos) << key << "\n" << objects[0];
    }
    EXPECT_NE(objects[1].find("\"kind\":4,"), std::string::npos) << objects[1];
    EXPECT_NE(objects[1].find("\"pcm_bank\":true"), std::string::npos) << objects[1];
    for (const std::string& o : objects) {
        EXPECT_EQ(o.front(), '{');
        EXPECT_EQ(o.back(), '}');
        // Length facts appear exactly when the plug-in plays the song.
        const bool playable = o.find("\"playable\":true") != std::string::npos;
        EXPECT_EQ(o.find("\"length_frames\":") != std::string::npos, playable) << o;
        EXPECT_EQ(o.find("\"loop_end_seconds\":") != std::string::npos, playable) << o;
    }
}

TEST_F(VestraTool, RenderRefusesSongsThePluginDoesNotPlay) {
    // An empty-voiced song is refused while its road is not part of the plug-in; once it
    // is, the same call writes a WAV file.
    const ToolRun r = vestra("render song.mpy -o out.wav --seconds 0.5");
    if (r.exit_code == 0) {
        const std::string wav = slurp(dir_ / "out.wav");
        ASSERT_GE(wav.size(), 44u);
        EXPECT_EQ(wav.substr(0, 4), "RIFF");
        EXPECT_EQ(wav.substr(8, 4), "WAVE");
    } else {
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find("the plug-in refuses song.mpy"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "out.wav"));
    }
}

}  // namespace
