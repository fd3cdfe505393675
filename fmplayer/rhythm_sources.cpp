/*
 * Finds the rhythm sounds and plays the WAV kind. setup() takes the first candidate that loads; a
 * ROM dump is then only handed out byte by byte, while a WAV set is mixed here. Register writes
 * set the key bits, levels and start positions, which mix() and mix_run() read as they add samples
 * and move the positions on; skip() moves them without output. Mixing leaves the hold times alone,
 * so the caller counts those down separately.
 */
#include "fmplayer/rhythm_sources.h"

#include <algorithm>
#include <vector>

#include "fmplayer/rhythm_gain.h"
#include "fmplayer/rhythm_search.h"
#include "fmplayer/rhythm_wav_reader.h"
#include "platform/platform.h"
#include "song/output_rate.h"

namespace fmplayer {

namespace {

constexpr uint8_t kRegKey = 0x10;         // bit 7: dump, else key on; bits 0..5 instruments
constexpr uint8_t kRegTotalLevel = 0x11;  // bits 0..5: total level
constexpr uint8_t kRegInstrument = 0x18;  // 0x18..0x1D: pan (bits 7, 6) and level (0..4)
constexpr uint8_t kInstrumentBits = 0x3F;
constexpr uint32_t kDefaultHold = 8000;

// The index is also the instrument's bit in the key register and its offset from 0x18, so this
// order must match the registers.
constexpr std::u16string_view kWavNames[RhythmSources::kInstruments] = {
    u"2608_BD.WAV", u"2608_SD.WAV",  u"2608_TOP.WAV",
    u"2608_HH.WAV", u"2608_TOM.WAV", u"2608_RIM.WAV"};
// Some sample sets name the rim shot this way.
constexpr std::u16string_view kRimAlternative = u"2608_RYM.WAV";

uint32_t slot_step(uint32_t sample_rate, uint32_t output_rate) {
    if (output_rate == 0) output_rate = song::kDefaultOutputRate;
    // The product needs 64 bits. A file at 8000 Hz played at 44100 gives 8192000 / 44100 = 185
    // units a frame.
    const uint64_t step = uint64_t{sample_rate} * RhythmSlot::kFraction / output_rate;
    // A step of 0 would never reach the end, and mix_run() divides by the step.
    return static_cast<uint32_t>(std::clamp<uint64_t>(step, 1, UINT32_MAX));
}

}  // namespace

bool RhythmSources::setup(std::u16string_view plugin_folder, uint32_t output_rate) {
    return setup(plugin_folder, platform::host_executable_folder(), output_rate);
}

bool RhythmSources::setup(std::u16string_view plugin_folder, std::u16string_view host_folder,
                          uint32_t output_rate) {
    // Cleared before the search, so that a failed one leaves no source. The slots keep their old
    // samples, but wav_loaded_ stops them from being played.
    rom_size_ = 0;
    wav_loaded_ = false;
    source_.clear();
    for (const RhythmTry& t : rhythm_search_order(plugin_folder, host_folder)) {
        const bool found =
            t.kind == RhythmTry::kRomFile ? load_rom(t.path) : load_wav_set(t.path, output_rate);
        if (found) {
            source_ = t.path;
            return true;
        }
    }
    return false;
}

bool RhythmSources::load_rom(std::u16string_view path) {
    std::vector<uint8_t> file;
    // The copy below has no bound of its own: it relies on this limit, the size of rom_.
    if (!platform::read_whole_file(path, file, kRomCapacity)) return false;
    if (file.size() < kMinRomSize) return false;
    std::copy(file.begin(), file.end(), rom_);
    rom_size_ = static_cast<uint32_t>(file.size());
    wav_loaded_ = false;
    return true;
}

// All six instruments from one folder, or nothing: a set that fails part-way leaves its
// slots filled but unplayed, and the next folder overwrites them.
bool RhythmSources::load_wav_set(std::u16string_view folder, uint32_t output_rate) {
    for (int i = 0; i < kInstruments; ++i) {
        if (!load_slot(i, folder, output_rate)) return false;
    }
    wav_loaded_ = true;
    return true;
}

bool RhythmSources::load_slot(int i, std::u16string_view folder, uint32_t output_rate) {
    RhythmSlot& s = slots_[i];
    RhythmWavInfo info;
    bool ok = read_rhythm_wav(platform::join_path(folder, kWavNames[i]), s.samples,
                              RhythmSlot::kCapacity, info);
    if (!ok && i == kInstruments - 1) {
        ok = read_rhythm_wav(platform::join_path(folder, kRimAlternative), s.samples,
                             RhythmSlot::kCapacity, info);
    }
    if (!ok) return false;
    s.count = info.count;
    s.rate = info.rate;
    // At most 65536 samples are held, so the end is at most 67108864 and fits 32 bits.
    s.end = s.position = info.count * RhythmSlot::kFraction;  // stopped until keyed
    s.pan = 3;
    s.attenuation = 0;
    s.step = slot_step(info.rate, output_rate);
    update_level(s);
    return true;
}

void RhythmSources::update_level(RhythmSlot& s) const {
    // The sum is at most 31 + 63 = 94 steps, inside the gain table. With no attenuation the level
    // is 65535 >> 4 = 4095.
    s.level = rhythm_gain(s.attenuation + total_attenuation_) >> 4;
}

void RhythmSources::on_port0_write(uint8_t reg, uint8_t value, uint32_t output_rate) {
    if (reg == kRegKey) {
        if (value & 0x80) {
            // Clears the bits that are set in value: 0x81 releases instrument 0 alone. Its
            // position freezes and its hold time runs on.
            key_state_ &= static_cast<uint8_t>(~value);  // dump: silenced at once
        } else {
            const uint8_t keyed = value & kInstrumentBits;
            ever_keyed_ |= keyed;
            key_state_ |= keyed;
            for (int i = 0; i < kInstruments; ++i) {
                if (!(keyed & (1 << i))) continue;
                ++key_on_count_[i];
                // A sixth of a second: 8000 frames at 48000 Hz.
                hold_[i] = output_rate != 0 ? output_rate / 6 : kDefaultHold;
                // A key-on restarts the sample, also while it still sounds.
                if (wav_loaded_ && slots_[i].holds_samples()) slots_[i].position = 0;
            }
        }
        return;
    }
    if (!wav_loaded_) return;
    if (reg == kRegTotalLevel) {
        // The register grows with loudness, so its bits are inverted: 0x3F gives 0 and 0 gives 63.
        // Each slot's level includes the total, so all six are computed again.
        total_attenuation_ = ~value & 0x3F;
        for (RhythmSlot& s : slots_) update_level(s);
    } else if (reg >= kRegInstrument && reg < kRegInstrument + kInstruments) {
        RhythmSlot& s = slots_[reg - kRegInstrument];
        s.pan = value >> 6;
        s.attenuation = ~value & 0x1F;
        update_level(s);
    }
}

bool RhythmSources::any_wav_keyed() const {
    // A set loads only with all six files, so slot 0 can stand for the whole set.
    return wav_loaded_ && slots_[0].holds_samples() && (key_state_ & kInstrumentBits) != 0;
}

void RhythmSources::mix(int32_t& left, int32_t& right) {
    if (!any_wav_keyed()) return;
    for (int i = 0; i < kInstruments; ++i) {
        RhythmSlot& s = slots_[i];
        if (!(key_state_ & (1 << i)) || !s.holds_samples() || !s.sounding()) continue;
        const int64_t sample = s.samples[s.position / RhythmSlot::kFraction];
        // Stepping past the end stops the slot; the sum cannot wrap below the end.
        s.position = s.end - s.position > s.step ? s.position + s.step : s.end;
        // At full level 32767 becomes 32767 * 4095 >> 12 = 32758, then 16379. The shift rounds
        // down but the division rounds towards zero, so mix_run() must keep the same expression to
        // give equal sums.
        const int32_t v = static_cast<int32_t>((sample * s.level) >> 12) / 2;
        if (s.pan & 2) left += v;
        if (s.pan & 1) right += v;
    }
}

// Slot by slot rather than frame by frame: the sums are integers, so the order of the
// additions does not change them.
void RhythmSources::mix_run(int32_t* frames, uint32_t n) {
    if (!any_wav_keyed()) return;
    for (int i = 0; i < kInstruments; ++i) {
        RhythmSlot& s = slots_[i];
        if (!(key_state_ & (1 << i)) || !s.holds_samples() || !s.sounding()) continue;
        // Frame j sounds while position + j * step lies before the end.
        const uint64_t left_to_play = (uint64_t{s.end - s.position} + s.step - 1) / s.step;
        // The quotient above is rounded up: 1000 units left at a step of 300 give 4 frames, at
        // offsets 0, 300, 600 and 900.
        const uint32_t played = static_cast<uint32_t>(std::min<uint64_t>(left_to_play, n));
        const int64_t level = s.level;
        const uint32_t step = s.step;
        uint32_t position = s.position;
        int32_t* out = frames;
        const bool to_left = s.pan & 2;
        const bool to_right = s.pan & 1;
        for (uint32_t j = 0; j < played; ++j, position += step, out += 2) {
            const int64_t sample = s.samples[position / RhythmSlot::kFraction];
            const int32_t v = static_cast<int32_t>((sample * level) >> 12) / 2;
            if (to_left) out[0] += v;
            if (to_right) out[1] += v;
        }
        // When the sample has run out, position is at or past the end and may even have wrapped,
        // so the end itself is stored, as in mix().
        s.position = played == left_to_play ? s.end : position;
    }
}

void RhythmSources::count_down_holds() {
    for (uint32_t& h : hold_) {
        if (h != 0) --h;
    }
}

void RhythmSources::count_down_holds(uint32_t n) {
    for (uint32_t& h : hold_) h = h > n ? h - n : 0;
}

void RhythmSources::skip(uint32_t n) {
    // Holds also run without WAV samples, so they are counted before the early return.
    count_down_holds(n);
    if (!any_wav_keyed()) return;
    for (int i = 0; i < kInstruments; ++i) {
        RhythmSlot& s = slots_[i];
        if (!(key_state_ & (1 << i)) || !s.holds_samples() || !s.sounding()) continue;
        // Each frame steps on while the end lies further than a step, else stops there.
        const uint64_t moved = s.position + uint64_t{n} * s.step;
        s.position = static_cast<uint32_t>(std::min<uint64_t>(moved, s.end));
    }
}

// Pan, attenuation and level stay as they were, and so does the loaded source.
void RhythmSources::on_chip_reset() {
    if (wav_loaded_) {
        for (RhythmSlot& s : slots_) s.position = s.end;
    }
    key_state_ = 0;
    ever_keyed_ = 0;
    std::fill(std::begin(key_on_count_), std::end(key_on_count_), 0);
    std::fill(std::begin(hold_), std::end(hold_), 0);
}

void RhythmSources::save(PlayState& to) const {
    for (int i = 0; i < kInstruments; ++i) {
        const RhythmSlot& s = slots_[i];
        to.slots[i] = PlayState::Slot{s.position, s.pan, s.attenuation, s.level};
        to.key_on_count[i] = key_on_count_[i];
        to.hold[i] = hold_[i];
    }
    to.total_attenuation = total_attenuation_;
    to.key_state = key_state_;
    to.ever_keyed = ever_keyed_;
}

// Samples, end and step are not part of the state, so it fits only the set and output rate it was
// saved with. The level comes back as saved, without update_level().
void RhythmSources::restore(const PlayState& from) {
    for (int i = 0; i < kInstruments; ++i) {
        RhythmSlot& s = slots_[i];
        s.position = from.slots[i].position;
        s.pan = from.slots[i].pan;
        s.attenuation = from.slots[i].attenuation;
        s.level = from.slots[i].level;
        key_on_count_[i] = from.key_on_count[i];
        hold_[i] = from.hold[i];
    }
    total_attenuation_ = from.total_attenuation;
    key_state_ = from.key_state;
    ever_keyed_ = from.ever_keyed;
}

uint8_t RhythmSources::activity_bits() const {
    uint8_t bits = 0;
    for (int i = 0; i < kInstruments; ++i) {
        const bool keyed = key_state_ & (1 << i);
        // Without WAV samples there is no position to ask, so a keyed instrument shows until a
        // dump clears its bit.
        const bool playing = !wav_loaded_ || (slots_[i].holds_samples() && slots_[i].sounding());
        if (hold_[i] != 0 || (keyed && playing)) bits |= static_cast<uint8_t>(1 << i);
    }
    return bits;
}

}  // namespace fmplayer
