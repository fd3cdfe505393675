// Our own emulation of the Yamaha YM2608 (OPNA): six FM channels, the SSG,
// the ADPCM-A rhythm section and ADPCM-B, written from the chip's documented behaviour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace opna {

// What kind of external memory the chip is reading or writing.
enum class AccessClass : uint8_t {
    Io = 0,
    AdpcmA = 1,  // the rhythm ROM
    AdpcmB = 2,  // ADPCM-B (delta-T) RAM/ROM
};

// Callbacks from the chip into its owner. Everything defaults to doing nothing.
class ChipInterface {
  public:
    virtual ~ChipInterface() = default;
    virtual uint8_t external_read(AccessClass, uint32_t /*address*/) { return 0; }
    virtual void external_write(AccessClass, uint32_t /*address*/, uint8_t /*data*/) {}
    virtual void set_timer(uint32_t /*timer*/, int32_t /*duration_in_clocks*/) {}
    virtual void set_busy_end(uint32_t /*clocks*/) {}
    virtual bool is_busy() { return false; }
    virtual void update_irq(bool /*asserted*/) {}
    // Whether the owner serves the rhythm ROM through external_read(AccessClass::AdpcmA, ...). The
    // real chip always has it; an emulated one plays rhythm only when its owner answers true.
    // Without a ROM, rhythm key-ons stay silent instead of decoding empty memory (zero
    // bytes decode to a rising ramp, not to silence).
    virtual bool has_rhythm_rom() { return false; }
};

// One chip frame: FM (plus ADPCM) left and right, clamped to 16 bits, and the SSG (mono).
// Scale: each FM carrier adds half its 14-bit operator output (a full sine peaks at
// +-4084) to the sides its channel is panned to, with no clamp per channel; each rhythm
// instrument adds its sample in the 14-bit range of an operator and the delta-T channel
// its 16-bit sample halved. The sum is multiplied by the FM gain / 32768 and clamped.
// The SSG value is two thirds of the sum of its three channels, each from 0 to 16382
// (a channel is unipolar, as on the chip: one at volume 15 alone gives 10921), times the
// SSG gain / 65536. At the default gains the frames are the chip's own.
struct Frame {
    int32_t fm_left;
    int32_t fm_right;
    int32_t ssg;
};

class Ym2608 {
    struct State;

  public:
    // A copy of the chip's whole state (registers, phases, envelopes, counters, held
    // outputs), to return to later. A snapshot belongs to the chip it was taken from: the
    // state refers to that chip's owner.
    class Snapshot {
      public:
        Snapshot();
        ~Snapshot();
        Snapshot(Snapshot&&) noexcept;
        Snapshot& operator=(Snapshot&&) noexcept;
        bool empty() const { return !state_; }

      private:
        friend class Ym2608;
        std::unique_ptr<State> state_;
    };

    static constexpr uint32_t kClock = 7987200;
    static constexpr uint32_t kFrameRate = kClock / 8;  // frames delivered by generate()
    static constexpr int32_t kDefaultFmGain = 32768;    // 1/32768 units
    static constexpr int32_t kDefaultSsgGain = 65536;   // 1/65536 units

    explicit Ym2608(ChipInterface& owner);
    ~Ym2608();
    Ym2608(const Ym2608&) = delete;
    Ym2608& operator=(const Ym2608&) = delete;

    void reset();
    // offset 0/1: address/data of port 0; 2/3: address/data of port 1.
    void write(uint32_t offset, uint8_t data);
    // Register `reg` of port 0 or 1 set to `data`: as writing the address and then the data.
    void write_register(unsigned port, uint8_t reg, uint8_t data);
    uint8_t read_status();

    // n frames at kFrameRate.
    void generate(Frame* output, uint32_t n);
    // Runs n frames as generate() does and adds their FM-plus-SSG values, left and right,
    // to the sums; a value the chip holds for several frames is added once, times their
    // number.
    void generate_sums(uint32_t n, int64_t& left, int64_t& right);
    // Runs `count` stretches of frames one after the other, stretch i lasting frames[i]
    // frames, and stores the sums of each in sums[2 * i] (left) and sums[2 * i + 1]
    // (right), as generate_sums() once per stretch would.
    void generate_stretch_sums(const uint32_t* frames, uint32_t count, int64_t* sums);
    // Moves on by n frames as generate() does, without computing the frames: for seeking,
    // where only the state the chip ends in matters. Reads of external memory may come
    // in another order between the rhythm and delta-T memories, and after the interrupt
    // changes of the same frames.
    void skip(uint32_t n);

    void set_fm_gain(int32_t gain);
    void set_ssg_gain(int32_t gain);

    // Advances the FM and ADPCM engines by one FM sample and recomputes the held FM
    // output, without delivering a frame.
    void clock_once();

    // Copies the state into `to`; only a snapshot's first use allocates. The state is a
    // plain value (no pointers into itself), so a copy runs on exactly as the original.
    void save(Snapshot& to) const;
    // Returns to a state saved from this chip; an empty snapshot changes nothing.
    void restore(const Snapshot& from);
    // Bytes a snapshot holds.
    static size_t state_size();

  private:
    std::unique_ptr<State> state_;
};

}  // namespace opna
