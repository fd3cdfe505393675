#include "fmplayer/fm_monitor.h"

#include <algorithm>
#include <cstring>

#include "fmplayer/fm_player_impl.h"

namespace fmplayer {

namespace {

constexpr char16_t kFolderName[] = u"vex_qzvestra";
constexpr char16_t kLiveFile[] = u"fmmon_live.opna";
constexpr char16_t kRingFile[] = u"fmmon_ring.opna";
constexpr char16_t kSongFileSuffix[] = u".opna";

// A ring file is created with its header (no frames yet) and zeros in every slot.
struct EmptyRingFile {
    uint8_t header[monitor::kRingHeaderSize];
    platform::FreshFile file;
    EmptyRingFile() {
        monitor::fill_ring_header(0, header);
        file = platform::FreshFile{monitor::kRingFileSize, header, sizeof header};
    }
};

const platform::FreshFile& empty_ring_file() {
    static const EmptyRingFile ring;
    return ring.file;
}

}  // namespace

FmMonitor::FmMonitor() {
    // The chip starts with both outputs on for every channel.
    for (uint32_t port : {0u, 256u}) {
        for (uint32_t reg = 0xB4; reg <= 0xB6; ++reg) image[port + reg] = 0xC0;
    }
}

void FmMonitor::on_chip_reset() {
    std::memset(fm_key_count, 0, sizeof fm_key_count);
    std::memset(ssg_note_count, 0, sizeof ssg_note_count);
    std::memset(dirty_bits, 0, sizeof dirty_bits);
}

void FmMonitor::set(VestraFmPlayer::Impl& player, bool enable, std::u16string_view name,
                    uint64_t position) {
    enabled = enable;
    // The name is zero-terminated text to the host; nothing after a zero unit counts.
    song_name.assign(name.substr(0, std::min(name.find(u'\0'), name.size())));
    const std::u16string_view base = monitor::song_base_name(song_name);
    song_file_ = base.empty() ? std::u16string() : std::u16string(base) + kSongFileSuffix;
    song_file_due_ = !song_file_.empty();
    if (!enabled) {
        folder_.close();
        return;
    }
    folder_.open(platform::join_path(platform::temp_folder(), kFolderName));
    folder_.delete_file(kLiveFile);
    folder_.delete_file(kRingFile);
    write_count = 0;
    ring_count = 0;
    changed = true;
    last_position = 0;
    write_frame(player, position);
}

void FmMonitor::write_frame(VestraFmPlayer::Impl& player, uint64_t position) {
    if (!enabled || !changed) return;
    changed = false;
    last_position = position;

    monitor::FrameContent content;
    gather(player, position, content);
    monitor::fill_frame(content, frame_);
    // Both describe what happened between two frames.
    player.rhythm.clear_ever_keyed();
    std::memset(dirty_bits, 0, sizeof dirty_bits);

    publish();
}

void FmMonitor::gather(VestraFmPlayer::Impl& player, uint64_t position, monitor::FrameContent& c) {
    c.write_count = write_count;
    c.output_rate = player.output_rate;
    c.position = position;
    c.registers = image;
    c.dirty_bits = dirty_bits;
    std::memcpy(c.fm_keys, fm_key, sizeof fm_key);
    std::memcpy(c.ssg_keys, ssg_key, sizeof ssg_key);
    std::memcpy(c.fm_key_counts, fm_key_count, sizeof fm_key_count);
    std::memcpy(c.ssg_note_counts, ssg_note_count, sizeof ssg_note_count);

    const RhythmSources& rhythm = player.rhythm;
    c.rhythm_active = rhythm.activity_bits();
    c.rhythm_keyed = rhythm.ever_keyed();
    for (int i = 0; i < RhythmSources::kInstruments; ++i) {
        c.rhythm_key_counts[i] = rhythm.key_on_count(i);
    }

    c.extended = player.extended ? 1 : 0;
    c.mode = static_cast<uint8_t>(player.mode);
    c.title = player.song.title_text();
    c.song_name = song_name;

    if (const ExtraTrackPlayer* extras = player.extras.get()) {
        const int shown = std::clamp<int>(extras->track_count(), 0,
                                          static_cast<int>(monitor::kMaxExtraTracksShown));
        c.extra_shown = static_cast<uint8_t>(shown);
        for (int i = 0; i < shown; ++i) {
            c.extra_sounding[i] = extras->sounding(i) ? 1 : 0;
            c.extra_notes[i] = extras->track(i).current_note;
        }
    }
}

// Live file, ring slot and header, and the song's own file once per switch-on. A watcher
// may read any of them at any moment. The live file is replaced whole (a new file renamed
// over it), never rewritten in place, so a watcher reading it always gets one whole frame.
// The ring's header is written after its slot: the slot it counts is complete.
void FmMonitor::publish() {
    folder_.replace_file(kLiveFile, frame_, monitor::kFrameSize);

    // The frame first, then the header that counts it.
    const uint32_t slot = ring_count % monitor::kRingSlots;
    ++ring_count;
    uint8_t header[monitor::kRingHeaderSize];
    monitor::fill_ring_header(ring_count, header);
    const uint64_t slot_offset = monitor::kRingHeaderSize + uint64_t{slot} * monitor::kFrameSize;
    folder_.write_at(kRingFile, empty_ring_file(),
                     {{slot_offset, frame_, monitor::kFrameSize}, {0, header, sizeof header}});

    if (song_file_due_) {
        song_file_due_ = false;
        folder_.replace_file(song_file_, frame_, monitor::kFrameSize);
    }
}

}  // namespace fmplayer
