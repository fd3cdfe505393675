#include "midiconv/smf_writer.h"

#include <algorithm>
#include <cstring>

namespace midiconv {

int encode_variable_length(uint32_t value, uint8_t* out) {
    uint8_t groups[5];
    int count = 0;
    do {
        groups[count++] = value & 0x7F;
        value >>= 7;
    } while (value != 0);
    for (int i = 0; i < count; ++i) {
        // Most significant group first; every byte but the last carries the continuation bit.
        const uint8_t group = groups[count - 1 - i];
        out[i] = (i == count - 1) ? group : (group | 0x80);
    }
    return count;
}

bool SmfTrackBuffer::append_event(uint32_t tick, const uint8_t* bytes, uint32_t length) {
    if (length == 0) return false;
    uint8_t head[10];
    int head_size = encode_variable_length(tick - last_tick_, head);
    const uint8_t* body = bytes;
    uint32_t body_size = length;
    if (bytes[0] == 0xF0) {
        // System exclusive: F0, the length of what follows, then the rest including F7.
        head[head_size++] = 0xF0;
        head_size += encode_variable_length(length - 1, head + head_size);
        body = bytes + 1;
        body_size = length - 1;
    }
    const uint64_t needed = uint64_t{used_} + head_size + body_size + kEndOfTrackSize;
    if (needed > capacity_) return false;
    std::memcpy(bytes_.get() + used_, head, head_size);
    used_ += head_size;
    if (body_size > 0) std::memcpy(bytes_.get() + used_, body, body_size);
    used_ += body_size;
    last_tick_ = tick;
    return true;
}

void SmfTrackBuffer::append_end_of_track() {
    static constexpr uint8_t kEnd[kEndOfTrackSize] = {0x00, 0xFF, 0x2F, 0x00};
    if (used_ + kEndOfTrackSize > capacity_) return;
    std::memcpy(bytes_.get() + used_, kEnd, kEndOfTrackSize);
    used_ += kEndOfTrackSize;
}

void SmfWriterStorage::allocate(uint32_t max_events) {
    tracks[0].allocate(kConductorCapacity);
    tracks[1].allocate(kPortTrackCapacity);
    tracks[2].allocate(kPortTrackCapacity);
    order = std::make_unique_for_overwrite<uint32_t[]>(max_events);
}

namespace {

bool is_meta(const MidiEvent& e) {
    return e.length >= 2 && e.bytes[0] == 0xFF;
}

// Song data reaches channel messages and system-exclusive messages as it is, so a damaged
// song can give data bytes of 0x80 and above, which no reader accepts. The synthesizer
// reads every data byte modulo 128; the file gets them that way, so what plays is the same.
void mask_data_bytes(uint8_t* bytes, uint32_t length) {
    uint32_t end = length;
    if (bytes[0] == 0xF0 && bytes[length - 1] == 0xF7) end = length - 1;
    for (uint32_t i = 1; i < end; ++i) bytes[i] &= 0x7F;
}

int smf_track_of(const MidiEvent& e) {
    if (is_meta(e)) return 0;
    return e.port == 0 ? 1 : 2;
}

void put_u32_be(uint8_t* out, uint32_t v) {
    out[0] = static_cast<uint8_t>(v >> 24);
    out[1] = static_cast<uint8_t>(v >> 16);
    out[2] = static_cast<uint8_t>(v >> 8);
    out[3] = static_cast<uint8_t>(v);
}

// Event indices sorted by tick, then sequence number. Sequence numbers are unique, so this
// is the order a stable sort by tick would give.
void sort_order(const MidiEventList& events, uint32_t* order) {
    const uint32_t n = events.size();
    for (uint32_t i = 0; i < n; ++i) order[i] = i;
    std::sort(order, order + n, [&events](uint32_t a, uint32_t b) {
        const MidiEvent& ea = events[a];
        const MidiEvent& eb = events[b];
        if (ea.tick != eb.tick) return ea.tick < eb.tick;
        return ea.sequence < eb.sequence;
    });
}

}  // namespace

void SmfWriter::write(const MidiEventList& events, SmfWriterStorage& storage, int port_tracks,
                      uint8_t* out, int64_t capacity, uint32_t* out_length) {
    if (out_length == nullptr) return;
    *out_length = 0;
    const int track_count = std::clamp(port_tracks, 1, kMaxPortTracks) + 1;
    for (SmfTrackBuffer& t : storage.tracks) t.reset();

    for (int k = 1; k < track_count; ++k) {
        const uint8_t port_meta[4] = {0xFF, 0x21, 0x01, static_cast<uint8_t>(k - 1)};
        storage.tracks[k].append_event(0, port_meta, sizeof port_meta);
    }

    sort_order(events, storage.order.get());
    for (uint32_t i = 0; i < events.size(); ++i) {
        const MidiEvent& e = events[storage.order[i]];
        if (e.length == 0) continue;
        const int k = smf_track_of(e);
        if (k >= track_count) continue;
        if (is_meta(e)) {
            storage.tracks[k].append_event(e.tick, e.bytes, e.length);
        } else {
            uint8_t bytes[MidiEvent::kMaxBytes];
            std::memcpy(bytes, e.bytes, e.length);
            mask_data_bytes(bytes, e.length);
            storage.tracks[k].append_event(e.tick, bytes, e.length);
        }
    }
    for (int k = 0; k < track_count; ++k) storage.tracks[k].append_end_of_track();

    if (out == nullptr || capacity < 14) return;
    static constexpr uint8_t kHeader[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    std::memcpy(out, kHeader, sizeof kHeader);
    out[10] = 0;
    out[11] = static_cast<uint8_t>(track_count);
    out[12] = 0;
    out[13] = kTicksPerQuarterNote;
    uint64_t length = 14;
    for (int k = 0; k < track_count; ++k) {
        const SmfTrackBuffer& t = storage.tracks[k];
        if (length + 8 + t.size() > static_cast<uint64_t>(capacity)) return;
        std::memcpy(out + length, "MTrk", 4);
        put_u32_be(out + length + 4, t.size());
        if (t.size() > 0) std::memcpy(out + length + 8, t.data(), t.size());
        length += 8 + t.size();
    }
    *out_length = static_cast<uint32_t>(length);
}

}  // namespace midiconv
