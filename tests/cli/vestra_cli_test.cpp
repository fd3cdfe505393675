// Runs the vestra tool as a user would and checks its exit codes and messages.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/song_builder.h"

namespace {

namespace fs = std::filesystem;

// The result of one run of the tool. An exit status lies in 0..255, so the -1 in exit_code can't
// be mistaken for one; it stands for a shell that did not exit normally.
struct ToolRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Reads in binary so that WAV bytes arrive unchanged. A file that cannot be opened gives an empty
// string rather than an error, so callers notice a missing file through their own checks on size
// or content.
std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives each test a fresh folder of small songs, good and bad, and a way to run the tool inside
// it. The tests name these files in their command lines, so changing a song here changes the
// lengths, titles and messages they expect.
class VestraTool : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time apart. Tests within one
        // process get the same path, which is why TearDown has to empty it.
        dir_ = fs::temp_directory_path() / ("qz-cli-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        // Nothing of the user's own settings may leak in.
        setenv("LOCALAPPDATA", dir_.c_str(), 1);
        // The tool inherits this process's environment through the shell, so setting the variable
        // here is enough; the last argument replaces a value that is already there.
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);

        song_builder::MidiSongBuilder mpy;
        mpy.title("\x83\x65\x83\x58\x83\x67");  // Shift-JIS katakana
        // InfoShowsSongFacts expects the 0x13 given here to be shown as channel 3, and this to be
        // the one track in use.
        mpy.add_track(0, 0x13, {0xFF});
        write("song.mpy", mpy.build());

        song_builder::FmSongBuilder fpy;
        fpy.title("Tune").extended();
        // Waits 200 ticks and jumps back to its start: a song that loops for ever.
        fpy.add_track(0, {10, 0, 200, 3, 0x00, 0x11});
        write("song.fpy", fpy.build());

        song_builder::MidiSongBuilder banked;
        banked.add_track(0, 0, {0xFF});
        banked.pcm_bank();
        write("banked.mpsmv", banked.build());

        // Right extension but only 31 bytes: the tool must answer "not a song file" in spite of
        // the name.
        write("short.fpy", song_builder::Bytes(31, 0));
        write("notes.txt", song_builder::Bytes(200, 'a'));
        // The same bytes as notes.txt under a name the tool accepts, so the refusal comes from the
        // plug-in and not from the check that turns notes.txt away.
        write("fake.mid", song_builder::Bytes(200, 'a'));
        // A directory with a song's extension, so that the name alone cannot decide whether there
        // is a file to read.
        fs::create_directories(dir_ / "folder.mpy");
        // Serves as the -d target and as an -o path that is a directory. The error cases also
        // check that it stays empty.
        fs::create_directories(dir_ / "out");

        // One second of rest, a note for two seconds, then back to the note: a 3 s song
        // whose loop runs from 1 s to 3 s.
        song_builder::MidiSongBuilder looping;
        // The track's data follows the header, and its first command, the rest, takes 3 bytes, so
        // kHeaderSize + 3 is where the note command starts. stored_address turns that position
        // into the form the jump command holds.
        const uint16_t note = static_cast<uint16_t>(
            song_builder::stored_address(song_builder::MidiSongBuilder::kHeaderSize + 3));
        // The song sets no tempo, so it runs at 96 ticks per second: the rest of 96 ticks lasts 1
        // s and the note of 192 ticks lasts 2 s. The jump's address goes in low byte first.
        // RenderWritesTheRequestedStretchAsWav builds its frame counts on these times.
        looping.add_track(0, 0,
                          {0x03, 0, 96, 0x01, 60, 192, 0x0A, static_cast<uint8_t>(note),
                           static_cast<uint8_t>(note >> 8)});
        write("loop.mpy", looping.build());

        // A title that would move the cursor and start a new line if printed raw.
        song_builder::MidiSongBuilder rogue;
        // Holds both an escape byte and a line feed, since either one would spoil a terminal line
        // in its own way.
        rogue.title("A\x1B[2JB\nC");
        rogue.add_track(0, 0, {0xFF});
        write("rogue.mpy", rogue.build());
        // 0x4000001 is 64 MiB plus one byte, the smallest size that must be refused as larger than
        // 64 MiB.
        fs::resize_file(write("huge.mpy", {}), 0x4000001);  // sparse: nothing is stored
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Returns the path so that a caller can go on working with the file, as the resize of huge.mpy
    // does. It uses EXPECT because gtest's ASSERT macros only work in functions that return void.
    fs::path write(const char* name, const song_builder::Bytes& bytes) {
        const fs::path file = dir_ / name;
        EXPECT_TRUE(song_builder::write_file(file.c_str(), bytes));
        return file;
    }

    // shell_prefix runs first in the same shell (a limit such as ulimit -f).
    ToolRun vestra(const std::string& args, const std::string& shell_prefix = "") {
        // The cd lets args use bare file names, which the messages then repeat. The quotes keep
        // folder and tool paths with spaces whole, while args stays unquoted so that the shell
        // splits it into words. A limit set by shell_prefix ends with this shell and does not
        // reach later runs.
        const std::string command = std::string("cd '") + dir_.string() + "' && " + shell_prefix +
                                    "'" + VESTRA_PATH + "' " + args + " >out.txt 2>err.txt";
        ToolRun r;
        // Waits for the shell to finish, so both output files are complete when they are read
        // below. The redirections empty them at each run, so they hold this run's text only.
        const int status = std::system(command.c_str());
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = slurp(dir_ / "out.txt");
        r.err = slurp(dir_ / "err.txt");
        return r;
    }

    fs::path dir_;
};

// Every command line a user may get wrong, with its exit status and the words of the
// message (on standard output when the status is 0, else on standard error). No case may
// leave an output file behind unless it succeeds.
TEST_F(VestraTool, ReportsUsageAndErrorsWithExitCodes) {
    // in_output is a part of the message, not the whole of it, so wording around it may change.
    // The --rate cases probe both sides of the range: 7999 and 192001 lie just outside
    // 8000..192000.
    const struct {
        const char* args;
        int exit_code;
        const char* in_output;
    } cases[] = {
        // Help and version: standard output, status 0, on every command.
        {"--help", 0, "vestra render FILE -o OUT"},
        {"-h", 0, "usage: vestra COMMAND"},
        {"help render", 0, "--loops N"},
        {"help nothing", 2, "no help on 'nothing'"},
        {"info -h", 0, "usage: vestra info"},
        {"render --help", 0, "--fade S"},
        {"smf -h", 0, "usage: vestra smf"},
        {"vgm --help", 0, "usage: vestra vgm"},
        {"--version", 0, "VESTRA FM/MIDI Decoder"},
        // Wrong usage: status 2.
        {"", 2, "usage: vestra COMMAND"},
        {"transmogrify", 2, "unknown command 'transmogrify'"},
        {"info", 2, "no song file given"},
        {"info --bogus song.mpy", 2, "unknown option '--bogus'"},
        {"render song.fpy", 2, "no output given"},
        {"render song.fpy -o", 2, "-o needs a value"},
        {"render song.fpy -o x.wav --fmmode 3", 2,
         "--fmmode must be a whole number in 0..2 (got '3')"},
        {"render song.fpy -o x.wav --rate fast", 2,
         "--rate must be a whole number in 8000..192000"},
        {"render song.fpy -o x.wav --rate 7999", 2, "in 8000..192000 (got '7999')"},
        {"render song.fpy -o x.wav --rate 192001", 2, "in 8000..192000 (got '192001')"},
        {"render song.fpy -o x.wav --rate 4000000000", 2, "in 8000..192000"},
        {"render song.fpy -o x.wav --midimode 20", 2, "--midimode must be a whole number in 0..19"},
        {"render song.fpy -o x.wav --loops 0", 2, "--loops must be a whole number in 1..1000"},
        {"render song.fpy -o x.wav --fade -1", 2, "--fade must be seconds in 0..600"},
        {"render song.fpy -o x.wav --seconds 0", 2, "--seconds must be seconds in 0.001..86400"},
        {"render song.fpy -o x.wav --loops 2 --seconds 3", 2, "give one of them"},
        {"render song.fpy -o x.wav --bits 20", 2, "--bits must be 16 or 24"},
        {"render song.fpy -o x.ogg --bits 24", 1, "--bits 24 applies to wav and flac, not ogg"},
        {"render song.fpy -o x.wav --format aiff", 2, "--format must be one of wav, flac"},
        {"render song.fpy -o x.aiff", 1, "cannot tell the format of x.aiff"},
        {"render song.fpy -o x.opus --rate 44100", 1, "opus takes the rates 8000, 12000"},
        {"render song.fpy loop.mpy -o x.wav", 2, "several songs need -d OUTDIR"},
        {"render song.fpy -o x.wav -j 2", 2, "-j applies with -d OUTDIR"},
        {"render song.fpy -d out -j 0", 2, "-j must be a whole number in 1..64"},
        {"render song.fpy -d nowhere", 1, "nowhere is not a directory"},
        {"render song.fpy -o x.wav -o y.wav", 2, "-o is given twice"},
        {"smf song.mpy -o x.mid --midimode 100", 2, "--midimode must be a whole number in 0..19"},
        {"vgm song.vgm -o x.wav --rate 1", 2, "--rate must be a whole number in 8000..192000"},
        // Input that cannot be played: status 1, one line naming the reason.
        {"info missing.mpy", 1, "no such file: missing.mpy"},
        {"info folder.mpy", 1, "folder.mpy is a directory"},
        {"info huge.mpy", 1, "cannot read huge.mpy: larger than 64 MiB"},
        {"info short.fpy", 1, "not a song file: short.fpy"},
        {"info notes.txt", 1, "not a song file: notes.txt (expected .fpy"},
        {"info fake.mid", 1,
         "the plug-in cannot play fake.mid (not a Standard MIDI File it can read: "},
        {"render notes.txt -o x.wav", 1, "not a song file: notes.txt"},
        {"render missing.fpy -o x.wav", 1, "no such file: missing.fpy"},
        {"render song.mpy -o x.wav --fmmode 1", 1,
         "--fmmode applies to FM songs, and song.mpy is a MIDI song"},
        {"render song.mpy -o x.wav --monitor", 1, "--monitor applies to FM songs"},
        {"render song.fpy -o x.wav --midimode 2", 1,
         "--midimode applies to MIDI songs, and song.fpy is an FM song"},
        {"smf song.fpy -o x.mid", 1, "is an FM song, not a MIDI song"},
        {"vgm missing.vgm -o x.wav", 1, "cannot read missing.vgm: No such file or directory"},
        // Outputs that cannot be written: status 1, the reason, and no file left.
        {"render song.fpy -o out --seconds 0.1", 1, "cannot write out: it is a directory"},
        {"render song.fpy -o song.fpy --seconds 0.1", 1, "is the song file itself"},
        {"render song.fpy -o short.fpy/x.wav --seconds 0.1", 1,
         "cannot write short.fpy/x.wav: Not a directory"},
        {"render song.fpy -o nowhere/x.wav --seconds 0.1", 1, "No such file or directory"},
        {"render song.fpy -o x.wav --start 100", 1,
         "--start 100.000 s is past the end of the song"},
    };
    // The cases share one folder, so a file left by one would also fail those after it; the first
    // failure reported is the one to look at.
    for (const auto& c : cases) {
        const ToolRun r = vestra(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args << "\n" << r.err;
        const std::string& text = c.exit_code == 0 ? r.out : r.err;
        EXPECT_NE(text.find(c.in_output), std::string::npos) << c.args << "\n" << text;
        if (c.exit_code == 1) {  // errors, unlike usage help, take one line
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << c.args;
        }
        EXPECT_FALSE(fs::exists(dir_ / "x.wav")) << c.args;
        // A default-made directory_iterator is the end mark, so the distance is the number of
        // entries in the folder.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "out"), fs::directory_iterator()), 0)
            << c.args;
    }
    // One case names song.fpy as both input and output. Reading it again shows that the refusal
    // came before the file was opened for writing.
    EXPECT_EQ(vestra("info song.fpy").exit_code, 0) << "the song survives -o song.fpy";
}

// A file size limit stands for a full disk: the write fails with the system's reason and
// neither the output nor its temporary file is left behind.
TEST_F(VestraTool, FailedWritesLeaveNoFileBehind) {
    // 30 s at 44100 Hz and 4 bytes a frame is about 5.3 MB, far beyond 64 blocks whether the shell
    // counts them as 512 or 1024 bytes. Passing the limit also raises SIGXFSZ, which ends a
    // process by default, so status 1 with a message requires the tool to outlive that signal.
    const ToolRun r = vestra("render loop.mpy -o big.wav --seconds 30", "ulimit -f 64; ");
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("writing big.wav failed: File too large"), std::string::npos) << r.err;
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        const std::string name = entry.path().filename().string();
        // Looks for the name anywhere in the entry, so a temporary file that adds something before
        // or after big.wav is caught too.
        EXPECT_EQ(name.find("big.wav"), std::string::npos) << name;
        ++files;
    }
    // Proves that the loop looked at something; an empty listing would pass the check above
    // without testing it.
    EXPECT_GT(files, 0);
}

TEST_F(VestraTool, TitlesAreShownWithControlBytesEscaped) {
    const struct {
        const char* args;
        const char* shown;
    } cases[] = {
        {"info rogue.mpy", "title         A\\x1B[2JB\\x0AC\n"},
        {"info --json rogue.mpy",
         "\"title\":\"A\\\\x1B[2JB\\\\x0AC\""},  // JSON escapes the \\ again
    };
    for (const auto& c : cases) {
        const ToolRun r = vestra(c.args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // Searches the whole output for the raw byte, not just the title line, so it may not slip
        // out through another field.
        EXPECT_EQ(r.out.find('\x1B'), std::string::npos) << c.args;
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << c.args << "\n" << r.out;
    }
}

TEST_F(VestraTool, InfoShowsSongFacts) {
    // Both songs are described in one run, and the lines below are looked up in the joined text,
    // so their order is not checked.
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
    // The missing file comes last: the two songs before it must still be described, although the
    // run as a whole fails.
    const ToolRun r = vestra("info --json song.fpy banked.mpsmv missing.mpy");
    EXPECT_EQ(r.exit_code, 1) << "a missing file fails the run";
    EXPECT_NE(r.err.find("no such file: missing.mpy"), std::string::npos);
    std::istringstream lines(r.out);
    std::vector<std::string> objects;
    for (std::string line; std::getline(lines, line);) objects.push_back(line);
    // Must stop the test on a mismatch, because objects[0] and objects[1] are used below.
    ASSERT_EQ(objects.size(), 2u) << r.out;
    // The FM track jumps back to its own start, so its loop has no intro and loop_start_seconds is
    // exactly 0.
    const char* fm_keys[] = {"\"file\":\"song.fpy\"",
                             "\"kind\":1,",
                             "\"layout\":1,",
                             "\"version\":0,",
                             "\"title\":\"Tune\"",
                             "\"tracks\":[{\"start\":256,\"channel\":-1,\"empty\":false},",
                             "\"extra_tracks\":[]",
                             "\"pcm_bank\":false",
                             "\"playable\":true",
                             "\"rate\":44100,",
                             "\"loop_start_seconds\":0.000000",
                             "\"loop_end_seconds\":"};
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
        // Compares presence with playable, so the key fails the test both when it is missing from
        // a playable song and when it appears for one that is not.
        EXPECT_EQ(o.find("\"length_frames\":") != std::string::npos, playable) << o;
        EXPECT_EQ(o.find("\"loop_end_seconds\":") != std::string::npos, playable) << o;
    }
}

// Reads a little-endian number from its highest byte down: 44 AC 00 00 gives 0xAC44, which is
// 44100. The cast stops bytes from 0x80 up being sign-extended into the higher bits. The caller
// must make sure that offset + 3 lies inside the string.
uint32_t u32_at(const std::string& bytes, size_t offset) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[offset + i]);
    return v;
}

TEST_F(VestraTool, RenderWritesTheRequestedStretchAsWav) {
    // frames is rate times seconds. With loop.mpy, --loops 3 --fade 0.5 gives 1 s of intro, three
    // passes of 2 s and the fade: 7.5 s, or 60000 frames at 8000 Hz. With --start, the seconds
    // count from the start point.
    const struct {
        const char* args;
        uint32_t rate;
        uint32_t frames;
    } cases[] = {
        {"render song.fpy -o out.wav --seconds 0.5", 44100, 22050},
        {"render song.fpy -o out.wav --rate 8000 --seconds 1", 8000, 8000},
        {"render song.fpy -o out.wav --rate 192000 --seconds 0.1 --fmmode 0", 192000, 19200},
        {"render loop.mpy -o out.wav --rate 22050 --midimode 2 --loops 1 --fade 0", 22050,
         3 * 22050},
        {"render loop.mpy -o out.wav --rate 8000 --loops 3 --fade 0.5", 8000, 7 * 8000 + 4000},
        {"render loop.mpy -o out.wav --rate 8000 --start 2 --seconds 0.5", 8000, 4000},
        // A song that ends still gives every second asked for.
        {"render song.mpy -o out.wav --rate 8000 --seconds 2", 8000, 16000},
    };
    for (const auto& c : cases) {
        // Without this, a run that wrote nothing could pass on the file of the case before it.
        fs::remove(dir_ / "out.wav");
        const ToolRun r = vestra(c.args);
        ASSERT_EQ(r.exit_code, 0) << c.args << "\n" << r.err;
        const std::string wav = slurp(dir_ / "out.wav");
        // 44 bytes of header, then 4 bytes a frame for two 16-bit channels. Stopping here on a
        // wrong size keeps the fixed offsets below inside the string.
        ASSERT_EQ(wav.size(), 44u + 4u * c.frames) << c.args;
        EXPECT_EQ(wav.substr(0, 4), "RIFF");
        // The RIFF size leaves out its own 8 bytes of tag and size. For 8000 frames the file has
        // 32044 bytes, this field says 32036 and the data size at offset 40 says 32000.
        EXPECT_EQ(u32_at(wav, 4), wav.size() - 8) << c.args;
        EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(u32_at(wav, 24), c.rate) << c.args;
        EXPECT_EQ(wav.substr(36, 4), "data");
        EXPECT_EQ(u32_at(wav, 40), 4u * c.frames) << c.args;
    }
}

TEST_F(VestraTool, RenderRefusesSongsThePluginCannotPlay) {
    // A wide-layout song shorter than its track table.
    song_builder::Bytes cut(200, 0);
    // The three bytes that song_kind_for_unknown_extension takes for Mpw2, so the content agrees
    // with the extension about the kind.
    cut[0] = cut[1] = cut[2] = 0xEE;
    write("cut.mpw2", cut);
    const ToolRun r = vestra("render cut.mpw2 -o out.wav");
    EXPECT_EQ(r.exit_code, 1);
    // Unlike short.fpy, which is "not a song file", this one is recognised as a song and then
    // refused by the plug-in, hence the other message.
    EXPECT_NE(r.err.find("the plug-in cannot play cut.mpw2"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "out.wav"));
}

}  // namespace
