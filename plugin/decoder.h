// The decoder the host receives for one song: reads the file, loads the song image and
// plays it on one of two roads, the FM player or the MIDI conversion and synthesizers.
#pragma once

#include <string>
#include <vector>

#include "plugin/hmx_unknown_impl.h"
#include "plugin/loop_window.h"
#include "plugin/settings.h"
#include "plugin/song_end_rule.h"
#include "song/song_image.h"

class QzVestraDecoder final : public QzHmxUnknownImpl<IHmxDecoder> {
  public:
    static constexpr uint64_t kMaxFileSize = SongImage::kMaxFileSize;
    static constexpr uint32_t kDefaultRate = 44100;
    static constexpr uint32_t kMinRate = 8000;
    static constexpr uint32_t kMaxRate = 192000;
    static constexpr uint32_t kRenderBlockFrames = 8192;
    static constexpr uint32_t kMidiFileCapacity = 0x200000;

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

  private:
    bool read_song_file(IHmxFile* file, std::vector<uint8_t>& bytes, std::u16string& song_name);
    void fill_song_info(uint64_t length_100ns);

    bool open_fm_road();
    uint32_t render_fm(int16_t* buffer, uint32_t frames);
    uint64_t seek_fm(uint64_t target);

    bool open_midi_road();
    uint32_t render_midi(int16_t* buffer, uint32_t frames);
    uint64_t seek_midi(uint64_t target);
    // The MIDI road's calls into the sequencer and the synthesizers.
    void deliver_events_until(double seconds);
    void mix_ports(uint32_t frames);
    bool events_over() const;
    void continue_sequencer_at(double seconds);
    void restart_sequencer_at(double seconds);
    void reset_synthesizers();

    IHmxConfig* config_ = nullptr;
    DecoderSettings settings_;
    SongImage image_;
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
    int32_t port_count_ = 0;
    std::vector<double> mix_buffer_;  // kRenderBlockFrames stereo frames
    std::vector<uint8_t> midi_file_;  // kMidiFileCapacity bytes
    uint32_t midi_file_length_ = 0;
};
