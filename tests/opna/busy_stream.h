// A stream of register writes like those of a busy song, shared by the tests that hold
// one way of running the chip against another.
#pragma once

#include <random>
#include <vector>

#include "tests/opna/chip_harness.h"

namespace opna_test {

struct Write {
    uint8_t port;
    uint8_t reg;
    uint8_t value;
};

struct IrqOwner : RecordingOwner {
    std::vector<bool> irq;
    void update_irq(bool asserted) override { irq.push_back(asserted); }
};

inline IrqOwner memory_owner() {
    IrqOwner owner;
    std::mt19937 random(7);
    owner.rom.resize(8192);
    owner.ram.resize(1 << 16);
    for (auto& b : owner.rom) b = static_cast<uint8_t>(random());
    for (auto& b : owner.ram) b = static_cast<uint8_t>(random());
    return owner;
}

// Bursts of writes like those between two ticks of a busy song that changes its mind on
// every tick: voices with feedback, SSG-type envelopes and the LFO, key-ons and -offs,
// channel 3's own frequencies and CSM keying from timer A, the SSG with noise and its
// envelope, rhythm, delta-T and now and then another prescaler.
class BusyStream {
  public:
    explicit BusyStream(uint32_t seed) : random_(seed) {}

    std::vector<Write> burst() {
        std::vector<Write> w;
        const uint32_t count = 8 + pick(40);
        for (uint32_t i = 0; i < count; ++i) add_one(w);
        return w;
    }

    uint32_t pick(uint32_t n) { return static_cast<uint32_t>(random_() % n); }

  private:
    uint8_t byte() { return static_cast<uint8_t>(random_()); }

    void channel_write(std::vector<Write>& w, uint8_t reg, uint8_t value) {
        const uint32_t ch = pick(6);
        w.push_back({static_cast<uint8_t>(ch / 3), static_cast<uint8_t>(reg + ch % 3), value});
    }

    void add_one(std::vector<Write>& w) {
        const uint8_t op = static_cast<uint8_t>(4 * pick(4));
        switch (pick(24)) {
            case 0:
            case 1:
                channel_write(w, 0x30 + op, byte());
                break;
            case 2:
            case 3:  // mostly audible levels
                channel_write(w, 0x40 + op, static_cast<uint8_t>(pick(4) ? byte() & 0x3f : byte()));
                break;
            case 4:
                channel_write(w, 0x50 + op, byte());
                break;
            case 5:
                channel_write(w, 0x60 + op, byte());
                break;
            case 6:
                channel_write(w, 0x70 + op, byte());
                break;
            case 7:
                channel_write(w, 0x80 + op, byte());
                break;
            case 8:
                channel_write(w, 0x90 + op, static_cast<uint8_t>(pick(2) ? byte() & 15 : 0));
                break;
            case 9: {
                const uint8_t high = byte() & 0x3f;
                channel_write(w, 0xa4, high);
                w.push_back({w.back().port, static_cast<uint8_t>(w.back().reg - 4), byte()});
                break;
            }
            case 10:
                channel_write(w, 0xb0, byte());
                break;
            case 11:
                channel_write(w, 0xb4, static_cast<uint8_t>(byte() | 0x80));
                break;
            case 12:
            case 13:
            case 14: {  // key on or off, any operators
                static constexpr uint8_t kChannels[6] = {0, 1, 2, 4, 5, 6};
                w.push_back({0, 0x28, static_cast<uint8_t>((byte() & 0xf0) | kChannels[pick(6)])});
                break;
            }
            case 15:
                w.push_back({0, 0x22, byte()});
                break;
            case 16:  // timers, CSM and channel 3's special mode
                w.push_back({0, static_cast<uint8_t>(0x24 + pick(3)), byte()});
                w.push_back({0, 0x27, byte()});
                break;
            case 17: {
                const uint8_t slot = static_cast<uint8_t>(pick(3));
                w.push_back(
                    {0, static_cast<uint8_t>(0xac + slot), static_cast<uint8_t>(byte() & 0x3f)});
                w.push_back({0, static_cast<uint8_t>(0xa8 + slot), byte()});
                break;
            }
            case 18:
            case 19:
                w.push_back({0, static_cast<uint8_t>(pick(14)), byte()});
                break;
            case 20:  // rhythm keys (rarely a dump), levels and pan
                w.push_back({0, 0x10, static_cast<uint8_t>(byte() & (pick(8) ? 0x3f : 0xbf))});
                w.push_back({0, static_cast<uint8_t>(0x18 + pick(6)), byte()});
                w.push_back({0, 0x11, byte()});
                break;
            case 21: {  // delta-T from memory, sometimes repeating
                const uint8_t start = byte();
                w.push_back({1, 0x01, static_cast<uint8_t>(0xc0 | (byte() & 3))});
                w.push_back({1, 0x02, start});
                w.push_back({1, 0x03, 0});
                w.push_back({1, 0x04, static_cast<uint8_t>(start + pick(8))});
                w.push_back({1, 0x05, 0});
                w.push_back({1, 0x09, byte()});
                w.push_back({1, 0x0a, static_cast<uint8_t>(pick(0x40))});
                w.push_back({1, 0x0b, byte()});
                w.push_back({1, 0x00, static_cast<uint8_t>(0xa0 | (byte() & 0x10))});
                break;
            }
            case 22:
                w.push_back({0, 0x29, static_cast<uint8_t>(0x80 | (byte() & 3))});
                break;
            default:
                if (pick(6) == 0) w.push_back({0, static_cast<uint8_t>(0x2d + pick(3)), 0});
                break;
        }
    }

    std::mt19937 random_;
};

inline void apply(opna::Ym2608& chip, const std::vector<Write>& writes) {
    for (const Write& w : writes) (w.port == 0 ? write0 : write1)(chip, w.reg, w.value);
}

}  // namespace opna_test
