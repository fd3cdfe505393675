#include "fmplayer/vestra_fm_player.h"

#include <new>

#include "fmplayer/fm_player_impl.h"
#include "song/output_rate.h"

namespace fmplayer {

namespace {
// A seek moves on in blocks of frames; the monitor publishes what the chip does after
// each. Without the monitor the blocks are long: each block's end cuts the chip's
// fast-forward of a tick in two.
constexpr uint32_t kSeekBlock = 1024;
constexpr uint32_t kUnwatchedSeekBlock = 1u << 24;
constexpr uint64_t kHundredNsPerSecond = 10'000'000;
}  // namespace

VestraFmPlayer::VestraFmPlayer() = default;

VestraFmPlayer::~VestraFmPlayer() {
    close();
}

bool VestraFmPlayer::open(const song::SongImage& song, uint32_t output_rate,
                          std::u16string_view plugin_folder, uint32_t mode,
                          std::u16string_view sample_folder) {
    close();
    if (!is_fm_kind(song.kind) || song.size == 0) return false;

    std::unique_ptr<Impl> impl;
    try {
        impl = std::make_unique<Impl>(song);
        Impl& p = *impl;
        p.mode = fm_mode_from_setting(mode);
        p.output_rate = output_rate < song::kMinOutputRate ? song::kDefaultOutputRate : output_rate;

        if (p.mode == FmMode::Opna) p.rhythm.setup(plugin_folder, p.output_rate);
        if (song.has_extra_tracks()) {
            p.extras = ExtraTrackPlayer::setup(song, p.output_rate, plugin_folder, sample_folder);
        }
        p.chip_output.set_rates(opna::Ym2608::kFrameRate, p.output_rate);

        const uint64_t measured = p.measure_length();
        length_ = measured != 0 ? measured : p.output_rate;
        loop_ = p.loop;
        p.plan_seek_points(length_);
        output_rate_ = p.output_rate;
    } catch (...) {
        // Out of memory: the player stays closed.
        length_ = 0;
        return false;
    }
    impl_ = std::move(impl);
    position_ = 0;
    return true;
}

bool VestraFmPlayer::open(const song::SongImage& image, const song::PlayerSetup& setup) {
    return open(image, setup.output_rate, setup.plugin_folder, setup.fm_mode, setup.sample_folder);
}

uint64_t VestraFmPlayer::length_100ns() const {
    if (output_rate_ == 0) return 0;
    return (length_ * kHundredNsPerSecond + output_rate_ - 1) / output_rate_;
}

uint32_t VestraFmPlayer::render(int16_t* buffer, uint32_t count) {
    if (!impl_) return 0;
    const uint32_t written = impl_->render(buffer, count, position_);
    position_ += written;
    if (impl_->monitor.enabled) impl_->monitor.write_frame(*impl_, position_);
    return written;
}

// The song plays the same way every time, so instead of restarting it, a seek goes on
// from where the song is or from the last kept moment before the target, whichever is
// later, and plays silently from there as a restarted song would. A seek to 0 restarts.
uint64_t VestraFmPlayer::seek(uint64_t target) {
    if (!impl_) return 0;
    Impl& p = *impl_;
    if (length_ == 0) {
        p.reset_song();
        position_ = 0;
        return 0;
    }
    target %= length_;
    const PlayerMoment* moment = p.seek_points.latest_at_or_before(target);
    const bool go_on_here = target != 0 && !p.finished && position_ <= target &&
                            (!moment || moment->position <= position_);
    if (!go_on_here) {
        if (moment && moment->position != 0) {
            p.return_to(*moment);
            position_ = moment->position;
        } else {
            p.reset_song();
            position_ = 0;
        }
    }
    while (position_ < target) {
        const uint32_t most = p.monitor.enabled ? kSeekBlock : kUnwatchedSeekBlock;
        const uint32_t block = static_cast<uint32_t>(std::min<uint64_t>(target - position_, most));
        const uint32_t skipped = p.skip(block, position_);
        if (skipped == 0) break;
        position_ += skipped;
        if (p.monitor.enabled) p.monitor.write_frame(p, position_);
    }
    return position_;
}

void VestraFmPlayer::close() {
    if (impl_) {
        impl_->monitor.enabled = false;
        impl_->extras.reset();
        impl_.reset();
    }
    length_ = 0;
    position_ = 0;
    loop_ = song::SongLoop{};
}

void VestraFmPlayer::set_play_past_end(bool enable) {
    if (impl_) impl_->play_past_end = enable;
}

void VestraFmPlayer::set_monitor(bool enable, std::u16string_view song_name) {
    if (!impl_) return;
    impl_->monitor.set(*impl_, enable && impl_->mode != FmMode::Beep, song_name, position_);
}

}  // namespace fmplayer
