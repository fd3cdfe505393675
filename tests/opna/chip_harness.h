// Helpers shared by the chip tests: a recording owner and register/render shortcuts.
#pragma once

#include <cstdint>
#include <vector>

#include "opna/ym2608.h"

namespace opna_test {

// Owner that serves a memory image to the chip and records every external read.
struct RecordingOwner : opna::ChipInterface {
    std::vector<uint8_t> rom;  // rhythm ROM
    std::vector<uint8_t> ram;  // ADPCM-B memory
    std::vector<uint32_t> rhythm_reads;
    std::vector<uint32_t> delta_t_reads;
    bool has_rhythm_rom() override { return true; }
    uint8_t external_read(opna::AccessClass cls, uint32_t address) override {
        if (cls == opna::AccessClass::AdpcmA) {
            rhythm_reads.push_back(address);
            return address < rom.size() ? rom[address] : 0;
        }
        if (cls == opna::AccessClass::AdpcmB) {
            delta_t_reads.push_back(address);
            return address < ram.size() ? ram[address] : 0;
        }
        return 0;
    }
};

constexpr double kFmRate = 7987200.0 / 144.0;
constexpr double kSsgTickRate = 7987200.0 / 32.0;

inline void write0(opna::Ym2608& chip, uint8_t reg, uint8_t value) {
    chip.write(0, reg);
    chip.write(1, value);
}
inline void write1(opna::Ym2608& chip, uint8_t reg, uint8_t value) {
    chip.write(2, reg);
    chip.write(3, value);
}

// Renders `count` FM samples and returns the left FM output of each.
inline std::vector<int32_t> render_fm(opna::Ym2608& chip, size_t count) {
    std::vector<int32_t> out(count);
    opna::Frame frames[18];
    for (size_t i = 0; i < count; ++i) {
        chip.generate(frames, 18);
        out[i] = frames[0].fm_left;
    }
    return out;
}

// Renders `count` SSG ticks and returns the SSG output of each.
inline std::vector<int32_t> render_ssg(opna::Ym2608& chip, size_t count) {
    std::vector<int32_t> out(count);
    opna::Frame frames[4];
    for (size_t i = 0; i < count; ++i) {
        chip.generate(frames, 4);
        out[i] = frames[0].ssg;
    }
    return out;
}

// A plain sine voice on channel `ch` (0..5): algorithm 7, only operator 1 audible.
inline void setup_sine_voice(opna::Ym2608& chip, int ch, uint8_t block, uint16_t fnum) {
    auto w = [&](uint8_t reg, uint8_t v) {
        if (ch < 3)
            write0(chip, static_cast<uint8_t>(reg + ch), v);
        else
            write1(chip, static_cast<uint8_t>(reg + ch - 3), v);
    };
    write0(chip, 0x29, 0x80);
    w(0xb0, 0x07);
    w(0xb4, 0xc0);
    for (int op = 0; op < 4; ++op) {
        uint8_t o = static_cast<uint8_t>(op * 4);
        w(0x30 + o, 0x01);
        w(0x40 + o, op == 0 ? 0 : 127);
        w(0x50 + o, 0x1f);
        w(0x60 + o, 0x00);
        w(0x70 + o, 0x00);
        w(0x80 + o, 0x0f);
        w(0x90 + o, 0x00);
    }
    w(0xa4, static_cast<uint8_t>((block << 3) | (fnum >> 8)));
    w(0xa0, static_cast<uint8_t>(fnum & 0xff));
}

inline void key_on(opna::Ym2608& chip, int ch, uint8_t operators = 0xf) {
    uint8_t group = static_cast<uint8_t>(ch < 3 ? ch : (ch - 3) | 4);
    write0(chip, 0x28, static_cast<uint8_t>((operators << 4) | group));
}

// Frequency from the upward zero crossings of a signal (after removing its mean).
inline double measure_frequency(const std::vector<int32_t>& s, double rate) {
    double mean = 0;
    for (int32_t v : s) mean += v;
    mean /= static_cast<double>(s.size());
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = 1; i < s.size(); ++i) {
        double a = s[i - 1] - mean, b = s[i] - mean;
        if (a < 0 && b >= 0) {
            double t = static_cast<double>(i - 1) + a / (a - b);
            if (first < 0) first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    return (crossings - 1) * rate / (last - first);
}

}  // namespace opna_test
