// The decoder the host receives for one song: reads the file, loads the song image and
// plays it on one of two roads, the FM player or the MIDI conversion and synthesizers.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fmplayer/vestra_fm_player.h"
#include "fmsynth/fm_note_factory.h"
#include "fmsynth/midi_synth.h"
#include "midiconv/conversion_storage.h"
#include "plugin/hmx_unknown_impl.h"
#include "plugin/loop_window.h"
#include "plugin/settings.h"
#include "plugin/song_end_rule.h"
#include "sequencer/smf_sequencer.h"
#include "song/song_image.h"

class QzVestraDecoder final : public QzHmxUnknownImpl<IHmxDecoder>, public output {
  public:
    static constexpr uint64_t kMaxFileSize = SongImage::kMaxFileSize;
    static constexpr uint32_t kDefaultRate = 44100;
    static constexpr uint32_t kMinRate = 8000;
    static constexpr uint32_t kMaxRate = 192000;
    static constexpr uint32_t kRenderBlockFrames = 8192;
    static constexpr uint32_t kMidiFileCapacity = 0x200000;
    static constexpr int32_t kMaxMidiPorts = 4;
    // Longest song length taken from the sequencer: keeps the length in 100 ns units and
    // in frames (times rates up to 192000) far inside 64 bits.
    static constexpr double kMaxMidiSongSeconds = 1.0e6;

    // Keeps its own counted reference to config (which may be null).
    explicit QzVestraDecoder(IHmxConfig* config);
    ~QzVestraDecoder() override;

    // Reads and loads the song and opens its road; false when the song cannot be played.
    bool open(const void* format, IHmxFile* file);

    int32_t HMX_CALL Select(uint32_t song, const HmxSongInfo** info) override;
    uint32_t HMX_CALL Render(int16_t* buffer, uint32_t frames) override;
    uint64_t HMX_CALL Seek(uint64_t frame) override;
    int32_t HMX_CALL ReloadSettings() override;

    const DecoderSettings& settings() const { return settings_; }
    const SongImage& image() const { return image_; }

    // The rate the host asked for when it lies in 8000..192000, else 44100.
    static uint32_t output_rate_from_format(const void* format);

    // The MIDI road from a Standard MIDI File already in memory (the converter's output on
    // open; tools and tests may hand one in directly): loads it, creates one synthesizer
    // per port, finds the loop window and fills in the song information. The bytes are
    // copied into the decoder's own MIDI file buffer.
    bool play_midi_file(const uint8_t* bytes, uint32_t length, uint32_t rate);

    // Sequencer events reach the synthesizers through these (see midi_road.cpp).
    void on_short_message(uint32_t port, uint32_t message) override;
    void on_sysex(uint32_t port, const uint8_t* bytes, size_t length) override;
    void on_meta(uint8_t type, const uint8_t* data, size_t length) override;
    void on_reset() override;

    // The MIDI road as it stands after open, for tools and tests.
    int32_t midi_port_count() const { return port_count_; }
    const fmsynth::MidiSynth* synthesizer(int32_t port) const;
    double loop_start_seconds() const { return loop_start_seconds_; }
    double loop_end_seconds() const { return loop_end_seconds_; }
    const LoopWindow& loop_window() const { return loop_; }
    uint64_t length_frames() const { return length_frames_; }
    uint64_t position_frames() const { return position_; }

    // For tools that decide for themselves where a song stops (the vestra tool renders
    // release tails): the song plays on past its end, the FM road sounding the chip's
    // release, the MIDI road no longer cutting the output by the end-of-song rule.
    void set_play_past_end(bool enable);
    bool fm_road() const { return fm_road_; }
    const VestraFmPlayer& fm_player() const { return fm_player_; }

  private:
    bool read_song_file(IHmxFile* file, std::vector<uint8_t>& bytes, std::u16string& song_name);
    void fill_song_info(uint64_t length_100ns);

    bool open_fm_road();
    uint32_t render_fm(int16_t* buffer, uint32_t frames);
    uint64_t seek_fm(uint64_t target);

    bool open_midi_road();
    bool start_midi_playback();
    bool allocate_midi_buffers();
    uint32_t render_midi(int16_t* buffer, uint32_t frames);
    uint64_t seek_midi(uint64_t target);
    // The MIDI road's calls into the sequencer and the synthesizers.
    void render_block(uint32_t frames);
    uint32_t frames_before_next_event(uint64_t frame, uint32_t limit) const;
    void deliver_events_until(double seconds);
    void mix_ports(uint32_t first_frame, uint32_t frames);
    bool events_over() const;
    void continue_sequencer_at(double seconds);
    void restart_sequencer_at(double seconds);
    void reset_synthesizers();

    // Hosts may seek or reload settings from their user-interface thread while their audio
    // thread renders: every host call on the decoder holds this for its whole run, so the
    // calls take turns and each sees the song as the previous one left it.
    std::mutex host_calls_;
    IHmxConfig* config_ = nullptr;
    DecoderSettings settings_;
    SongImage image_;
    // Reads image_ while an FM song plays, so it is declared (and destroyed) after it.
    VestraFmPlayer fm_player_;
    std::u16string song_name_;
    uint32_t rate_ = kDefaultRate;
    HmxSongInfo song_info_{};
    bool fm_road_ = false;

    // MIDI road.
    uint64_t position_ = 0;
    uint64_t length_frames_ = 0;
    double loop_start_seconds_ = -1.0;
    double loop_end_seconds_ = -1.0;
    LoopWindow loop_;
    SongEndRule end_rule_;
    bool muted_ = false;
    bool play_past_end_ = false;
    int32_t port_count_ = 0;
    // The voice bank is declared before the synthesizers that play from it.
    fmsynth::fm_note_factory note_factory_;
    fmsynth::MidiSynth first_synth_{note_factory_};
    std::array<std::unique_ptr<fmsynth::MidiSynth>, kMaxMidiPorts - 1> extra_synths_;
    std::array<fmsynth::MidiSynth*, kMaxMidiPorts> synths_{&first_synth_};
    SmfSequencer sequencer_;
    MidiConversionStorage conversion_storage_;
    std::vector<double> mix_buffer_;  // kRenderBlockFrames stereo frames
    std::vector<uint8_t> midi_file_;  // kMidiFileCapacity bytes
    uint32_t midi_file_length_ = 0;
};
