// What the plug-in asks of a player of one song, whichever road the song takes: FM songs
// play on fmplayer's VestraFmPlayer, MIDI songs on midiplayer's MidiSongPlayer. The
// decoder picks the player by the song's kind and talks to it only through this interface.
//
// Threading: a player is used by one thread at a time and takes no lock of its own. The
// decoder serialises the host's calls (one lock for every call, on either road), so a
// render never meets a seek half-way. Two players share nothing and may run on two threads.
//
// Cost: one virtual call per host request (open, render, seek); the players' inner loops
// call nothing virtual per sample.
#pragma once

#include <cstdint>
#include <string_view>

#include "song/output_rate.h"

namespace song {

class SongImage;

// Where a looping song's loop lies, in output frames: the song plays start_frame frames of
// intro, then repeats what lies between start_frame and end_frame (end excluded). Both 0
// when the song does not loop.
struct SongLoop {
    uint64_t start_frame = 0;
    uint64_t end_frame = 0;
    bool loops() const { return end_frame > start_frame; }
};

// What a player needs besides the song. Each road reads the fields it uses.
struct PlayerSetup {
    uint32_t output_rate = kDefaultOutputRate;
    // The plug-in's own folder: the voice bank and the rhythm sounds lie there.
    std::u16string_view plugin_folder;
    // Where the external samples an FM song names are looked for.
    std::u16string_view sample_folder;
    // The sound source of FM songs (fmmode after the song's override): 0 beep, 1 OPN, 2 OPNA.
    uint32_t fm_mode = 2;
    // The map MIDI songs are converted with (midimode after the song's override).
    int32_t midimode = 4;
};

class SongPlayer {
  public:
    virtual ~SongPlayer() = default;

    // Opens the song; false when it cannot be played (the player stays closed). The image
    // must stay alive and unchanged until close: a player may read it while it plays.
    virtual bool open(const SongImage& image, const PlayerSetup& setup) = 0;
    // Frees what the open song holds; render and seek then give 0.
    virtual void close() = 0;

    // The rate the open song is rendered at, in Hz.
    virtual uint32_t output_rate() const = 0;
    // The song's length in output frames and in the host's units of 100 ns. Each road
    // measures its length its own way, so it rounds the other one its own way too.
    virtual uint64_t length() const = 0;
    virtual uint64_t length_100ns() const = 0;
    virtual SongLoop loop() const = 0;

    // Interleaved 16-bit stereo, left first. Returns the frames written; once the song has
    // ended, renders return fewer than count, and then 0 until a seek.
    virtual uint32_t render(int16_t* buffer, uint32_t count) = 0;
    // Goes to the frame target and returns the frame reached; each road folds a target
    // beyond its song's end or loop back into the song its own way.
    virtual uint64_t seek(uint64_t target) = 0;
    // On: the song is not cut at its end; it sounds on for as long as the caller renders,
    // for tools that decide for themselves where a song stops. Off by default.
    virtual void set_play_past_end(bool enable) = 0;

  protected:
    SongPlayer() = default;
    SongPlayer(const SongPlayer&) = delete;
    SongPlayer& operator=(const SongPlayer&) = delete;
};

}  // namespace song
