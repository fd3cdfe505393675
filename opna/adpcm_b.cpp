#include "opna/adpcm_b.h"

#include <algorithm>

namespace opna {
namespace {

constexpr int32_t kStepScale[8] = {57, 57, 57, 57, 77, 102, 128, 153};

enum : uint8_t {
    kControl1 = 0x00,
    kControl2 = 0x01,
    kStart = 0x02,
    kStop = 0x04,
    kData = 0x08,
    kDeltaN = 0x09,
    kLevel = 0x0b,
    kLimit = 0x0c,
};

constexpr uint32_t kNibbleAddressMask = (1u << 22) - 1;  // 2 MiB, in nibbles
constexpr uint8_t kStatusEnd = 0x04;
constexpr uint8_t kStatusReady = 0x08;

}  // namespace

int32_t AdpcmBDecoder::decode(uint32_t nibble) {
    int32_t delta = ((2 * static_cast<int32_t>(nibble & 7) + 1) * step) >> 3;
    if (nibble & 8) delta = -delta;
    accumulator = std::clamp(accumulator + delta, -32768, 32767);
    step = std::clamp((step * kStepScale[nibble & 7]) >> 6, 127, 24576);
    return accumulator;
}

AdpcmB::AdpcmB(ChipInterface& owner) : owner_(owner) {
    reset();
}

void AdpcmB::reset() {
    for (auto& r : regs_) r = 0;
    playing_ = false;
    address_ = end_ = limit_ = position_ = 0;
    byte_ = 0;
    previous_ = 0;
    held_ = 0;
    decoder_.reset();
    write_address_ = 0;
    status_ = 0;
}

// Addresses count in units of 32 bytes for ROM and 8-bit RAM, 4 bytes for 1-bit RAM.
uint32_t AdpcmB::address_shift() const {
    return (regs_[kControl2] & 3) ? 5 : 2;
}

void AdpcmB::write(uint8_t reg, uint8_t data) {
    if (reg > 0x10) return;
    if (reg == 0x10) {
        // Flag control: bit 7 resets the status flags.
        if (data & 0x80) status_ = 0;
        return;
    }
    uint8_t previous = regs_[reg];
    regs_[reg] = data;
    if (reg == kControl1) {
        if (data & 1) {  // reset
            playing_ = false;
            held_ = 0;
            status_ = 0;
            return;
        }
        if ((data & 0x80) && !(previous & 0x80)) start();
        if (!(data & 0x80)) stop();
        if ((data & 0x60) == 0x60) {  // memory write mode
            write_address_ = reg16(kStart) << address_shift();
            status_ |= kStatusReady;
        }
    } else if (reg == kData && (regs_[kControl1] & 0x60) == 0x60) {
        owner_.external_write(AccessClass::AdpcmB, write_address_, data);
        uint32_t end = ((reg16(kStop) + 1) << address_shift()) - 1;
        if (write_address_ >= end) {
            status_ |= kStatusEnd;
        } else {
            ++write_address_;
        }
    }
}

void AdpcmB::start() {
    if (!(regs_[kControl1] & 0x20)) return;  // playback from the CPU is not emulated
    uint32_t shift = address_shift();
    address_ = (reg16(kStart) << shift) * 2;
    end_ = (((reg16(kStop) + 1) << shift) * 2) - 1;
    limit_ = (((reg16(kLimit) + 1) << shift) * 2) - 1;
    position_ = 0;
    previous_ = 0;
    held_ = 0;
    decoder_.reset();
    playing_ = true;
    status_ &= static_cast<uint8_t>(~kStatusEnd);
}

// A stopped channel goes on giving the last value it output.
void AdpcmB::stop() {
    playing_ = false;
}

void AdpcmB::fetch_nibble() {
    bool repeat = (regs_[kControl1] & 0x10) != 0;
    if (address_ == end_ && repeat) {
        // Repeating starts over before the last nibble is decoded.
        status_ |= kStatusEnd;
        address_ = (reg16(kStart) << address_shift()) * 2;
        decoder_.reset();
    }
    if ((address_ & 1) == 0) byte_ = owner_.external_read(AccessClass::AdpcmB, address_ >> 1);
    uint32_t nibble = (address_ & 1) ? (byte_ & 15) : (byte_ >> 4);
    previous_ = decoder_.accumulator;
    decoder_.decode(nibble);
    if (address_ == end_) {
        status_ |= kStatusEnd;
        stop();
        return;
    }
    // The address counter wraps at the limit address, and in any case at the end of the
    // 2 MiB the chip can address.
    address_ = (address_ == limit_) ? 0 : (address_ + 1) & kNibbleAddressMask;
}

void AdpcmB::skip(uint32_t samples) {
    // A stopped channel only repeats its held value.
    int32_t left = 0, right = 0;
    for (; samples > 0 && playing_; --samples) clock(left, right);
}

void AdpcmB::clock(int32_t& left, int32_t& right) {
    if (playing_) {
        position_ += reg16(kDeltaN);
        while (position_ >= 0x10000 && playing_) {
            position_ -= 0x10000;
            fetch_nibble();
        }
    }
    if (playing_) {
        // Linear interpolation between the last two decoded samples.
        int32_t current = decoder_.accumulator;
        int32_t value =
            previous_ +
            static_cast<int32_t>((static_cast<int64_t>(current - previous_) * position_) >> 16);
        value = (value * regs_[kLevel]) >> 8;
        // Half the 16-bit sample, at the level of a carrier's half output.
        held_ = value >> 1;
    }
    if (held_ == 0) return;
    uint8_t control2 = regs_[kControl2];
    if (control2 & 0x80) left += held_;
    if (control2 & 0x40) right += held_;
}

}  // namespace opna
