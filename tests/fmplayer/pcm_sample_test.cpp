// Sample names stored in songs: their encodings, the paths they resolve to, the decoder
// each path goes to, and the files that are refused.
#include "fmplayer/pcm_sample.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>

#include "fmplayer/pcm_sample_loader.h"
#include "platform/platform.h"
#include "tests/fmplayer/pcm_test_files.h"

using namespace fmplayer;

using namespace pcm_test;

namespace {

// "ドラム.wav" in Shift-JIS and in UTF-8.
const std::string kDrumShiftJis = "\x83\x68\x83\x89\x83\x80.wav";
const std::string kDrumUtf8 = "\xE3\x83\x89\xE3\x83\xA9\xE3\x83\xA0.wav";
const std::u16string kDrumName = u"\u30C9\u30E9\u30E0.wav";

// The cast truncates toward zero and does not clamp, so the amplitude has to stay within the
// 16-bit range; the 16000 used here is about half of it.
std::vector<int16_t> sine(size_t n, double hz, double rate, double amplitude) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<int16_t>(amplitude *
                                    std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
    }
    return v;
}

// Writes interleaved values in another container format through libsndfile.
bool write_sndfile(const std::filesystem::path& path, int format, int channels, int rate,
                   const std::vector<int16_t>& interleaved) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.string().c_str(), SFM_WRITE, &info);
    if (f == nullptr) return false;
    // libsndfile counts frames here, not single values: 8 interleaved stereo values are 4 frames.
    const sf_count_t frames = static_cast<sf_count_t>(interleaved.size()) / channels;
    // A partial write counts as failure. The result is kept in a variable so that the file is
    // closed on both outcomes, and closing also completes the header and flushes the data.
    const bool ok = sf_writef_short(f, interleaved.data(), frames) == frames;
    sf_close(f);
    return ok;
}

// Gives a slot that already holds a sample, so a test can tell whether a refused load touched it.
PcmSampleSlot slot_holding(std::vector<int16_t> samples, uint32_t rate) {
    return PcmSampleSlot{std::make_shared<const PcmSample>(PcmSample{std::move(samples), rate})};
}

}  // namespace

TEST(PcmSampleName, Utf8ThenShiftJis) {
    struct Case {
        const char* what;
        // A std::string rather than a pointer, because one case carries a zero byte: 8 characters,
        // the zero and 4 more make its length of 13.
        std::string bytes;
        std::optional<std::u16string> expected;
    };
    // Bytes that are not valid UTF-8 get a second try as Shift-JIS, and only those that fail both
    // give no name. A lone 0x83 at the end fails both: it cannot start a UTF-8 character, and in
    // Shift-JIS it lacks its second byte.
    const Case cases[] = {
        {"ASCII", "kick.wav", u"kick.wav"},
        {"UTF-8", kDrumUtf8, kDrumName},
        {"Shift-JIS", kDrumShiftJis, kDrumName},
        {"half-width katakana in Shift-JIS", "\xB6\xB7.wav", u"\uFF76\uFF77.wav"},
        {"valid in neither", "\xFF\xFE.wav", std::nullopt},
        {"a lead byte cut off", "kick\x83", std::nullopt},
        {"ends at a zero byte", std::string("kick.wav\0.mp3", 13), u"kick.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pcm_sample_name(c.bytes), c.expected);
    }
    // A name that is too long is cut to kPcmPathUnits, not refused; each ASCII byte gives one
    // unit, so 300 bytes exceed the limit.
    const std::optional<std::u16string> long_name = pcm_sample_name(std::string(300, 'a'));
    // Fatal, because the next line dereferences the optional.
    ASSERT_TRUE(long_name);
    EXPECT_EQ(long_name->size(), kPcmPathUnits);
}

TEST(PcmSampleName, PathsAndTheirDecoders) {
    struct Case {
        std::u16string name, folder, path;
        bool wav;
    };
    const std::u16string sep(1, platform::kPathSeparator);
    // What a backslash in a name turns into: a slash where that is the platform's separator,
    // otherwise it stays a backslash.
    const std::u16string other = platform::kPathSeparator == u'/' ? u"/" : u"\\";
    // A name starting with a drive, a slash or a backslash ignores the folder; others are joined
    // to it with sep. An empty folder adds no separator, otherwise "kick.wav" would become a path
    // from the root. Only the extension .wav, in any case, gives true for is_wav_path; ".wave" and
    // no extension give false.
    const Case cases[] = {
        {u"C:\\snd\\kick.wav", u"songs",
         platform::kPathSeparator == u'/' ? u"C:/snd/kick.wav" : u"C:\\snd\\kick.wav", true},
        {u"/snd/kick.Wav", u"songs", u"/snd/kick.Wav", true},
        {u"\\snd\\kick", u"songs", other + u"snd" + other + u"kick", false},
        {u"kick.WAV", u"songs", u"songs" + sep + u"kick.WAV", true},
        {u"kick", u"songs", u"songs" + sep + u"kick", false},
        {u"kick.flac", u"songs", u"songs" + sep + u"kick.flac", false},
        {u"kick.wave", u"songs", u"songs" + sep + u"kick.wave", false},
        {u"kick.wav", u"", u"kick.wav", true},
        {u"sub\\kick.wav", u"songs",
         u"songs" + sep + u"sub" + (platform::kPathSeparator == u'/' ? u"/" : u"\\") + u"kick.wav",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::utf16_to_utf8(c.name));
        const std::u16string path = pcm_sample_path(c.name, c.folder);
        EXPECT_EQ(path, c.path);
        EXPECT_EQ(is_wav_path(path), c.wav);
    }
}

TEST(PcmSampleDecode, FlacAndOggDecodeToTheSamplesOfTheirWav) {
    const std::filesystem::path folder = fresh_folder("pcm_sample_formats");
    const std::vector<int16_t> mono = sine(8000, 440.0, 22050.0, 16000.0);
    write_bytes(folder / "tone.wav", wav_file(mono));
    ASSERT_TRUE(
        write_sndfile(folder / "tone.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 22050, mono));
    ASSERT_TRUE(
        write_sndfile(folder / "tone.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, 22050, mono));

    PcmSample wav, flac, ogg;
    ASSERT_TRUE(decode_pcm_file(u16(folder / "tone.wav"), wav));
    ASSERT_TRUE(decode_pcm_file(u16(folder / "tone.flac"), flac));
    ASSERT_TRUE(decode_pcm_file(u16(folder / "tone.ogg"), ogg));
    // The WAV result is checked against the source first, so the FLAC comparison after it rests on
    // known samples.
    EXPECT_EQ(wav.samples, mono);
    EXPECT_EQ(flac.samples, wav.samples);
    EXPECT_EQ(flac.rate, 22050u);

    // Vorbis is lossy: the same length and rate, and a small error against the original.
    ASSERT_EQ(ogg.samples.size(), wav.samples.size());
    EXPECT_EQ(ogg.rate, 22050u);
    double error = 0.0;
    for (size_t i = 0; i < wav.samples.size(); ++i) {
        // The 16-bit operands are promoted to int before the subtraction, so even opposite
        // extremes do not overflow.
        const double d = ogg.samples[i] - wav.samples[i];
        error += d * d;
    }
    // The root mean square error must stay below 2% of the tone's amplitude, which is 320.
    EXPECT_LT(std::sqrt(error / static_cast<double>(wav.samples.size())), 16000.0 * 0.02);
}

TEST(PcmSampleDecode, StereoFilesAreMixedDownByEitherDecoder) {
    const std::filesystem::path folder = fresh_folder("pcm_sample_stereo");
    const std::vector<int16_t> stereo = {100, 201, -7, 0, 32767, 32767, -32768, -32767};
    // The mean of each pair drops its fraction toward zero: 301 / 2 gives 150 and -7 / 2 gives -3,
    // not -4. The last two pairs sum to 65534 and -65535, so the addition needs more than 16 bits.
    const std::vector<int16_t> mean = {150, -3, 32767, -32767};
    write_bytes(folder / "st.wav", wav_file(stereo, WavFormat{1, 2, 44100, 16}));
    ASSERT_TRUE(
        write_sndfile(folder / "st.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, stereo));
    // One expected result serves both files, so the two decoders have to round alike.
    for (const char* name : {"st.wav", "st.flac"}) {
        SCOPED_TRACE(name);
        PcmSample out;
        ASSERT_TRUE(decode_pcm_file(u16(folder / name), out));
        EXPECT_EQ(out.samples, mean);
        EXPECT_EQ(out.rate, 44100u);
    }
}

TEST(PcmSampleLoader, LoadsNamesFromTheSampleFolder) {
    const std::filesystem::path folder = fresh_folder("pcm_sample_loader");
    write_bytes(folder / std::filesystem::path(kDrumName), wav_file({1, 2, 3}));
    // A WAV file without an extension goes to the other decoder, which reads it too.
    write_bytes(folder / "plain", wav_file({4, 5}, WavFormat{1, 1, 8000, 16}));
    std::filesystem::create_directory(folder / "sub");
    write_bytes(folder / "sub" / "deep.wav", wav_file({6}));

    PcmSampleLoader loader(u16(folder));
    struct Case {
        std::string name;
        std::vector<int16_t> samples;
    };
    // Both encodings of the drum name reach the same file, either separator reaches the subfolder,
    // and the full path in the last case is used without joining it to the folder.
    const Case cases[] = {
        {kDrumShiftJis, {1, 2, 3}}, {kDrumUtf8, {1, 2, 3}}, {"plain", {4, 5}},
        {"sub\\deep.wav", {6}},     {"sub/deep.wav", {6}},  {(folder / "plain").string(), {4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new slot for each case, so a sample left from the previous one cannot satisfy the
        // check.
        PcmSampleSlot slot;
        ASSERT_TRUE(loader.load(c.name, slot));
        EXPECT_EQ(slot.sample->samples, c.samples);
    }
}

TEST(PcmSampleLoader, RefusedNamesLeaveTheSlotAsItWas) {
    const std::filesystem::path folder = fresh_folder("pcm_sample_refused");
    // Folders under three kinds of name, so that the refusal is tried without an extension, with
    // .wav and with another extension.
    std::filesystem::create_directory(folder / "drums");
    std::filesystem::create_directory(folder / "drums.wav");
    std::filesystem::create_directory(folder / "drums.flac");
    // FLAC bytes under a .wav name go to the own reader, which refuses them.
    ASSERT_TRUE(write_sndfile(folder / "flac.wav", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 22050,
                              {1, 2, 3, 4}));
    write_bytes(folder / "noise.ogg", Bytes(100, 0x55));
    // The other decoder's limits: at least 8000 per second, at most 8 channels.
    write_bytes(folder / "low.flac", wav_file({1, 2, 3, 4}, WavFormat{1, 1, 7999, 16}));
    // 18 values in 9 channels make two whole frames at the permitted rate of 8000, which leaves
    // the channel count as the reason for refusal.
    write_bytes(folder / "nine.snd",
                wav_file(std::vector<int16_t>(18, 1), WavFormat{1, 9, 8000, 16}));

    PcmSampleLoader loader(u16(folder));
    // The name built with length 6 starts with a zero byte. Names end at a zero, so it is as empty
    // as the last entry, and both are refused.
    const std::string names[] = {
        "missing.wav",
        "missing.mp3",
        "missing",
        "drums",
        "drums.wav",
        "drums.flac",
        "flac.wav",
        "noise.ogg",
        "low.flac",
        "nine.snd",
        "\xFF\xFE.wav",
        std::string("\0x.wav", 6),
        "",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        PcmSampleSlot slot = slot_holding({7, 7}, 11025);
        // This copy shares ownership and keeps the old sample alive, so a new sample cannot turn
        // up at the same address and pass the pointer comparison below.
        const auto before = slot.sample;
        EXPECT_FALSE(loader.load(name, slot));
        EXPECT_EQ(slot.sample, before);
    }
}

TEST(PcmSampleLoader, ReusesADecodeUntilTheFileChanges) {
    const std::filesystem::path folder = fresh_folder("pcm_sample_reuse");
    const std::filesystem::path file = folder / "a.wav";
    write_bytes(file, wav_file({1, 2}));
    // WAV bytes under a .flac name: the extension picks the decoder, and that decoder recognises
    // the contents itself.
    write_bytes(folder / "b.flac", wav_file({3}));

    PcmSampleLoader loader(u16(folder));
    PcmSampleSlot first, second;
    ASSERT_TRUE(loader.load("a.wav", first));
    ASSERT_TRUE(loader.load("a.wav", second));
    EXPECT_EQ(loader.decode_count(), 1u);
    // Compares pointers: both slots share one decoded sample instead of holding equal copies.
    EXPECT_EQ(first.sample, second.sample);

    // Other contents of another size.
    write_bytes(file, wav_file({5, 6, 7}));
    ASSERT_TRUE(loader.load("a.wav", second));
    EXPECT_EQ(second.sample->samples, (std::vector<int16_t>{5, 6, 7}));
    // A reload puts a new sample into the slot it is given; the old one is not changed in place,
    // so a slot that still holds it keeps its contents.
    EXPECT_EQ(first.sample->samples, (std::vector<int16_t>{1, 2}));

    // The same size, written later.
    write_bytes(file, wav_file({8, 9, 10}));
    // The size is the same as before, so only the time can reveal the change. Moving it five
    // seconds on makes it differ even where the file system stores times coarsely.
    std::filesystem::last_write_time(
        file, std::filesystem::last_write_time(file) + std::chrono::seconds(5));
    ASSERT_TRUE(loader.load("a.wav", second));
    EXPECT_EQ(second.sample->samples, (std::vector<int16_t>{8, 9, 10}));
    // One decode for each of the three contents so far; the repeated load at the start added none.
    EXPECT_EQ(loader.decode_count(), 3u);

    // A file that turns into a folder is refused at once; a missing one comes back.
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    // The earlier decode of this path must not be handed out once a folder stands there, and the
    // slot keeps its last sample.
    EXPECT_FALSE(loader.load("a.wav", second));
    EXPECT_EQ(second.sample->samples, (std::vector<int16_t>{8, 9, 10}));
    std::filesystem::remove(file);
    write_bytes(file, wav_file({11}));
    ASSERT_TRUE(loader.load("a.wav", second));
    EXPECT_EQ(second.sample->samples, (std::vector<int16_t>{11}));

    // Names of one file in other spellings share nothing but give the same samples.
    PcmSampleSlot other;
    ASSERT_TRUE(loader.load("b.flac", other));
    // The same file by its full path instead of its name in the folder.
    ASSERT_TRUE(loader.load((folder / "b.flac").string(), other));
    EXPECT_EQ(other.sample->samples, (std::vector<int16_t>{3}));
}

TEST(PcmSampleDecode, Mp3WhereTheLibraryHasIt) {
    // The format check needs a rate and a channel count as well as the format, so the probe
    // carries the values that the file is written with below.
    SF_INFO probe{};
    probe.samplerate = 22050;
    probe.channels = 1;
    probe.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    // MP3 support depends on how libsndfile was built, so its absence skips the test instead of
    // failing it.
    if (!sf_format_check(&probe)) GTEST_SKIP() << "libsndfile without MP3";

    const std::filesystem::path folder = fresh_folder("pcm_sample_mp3");
    const std::vector<int16_t> mono = sine(22050, 440.0, 22050.0, 16000.0);
    ASSERT_TRUE(write_sndfile(folder / "tone.mp3", probe.format, 1, 22050, mono));
    PcmSample mp3;
    ASSERT_TRUE(decode_pcm_file(u16(folder / "tone.mp3"), mp3));
    EXPECT_EQ(mp3.rate, 22050u);
    // The encoder adds a little delay and padding; the tone's level comes through.
    EXPECT_NEAR(static_cast<double>(mp3.samples.size()), 22050.0, 4000.0);
    // Compares loudness instead of single samples, since the encoder's delay shifts them. For this
    // tone the level is about 16000 / sqrt(2), or 11314, and the tolerance a tenth of that. An
    // empty vector would give 0 / 0, which is not a number and fails the comparison.
    auto rms = [](const std::vector<int16_t>& v) {
        double sum = 0;
        for (int16_t s : v) sum += static_cast<double>(s) * s;
        return std::sqrt(sum / static_cast<double>(v.size()));
    };
    EXPECT_NEAR(rms(mp3.samples), rms(mono), rms(mono) * 0.1);
}
