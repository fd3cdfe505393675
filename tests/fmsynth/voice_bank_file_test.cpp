#include "fmsynth/voice_bank_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "fmsynth/fm_note_factory.h"
#include "platform/platform.h"

namespace fmsynth {
namespace {

// Four operator lines with a distinctive AR in operator 1.
std::string operators(int ar1 = 31, int tl4 = 0) {
    return std::to_string(ar1) + " 5 2 7 3 20 1 1 0 0\n" +
           "31 5 2 7 3 30 1 2 0 0\n"
           "31 5 2 7 3 40 1 3 0 0\n"
           "31 5 2 7 3 " +
           std::to_string(tl4) + " 1 4 0 0\n";
}

std::string melodic(int number, int ar1 = 31, int tl4 = 0) {
    return "@" + std::to_string(number) + " 4 7 0\n" + operators(ar1, tl4);
}

std::string drum(int number, int key, int pan = 8192, int group = 0) {
    return "*" + std::to_string(number) + " 4 0 0 " + std::to_string(key) + " " +
           std::to_string(pan) + " " + std::to_string(group) + "\n" + operators();
}

fm_note_factory loaded(const std::string& text) {
    fm_note_factory f;
    load_voice_bank_text(f, text);
    return f;
}

TEST(VoiceBankFile, ReadsARecordWithCommentsAround) {
    fm_note_factory f = loaded("Title line, comments: anything but the two marks\n\n" +
                               melodic(0, 17) + "and a trailing comment\n");
    ASSERT_EQ(f.melodic_bank().count(0), 1u);
    const FmVoice& v = f.melodic_bank().at(0);
    EXPECT_EQ(v.alg, 4);
    EXPECT_EQ(v.fb, 7);
    EXPECT_EQ(v.ops[0].ar, 17);
    EXPECT_EQ(v.ops[0].tl, 20);
    EXPECT_EQ(v.ops[3].ml, 4);
    EXPECT_EQ(f.melodic_bank().size(), 2u);  // with the default voice under -1
}

TEST(VoiceBankFile, RecordsMayBeSplitOverLinesInAnyWay) {
    std::string usual = melodic(3, 12);
    std::string one_line = usual;
    for (char& c : one_line) {
        if (c == '\n') c = ' ';
    }
    std::string scattered;
    for (char c : usual) scattered += (c == ' ') ? std::string("\r\n\t ") : std::string(1, c);
    std::string with_signs = "@+3 +4 +7 +0\n" + operators(12);
    const FmVoice expected = loaded(usual).melodic_bank().at(3);
    for (const std::string& text : {one_line, scattered, with_signs}) {
        fm_note_factory f = loaded(text);
        ASSERT_EQ(f.melodic_bank().count(3), 1u) << text;
        EXPECT_EQ(f.melodic_bank().at(3).ops[0].ar, expected.ops[0].ar);
        EXPECT_EQ(f.melodic_bank().at(3).ops[3].ml, expected.ops[3].ml);
    }
}

TEST(VoiceBankFile, BadRecordsAreDroppedAndTheOthersLoad) {
    struct Case {
        const char* what;
        std::string bad;
    };
    const Case cases[] = {
        {"AR 32", melodic(2, 32)},
        {"TL -1", melodic(2, 31, -1)},
        {"TL beyond 32 bits",
         "@2 4 7 0\n" + operators(31, 0).substr(0, 50) + "31 5 2 7 3 4294967296 1 4 0 0\n"},
        {"ALG 8", "@2 8 7 0\n" + operators()},
        {"too few numbers", "@2 4 7 0\n31 5 2 7 3\n"},
        {"non-numeric", "@2 4 7 zero\n" + operators()},
        {"sign without digits", "@2 4 - 7 0\n" + operators()},
        {"drum key 128", drum(2, 128)},
        {"drum pan 16384", drum(2, 60, 16384)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fm_note_factory f = loaded(melodic(1) + c.bad + melodic(4) + drum(40, 40));
        EXPECT_EQ(f.melodic_bank().count(1), 1u);
        EXPECT_EQ(f.melodic_bank().count(2), 0u);
        EXPECT_EQ(f.drum_bank().count(2), 0u);
        EXPECT_EQ(f.melodic_bank().count(4), 1u);
        EXPECT_EQ(f.drum_bank().count(40), 1u);
    }
}

TEST(VoiceBankFile, AtSignInACommentStartsARecordThatIsDropped) {
    fm_note_factory f = loaded("mail me @ home, or *not*\n" + melodic(5) + "5 @ 6\n" + melodic(6));
    EXPECT_EQ(f.melodic_bank().count(5), 1u);
    EXPECT_EQ(f.melodic_bank().count(6), 1u);
    EXPECT_EQ(f.melodic_bank().size(), 3u);
}

TEST(VoiceBankFile, GroupIsNotRangeCheckedAndLaterRecordsReplaceEarlierOnes) {
    fm_note_factory f = loaded(drum(42, 80, 12000, -7) + melodic(9, 10) + melodic(9, 20));
    EXPECT_EQ(f.drum_bank().at(42).group, -7);
    EXPECT_EQ(f.drum_bank().at(42).pan, 12000);
    EXPECT_EQ(f.melodic_bank().at(9).ops[0].ar, 20);
}

TEST(VoiceBankFile, FallbackEntries) {
    fm_note_factory f = loaded(melodic(-1, 11) + melodic(5, 22));
    EXPECT_EQ(f.find_melodic(5)->ops[0].ar, 22);
    EXPECT_EQ(f.find_melodic((1 << 14) | 5)->ops[0].ar, 22);  // by the low seven bits
    EXPECT_EQ(f.find_melodic(6)->ops[0].ar, 11);              // the file's -1 replaced ours
    fm_note_factory plain;
    EXPECT_EQ(plain.find_melodic(6)->ops[1].tl, 127);  // the default voice
    NoteStorage storage;
    EXPECT_EQ(plain.create_note(storage, 120 << 14, 38, 100, 1.0), nullptr);  // no drum voices
}

TEST(VoiceBankFile, DrumLookupChain) {
    const int32_t kit16 = (120 << 14) | 16;  // drum kit, program change 16
    struct Case {
        const char* what;
        std::string bank;
        int32_t program;
        int expected_key;  // the voice's own key tells which record was used; -1 none
    };
    const Case cases[] = {
        {"kit and key", drum(2086, 1) + drum(38, 2) + drum(-1, 3), kit16, 1},
        {"key in every kit", drum(38, 2) + drum(-1, 3), kit16, 2},
        {"any key", drum(-1, 3), kit16, 3},
        {"nothing", drum(37, 2), kit16, -1},
        {"bank LSB first", drum((5 << 14) | 2086, 4) + drum(2086, 1), (120 << 14) | (5 << 7) | 16,
         4},
        {"program change 0 uses the key", drum(38, 2) + drum(-1, 3), 120 << 14, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fm_note_factory f = loaded(c.bank);
        const FmDrumVoice* d = f.find_drum(c.program, 38);
        EXPECT_EQ(d != nullptr ? d->key : -1, c.expected_key);
        NoteStorage storage;
        note* n = f.create_note(storage, c.program, 38, 100, 3.0);
        EXPECT_EQ(n != nullptr, c.expected_key >= 0);
        if (n != nullptr) std::destroy_at(n);
    }
}

TEST(VoiceBankFile, EmptyOrCommentOnlyFilesLeaveTheDefaultVoice) {
    for (const char* text : {"", "just words\n", "\n\n\r\n"}) {
        fm_note_factory f = loaded(text);
        EXPECT_EQ(f.melodic_bank().size(), 1u);
        EXPECT_TRUE(f.drum_bank().empty());
    }
}

TEST(VoiceBankFile, AnyContentLoadsOnlyWhatIsValid) {
    std::mt19937 rng(77);
    const std::string alphabet = "@*-+0123456789 \n\t\r\x01\xff";
    for (int round = 0; round < 200; ++round) {
        std::string text(rng() % 4000, ' ');
        for (char& c : text) {
            c = rng() % 3 ? alphabet[rng() % alphabet.size()] : static_cast<char>(rng());
        }
        fm_note_factory f = loaded(text);
        for (const auto& [number, voice] : f.melodic_bank()) EXPECT_TRUE(is_valid_voice(voice));
        for (const auto& [number, d] : f.drum_bank()) EXPECT_TRUE(is_valid_drum_voice(d));
    }
    fm_note_factory f = loaded(std::string(3'000'000, '@') + melodic(8));
    EXPECT_EQ(f.melodic_bank().count(8), 1u);
    EXPECT_EQ(f.melodic_bank().size(), 2u);
    fm_note_factory huge = loaded("@99999999999999999999999 4 7 0\n" + operators());
    EXPECT_EQ(huge.melodic_bank().count(2147483647), 1u);  // the number saturates
}

// The program number as written, and the number the record is stored under: signed
// decimal integers as formatted input reads them, beyond 32 bits saturated.
TEST(VoiceBankFile, NumbersReadAsFormattedInputReadsThem) {
    struct Case {
        const char* written;
        int32_t stored;
    };
    const Case cases[] = {
        {"+7", 7},
        {"\t\r\n\v\f 9", 9},
        {"000000000000000000000012", 12},  // leading zeros are not digits that count
        {"-0000000000002147483648", -2147483647 - 1},
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},
        {"9999999999", 2147483647},
        {"12345678901", 2147483647},
        {"184467440737095516170", 2147483647},  // wraps 64 bits: still saturated
        {"-2147483649", -2147483647 - 1},
        {"-99999999999999999999999", -2147483647 - 1},
    };
    for (const Case& c : cases) {
        fm_note_factory f = loaded(std::string("@") + c.written + " 4 7 0\n" + operators());
        EXPECT_EQ(f.melodic_bank().count(c.stored), 1u) << c.written;
        EXPECT_EQ(f.melodic_bank().size(), 2u) << c.written;
    }
    for (const char* unreadable : {"- 5", "+-5", "x5"}) {
        fm_note_factory f = loaded(std::string("@") + unreadable + " 4 7 0\n" + operators());
        EXPECT_EQ(f.melodic_bank().size(), 1u) << unreadable;
    }
}

TEST(VoiceBankFile, ReadsAFileAndIgnoresAMissingOne) {
    const std::string name = "voice_bank_file_test_programs.txt";
    if (FILE* out = std::fopen(name.c_str(), "wb")) {
        std::string text = melodic(12) + drum(36, 36);
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
    }
    fm_note_factory f;
    load_voice_bank(f, platform::utf8_to_utf16(name));
    EXPECT_EQ(f.melodic_bank().count(12), 1u);
    EXPECT_EQ(f.drum_bank().count(36), 1u);
    load_voice_bank(f, u"no such folder/programs.txt");
    EXPECT_EQ(f.melodic_bank().count(12), 1u);  // not cleared
    std::remove(name.c_str());
}

}  // namespace
}  // namespace fmsynth
