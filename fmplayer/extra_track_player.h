// Plays an FM song's extra tracks beside its FM tracks: up to 16 tracks in the FM command
// encoding whose notes go to an FM MIDI synthesizer (extra track i on MIDI channel i) or,
// when the track's program names a sample slot that holds a sample, sound that sample.
// Extra tracks never loop for ever: each ends at its second backward jump.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fmplayer/pcm_sample.h"
#include "fmplayer/pcm_sample_loader.h"
#include "fmplayer/pcm_voice.h"
#include "fmsynth/fm_note_factory.h"
#include "fmsynth/midi_synth.h"

class SongImage;

struct ExtraTrack {
    static constexpr int kLoopDepth = 16;

    uint32_t position = 0;
    bool active = false;
    uint8_t wait = 0;
    uint8_t loop_stack[kLoopDepth] = {};
    uint8_t loop_depth = 0;
    uint32_t backward_jumps = 0;
    uint8_t current_note = 0;
    uint16_t pitch_word = 0x8000;
    uint16_t detune_word = 0x8000;

    // What decides where the track goes next; the same state twice within one tick means
    // the track is going round a cycle that never yields.
    struct ControlState {
        uint32_t position;
        uint32_t backward_jumps;
        uint8_t loop_depth;
        uint8_t loop_stack[kLoopDepth];
        bool operator==(const ControlState&) const = default;
    };
    ControlState control_state() const {
        ControlState s{position, backward_jumps, loop_depth, {}};
        for (int k = 0; k < kLoopDepth; ++k) s.loop_stack[k] = loop_stack[k];
        return s;
    }
};

// A channel message as the extra tracks send it to the synthesizer.
struct ExtraMidiMessage {
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
    bool operator==(const ExtraMidiMessage&) const = default;
};

class ExtraTrackPlayer {
  public:
    static constexpr int kTrackCount = 16;
    static constexpr uint32_t kDefaultTickPeriod = 13000;
    static constexpr uint32_t kCommandsPerTick = 4096;
    // Samples sounding at once, for all tracks together. A note that would start one more
    // stops the oldest sounding sample first, so a track retriggering a long sample cannot
    // pile up voices (nor make rendering allocate or slow down without bound).
    static constexpr size_t kMaxPcmVoices = 64;
    // Decoded sample values the song's load commands may keep ready (128 MiB).
    static constexpr uint64_t kMaxPreparedSamples = uint64_t{64} << 20;

    // A player for the song's usable extra tracks, or null when it has none.
    // tempo_link is the FM player's tick period, which extra tracks may change; the song
    // image must outlive the player. Sample names are looked up in sample_folder, or in
    // the plug-in folder when that is empty; the voice bank is the plug-in folder's
    // programs.txt.
    static std::unique_ptr<ExtraTrackPlayer> setup(const SongImage& song, uint32_t output_rate,
                                                   std::u16string_view plugin_folder,
                                                   uint32_t* tempo_link,
                                                   std::u16string_view sample_folder);

    ExtraTrackPlayer(const SongImage& song, uint32_t output_rate, std::u16string_view plugin_folder,
                     uint32_t* tempo_link, std::u16string_view sample_folder);
    ExtraTrackPlayer(const ExtraTrackPlayer&) = delete;
    ExtraTrackPlayer& operator=(const ExtraTrackPlayer&) = delete;

    // Restarts every track and silences the synthesizer and the samples; the sample slots
    // keep what was loaded into them.
    void reset();
    // Tick period in tick-clock units; 0 is ignored.
    void set_tempo(uint32_t tick_period);
    void tick();
    // Adds `frames` interleaved stereo frames (full scale 1.0) into buffer.
    void render(double* buffer, uint32_t frames);
    // Adds one output frame to left/right.
    void render_frame(double& left, double& right);
    // Set once a tick found no active track; cleared by reset.
    bool done() const { return done_; }
    // While the FM player measures the song's length, the tracks run (their tempo, sample
    // loads and ends count) but sound nothing: no messages reach the synthesizer and no
    // sample voice starts, since the reset after the measurement would discard them all.
    // This keeps a long measurement from piling up voices that are never rendered.
    //
    // The measurement also decodes every file the load commands name, once, and keeps the
    // result by command: when it ends, load commands take their samples from there and
    // never touch a file again, so ticks in playback do no file work. A load command first
    // reached after the measured length (past its tick limit) leaves its slot as it is.
    // Until a measurement has ended (a player driven on its own), loads decode as they run.
    void set_measuring(bool on);

    // ---- State the register monitor shows, and tests read ----
    int track_count() const { return track_count_; }
    const ExtraTrack& track(int i) const { return tracks_[i]; }
    bool sounding(int i) const { return sounding_[i] != 0; }
    uint8_t program(int i) const { return program_[i]; }
    uint32_t tick_period() const { return tick_period_; }
    uint32_t output_rate() const { return output_rate_; }
    const PcmSampleSlot& slot(int i) const { return slots_[i]; }
    const std::vector<PcmVoice>& voices() const { return voices_; }
    const PcmSampleLoader& sample_loader() const { return loader_; }

    // When set, every message sent to the synthesizer is appended here (tests).
    std::vector<ExtraMidiMessage>* message_log = nullptr;

  private:
    void run_track(int i);
    // Runs up to n commands; false when the track yielded or ended.
    bool run_commands(int i, uint32_t n);
    // Runs the command at the track's position; false when the track must yield the tick.
    bool execute(int i);
    void send(uint8_t status, uint8_t data1, uint8_t data2);
    void start_note(int i, uint8_t note);
    void stop_note(int i, uint8_t note);
    void send_pitch_bend(int i);
    // Jump and loop end return the position the track goes on from.
    uint32_t jump(int i, uint32_t command_position, uint32_t word);
    void loop_start(int i, uint8_t passes);
    uint32_t loop_end(int i, uint32_t command_position, uint32_t word);
    // The name's bytes follow the command at command_position and lie inside the data.
    void load_sample(uint32_t command_position, uint8_t slot, uint8_t length);
    // Keeps what the load command at command_position put into the slot (null: nothing).
    void prepare_load(uint32_t command_position, const PcmSampleSlot& slot, bool loaded);
    void end_track(int i);

    const SongImage& song_;
    fmsynth::fm_note_factory voice_bank_;
    fmsynth::MidiSynth synth_;
    ExtraTrack tracks_[kTrackCount];
    uint8_t sounding_[kTrackCount] = {};
    // Synthesizer notes each track keyed and has not let go: a tie keys a note without
    // releasing the one before, so a track may hold several. All go when the track ends.
    std::array<std::bitset<128>, kTrackCount> held_notes_;
    uint8_t program_[kTrackCount] = {};
    uint8_t pan_[kTrackCount] = {};
    std::array<PcmSampleSlot, kPcmSlotCount> slots_;
    std::vector<PcmVoice> voices_;
    PcmSampleLoader loader_;
    // The measurement's decodes by load command position, once it has ended.
    std::unordered_map<uint32_t, std::shared_ptr<const PcmSample>> prepared_loads_;
    std::unordered_set<const PcmSample*> prepared_samples_;
    uint64_t prepared_sample_values_ = 0;
    bool loads_prepared_ = false;
    uint32_t tick_period_ = kDefaultTickPeriod;
    uint32_t* tempo_link_ = nullptr;
    uint32_t output_rate_ = 44100;
    bool done_ = false;
    bool measuring_ = false;
    int track_count_ = 0;
};
