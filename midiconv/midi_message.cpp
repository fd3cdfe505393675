/*
 * Builds complete messages by value, byte by byte, for the caller to store. The frame builders add
 * header, body and terminator in transmission order, and the Roland ones sum the body on the way
 * for the checksum. Nothing here reports an oversized message; MidiMessage::storable tells.
 */
#include "midiconv/midi_message.h"

namespace midiconv {

uint8_t roland_checksum(uint32_t sum) {
    // The outer modulo turns 128 into 0 when sum is a multiple of 128, keeping the result a 7-bit
    // data byte. For the body 40 00 7F 00 the sum is 191, 191 mod 128 is 63, and 128 - 63 gives
    // 0x41, the checksum written out in the GS reset below.
    return static_cast<uint8_t>((128 - sum % 128) % 128);
}

MidiMessage channel_message(uint8_t status, uint8_t data1, uint8_t data2) {
    MidiMessage m;
    const uint8_t kind = status & 0xF0;
    if (kind == 0xC0 || kind == 0xD0) {
        m.append({status, data1});
    } else {
        m.append({status, data1, data2});
    }
    return m;
}

MidiMessage roland_frame(uint8_t model, std::initializer_list<uint8_t> body) {
    MidiMessage m;
    m.append({0xF0, 0x41, 0x10, model, 0x12});
    uint32_t sum = 0;
    for (uint8_t b : body) {
        m.append(b);
        sum += b;
    }
    m.append({roland_checksum(sum), 0xF7});
    return m;
}

MidiMessage yamaha_frame(uint8_t model, std::initializer_list<uint8_t> body) {
    MidiMessage m;
    m.append({0xF0, 0x43, 0x10, model});
    m.append(body);
    m.append(0xF7);
    return m;
}

MidiMessage gs_parameter(uint8_t a0, uint8_t a1, uint8_t a2, uint8_t value) {
    return roland_frame(0x42, {a0, a1, a2, value});
}

MidiMessage xg_parameter(uint8_t a0, uint8_t a1, uint8_t a2,
                         std::initializer_list<uint8_t> values) {
    MidiMessage m;
    m.append({0xF0, 0x43, 0x10, 0x4C, a0, a1, a2});
    m.append(values);
    m.append(0xF7);
    return m;
}

MidiMessage tempo_meta_event(uint32_t tick_length) {
    // The product is taken in 64 bits because it can exceed 32. A tick_length of 13000 gives
    // 500000 microseconds, stored high byte first as 07 A1 20.
    const uint32_t us = static_cast<uint32_t>(uint64_t{tick_length} * 500 / 13);
    MidiMessage m;
    m.append({0xFF, 0x51, 0x03, static_cast<uint8_t>(us >> 16), static_cast<uint8_t>(us >> 8),
              static_cast<uint8_t>(us)});
    return m;
}

MidiMessage reset_message(MidiMapFamily family) {
    MidiMessage m;
    switch (family) {
        case MidiMapFamily::Xg:
            m.append({0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7});
            break;
        case MidiMapFamily::Gm:
            m.append({0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
            break;
        default:  // Map55 and Gs: the GS reset
            m.append({0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7});
            break;
    }
    return m;
}

// The frame adds 7 bytes, so a body of up to 121 bytes stays storable.
MidiMessage roland_frame(uint8_t model, const uint8_t* body, uint32_t body_length) {
    MidiMessage m;
    m.append({0xF0, 0x41, 0x10, model, 0x12});
    uint32_t sum = 0;
    for (uint32_t i = 0; i < body_length; ++i) {
        m.append(body[i]);
        sum += body[i];
    }
    m.append({roland_checksum(sum), 0xF7});
    return m;
}

}  // namespace midiconv
