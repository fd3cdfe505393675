// Where the rhythm instruments' sound comes from in the full-chip mode: a dump of the
// chip's rhythm ROM read by the emulation, or six WAV samples (bass drum, snare, top
// cymbal, hi-hat, tom, rim shot) that the player mixes in itself, following the song's
// writes to the rhythm registers. With neither found, the rhythm stays silent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fmplayer {

// One instrument's WAV sample, played one-shot from its start at every key-on.
struct RhythmSlot {
    static constexpr uint32_t kCapacity = 65536;  // samples
    static constexpr uint32_t kFraction = 1024;   // position units per sample

    int16_t samples[kCapacity];
    uint32_t count = 0;       // samples held (0 = none)
    uint32_t rate = 8000;     // the file's sample rate
    uint32_t position = 0;    // in 1/1024 samples
    uint32_t end = 0;         // count * 1024: position >= end means stopped
    uint32_t step = 1;        // position increment per output frame
    int32_t pan = 3;          // bit 1: left, bit 0: right
    int32_t attenuation = 0;  // 0..31 in 0.75 dB steps
    // Gain / 16 for this attenuation plus the total one, kept current by the register
    // writes so that the mix only multiplies.
    int32_t level = 0;

    bool holds_samples() const { return count != 0; }
    bool sounding() const { return position < end; }
};

class RhythmSources {
  public:
    static constexpr int kInstruments = 6;

    // What playing changes (not the loaded ROM or samples): enough to return to a moment
    // of the song.
    struct PlayState {
        struct Slot {
            uint32_t position;
            int32_t pan;
            int32_t attenuation;
            int32_t level;
        };
        Slot slots[kInstruments];
        int32_t total_attenuation;
        uint8_t key_state;
        uint8_t ever_keyed;
        uint8_t key_on_count[kInstruments];
        uint32_t hold[kInstruments];
    };
    static constexpr uint32_t kRomCapacity = 262144;
    static constexpr uint32_t kMinRomSize = 8192;

    // Looks for a ROM dump or a WAV set beside the plug-in and the host program; false when
    // neither was found. Forgets whatever an earlier call found.
    bool setup(std::u16string_view plugin_folder, uint32_t output_rate);
    // The same with the host program's folder given (empty: unknown).
    bool setup(std::u16string_view plugin_folder, std::u16string_view host_folder,
               uint32_t output_rate);

    // Every port-0 write to the rhythm registers (0x10..0x1F) in the full-chip mode
    // passes through here.
    void on_port0_write(uint8_t reg, uint8_t value, uint32_t output_rate);
    // Adds the sounding WAV instruments to one output frame.
    void mix(int32_t& left, int32_t& right);
    // Adds the sounding WAV instruments to n interleaved stereo frames, as n calls of mix()
    // would.
    void mix_run(int32_t* frames, uint32_t n);
    // One output frame has passed (the monitor's key-on hold time).
    void count_down_holds();
    // n output frames have passed, as n calls of count_down_holds() would count.
    void count_down_holds(uint32_t n);
    // n output frames pass unheard: the WAV instruments and the holds move on as n calls
    // of mix() and count_down_holds() would move them.
    void skip(uint32_t n);
    // The chip was reset: keys released, counters cleared, samples stopped.
    void on_chip_reset();
    void save(PlayState& to) const;
    void restore(const PlayState& from);
    // The chip reads the rhythm ROM through this: 0 past the dump's end.
    uint8_t rom_byte(uint32_t address) const { return address < rom_size_ ? rom_[address] : 0; }

    uint32_t rom_size() const { return rom_size_; }
    bool has_rom() const { return rom_size_ >= kMinRomSize; }
    bool wav_loaded() const { return wav_loaded_; }
    // The ROM file or WAV folder in use; empty when none.
    const std::u16string& source() const { return source_; }
    const RhythmSlot& slot(int i) const { return slots_[i]; }
    int32_t total_attenuation() const { return total_attenuation_; }

    // ---- What the register monitor shows ----
    uint8_t key_state() const { return key_state_; }
    uint8_t ever_keyed() const { return ever_keyed_; }
    void clear_ever_keyed() { ever_keyed_ = 0; }
    uint8_t key_on_count(int i) const { return key_on_count_[i]; }
    uint32_t hold(int i) const { return hold_[i]; }
    // Bit i: instrument i was keyed on within the hold time, or is keyed and still has
    // something to play (always, for the chip's own ROM rhythm).
    uint8_t activity_bits() const;

  private:
    bool any_wav_keyed() const;
    void update_level(RhythmSlot& s) const;
    bool load_rom(std::u16string_view path);
    bool load_wav_set(std::u16string_view folder, uint32_t output_rate);
    bool load_slot(int i, std::u16string_view folder, uint32_t output_rate);

    // Only the rom_size_ bytes a ROM file filled are ever read, so the rest is left
    // unfilled: a player opens with no ROM far more often than with one.
    uint8_t rom_[kRomCapacity];
    uint32_t rom_size_ = 0;
    RhythmSlot slots_[kInstruments];
    bool wav_loaded_ = false;
    std::u16string source_;

    int32_t total_attenuation_ = 0;  // 0..63 in 0.75 dB steps
    uint8_t key_state_ = 0;
    uint8_t ever_keyed_ = 0;
    uint8_t key_on_count_[kInstruments] = {};
    uint32_t hold_[kInstruments] = {};
};

}  // namespace fmplayer
