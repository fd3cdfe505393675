// Plays the YM2608 / YM2203 commands of a VGM log through the chip emulation.
#include "cli/vgm_player.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "opna/resampler.h"
#include "opna/ym2608.h"

namespace cli {

namespace vgm {
namespace {

constexpr uint32_t kVgmRate = 44100;              // the log's own sample clock
constexpr size_t kMaxInflatedBytes = 512u << 20;  // guards against gzip bombs
constexpr uint32_t kMaxDeltaTMemory = 16u << 20;

// Reads a little-endian value. A field past the end reads as 0, which the header code treats as
// absent.
uint32_t u32_at(std::span<const uint8_t> d, size_t at) {
    if (at + 4 > d.size()) return 0;
    return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (static_cast<uint32_t>(d[at + 3]) << 24);
}

bool is_gzip(std::span<const uint8_t> d) {
    return d.size() >= 2 && d[0] == 0x1f && d[1] == 0x8b;
}

// Unpacks the first gzip member into out, 64 KiB at a time.
bool inflate_gzip(std::span<const uint8_t> in, std::vector<uint8_t>& out, std::string& error) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
    // format.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
        error = "cannot start decompression";
        return false;
    }
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    out.clear();
    uint8_t chunk[65536];
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        status = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
        // Tested after each chunk, so the output passes the limit by at most one chunk before the
        // stream is given up.
        if (out.size() > kMaxInflatedBytes) {
            inflateEnd(&z);
            error = "decompressed data is too large";
            return false;
        }
        if (status == Z_BUF_ERROR && z.avail_in == 0) break;  // truncated stream
    }
    inflateEnd(&z);
    // A stream cut short ends in Z_BUF_ERROR and is accepted, so the part that could be unpacked
    // is still played.
    if (status != Z_STREAM_END && status != Z_BUF_ERROR) {
        error = "the compressed data is damaged";
        return false;
    }
    return true;
}

// Owner of the chip: serves the rhythm ROM and the delta-T memory of the log.
struct VgmOwner : opna::ChipInterface {
    std::vector<uint8_t> rhythm_rom;
    std::vector<uint8_t> delta_t_memory;

    // Addresses beyond the loaded data read as 0, so a log without its ROM or samples still plays.
    uint8_t external_read(opna::AccessClass cls, uint32_t address) override {
        if (cls == opna::AccessClass::AdpcmA)
            return address < rhythm_rom.size() ? rhythm_rom[address] : 0;
        if (cls == opna::AccessClass::AdpcmB)
            return address < delta_t_memory.size() ? delta_t_memory[address] : 0;
        return 0;
    }
    bool has_rhythm_rom() override { return !rhythm_rom.empty(); }
    void external_write(opna::AccessClass cls, uint32_t address, uint8_t data) override {
        if (cls != opna::AccessClass::AdpcmB || address >= kMaxDeltaTMemory) return;
        // Memory grows only as far as it is written: a first write at 0x1000 makes it 4097 bytes
        // long, with zeros below.
        if (address >= delta_t_memory.size()) delta_t_memory.resize(address + 1, 0);
        delta_t_memory[address] = data;
    }
    // A ROM data block of the log: (total size, start address, bytes).
    void load_delta_t(std::span<const uint8_t> block) {
        // The first eight bytes are the two header fields; the total size among them is not used.
        if (block.size() < 8) return;
        uint32_t start = u32_at(block, 4);
        size_t length = block.size() - 8;
        if (start >= kMaxDeltaTMemory) return;
        // Data past the 16 MiB limit is dropped: 512 bytes starting at 0xFFFF00 keep 256. The
        // start check above keeps this subtraction from wrapping.
        length = std::min<size_t>(length, kMaxDeltaTMemory - start);
        // Grows but never shrinks, so several blocks can fill different ranges.
        if (delta_t_memory.size() < start + length) delta_t_memory.resize(start + length, 0);
        std::copy_n(block.begin() + 8, length, delta_t_memory.begin() + start);
    }
};

// Resamples the chip's frames to the output rate and hands full blocks to the sink.
class BlockWriter {
  public:
    BlockWriter(opna::Ym2608& chip, uint32_t chip_rate, uint32_t rate, const FrameSink& sink)
        : chip_(chip), resampler_(chip_rate, rate), sink_(sink) {}

    void render(uint64_t frames) {
        while (frames > 0) {
            // Takes no more than the room left in the block. From an empty block, 5000 frames fill
            // and flush 4096 and leave 904 waiting.
            const uint32_t n =
                static_cast<uint32_t>(std::min<uint64_t>(frames, kBlockFrames - fill_));
            resampler_.render(chip_, values_, n);
            for (uint32_t i = 0; i < 2 * n; ++i) block_[fill_ * 2 + i] = clamp16(values_[i]);
            fill_ += n;
            // Counts frames still waiting in the block too; the wait logic in render depends on
            // that.
            total_ += n;
            frames -= n;
            if (fill_ == kBlockFrames) flush();
        }
    }
    // Must be called once at the end, since destroying the writer does not send a partly filled
    // block.
    void flush() {
        if (fill_) sink_(block_, fill_);
        fill_ = 0;
    }
    uint64_t total() const { return total_; }

  private:
    static constexpr size_t kBlockFrames = 4096;
    static int16_t clamp16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

    opna::Ym2608& chip_;
    opna::Resampler resampler_;
    const FrameSink& sink_;
    int32_t values_[kBlockFrames * 2] = {};
    int16_t block_[kBlockFrames * 2] = {};
    size_t fill_ = 0;
    uint64_t total_ = 0;
};

// Operand bytes after the command byte for the commands this player does not act on;
// -1 for commands without a documented length.
int operand_length(uint8_t command) {
    if (command >= 0x30 && command <= 0x3f) return 1;
    if (command >= 0x40 && command <= 0x4e) return 2;
    if (command == 0x4f || command == 0x50) return 1;
    if (command >= 0x51 && command <= 0x5f) return 2;
    if (command == 0x64) return 3;
    if (command >= 0x70 && command <= 0x8f) return 0;
    switch (command) {
        case 0x90:
        case 0x91:
        case 0x95:
            return 4;
        case 0x92:
            return 5;
        case 0x93:
            return 10;
        case 0x94:
            return 1;
        case 0x68:
            return 11;
        default:
            break;
    }
    if (command >= 0xa0 && command <= 0xbf) return 2;
    if (command >= 0xc0 && command <= 0xdf) return 3;
    if (command >= 0xe0) return 4;
    return -1;
}

// The emulated chip runs at 7987200 Hz. A log made for another clock keeps its pitch
// when the chip's frames are taken as lasting 8 clocks of that chip. A YM2203 produces
// the same sounds as a YM2608 at twice its clock.
uint32_t chip_frame_rate(uint32_t ym2608_clock, uint32_t ym2203_clock) {
    // The YM2608 clock wins when both are given. A YM2203 at 3993600 Hz counts as 7987200 and
    // gives 998400. No clock, or one outside 1 to 20 MHz, falls back to the emulation's own rate.
    uint32_t clock = ym2608_clock ? ym2608_clock : ym2203_clock * 2;
    if (clock < 1000000 || clock > 20000000) return opna::Ym2608::kFrameRate;
    return clock / 8;
}

}  // namespace

// Interprets the log command by command; chip writes take effect at once and sound is produced
// only by waits. Once the header is accepted the result is true even if playback stops early, with
// the reason in summary.warning.
bool render(std::span<const uint8_t> file, const RenderOptions& options, const FrameSink& sink,
            RenderSummary& summary, std::string& error) {
    summary = RenderSummary{};
    std::vector<uint8_t> inflated;
    std::span<const uint8_t> d = file;
    if (is_gzip(file)) {
        if (!inflate_gzip(file, inflated, error)) return false;
        d = inflated;
    }
    if (d.size() < 0x40 || std::memcmp(d.data(), "Vgm ", 4) != 0) {
        error = "not a VGM file (no \"Vgm \" header)";
        return false;
    }
    uint32_t version = u32_at(d, 0x08);
    size_t data_start = 0x40;
    // The offset counts from its own position, so a stored 0x0C means 0x40. Older versions, or a
    // zero, start at 0x40.
    if (version >= 0x150 && u32_at(d, 0x34) != 0) data_start = 0x34 + size_t{u32_at(d, 0x34)};
    if (data_start >= d.size()) {
        error = "the VGM data offset points outside the file";
        return false;
    }
    // Header fields that overlap the command data do not exist in that file.
    auto header_u32 = [&](size_t at) { return at + 4 <= data_start ? u32_at(d, at) : 0u; };
    // Bits 30 and 31 of a clock field are flags (second chip, variant), not the clock.
    uint32_t ym2203_clock = version >= 0x151 ? header_u32(0x44) & 0x3fffffff : 0;
    uint32_t ym2608_clock = version >= 0x151 ? header_u32(0x48) & 0x3fffffff : 0;
    size_t data_end = d.size();
    // The stored end counts from offset 4. It can only shorten the data; a value beyond the file
    // is ignored.
    if (uint32_t eof = u32_at(d, 0x04); eof != 0 && size_t{eof} + 4 < data_end) data_end = eof + 4;
    if (ym2203_clock == 0 && ym2608_clock == 0)
        summary.warning = "the header names no YM2608 or YM2203; playing its commands anyway";

    // The chip is built on a reference to the owner, so the owner is declared first and destroyed
    // last.
    auto owner = std::make_unique<VgmOwner>();
    owner->rhythm_rom = options.rhythm_rom;
    if (owner->rhythm_rom.size() > kRhythmRomMax) owner->rhythm_rom.resize(kRhythmRomMax);
    auto chip = std::make_unique<opna::Ym2608>(*owner);
    chip->reset();
    chip->set_fm_gain(32768);
    chip->set_ssg_gain(65536);

    // The clamped rate must serve both the resampler and the wait arithmetic, or their frame
    // counts would part.
    uint32_t rate = std::clamp(options.rate, song::kMinOutputRate, song::kMaxOutputRate);
    BlockWriter out(*chip, chip_frame_rate(ym2608_clock, ym2203_clock), rate, sink);
    uint64_t vgm_samples = 0;
    const uint64_t max_samples =
        static_cast<uint64_t>(std::max(0.0, options.max_seconds) * kVgmRate);
    // The target is worked out from the total time, not per wait, so rounding does not add up. At
    // 48000 Hz, twelve waits of one sample give 13 frames; rounding each down would give 12.
    auto wait = [&](uint64_t n) {
        vgm_samples = std::min(vgm_samples + n, max_samples);
        uint64_t target = vgm_samples * rate / kVgmRate;
        if (target > out.total()) out.render(target - out.total());
    };

    size_t pos = data_start;
    auto stop = [&](const std::string& why) { summary.warning = why; };
    // Each pass either leaves the loop or moves pos forward by at least one byte, so the loop
    // ends.
    while (true) {
        if (vgm_samples >= max_samples) {
            stop("stopped at the time limit");
            break;
        }
        if (pos >= data_end) {
            stop("the command data ends without an end-of-data command");
            break;
        }
        uint8_t cmd = d[pos];
        // Ensures the command's operands lie before data_end; call it before reading any of them.
        auto need = [&](size_t operands) {
            if (pos + 1 + operands <= data_end) return true;
            char msg[96];
            std::snprintf(msg, sizeof msg, "command 0x%02X at 0x%zX is cut off", cmd, pos);
            stop(msg);
            return false;
        };
        if (cmd == 0x66) break;
        if (cmd == 0x55 || cmd == 0x56 || cmd == 0x57) {
            if (!need(2)) break;
            bool port1 = cmd == 0x57;
            // The register number goes to the address port first, then the value to the data port
            // beside it. Only 0x57 uses the second pair.
            chip->write(port1 ? 2 : 0, d[pos + 1]);
            chip->write(port1 ? 3 : 1, d[pos + 2]);
            pos += 3;
        } else if (cmd == 0x61) {
            if (!need(2)) break;
            wait(d[pos + 1] | (d[pos + 2] << 8));
            pos += 3;
        } else if (cmd == 0x62 || cmd == 0x63) {
            // One frame at 60 Hz (44100 / 60 = 735) or at 50 Hz (44100 / 50 = 882).
            wait(cmd == 0x62 ? 735 : 882);
            pos += 1;
        } else if (cmd >= 0x70 && cmd <= 0x7f) {
            // The low four bits hold the wait less one, so 0x70 waits 1 sample and 0x7F waits 16.
            wait((cmd & 15) + 1);
            pos += 1;
        } else if (cmd >= 0x80 && cmd <= 0x8f) {
            wait(cmd & 15);  // a YM2612 sample write with a wait: only the wait applies
            pos += 1;
        } else if (cmd == 0x67) {
            if (!need(6)) break;
            uint8_t type = d[pos + 2];
            uint32_t size = u32_at(d, pos + 3) & 0x7fffffff;
            // need(6) has shown that pos + 7 is within data_end, so the subtraction cannot wrap.
            if (size > data_end - (pos + 7)) {
                stop("a data block runs past the end of the file");
                break;
            }
            // Blocks of other types are stepped over unread.
            if (type == 0x81) owner->load_delta_t(d.subspan(pos + 7, size));
            pos += 7 + size_t{size};
        } else {
            int length = operand_length(cmd);
            if (length < 0) {
                char msg[96];
                std::snprintf(msg, sizeof msg, "unknown command 0x%02X at 0x%zX: playback stopped",
                              cmd, pos);
                stop(msg);
                break;
            }
            // Skipped commands must fit as well, so a cut-off one is reported and not stepped past
            // the end.
            if (!need(static_cast<size_t>(length))) break;
            pos += 1 + static_cast<size_t>(length);
        }
    }
    // Sends the last partial block, whichever way the loop ended.
    out.flush();
    summary.frames = out.total();
    return true;
}

}  // namespace vgm

}  // namespace cli
