// The decoder the host receives for one song: reads the file, loads the song image and
// hands it to the player of its road, the FM player or the MIDI player, through the
// SongPlayer interface; the decoder keeps the host's side (song information, settings,
// one lock for all calls).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "fmplayer/vestra_fm_player.h"
#include "midiplayer/midi_song_player.h"
#include "plugin/com_ref.h"
#include "plugin/hmx_unknown_impl.h"
#include "plugin/settings.h"
#include "song/output_rate.h"
#include "song/song_image.h"
#include "song/song_player.h"

namespace plugin {

class QzVestraDecoder final : public QzHmxUnknownImpl<IHmxDecoder> {
  public:
    static constexpr uint64_t kMaxFileSize = song::SongImage::kMaxFileSize;
    static constexpr uint32_t kDefaultRate = song::kDefaultOutputRate;
    static constexpr uint32_t kMinRate = song::kMinOutputRate;
    static constexpr uint32_t kMaxRate = song::kMaxOutputRate;
    static constexpr uint32_t kMidiFileCapacity = midiplayer::MidiSongPlayer::kMidiFileCapacity;

    // Keeps its own counted reference to config (which may be null).
    explicit QzVestraDecoder(IHmxConfig* config);

    // Reads and loads the song and opens its road; false when the song cannot be played.
    bool open(const void* format, IHmxFile* file);

    int32_t HMX_CALL Select(uint32_t song, const HmxSongInfo** info) override;
    uint32_t HMX_CALL Render(int16_t* buffer, uint32_t frames) override;
    uint64_t HMX_CALL Seek(uint64_t frame) override;
    int32_t HMX_CALL ReloadSettings() override;

    const DecoderSettings& settings() const { return settings_; }
    const song::SongImage& image() const { return image_; }

    // The rate the host asked for when it lies in 8000..192000, else 44100.
    static uint32_t output_rate_from_format(const void* format);

    // The MIDI road from a Standard MIDI File already in memory (tools and tests hand one
    // in directly): the MIDI player plays it at the rate given (or 44100 when the rate
    // lies outside 8000..192000), and the song information describes it.
    bool play_midi_file(const uint8_t* bytes, uint32_t length, uint32_t rate);

    // The open song's player (null before a successful open), for tools and tests: its
    // length and loop in frames; the road's own player for what only that road has.
    const song::SongPlayer* player() const { return player_; }
    bool fm_road() const { return fm_road_; }
    const fmplayer::VestraFmPlayer& fm_player() const { return fm_player_; }
    const midiplayer::MidiSongPlayer& midi_player() const { return midi_player_; }

    // For tools that decide for themselves where a song stops (the vestra tool renders
    // release tails): the song plays on past its end, the FM road sounding the chip's
    // release, the MIDI road no longer cutting the output by the end-of-song rule.
    void set_play_past_end(bool enable);

  private:
    bool read_song_file(IHmxFile* file, std::vector<uint8_t>& bytes, std::u16string& song_name);
    bool open_player(const void* format);
    void fill_song_info();

    // Hosts may seek or reload settings from their user-interface thread while their audio
    // thread renders: every host call on the decoder holds this for its whole run, so the
    // calls take turns and each sees the song as the previous one left it. The players
    // take no lock of their own (song/song_player.h).
    std::mutex host_calls_;
    ComRef<IHmxConfig> config_;
    DecoderSettings settings_;
    song::SongImage image_;
    // The FM player reads image_ while an FM song plays, so the players are declared (and
    // destroyed) after it.
    fmplayer::VestraFmPlayer fm_player_;
    midiplayer::MidiSongPlayer midi_player_;
    song::SongPlayer* player_ = nullptr;
    bool fm_road_ = false;
    std::u16string song_name_;
    HmxSongInfo song_info_{};
};

}  // namespace plugin
