// Plays an FM song's extra tracks beside its FM tracks: up to 16 tracks in the FM command
// encoding whose notes go to an FM MIDI synthesizer (extra track i on MIDI channel i) or,
// when the track's program names a sample slot that holds a sample, sound that sample.
// Extra tracks never loop for ever: each ends at its second backward jump.
//
// The commands are read by the shared interpreter (song/command_track.h) and mean what
// song/extra_track_commands.h says; this player is their output: the synthesizer, the
// sampler (pcm_sampler.h) and the sample loads (sample_load_commands.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "fmplayer/pcm_sampler.h"
#include "fmplayer/sample_load_commands.h"
#include "fmsynth/fm_note_factory.h"
#include "fmsynth/midi_synth.h"
#include "song/extra_track_commands.h"
#include "song/output_rate.h"

namespace song {
class SongImage;
}

namespace fmplayer {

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
    static constexpr size_t kMaxPcmVoices = PcmSampler::kMaxVoices;

    // A player for the song's usable extra tracks, or null when it has none. The song
    // image must outlive the player. Sample names are looked up in sample_folder, or in
    // the plug-in folder when that is empty; the voice bank is the plug-in folder's
    // programs.txt.
    static std::unique_ptr<ExtraTrackPlayer> setup(const song::SongImage& song,
                                                   uint32_t output_rate,
                                                   std::u16string_view plugin_folder,
                                                   std::u16string_view sample_folder);

    ExtraTrackPlayer(const song::SongImage& song, uint32_t output_rate,
                     std::u16string_view plugin_folder, std::u16string_view sample_folder);
    ExtraTrackPlayer(const ExtraTrackPlayer&) = delete;
    ExtraTrackPlayer& operator=(const ExtraTrackPlayer&) = delete;

    // Restarts every track and silences the synthesizer and the samples; the sample slots
    // keep what was loaded into them.
    void reset();
    // One tick of every track. An extra track may set the tempo of the whole song: the
    // result is the tick period the tick's last tempo command gave, if any.
    std::optional<uint32_t> tick();
    // Ticks to come in which every active track is stuck or only counts its wait down (at
    // most limit; 0 when a track runs in the next tick, or none is active and the next
    // tick ends the run), and passing them in one step.
    uint32_t idle_ticks(uint32_t limit) const;
    void pass_idle_ticks(uint32_t ticks);
    // Adds `frames` interleaved stereo frames (full scale 1.0) into buffer.
    void render(double* buffer, uint32_t frames);
    // As render where nothing is heard (a seek): the synthesizer's notes and the samples
    // move on exactly as rendering would move them, without their output being computed.
    void skip(uint32_t frames);
    // Adds one output frame to left/right.
    void render_frame(double& left, double& right);
    // Set once a tick found no active track; cleared by reset.
    bool done() const { return done_; }
    // While the FM player measures the song's length, the tracks run (their tempo, sample
    // loads and ends count) but sound nothing: no messages reach the synthesizer and no
    // sample voice starts, since the reset after the measurement would discard them all.
    // This keeps a long measurement from piling up voices that are never rendered. The
    // measurement also prepares the samples of the load commands (sample_load_commands.h).
    void set_measuring(bool on);

    // ---- State the register monitor shows, and tests read ----
    int track_count() const { return track_count_; }
    const song::ExtraTrack& track(int i) const { return tracks_[i]; }
    bool sounding(int i) const { return sounding_[i] != 0; }
    uint8_t program(int i) const { return program_[i]; }
    uint32_t output_rate() const { return output_rate_; }
    const PcmSampleSlot& slot(int i) const { return sampler_.slot(i); }
    const std::vector<PcmVoice>& voices() const { return sampler_.voices(); }
    const PcmSampleLoader& sample_loader() const { return loads_.loader(); }

    // When set, every message sent to the synthesizer is appended here (tests).
    std::vector<ExtraMidiMessage>* message_log = nullptr;

  private:
    friend class song::ExtraTrackCommands<ExtraTrackPlayer>;
    using Commands = song::ExtraTrackCommands<ExtraTrackPlayer>;

    void run_track(int i);
    // Runs up to n commands; false when the track yielded or ended.
    bool run_commands(Commands& commands, int i, uint32_t n);
    void send(uint8_t status, uint8_t data1, uint8_t data2);

    // ---- What the commands do (the output of song::ExtraTrackCommands) ----
    bool note_on(int i, uint8_t note);
    void note_off(int i, uint8_t note);
    void sounding(int i, bool on) { sounding_[i] = on ? 1 : 0; }
    void program(int i, uint8_t operand);
    void volume(int i, uint8_t operand);
    void pan(int i, uint8_t operand, uint8_t midi_pan);
    void pitch_bend(int i, uint16_t value);
    void tempo(uint16_t tick_period) { tempo_ = tick_period; }
    void load_sample(const song::FmCommand& c);

    const song::SongImage& song_;
    fmsynth::fm_note_factory voice_bank_;
    fmsynth::MidiSynth synth_;
    song::ExtraTrack tracks_[kTrackCount];
    uint8_t sounding_[kTrackCount] = {};
    uint8_t program_[kTrackCount] = {};
    uint8_t pan_[kTrackCount] = {};
    PcmSampler sampler_;
    SampleLoadCommands loads_;
    std::optional<uint32_t> tempo_;  // set by the running tick
    uint32_t output_rate_ = song::kDefaultOutputRate;
    bool done_ = false;
    bool measuring_ = false;
    int track_count_ = 0;
};

}  // namespace fmplayer
