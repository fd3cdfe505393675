// Plays a MIDI song (.mpy, .mpw2, .mpsmv) as 16-bit stereo PCM: the song is converted once
// into a Standard MIDI File, the sequencer plays that file into one FM synthesizer per
// port, and the mixed output becomes 16-bit frames, repeating the loop window or ending
// the song on silence. The plug-in's player for the MIDI road; one thread at a time (see
// song/song_player.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "fmsynth/fm_note_factory.h"
#include "midiconv/conversion_storage.h"
#include "midiconv/midi_song_converter.h"
#include "midiplayer/loop_window.h"
#include "midiplayer/midi_ports.h"
#include "midiplayer/song_end_rule.h"
#include "sequencer/smf_sequencer.h"
#include "song/song_player.h"

namespace midiplayer {

class MidiSongPlayer final : public song::SongPlayer {
  public:
    static constexpr uint32_t kRenderBlockFrames = 8192;
    static constexpr uint32_t kMidiFileCapacity = midiconv::MidiSongConverter::kOutputCapacity;
    // Longest song length taken from the sequencer: keeps the length in 100 ns units and
    // in frames (times rates up to 192000) far inside 64 bits.
    static constexpr double kMaxSongSeconds = 1.0e6;

    MidiSongPlayer();
    ~MidiSongPlayer() override;

    // Converts the song with the map of setup.midimode, then plays the file as open_smf.
    bool open(const song::SongImage& image, const song::PlayerSetup& setup) override;
    // Plays a Standard MIDI File already in memory (tools and tests hand one in directly);
    // the bytes are copied into the player's own file buffer. The voice bank programs.txt
    // is read from plugin_folder; without it every program plays the built-in voice.
    bool open_smf(const uint8_t* bytes, uint32_t length, uint32_t rate,
                  std::u16string_view plugin_folder);
    void close() override;

    uint32_t output_rate() const override { return rate_; }
    uint64_t length() const override { return length_frames_; }
    uint64_t length_100ns() const override { return length_100ns_; }
    song::SongLoop loop() const override;
    uint32_t render(int16_t* buffer, uint32_t count) override;
    uint64_t seek(uint64_t target) override;
    // On: once the events are over, the end-of-song rule no longer cuts the output.
    void set_play_past_end(bool enable) override { play_past_end_ = enable; }

    // The open song, for tools and tests.
    double loop_start_seconds() const { return loop_start_seconds_; }
    double loop_end_seconds() const { return loop_end_seconds_; }
    const LoopWindow& loop_window() const { return loop_; }
    uint64_t position() const { return position_; }
    const MidiPorts& ports() const { return ports_; }
    MidiPorts& ports() { return ports_; }

  private:
    bool allocate_buffers();
    bool start_playback(std::u16string_view plugin_folder);
    void render_block(uint32_t frames);
    uint32_t frames_before_next_event(uint64_t frame, uint32_t limit) const;
    void deliver_events_until(double seconds);
    void restart_sequencer_at(double seconds);

    uint32_t rate_ = song::kDefaultOutputRate;
    uint64_t position_ = 0;
    uint64_t length_frames_ = 0;
    uint64_t length_100ns_ = 0;
    double loop_start_seconds_ = -1.0;
    double loop_end_seconds_ = -1.0;
    LoopWindow loop_;
    SongEndRule end_rule_;
    bool play_past_end_ = false;
    // The voice bank is declared before the synthesizers that play from it.
    fmsynth::fm_note_factory voices_;
    MidiPorts ports_{voices_};
    sequencer::SmfSequencer sequencer_;
    midiconv::MidiConversionStorage conversion_storage_;
    std::vector<double> mix_buffer_;        // kRenderBlockFrames stereo frames
    std::unique_ptr<uint8_t[]> midi_file_;  // kMidiFileCapacity bytes
    uint32_t midi_file_length_ = 0;
};

}  // namespace midiplayer
