// Where the rhythm instruments' sound comes from in the full-chip mode: a dump of the
// chip's rhythm ROM read by the emulation, or six WAV samples mixed in by the player.
// Until the sources are looked for, no source is found and the rhythm stays silent.
#pragma once

#include <cstdint>
#include <string_view>

class RhythmSources {
  public:
    // Looks for a ROM dump or a WAV set; false when neither was found.
    bool setup(std::u16string_view plugin_folder, uint32_t output_rate);
    // Every port-0 register write in the full-chip mode passes through here.
    void on_port0_write(uint8_t reg, uint8_t value, uint32_t output_rate);
    // Adds the sounding WAV instruments to one output frame.
    void mix(int32_t& left, int32_t& right);
    // One output frame has passed (the monitor's key-on hold time).
    void count_down_holds();
    // The chip was reset: keys released, counters cleared, samples stopped.
    void on_chip_reset();
    // The chip reads the rhythm ROM through this.
    uint8_t rom_byte(uint32_t address) const;
};
