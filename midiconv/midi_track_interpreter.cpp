/*
 * Turns the commands of one song track into MIDI events at the current tick. run_track_tick()
 * keeps executing commands from the track's position until one sets a wait, the track ends, the
 * command limit or work budget is reached, or the track proves to be circling without effect. Each
 * command is dispatched by a short-lived CommandExecutor, which stores events through the shared
 * ConversionState and leaves the next position in the TrackState. A circling track is marked as
 * spinning: spin() then advances it by arithmetic alone, and catch_up_spinning_track() must bring
 * it to its true position before it runs normally again. The caller counts the waits down and
 * advances the tick.
 */
#include "midiconv/midi_track_interpreter.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "midiconv/loop_detector.h"
#include "song/tick_clock.h"

namespace midiconv {

// System-exclusive commands build long messages on the stack; kept out of line so the
// frequent short commands run with a small stack frame.
#define NOINLINE [[gnu::noinline]]

namespace {

constexpr int32_t kVersionXgSilent = 36000;  // dual-value commands quiet under XG from here
constexpr int32_t kVersionGmForms = 50000;   // and under GM, where 0x2A..0x2C take over

struct ReverbChorusType {
    uint8_t msb, lsb;
};

ReverbChorusType xg_reverb_type(uint8_t p1) {
    static constexpr ReverbChorusType kTypes[] = {{0x02, 0x00}, {0x02, 0x01}, {0x02, 0x02},
                                                  {0x01, 0x00}, {0x01, 0x01}, {0x04, 0x00}};
    // Values 0 to 5 pick a table entry; 6 and above give 00 00, which is not one of the entries.
    // The chorus lookup below differs: its fallback equals its first entry.
    return p1 < std::size(kTypes) ? kTypes[p1] : ReverbChorusType{0x00, 0x00};
}

ReverbChorusType xg_chorus_type(uint8_t p1) {
    static constexpr ReverbChorusType kTypes[] = {{0x29, 0x00}, {0x29, 0x01}, {0x29, 0x02},
                                                  {0x29, 0x03}, {0x2A, 0x00}, {0x2B, 0x00},
                                                  {0x2C, 0x00}, {0x30, 0x00}};
    return p1 < std::size(kTypes) ? kTypes[p1] : ReverbChorusType{0x29, 0x00};
}

// GS address block of a channel: the drum channel 9 uses block 0, channels 0..8 blocks 1..9.
uint8_t gs_part_block(uint8_t channel) {
    // The sixteen channels get sixteen different blocks: 9 gives 0, 0 gives 1, 8 gives 9, and 10
    // to 15 keep their own number.
    if (channel == 9) return 0;
    return channel < 9 ? channel + 1 : channel;
}

// Executes the command at the track's position, at the current tick.
class CommandExecutor {
  public:
    // Holds references and no state of its own, so a new one can be made for each command; what
    // must outlast a command belongs in TrackState or ConversionState.
    CommandExecutor(ConversionState& s, int index)
        : s_(s), image_(s.image), index_(index), t_(s.tracks[index]) {}

    void execute();

  private:
    bool xg() const { return s_.value_set == MidiValueSet::Xg; }
    bool gs() const { return s_.value_set == MidiValueSet::Gs; }
    bool gm_forms() const { return s_.is_gm() && image_.version >= kVersionGmForms; }
    // Tests the version alone, so it means something only after xg() has been found true.
    bool xg_quiet() const { return image_.version >= kVersionXgSilent; }

    void store(const MidiMessage& m) { s_.store(s_.tick, t_.port, m); }
    // kind is the status byte with a zero low nibble, and the track's channel fills that nibble.
    // Program changes have no second data byte and leave d2 at 0.
    void channel(uint8_t kind, uint8_t d1, uint8_t d2 = 0) {
        s_.store_channel(s_.tick, t_.port, kind | t_.channel, d1, d2);
    }
    void cc(uint8_t controller, uint8_t value) { channel(0xB0, controller, value); }
    void program(uint8_t value) { channel(0xC0, value); }
    // The middle address byte is 0x10 plus the part block: channel 0 writes to 40 11 and the drum
    // channel 9 to 40 10, each followed by the parameter.
    void gs_part(uint8_t parameter, uint8_t value) {
        store(gs_parameter(0x40, 0x10 | gs_part_block(t_.channel), parameter, value));
    }
    // Counting the command lets Footprint notice that the sounding-note table was touched even
    // when the event list did not grow.
    void note_off(uint8_t note) {
        ++t_.note_commands;
        channel(0x80, note, 0);
        s_.sounding.set(t_.port, t_.channel, note, false);
    }
    // A held_note of 0 stands for no held note, so a second call in a row does nothing.
    void release_held_note() {
        if (t_.held_note == 0) return;
        note_off(t_.held_note);
        t_.held_note = 0;
    }

    // Operand of the dual-value program and volume commands, if any applies.
    std::optional<uint8_t> dual_value(uint8_t p1, uint8_t p2) const;
    uint32_t address_operand(uint32_t p) const;
    // One command byte plus an address of three bytes in layout 2, or of two bytes otherwise.
    uint32_t address_command_length() const { return image_.layout == 2 ? 4 : 3; }

    void note(uint8_t note, uint8_t wait);
    NOINLINE void tempo(uint8_t p1, uint8_t p2);
    NOINLINE void frame_command(uint8_t p1, uint8_t p2, uint8_t p3);
    NOINLINE void master_volume(uint8_t value);
    NOINLINE void reverb(uint8_t p1, uint8_t p2, uint8_t p3);
    NOINLINE void chorus(uint8_t p1, uint8_t p2, uint8_t p3);
    void jump(uint32_t p);
    void loop_end(uint32_t p);
    NOINLINE void display_text();
    void part_parameter(uint8_t parameter, uint8_t p1);
    NOINLINE void second_port();
    NOINLINE uint32_t inline_sysex(uint32_t p);
    NOINLINE uint32_t conditional_sysex(uint32_t p);
    // Codes in the song are compared with the numeric value of the value set; code 3 also matches
    // whenever is_gm() holds.
    bool kind_matches(uint8_t code) const {
        return code == static_cast<uint8_t>(s_.value_set) || (code == 3 && s_.is_gm());
    }

    ConversionState& s_;
    const song::SongImage& image_;
    const int index_;
    TrackState& t_;
};

// GS takes the first operand and the others the second. An empty result means that the command
// stores nothing, though execute() still steps over it: XG from version 36000 on, GM from 50000
// on. A GM song of version 40000 still gets p2.
std::optional<uint8_t> CommandExecutor::dual_value(uint8_t p1, uint8_t p2) const {
    if (gs()) return p1;
    if (xg()) return xg_quiet() ? std::nullopt : std::optional<uint8_t>(p2);
    if (gm_forms()) return std::nullopt;
    return p2;
}

// The operand follows the command byte and is a song address, not a position. It has to be
// converted before it is compared with kEndTarget or with the current position.
uint32_t CommandExecutor::address_operand(uint32_t p) const {
    const uint32_t stored = image_.layout == 2 ? image_.u24_at(p + 1) : image_.u16_at(p + 1);
    return static_cast<uint32_t>(song::song_address_to_position(stored));
}

void CommandExecutor::note(uint8_t note, uint8_t wait) {
    ++t_.note_commands;
    if (t_.held_note != 0) {
        // A track holds one note at a time, so the old note ends before the new one starts. If
        // both have the same number, the opposite order would silence the new note at once.
        release_held_note();
    } else if (s_.sounding.is_on(t_.port, t_.channel, note)) {
        // Another track of this channel holds the note: end it before striking it again.
        channel(0x80, note, 0);
    }
    channel(0x90, note, t_.velocity);
    s_.sounding.set(t_.port, t_.channel, note, true);
    t_.held_note = note;
    // A wait of 0 lets the track go on with its next command in this same tick, while the note
    // stays held.
    t_.wait = wait;
}

void CommandExecutor::tempo(uint8_t p1, uint8_t p2) {
    // The low byte comes first: p1 = 16 and p2 = 1 give 16 + 256 = 272.
    const uint32_t value = p1 + 256u * p2;
    // Tempo is song-wide: always port 0. A value of 0 means the default tick length.
    s_.store(s_.tick, 0, tempo_meta_event(value != 0 ? value : song::kDefaultTickPeriod));
}

void CommandExecutor::frame_command(uint8_t p1, uint8_t p2, uint8_t p3) {
    if (xg()) {
        store(yamaha_frame(0x42, {0x10, 0x00, 0x01, p1, p2, p3}));
    } else {
        store(roland_frame(0x42, {0x10, 0x00, 0x01, p1, p2, p3}));
    }
}

void CommandExecutor::master_volume(uint8_t value) {
    if (xg()) {
        store(yamaha_frame(0x42, {0x10, 0x00, 0x16, value}));
    } else {
        store(roland_frame(0x42, {0x10, 0x00, 0x16, value}));
    }
    // Only value sets other than GM and XG get this GS message; the universal master volume below
    // goes to all of them.
    if (!s_.is_gm() && !xg()) store(gs_parameter(0x40, 0x00, 0x04, value));
    MidiMessage universal;
    // The universal message carries a 14-bit volume, low byte first: the low part is fixed at 0
    // and value is the high part.
    universal.append({0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, value, 0xF7});
    store(universal);
}

void CommandExecutor::reverb(uint8_t p1, uint8_t p2, uint8_t p3) {
    if (xg()) {
        // XG needs a two-byte type, so p1 goes through the table, while the GS branch sends p1
        // unchanged. GM songs store nothing, yet execute() still skips all four bytes of the
        // command.
        const ReverbChorusType type = xg_reverb_type(p1);
        store(xg_parameter(0x02, 0x01, 0x00, {type.msb, type.lsb}));
        store(xg_parameter(0x02, 0x01, 0x02, {p2}));
        store(xg_parameter(0x02, 0x01, 0x04, {p3}));
    } else if (!s_.is_gm()) {
        // The type goes out before its details, because choosing a GS reverb macro reloads the
        // other reverb settings and would overwrite p2 and p3 if they came first.
        store(gs_parameter(0x40, 0x01, 0x30, p1));
        store(gs_parameter(0x40, 0x01, 0x33, p2));
        store(gs_parameter(0x40, 0x01, 0x34, p3));
    }
}

void CommandExecutor::chorus(uint8_t p1, uint8_t p2, uint8_t p3) {
    if (xg()) {
        const ReverbChorusType type = xg_chorus_type(p1);
        store(xg_parameter(0x02, 0x01, 0x20, {type.msb, type.lsb}));
        store(xg_parameter(0x02, 0x01, 0x22, {p2}));
        store(xg_parameter(0x02, 0x01, 0x25, {p3}));
    } else if (!s_.is_gm()) {
        store(gs_parameter(0x40, 0x01, 0x38, p1));
        store(gs_parameter(0x40, 0x01, 0x3A, p2));
        store(gs_parameter(0x40, 0x01, 0x3E, p3));
    }
}

void CommandExecutor::jump(uint32_t p) {
    const uint32_t target = address_operand(p);
    if (target == kEndTarget) {
        end_track(s_, t_);
    } else if (target >= p) {
        // A jump to its own position counts as forward too: it never reaches the loop detector,
        // and the track circles on this one command until run_commands_of_tick() sees the cycle.
        t_.position = target;  // a forward jump releases nothing
    } else {
        release_held_note();  // the sustain pedal stays as it is
        // The note-off above is stored before the loop detector is asked, so it is already in the
        // event list if the detector stops the track. Stopping here bypasses end_track(), so a
        // pedal that is down gets no release from this path.
        if (loop_on_backward_jump(s_, index_, target)) {
            t_.active = false;  // stopped where it stands
        } else {
            t_.position = target;
        }
    }
}

void CommandExecutor::loop_end(uint32_t p) {
    ++t_.loop_end_count;
    // Stepping past the command is the default; it holds when no loop is open, when the limit is
    // passed and when the counter runs out. Only a loop that continues replaces it below.
    t_.position = p + address_command_length();
    if (t_.loop_depth <= 0 || t_.loop_end_count > kLoopEndLimit) return;
    int32_t& counter = t_.loop_counters[t_.loop_depth - 1];
    // The start command stored the number of passes. With 2, the first loop end leaves 1 and goes
    // back, the second leaves 0 and goes on, so the body plays twice. A stored 0 becomes -1 and
    // misses the zero test, so the loop repeats until loop_end_count passes kLoopEndLimit.
    counter -= 1;
    if (counter == 0) {
        --t_.loop_depth;
    } else {
        // This return does not go through loop_on_backward_jump(), so a counted loop is not
        // reported as a jump back of the song.
        t_.position = address_operand(p);
    }
}

void CommandExecutor::display_text() {
    uint8_t body[3 + 11] = {0x10, 0x00, 0x00};
    // The text comes from a fixed place in the song, 11 bytes from position 0xC0, whichever track
    // asks for it.
    for (uint32_t i = 0; i < 11; ++i) body[3 + i] = image_.u8_at(0xC0 + i);
    store(roland_frame(0x45, body, sizeof body));
}

void CommandExecutor::part_parameter(uint8_t parameter, uint8_t p1) {
    // Vibrato rate, release time, cutoff and resonance exist here only as GS part
    // parameters; other modules get nothing rather than a stray bank select.
    if (!xg() && !s_.is_gm()) gs_part(parameter, p1);
}

void CommandExecutor::second_port() {
    // The port is opened once for the whole song, by the first track that asks; later tracks only
    // switch over. The reset is stored before the channel setup, since it would otherwise undo the
    // controllers just set.
    if (!s_.port_b_open) {
        s_.port_b_open = true;
        s_.port_count = 2;
        s_.store(s_.tick, 1, reset_message(s_.family));
        for (uint8_t ch = 0; ch < 16; ++ch) store_channel_setup(s_, s_.tick, 1, ch);
    }
    // No command here switches a track back to port 0.
    t_.port = 1;
}

// Returns the position after the message. r is the first song byte not copied.
uint32_t CommandExecutor::inline_sysex(uint32_t p) {
    const uint32_t q = p + 1;
    uint32_t r = q;
    MidiMessage m;
    if (image_.has_range(q, 1) && image_.u8_at(q) == 0xF0) {
        // Stored whole: F0 ... F7, ended by FF in the song.
        while (m.length < 127 && image_.has_range(r, 1)) {
            // The loop stops at 127 bytes so that a closing F7 still fits in 128.
            const uint8_t b = image_.u8_at(r);
            if (b == 0xFF) break;
            m.append(b);
            ++r;
            if (b == 0xF7) break;
        }
        // The F0 tested above was copied in the first pass, so the message has at least one byte
        // and the index is valid.
        if (m.bytes[m.length - 1] != 0xF7 && m.length < 128) m.append(0xF7);
    } else {
        // Only address and data are stored: frame them as a GS message.
        m.append({0xF0, 0x41, 0x10, 0x42, 0x12});
        // The Roland checksum covers address and data but not the header. For 40 00 7F 00 the sum
        // is 191, the remainder by 128 is 63, and 128 - 63 gives 65, or 0x41.
        uint32_t sum = 0;
        while (m.length < 120 && image_.has_range(r, 1)) {
            const uint8_t b = image_.u8_at(r);
            if (b == 0xFF) break;
            m.append(b);
            sum += b;
            ++r;
        }
        m.append({roland_checksum(sum), 0xF7});
    }
    store(m);
    // Steps over the FF that ends the data. If the song data ran out instead, the position lies
    // beyond its end and execute() ends the track.
    return r + 1;
}

// Returns the position after the command. Layout: kind codes, FE, head, FE, body, FF.
uint32_t CommandExecutor::conditional_sysex(uint32_t p) {
    uint32_t r = p + 1;
    bool matched = false;
    while (image_.has_range(r, 1) && image_.u8_at(r) != 0xFE) {
        matched = matched || kind_matches(image_.u8_at(r));
        ++r;
    }
    // Scanning has no length limit of its own, so the bytes passed count as work against the
    // budget; the skip of an unmatched message is counted the same way.
    s_.work += r - p;
    if (!matched) {
        const uint32_t from = r;
        while (image_.has_range(r, 1) && image_.u8_at(r) != 0xFF) ++r;
        s_.work += r - from;
        return r + 1;
    }
    ++r;  // the FE after the kind codes
    MidiMessage m;
    // The head is copied without entering the checksum. With head F0 41 10 42 12 and body 40 00 7F
    // 00, only the four body bytes are summed.
    for (int head = 0; head < 110 && image_.has_range(r, 1) && image_.u8_at(r) != 0xFE; ++head) {
        m.append(image_.u8_at(r++));
    }
    if (image_.has_range(r, 1) && image_.u8_at(r) == 0xFE) ++r;
    uint32_t sum = 0;
    while (m.length < 120 && image_.has_range(r, 1) && image_.u8_at(r) != 0xFF) {
        const uint8_t b = image_.u8_at(r++);
        m.append(b);
        sum += b;
    }
    // XG messages carry no checksum. The F7 that follows ensures a first byte for the F0 test even
    // when head and body are empty.
    if (!xg()) m.append(roland_checksum(sum));
    m.append(0xF7);
    if (m.bytes[0] != 0xF0) {
        MidiMessage framed;
        framed.append(0xF0);
        for (uint32_t i = 0; i < m.length; ++i) framed.append(m.bytes[i]);
        m = framed;
    }
    store(m);
    return r + 1;
}

void CommandExecutor::execute() {
    const uint32_t p = t_.position;
    // Jumps, loop ends and message skips may leave a position outside the song; this is where such
    // a track ends, with its note and pedal released.
    if (!image_.has_range(p, 1) || p == kEndTarget) {
        end_track(s_, t_);
        return;
    }
    const uint8_t command = image_.u8_at(p);
    const uint8_t p1 = image_.u8_at(p + 1);
    const uint8_t p2 = image_.u8_at(p + 2);
    const uint8_t p3 = image_.u8_at(p + 3);
    // Recorded before the command runs, because several commands move the position or leave the
    // switch early.
    if (s_.storage.first_visits.record(index_, p, s_.tick)) ++t_.positions_recorded;
    ++s_.work;

    // Three bytes is the default length, unknown commands included. Cases of another length set
    // next, while those that return have either set the position themselves or ended the track.
    uint32_t next = p + 3;
    switch (command) {
        case 0x00:
            end_track(s_, t_);
            return;
        case 0x01:
            note(p1, p2);
            break;
        case 0x02:
            if (auto v = dual_value(p1, p2)) program(*v);
            break;
        case 0x03:
            // The held note keeps sounding through this wait; command 0x08 is the form that
            // releases it first.
            t_.wait = p2;
            break;
        case 0x04:
            master_volume(p1);
            break;
        case 0x05:
            if (auto v = dual_value(p1, p2)) cc(7, *v);
            break;
        case 0x06:
            cc(1, p1);
            break;
        case 0x07:
            if (gs()) {
                cc(0, p1);
            } else if (xg()) {
                if (!xg_quiet()) cc(32, p1);
            } else if (!gm_forms()) {
                cc(0, p2);
            }
            break;
        case 0x08:
            release_held_note();
            t_.wait = p2;
            break;
        case 0x09:
            tempo(p1, p2);
            break;
        case 0x0A:
            jump(p);
            return;
        case 0x0B:
            channel(0xE0, p1, p2);
            break;
        case 0x0C:
            cc(10, gs() ? p2 : p1);
            break;
        case 0x0D:
            frame_command(p1, p2, p3);
            next = p + 4;
            break;
        case 0x0E:
            reverb(p1, p2, p3);
            next = p + 4;
            break;
        case 0x0F:
            chorus(p1, p2, p3);
            next = p + 4;
            break;
        case 0x11:
            cc(91, p1);
            break;
        case 0x12:
            cc(93, p1);
            break;
        case 0x13:
            // Stores no event; the value applies to the notes struck from here on.
            t_.velocity = p1;
            break;
        case 0x14:
            cc(64, 127);
            // Remembered so that end_track() can lift a pedal that is still down.
            t_.sustain = true;
            break;
        case 0x15:
            cc(64, 0);
            t_.sustain = false;
            break;
        case 0x17:
            if (t_.loop_depth < kMaxLoopDepth) {
                t_.loop_counters[t_.loop_depth++] = p1;
            } else {
                // At full depth the innermost counter is overwritten and the depth stays, so the
                // next loop end belongs to the newest loop and the replaced one is lost.
                t_.loop_counters[kMaxLoopDepth - 1] = p1;
            }
            break;
        case 0x18:
            loop_end(p);
            return;
        case 0x1A:
            // Selects registered parameter 0, the pitch bend range, and then sets it to p1
            // semitones and 0 cents.
            cc(101, 0);
            cc(100, 0);
            cc(6, 0);
            cc(6, p1);
            cc(38, 0);
            break;
        case 0x1B:
            // Sends the data alone, so it changes whichever parameter the channel selected last:
            // the bend range after 0x1A or the channel setup, or the one chosen by 0x25.
            cc(6, p1);
            cc(38, 0);
            break;
        case 0x1C:
            display_text();
            break;
        case 0x1D:
            if (xg()) {
                // XG has no such part parameter here; a bank number of 127 selects its drum kits
                // and 0 its normal voices.
                cc(0, p1 != 0 ? 127 : 0);
            } else if (!s_.is_gm()) {
                gs_part(0x15, p1);
            }
            break;
        case 0x1E:
            part_parameter(0x30, p1);
            break;
        case 0x1F:
            part_parameter(0x36, p1);
            break;
        case 0x20:
            part_parameter(0x32, p1);
            break;
        case 0x21:
            part_parameter(0x33, p1);
            break;
        case 0x22:
            cc(11, p1);
            break;
        case 0x23:
            if (xg()) {
                // The bank's low byte is one above the operand, so 4 is sent as 5.
                cc(32, static_cast<uint8_t>(p1 + 1));
                cc(0, 0);
            }
            break;
        case 0x24:
            next = inline_sysex(p);
            break;
        case 0x25:
            cc(99, p1);
            cc(98, p2);
            cc(6, p3);
            next = p + 4;
            break;
        case 0x26:
            second_port();
            break;
        case 0x27:
            // Ends the track only for the value sets named by p1, which lets a song carry tracks
            // meant for certain modules.
            if (kind_matches(p1)) {
                end_track(s_, t_);
                return;
            }
            break;
        case 0x28:
            next = conditional_sysex(p);
            break;
        case 0x29:
            cc(p1, p2);
            break;
        case 0x2A:
            if (xg()) {
                // From here to 0x2C, XG takes the first operand and GM the second, the latter only
                // from version 50000 on, where dual_value() yields nothing for GM.
                program(p1);
            } else if (gm_forms()) {
                program(p2);
            }
            break;
        case 0x2B:
            if (xg()) {
                cc(32, p1);
            } else if (gm_forms()) {
                cc(0, p2);
            }
            break;
        case 0x2C:
            if (xg()) {
                cc(7, p1);
            } else if (gm_forms()) {
                cc(7, p2);
            }
            break;
        case 0x2D:
            if (xg()) {
                // Unlike 0x2A to 0x2C, GM takes this one at any version.
                cc(10, p1);
            } else if (s_.is_gm()) {
                cc(10, p2);
            }
            break;
        default:
            break;  // 0x10, 0x16, 0x19 and 0x2E and above do nothing
    }
    t_.position = next;
}

}  // namespace

// Releases what the track still holds, at the current tick, and stops it. Clearing held_note and
// sustain keeps a repeated call from storing the releases twice. note_commands need not rise,
// since run_commands_of_tick() returns for an inactive track before it compares footprints.
void end_track(ConversionState& s, TrackState& t) {
    if (t.held_note != 0) {
        s.store_channel(s.tick, t.port, 0x80 | t.channel, t.held_note, 0);
        s.sounding.set(t.port, t.channel, t.held_note, false);
        t.held_note = 0;
    }
    if (t.sustain) {
        s.store_channel(s.tick, t.port, 0xB0 | t.channel, 64, 0);
        t.sustain = false;
    }
    t.active = false;
}

// Brings a channel to known values after a reset, both at the start of the song and when the
// second port opens.
void store_channel_setup(ConversionState& s, uint32_t tick, int32_t port, uint8_t channel) {
    const uint8_t status = 0xB0 | channel;
    auto cc = [&](uint8_t controller, uint8_t value) {
        s.store_channel(tick, port, status, controller, value);
    };
    cc(101, 0);
    cc(100, 0);
    // Sets a bend range of 24 semitones. The parameter stays selected afterwards, so a later 0x1B
    // command on this channel changes the bend range.
    cc(6, 24);
    cc(1, 0);
    cc(0, 0);
    if (s.value_set != MidiValueSet::Xg) {
        if (s.family == MidiMapFamily::Map55) {
            cc(32, 2);
        } else if (s.family == MidiMapFamily::Gs) {
            // Variants 3 and 4 are sent as they are and the rest as 1. Families other than these
            // two store no low bank byte, nor do XG value sets.
            cc(32, s.variant == 3 ? 3 : s.variant == 4 ? 4 : 1);
        }
    }
    cc(7, 100);
    cc(10, 64);
    cc(11, 127);
    cc(64, 0);
    // The low seven bits come first: 0x40 x 128 + 0 = 8192, the centre of the bend wheel.
    s.store_channel(tick, port, 0xE0 | channel, 0x00, 0x40);
}

namespace {

// What a stretch of commands left behind besides the track's own state.
struct Footprint {
    // Running totals at one moment, not amounts; a stretch of commands is judged by comparing the
    // totals at its two ends.
    uint32_t events;
    uint32_t note_commands;
    int32_t backward_jumps;

    Footprint(const ConversionState& s, const TrackState& t)
        : events(s.events.size()),
          note_commands(t.note_commands),
          backward_jumps(t.backward_jumps) {}

    // Nothing stored, and the sounding-note table touched only while no event can be stored
    // any more (it only decides which note-offs are stored).
    bool left_nothing(const ConversionState& s, const Footprint& now) const {
        return now.events == events && (now.note_commands == note_commands || s.events.full());
    }
};

// A track that does not wait runs up to 4096 commands a tick. When it returns to an earlier
// state (found by comparing states at doubling intervals, Brent's method) without having
// stored anything on the way, it is going round a cycle that repeats for ever: the whole
// passes left in this tick are skipped, and it spins from the next tick on (see
// ConversionState). Within one tick nothing else changes, so the skipped passes would have
// done exactly what the first one did.
void run_commands_of_tick(ConversionState& s, int index) {
    // The first checkpoint is the state before any command of this tick, so a one-command cycle is
    // found after a single step.
    TrackState& t = s.tracks[index];
    TrackControl checkpoint(t);
    Footprint checkpoint_footprint(s, t);
    uint32_t interval = 1;
    uint32_t since_checkpoint = 0;
    for (int n = 0; n < kCommandsPerTick && t.wait < 1 && t.active; ++n) {
        if (s.work >= s.work_budget) return;
        CommandExecutor(s, index).execute();
        ++since_checkpoint;
        // A command that set a wait or ended the track finishes the tick, so there is no cycle to
        // look for.
        if (t.wait >= 1 || !t.active) return;
        const TrackControl now(t);
        const Footprint footprint(s, t);
        // Compared before the checkpoint may be replaced below; otherwise a cycle exactly as long
        // as the interval would be missed.
        if (now == checkpoint && checkpoint_footprint.left_nothing(s, footprint)) {
            t.spinning = true;
            t.cycle_length = since_checkpoint;
            t.cycle_jumps_back = footprint.backward_jumps != checkpoint_footprint.backward_jumps;
            // What remains after dropping whole passes. A three-command cycle entered at the start
            // is recognised after 6 commands: 4096 - 6 = 4090, and 4090 % 3 = 1, so one command is
            // still owed. It is kept as a debt and not run here.
            t.cycle_pending = static_cast<uint32_t>(kCommandsPerTick - (n + 1)) % since_checkpoint;
            return;
        }
        if (since_checkpoint == interval) {
            checkpoint = now;
            checkpoint_footprint = footprint;
            // Growing intervals let the checkpoint get past any lead-in commands and then stand
            // long enough for a whole cycle to return to it.
            interval *= 2;
            since_checkpoint = 0;
        }
    }
}

}  // namespace

void run_track_tick(ConversionState& s, int index) {
    TrackState& t = s.tracks[index];
    const uint64_t work_before = s.work;
    const uint32_t events_before = s.events.size();
    run_commands_of_tick(s, index);
    // Charges this track with its share of the song-wide totals, which works because tracks run
    // one after another.
    t.work += s.work - work_before;
    t.events_stored += s.events.size() - events_before;
}

// Moves the debt on without running a command. With cycle length 3 and 1 pending, one tick gives
// (1 + 4096) % 3 = 2. Meant for spinning tracks only, whose cycle_length is at least 1; a length
// of 0 would divide by zero.
void spin(TrackState& t, uint64_t ticks) {
    t.cycle_pending = (t.cycle_pending + ticks * kCommandsPerTick) % t.cycle_length;
}

// A spinning track skips its jumps, so the loop detector does not hear of them. Once all_looped is
// set and latest_first_jump_tick is not 0, a cycle that jumps back has to run for real again; one
// without such jumps can go on spinning.
bool spinning_track_must_wake(const ConversionState& s, const TrackState& t) {
    return t.spinning && t.cycle_jumps_back && s.all_looped && s.latest_first_jump_tick != 0;
}

// Runs the commands still owed, fewer than one cycle, so that position and counters stand where a
// full run would have left them. It does nothing for a track that is not spinning, so callers may
// pass any track.
void catch_up_spinning_track(ConversionState& s, int index) {
    TrackState& t = s.tracks[index];
    if (!t.spinning) return;
    t.spinning = false;
    // Set only around the replay, so that code called from the commands can tell it from normal
    // running.
    s.catching_up = true;
    for (uint64_t n = 0; n < t.cycle_pending && t.active && t.wait < 1; ++n) {
        CommandExecutor(s, index).execute();
    }
    s.catching_up = false;
    t.cycle_pending = 0;
}

}  // namespace midiconv
