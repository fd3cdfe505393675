/*
 * Checks the path from stored configuration to playing choices: read_settings turns a host's
 * integers into limited decoder settings, and midi_map_for_midimode turns a midimode into a map
 * family and variant. It also pins the section and option tables word for word, and the answers of
 * the configuration object that stores nothing. FakeConfig stands in for the host's store, and
 * like the null configuration it is reference counted, so tests create it with new and end it with
 * Release.
 */
#include "plugin/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "plugin/null_config.h"

using namespace plugin;

namespace {

// A configuration store holding a few integers of the "qzvestra" section.
class FakeConfig final : public QzHmxUnknownImpl<IHmxConfig> {
  public:
    explicit FakeConfig(std::map<std::u16string, int32_t> values) : values_(std::move(values)) {}
    void HMX_CALL SetInt(const char16_t*, const char16_t*, int32_t) override {}
    // A wrong section and a missing key both give the caller's fallback, so a setting read from
    // another section would show up as its default in the cases below.
    int32_t HMX_CALL GetInt(const char16_t* section, const char16_t* key,
                            int32_t fallback) override {
        // The view compares the text; comparing the bare pointers would only tell whether both are
        // the same literal.
        if (std::u16string_view(section) != u"qzvestra") return fallback;
        const auto it = values_.find(key);
        return it == values_.end() ? fallback : it->second;
    }
    void HMX_CALL SetFloat(const char16_t*, const char16_t*, double) override {}
    double HMX_CALL GetFloat(const char16_t*, const char16_t*, double f) override { return f; }
    void HMX_CALL SetText(const char16_t*, const char16_t*, const char16_t*) override {}
    // Returns 0 and leaves the buffer untouched; only integers are stored here.
    uint32_t HMX_CALL GetText(const char16_t*, const char16_t*, char16_t*, uint32_t,
                              const char16_t*) override {
        return 0;
    }
    void HMX_CALL SetBinary(const char16_t*, const char16_t*, const void*, uint32_t) override {}
    uint32_t HMX_CALL GetBinary(const char16_t*, const char16_t*, void*, uint32_t) override {
        return 0;
    }

  private:
    std::map<std::u16string, int32_t> values_;
};

// One row: what the store holds, and the settings expected from it in the order selvo, vst,
// midimode, fmmode.
struct ReadCase {
    const char* what;
    std::map<std::u16string, int32_t> stored;
    DecoderSettings expected;
};

// With selvo set, vst 0 becomes 1 and a non-zero vst such as 5 becomes 0; without selvo, 3 stays
// 3. The map value counts only when midimode is missing or negative, so a stored midimode of 0
// beats map 7. Values outside 0 to 19 for midimode or map end as 4, and values outside 0 to 2 for
// fmmode end as 2.
TEST(ReadSettings, AppliesFallbacksLimitsAndTheSelvoSwap) {
    const ReadCase cases[] = {
        {"nothing stored", {}, {0, 0, 4, 2}},
        {"selvo swaps vst 0 to 1", {{u"selvo", 1}, {u"vst", 0}}, {1, 1, 4, 2}},
        {"selvo swaps vst 5 to 0", {{u"selvo", 1}, {u"vst", 5}}, {1, 0, 4, 2}},
        {"vst as stored without selvo", {{u"vst", 3}}, {0, 3, 4, 2}},
        {"map is the fallback of a negative midimode",
         {{u"midimode", -1}, {u"map", 7}},
         {0, 0, 7, 2}},
        {"map when midimode is missing", {{u"map", 9}}, {0, 0, 9, 2}},
        {"map out of range", {{u"map", 25}}, {0, 0, 4, 2}},
        {"midimode wins over map", {{u"midimode", 0}, {u"map", 7}}, {0, 0, 0, 2}},
        {"midimode 20 becomes 4", {{u"midimode", 20}}, {0, 0, 4, 2}},
        {"midimode 19 kept", {{u"midimode", 19}}, {0, 0, 19, 2}},
        {"fmmode 3 becomes 2", {{u"fmmode", 3}}, {0, 0, 4, 2}},
        {"fmmode -1 becomes 2", {{u"fmmode", -1}}, {0, 0, 4, 2}},
        {"fmmode 0 kept", {{u"fmmode", 0}}, {0, 0, 4, 0}},
    };
    for (const ReadCase& c : cases) {
        auto* config = new FakeConfig(c.stored);
        const DecoderSettings s = read_settings(config);
        // The store is gone after this, while the settings are compared below, so they must hold
        // plain values and nothing that belongs to the store.
        config->Release();
        EXPECT_EQ(s.selvo, c.expected.selvo) << c.what;
        EXPECT_EQ(s.vst, c.expected.vst) << c.what;
        EXPECT_EQ(s.midimode, c.expected.midimode) << c.what;
        EXPECT_EQ(s.fmmode, c.expected.fmmode) << c.what;
    }
}

// A null configuration is allowed and gives the same result as an empty store.
TEST(ReadSettings, WithoutConfigurationEverySettingIsItsDefault) {
    const DecoderSettings s = read_settings(nullptr);
    EXPECT_EQ(s.selvo, 0);
    EXPECT_EQ(s.vst, 0);
    EXPECT_EQ(s.midimode, 4);
    EXPECT_EQ(s.fmmode, 2);
}

// Zero and negative midimodes choose the same map as the default 4: family 1, variant 2. From 7
// upward the result stays family 3, variant 0, even beyond the 19 that read_settings accepts; 200
// matters because a midimode from an override file is not limited.
TEST(MapForMidimode, GivesFamilyAndVariant) {
    const struct {
        int32_t midimode;
        int32_t family;
        int32_t variant;
    } cases[] = {
        {1, 1, 2}, {2, 2, 0}, {3, 0, 1},  {4, 1, 2},  {5, 1, 3},   {6, 1, 4}, {7, 3, 0},
        {8, 3, 0}, {9, 3, 0}, {10, 3, 0}, {19, 3, 0}, {200, 3, 0}, {0, 1, 2}, {-3, 1, 2},
    };
    for (const auto& c : cases) {
        const midiconv::MidiMapChoice m = midiconv::midi_map_for_midimode(c.midimode);
        EXPECT_EQ(static_cast<int32_t>(m.family), c.family) << "midimode " << c.midimode;
        EXPECT_EQ(m.variant, c.variant) << "midimode " << c.midimode;
    }
}

// The texts are compared as strings, line breaks included, so changing a word or the order of the
// options in the tables means changing this test too.
TEST(SettingsRecords, HoldTheExactTextsInTableOrder) {
    const HmxSectionInfo* sections = settings_sections();
    EXPECT_EQ(std::u16string(sections[0].key), u"qzvestra");
    EXPECT_EQ(std::u16string(sections[0].name), u"qzvestra");
    EXPECT_EQ(std::u16string(sections[0].description),
              u"qzvestra.hmx options.\r\nOriginal QzMedia Player: qzvestra.vst=0 means FM MIDI "
              u"(built-in FM synth).\r\nWhen qzvestra.selvo=1, this app swaps vst 0/1 "
              u"internally.");
    // A null key ends the section table, which holds a single section.
    EXPECT_EQ(sections[1].key, nullptr);

    const struct {
        int32_t type;
        const char16_t* key;
        const char16_t* full_name;
        const char16_t* fallback;
        const char16_t* description;
    } expected[] = {
        {0, u"vst", u"qzvestra.vst", u"0",
         u"false(0): FM MIDI mode (built-in FM synth / programs.txt inside plugin)\r\ntrue(1): "
         u"expect VST-side playback\r\n\r\nWith qzvestra.selvo=1, 0 and 1 meanings are "
         u"swapped.\r\nDefault for original player is false (FM MIDI)."},
        {0, u"selvo", u"qzvestra.selvo", u"0",
         u"false(0): original QzMedia Player (interpret vst as-is)\r\ntrue(1): this app. Swaps "
         u"vst 0/1 internally.\r\nThis app always writes selvo=1."},
        {1, u"midimode", u"qzvestra.midimode", u"4",
         u"MIDI map for .mpy/.mpw2 SMF conversion (same as monitor mapForce).\r\n0=Auto(use "
         u"this default) 1=GS 2=XG 3=55map 4=88map 5=88Promap 6=8820map\r\n7=GMmap 8=SDmap "
         u"9=LAmap 10..19=ETC maps. Per-file override in playlist."},
        {1, u"fmmode", u"qzvestra.fmmode", u"2",
         u"FM sound source for .fpy (like VESTRA /B /N).\r\n0=BEEP (PC-speaker style "
         u"square)\r\n1=OPN (YM2608 SCH-off, FM3+SSG3; same SSG path as OPNA)\r\n2=OPNA "
         u"(YM2608, 6/10ch from file header; default)\r\nPer-file override in playlist "
         u"context menu."},
    };
    const HmxOptionInfo* options = settings_options();
    // The loop covers the four real options; the entry after them is the end marker checked last.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(options[i].type, expected[i].type);
        EXPECT_EQ(std::u16string(options[i].section), u"qzvestra");
        EXPECT_EQ(std::u16string(options[i].key), expected[i].key);
        EXPECT_EQ(std::u16string(options[i].full_name), expected[i].full_name);
        EXPECT_EQ(std::u16string(options[i].default_value), expected[i].fallback);
        EXPECT_EQ(std::u16string(options[i].description), expected[i].description);
        for (size_t k = 0; k < 4; ++k) {
            const void* unused = options[i].none[k];  // a packed field: copied, not bound
            EXPECT_EQ(unused, nullptr);
        }
    }
    // Entry 4 has no section, which is how a reader of the table knows where to stop.
    const char16_t* end_marker = options[4].section;
    EXPECT_EQ(end_marker, nullptr);
}

// GetText sizes are in bytes and include the terminator. The return value is the full need,
// however small the buffer: "abcdef" is 6 units plus the terminator, 7 x 2 = 14. A 10-byte buffer
// holds 5 units, so "abcd" and the terminator fit; 2 bytes hold the terminator alone.
TEST(NullConfig, AnswersDefaultsAndTruncatesText) {
    auto* config = new QzHmxNullConfig();
    EXPECT_EQ(config->GetInt(u"qzvestra", u"midimode", 4), 4);
    EXPECT_EQ(config->GetFloat(u"qzvestra", u"x", 2.5), 2.5);

    const struct {
        uint32_t size_bytes;
        const char16_t* expected;
    } cases[] = {{10, u"abcd"}, {14, u"abcdef"}, {100, u"abcdef"}, {2, u""}};
    for (const auto& c : cases) {
        char16_t buffer[64];
        // Filled with a visible character, so that text left without its terminator cannot compare
        // equal.
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        EXPECT_EQ(config->GetText(u"s", u"k", buffer, c.size_bytes, u"abcdef"), 14u);
        EXPECT_EQ(std::u16string(buffer), c.expected) << "size " << c.size_bytes;
    }
    // Without a buffer nothing is written, and a null fallback counts as empty text: one
    // terminator, 2 bytes.
    EXPECT_EQ(config->GetText(u"s", u"k", nullptr, 0, nullptr), 2u);

    uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    // No bytes are reported as stored, yet the part of the buffer within the given size is
    // cleared: with size 5, index 4 becomes 0 and index 5 keeps its 6.
    EXPECT_EQ(config->GetBinary(u"s", u"k", bytes, 5), 0u);
    EXPECT_EQ(bytes[4], 0);
    EXPECT_EQ(bytes[5], 6);  // nothing beyond the given size
    // Zero means this was the last reference, so none of the calls above kept one.
    EXPECT_EQ(config->Release(), 0u);
}

}  // namespace
