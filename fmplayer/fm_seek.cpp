// Keeping moments of the song as it plays, and returning to one.
#include <algorithm>
#include <iterator>

#include "fmplayer/fm_player_impl.h"

namespace fmplayer {

namespace {

// Both lengths must match N, so arrays of different sizes fail to compile.
template <class T, size_t N>
void copy_array(const T (&from)[N], T (&to)[N]) {
    std::copy(std::begin(from), std::end(from), std::begin(to));
}

// The fields the player and a moment share by name, in either direction.
template <class From, class To>
void transfer(const From& from, To& to) {
    // keep_moment and return_to share this one list, so a field added here is both kept and
    // brought back.
    copy_array(from.beep, to.beep);
    to.beep_track = from.beep_track;
    copy_array(from.ssg_image, to.ssg_image);
    copy_array(from.rhythm_image, to.rhythm_image);
    copy_array(from.pan_image, to.pan_image);
    copy_array(from.channels, to.channels);
    to.track_count = from.track_count;
    to.extended = from.extended;
    to.finished = from.finished;
    to.tick_period = from.tick_period;
    // The part of a frame left over from earlier ticks; without it, tick lengths after a return
    // could differ from uninterrupted play.
    to.tick_accumulator = from.tick_accumulator;
    to.frames_left = from.frames_left;
    to.chip_output = from.chip_output;
    to.tick_counter = from.tick_counter;
    to.end = from.end;
    to.tempo_commands = from.tempo_commands;
}

}  // namespace

void VestraFmPlayer::Impl::plan_seek_points(uint64_t length) {
    // A moment holds nothing of the extra tracks, so they could not follow a return.
    if (extras) {
        seek_points.clear();
        return;
    }
    seek_points.plan(length, output_rate, chip);
}

// play calls this between ticks, with frames_left at 0 and before the due tick's commands run, so
// a return replays that tick whole.
void VestraFmPlayer::Impl::keep_moment(PlayerMoment& m, uint64_t position) {
    transfer(*this, m);
    rhythm.save(m.rhythm);
    m.monitor_changed = monitor.changed;
    m.monitor_write_count = monitor.write_count;
    copy_array(monitor.image, m.monitor_image);
    copy_array(monitor.dirty_bits, m.monitor_dirty_bits);
    copy_array(monitor.fm_key, m.monitor_fm_key);
    copy_array(monitor.fm_key_count, m.monitor_fm_key_count);
    copy_array(monitor.ssg_key, m.monitor_ssg_key);
    copy_array(monitor.ssg_note_count, m.monitor_ssg_note_count);
    // In Beep mode the frames come from beep, so the chip's state is left out; return_to tests the
    // same condition.
    if (mode != FmMode::Beep) chip.save(m.chip);
    m.position = position;
    m.kept = true;
}

// The position is not set here: play takes it as an argument, so the caller goes on from
// m.position.
void VestraFmPlayer::Impl::return_to(const PlayerMoment& m) {
    transfer(m, *this);
    rhythm.restore(m.rhythm);
    monitor.changed = m.monitor_changed;
    monitor.write_count = m.monitor_write_count;
    copy_array(m.monitor_image, monitor.image);
    copy_array(m.monitor_dirty_bits, monitor.dirty_bits);
    copy_array(m.monitor_fm_key, monitor.fm_key);
    copy_array(m.monitor_fm_key_count, monitor.fm_key_count);
    copy_array(m.monitor_ssg_key, monitor.ssg_key);
    copy_array(m.monitor_ssg_note_count, monitor.ssg_note_count);
    if (mode != FmMode::Beep) chip.restore(m.chip);
}

}  // namespace fmplayer
