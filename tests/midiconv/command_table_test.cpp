// The bytes each command stores, per map family, checked as one table. Every song is one
// track on channel 2 that rests one tick, runs the command, then sets modulation to 0x55
// (to show where the command's bytes ended) and ends.
#include <gtest/gtest.h>

#include "tests/midiconv/conversion_helpers.h"

using namespace midiconv;

namespace {

using midiconv_test::Bytes;
using F = MidiMapFamily;

Bytes gs_param(uint8_t a0, uint8_t a1, uint8_t a2, uint8_t v) {
    const uint8_t sum = static_cast<uint8_t>((a0 + a1 + a2 + v) % 128);
    return {0xF0, 0x41, 0x10, 0x42, 0x12, a0, a1, a2, v, static_cast<uint8_t>((128 - sum) % 128),
            0xF7};
}

struct CommandCase {
    const char* name;
    Bytes commands;
    MidiMapFamily family;
    uint16_t version;
    std::vector<Bytes> expected;
};

const Bytes kMarker = {0xB2, 0x01, 0x55};

std::vector<CommandCase> cases() {
    const Bytes universal_volume = {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x64, 0xF7};
    const Bytes roland_master = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x10, 0x00, 0x16, 0x64, 0x76, 0xF7};
    return {
        {"program GS uses p1", {0x02, 10, 20}, F::Gs, 0, {{0xC2, 10}}},
        {"program XG uses p2", {0x02, 10, 20}, F::Xg, 0, {{0xC2, 20}}},
        {"program XG from 36000 is silent", {0x02, 10, 20}, F::Xg, 36000, {}},
        {"program 55map uses p2", {0x02, 10, 20}, F::Map55, 50000, {{0xC2, 20}}},
        {"program GM uses p2", {0x02, 10, 20}, F::Gm, 49999, {{0xC2, 20}}},
        {"program GM from 50000 is silent", {0x02, 10, 20}, F::Gm, 50000, {}},
        {"volume GS", {0x05, 10, 20}, F::Gs, 0, {{0xB2, 7, 10}}},
        {"volume XG", {0x05, 10, 20}, F::Xg, 0, {{0xB2, 7, 20}}},
        {"volume GM from 50000 is silent", {0x05, 10, 20}, F::Gm, 50000, {}},
        {"bank GS", {0x07, 10, 20}, F::Gs, 0, {{0xB2, 0, 10}}},
        {"bank XG is the LSB from p1", {0x07, 10, 20}, F::Xg, 0, {{0xB2, 32, 10}}},
        {"bank XG from 36000 is silent", {0x07, 10, 20}, F::Xg, 36000, {}},
        {"bank 55map", {0x07, 10, 20}, F::Map55, 0, {{0xB2, 0, 20}}},
        {"bank GM from 50000 is silent", {0x07, 10, 20}, F::Gm, 50000, {}},
        {"pan GS uses p2", {0x0C, 10, 20}, F::Gs, 0, {{0xB2, 10, 20}}},
        {"pan XG uses p1", {0x0C, 10, 20}, F::Xg, 0, {{0xB2, 10, 10}}},
        {"pan GM uses p1", {0x0C, 10, 20}, F::Gm, 0, {{0xB2, 10, 10}}},
        {"master volume GS",
         {0x04, 0x64, 0},
         F::Gs,
         0,
         {roland_master, gs_param(0x40, 0x00, 0x04, 0x64), universal_volume}},
        {"master volume 55map",
         {0x04, 0x64, 0},
         F::Map55,
         0,
         {roland_master, gs_param(0x40, 0x00, 0x04, 0x64), universal_volume}},
        {"master volume XG",
         {0x04, 0x64, 0},
         F::Xg,
         0,
         {{0xF0, 0x43, 0x10, 0x42, 0x10, 0x00, 0x16, 0x64, 0xF7}, universal_volume}},
        {"master volume GM", {0x04, 0x64, 0}, F::Gm, 0, {roland_master, universal_volume}},
        {"reverb frame GS",
         {0x0D, 1, 2, 3},
         F::Gs,
         0,
         {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x10, 0x00, 0x01, 1, 2, 3, 0x69, 0xF7}}},
        {"reverb frame XG",
         {0x0D, 1, 2, 3},
         F::Xg,
         0,
         {{0xF0, 0x43, 0x10, 0x42, 0x10, 0x00, 0x01, 1, 2, 3, 0xF7}}},
        {"reverb GS",
         {0x0E, 4, 0x40, 0x20},
         F::Gs,
         0,
         {gs_param(0x40, 0x01, 0x30, 4), gs_param(0x40, 0x01, 0x33, 0x40),
          gs_param(0x40, 0x01, 0x34, 0x20)}},
        {"reverb XG",
         {0x0E, 4, 0x40, 0x20},
         F::Xg,
         0,
         {{0xF0, 0x43, 0x10, 0x4C, 0x02, 0x01, 0x00, 0x01, 0x01, 0xF7},
          {0xF0, 0x43, 0x10, 0x4C, 0x02, 0x01, 0x02, 0x40, 0xF7},
          {0xF0, 0x43, 0x10, 0x4C, 0x02, 0x01, 0x04, 0x20, 0xF7}}},
        {"reverb XG unknown type",
         {0x0E, 9, 1, 2},
         F::Xg,
         0,
         {{0xF0, 0x43, 0x10, 0x4C, 0x02, 0x01, 0x00, 0x00, 0x00, 0xF7},
          {0xF0, 0x43, 0x10, 0x4C, 0x02, 0x01, 0x02, 0x01, 0xF7},
          {0xF0, 0x43, 0x10, 0x4C, 0x02, 0x01, 0x04, 0x02, 0xF7}}},
        {"reverb GM is silent", {0x0E, 4, 0x40, 0x20}, F::Gm, 0, {}},
        {"chorus GS",
         {0x0F, 2, 3, 4},
         F::Gs,
         0,
         {gs_param(0x40, 0x01, 0x38, 2), gs_param(0x40, 0x01, 0x3A, 3),
          gs_param(0x40, 0x01, 0x3E, 4)}},
        {"chorus XG",
         {0x0F, 7, 3, 4},
         F::Xg,
         0,
         {{0xF0, 0x43, 0x10, 0x4C, 0x02, 0x01, 0x20, 0x30, 0x00, 0xF7},
          {0xF0, 0x43, 0x10, 0x4C, 0x02, 0x01, 0x22, 0x03, 0xF7},
          {0xF0, 0x43, 0x10, 0x4C, 0x02, 0x01, 0x25, 0x04, 0xF7}}},
        {"chorus XG unknown type",
         {0x0F, 8, 3, 4},
         F::Xg,
         0,
         {{0xF0, 0x43, 0x10, 0x4C, 0x02, 0x01, 0x20, 0x29, 0x00, 0xF7},
          {0xF0, 0x43, 0x10, 0x4C, 0x02, 0x01, 0x22, 0x03, 0xF7},
          {0xF0, 0x43, 0x10, 0x4C, 0x02, 0x01, 0x25, 0x04, 0xF7}}},
        {"chorus GM is silent", {0x0F, 2, 3, 4}, F::Gm, 0, {}},
        {"modulation, sends, expression",
         {0x06, 1, 0, 0x11, 2, 0, 0x12, 3, 0, 0x22, 4, 0},
         F::Gm,
         0,
         {{0xB2, 1, 1}, {0xB2, 91, 2}, {0xB2, 93, 3}, {0xB2, 11, 4}}},
        {"pitch bend", {0x0B, 0x12, 0x34}, F::Gs, 0, {{0xE2, 0x12, 0x34}}},
        {"sustain on and off",
         {0x14, 0, 0, 0x15, 0, 0},
         F::Gs,
         0,
         {{0xB2, 64, 127}, {0xB2, 64, 0}}},
        {"pitch-bend range",
         {0x1A, 12, 0},
         F::Xg,
         0,
         {{0xB2, 101, 0}, {0xB2, 100, 0}, {0xB2, 6, 0}, {0xB2, 6, 12}, {0xB2, 38, 0}}},
        {"data entry", {0x1B, 5, 0}, F::Gs, 0, {{0xB2, 6, 5}, {0xB2, 38, 0}}},
        {"display text is a Roland frame in every family",
         {0x1C, 0, 0},
         F::Xg,
         0,
         {{0xF0, 0x41, 0x10, 0x45, 0x12, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x70, 0xF7}}},
        {"rhythm part GS", {0x1D, 1, 0}, F::Gs, 0, {gs_param(0x40, 0x13, 0x15, 1)}},
        {"rhythm part XG", {0x1D, 2, 0, 0x1D, 0, 0}, F::Xg, 0, {{0xB2, 0, 127}, {0xB2, 0, 0}}},
        {"rhythm part GM is silent", {0x1D, 1, 0}, F::Gm, 0, {}},
        {"part parameters GS",
         {0x1E, 1, 0, 0x1F, 2, 0, 0x20, 3, 0, 0x21, 4, 0},
         F::Map55,
         0,
         {gs_param(0x40, 0x13, 0x30, 1), gs_param(0x40, 0x13, 0x36, 2),
          gs_param(0x40, 0x13, 0x32, 3), gs_param(0x40, 0x13, 0x33, 4)}},
        {"part parameters XG and GM are silent",
         {0x1E, 1, 0, 0x1F, 2, 0, 0x20, 3, 0, 0x21, 4, 0},
         F::Xg,
         0,
         {}},
        {"XG bank", {0x23, 5, 0}, F::Xg, 0, {{0xB2, 32, 6}, {0xB2, 0, 0}}},
        {"XG bank elsewhere is silent", {0x23, 5, 0}, F::Gs, 0, {}},
        {"NRPN", {0x25, 1, 8, 0x40}, F::Gs, 0, {{0xB2, 99, 1}, {0xB2, 98, 8}, {0xB2, 6, 0x40}}},
        {"any control", {0x29, 74, 5}, F::Gs, 0, {{0xB2, 74, 5}}},
        {"XG/GM program XG", {0x2A, 10, 20}, F::Xg, 0, {{0xC2, 10}}},
        {"XG/GM program GM from 50000", {0x2A, 10, 20}, F::Gm, 50000, {{0xC2, 20}}},
        {"XG/GM program GM before 50000", {0x2A, 10, 20}, F::Gm, 49999, {}},
        {"XG/GM program GS", {0x2A, 10, 20}, F::Gs, 50000, {}},
        {"XG/GM bank", {0x2B, 10, 20}, F::Xg, 0, {{0xB2, 32, 10}}},
        {"XG/GM bank GM", {0x2B, 10, 20}, F::Gm, 50000, {{0xB2, 0, 20}}},
        {"XG/GM volume", {0x2C, 10, 20}, F::Xg, 0, {{0xB2, 7, 10}}},
        {"XG/GM volume GM", {0x2C, 10, 20}, F::Gm, 60000, {{0xB2, 7, 20}}},
        {"XG/GM pan XG", {0x2D, 10, 20}, F::Xg, 0, {{0xB2, 10, 10}}},
        {"XG/GM pan GM at any version", {0x2D, 10, 20}, F::Gm, 0, {{0xB2, 10, 20}}},
        {"XG/GM pan GS is silent", {0x2D, 10, 20}, F::Gs, 0, {}},
        {"commands without effect",
         {0x10, 1, 2, 0x16, 1, 2, 0x19, 1, 2, 0x2E, 1, 2, 0xFE, 1, 2},
         F::Gs,
         0,
         {}},
        {"inline sysex, whole message",
         {0x24, 0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7, 0xFF},
         F::Xg,
         0,
         {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}}},
        {"inline sysex, whole message without F7",
         {0x24, 0xF0, 0x43, 0x10, 0xFF},
         F::Gs,
         0,
         {{0xF0, 0x43, 0x10, 0xF7}}},
        {"inline sysex, address and data only",
         {0x24, 0x40, 0x00, 0x7F, 0x00, 0xFF},
         F::Gm,
         0,
         {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}}},
        {"conditional sysex for GS",
         {0x28, 0x02, 0x01, 0xFE, 0xF0, 0x41, 0x10, 0x42, 0x12, 0xFE, 0x40, 0x00, 0x7F, 0x00, 0xFF},
         F::Gs,
         0,
         {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}}},
        {"conditional sysex for XG: F0 put in front, no checksum",
         {0x28, 0x02, 0xFE, 0x43, 0x10, 0x4C, 0xFE, 0x00, 0x00, 0x7E, 0x00, 0xFF},
         F::Xg,
         0,
         {{0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}}},
        {"conditional sysex, code 3 for GM",
         {0x28, 0x03, 0xFE, 0xF0, 0x7E, 0x7F, 0xFE, 0x09, 0x01, 0xFF},
         F::Gm,
         0,
         {{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0x76, 0xF7}}},
        {"conditional sysex without a matching kind",
         {0x28, 0x01, 0x03, 0xFE, 0xF0, 0x41, 0xFE, 0x40, 0x00, 0xFF},
         F::Xg,
         0,
         {}},
    };
}

class CommandTable : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandTable, StoresExactBytes) {
    const CommandCase& c = GetParam();
    Bytes stream = c.commands;
    stream.insert(stream.end(), {0x06, 0x55, 0x00});
    const auto result = midiconv_test::convert(
        midiconv_test::song_with_commands_at_tick_1(stream, 2, c.version), c.family, 0);
    ASSERT_TRUE(result.ok);
    ASSERT_TRUE(result.file.ok) << result.file.error;
    std::vector<Bytes> expected = c.expected;
    expected.push_back(kMarker);
    const std::vector<Bytes> got = midiconv_test::port_events_at(result, 1);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(smf_test::hex(got[i]), smf_test::hex(expected[i])) << "event " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(PerFamily, CommandTable, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<CommandCase>& info) {
                             std::string name = std::to_string(info.index) + "_";
                             for (const char* p = info.param.name; *p; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

}  // namespace
