#include "plugin/decoder.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "plugin/file_overrides.h"
#include "plugin/song_paths.h"

namespace plugin {

namespace {

constexpr uint32_t kFileNameCapacity = 260;

}  // namespace

QzVestraDecoder::QzVestraDecoder(IHmxConfig* config) : config_(ComRef<IHmxConfig>::share(config)) {
    song_info_.size = sizeof(HmxSongInfo);
}

uint32_t QzVestraDecoder::output_rate_from_format(const void* format) {
    if (format == nullptr) return kDefaultRate;
    uint32_t requested = 0;
    std::memcpy(&requested,
                static_cast<const uint8_t*>(format) + offsetof(HmxSongInfo, sample_rate),
                sizeof(requested));
    return requested >= kMinRate && requested <= kMaxRate ? requested : kDefaultRate;
}

namespace {

// The whole file from its first byte, or false. Hosts may hand out a file in pieces, so
// reads go on until the size is reached; a read that brings nothing before then means the
// file is shorter than its size (or unreadable) and the song cannot be trusted. A negative
// seek result is a failure under every convention hosts use for it; whatever else it
// returns, a seek that did not reach the start shows as a short read.
bool read_whole_song(IHmxFile* file, uint8_t* bytes, uint64_t size) {
    if (file->Seek(0, 0) < 0) return false;
    uint64_t done = 0;
    while (done < size) {
        const auto want = static_cast<uint32_t>(size - done);  // size is at most 64 MiB
        const uint32_t read = file->Read(bytes + done, want);
        if (read == 0) return false;
        done += std::min(read, want);  // never trust more than we asked for
    }
    return true;
}

}  // namespace

bool QzVestraDecoder::read_song_file(IHmxFile* file, std::vector<uint8_t>& bytes,
                                     std::u16string& song_name) {
    // The decoder's own reference while open reads the file, released on every way out
    // (running out of memory included).
    const ComRef<IHmxFile> reference = ComRef<IHmxFile>::share(file);
    const uint64_t size = file->GetSize();
    // The size is checked before anything is allocated: a song never exceeds 64 MiB.
    bool whole = size != 0 && size <= kMaxFileSize;
    if (whole) {
        bytes.assign(static_cast<size_t>(size), 0);
        whole = read_whole_song(file, bytes.data(), size);
    }
    if (whole) {
        char16_t file_name[kFileNameCapacity] = {};
        file->GetFileName(file_name, kFileNameCapacity);
        file_name[kFileNameCapacity - 1] = 0;
        const char16_t* real_name = nullptr;
        file->GetRealFileName(&real_name);
        song_name = choose_song_name(real_name, file_name);
    }
    return whole;
}

bool QzVestraDecoder::open(const void* format, IHmxFile* file) {
    if (file == nullptr) return false;
    settings_ = read_settings(config_.get());

    std::vector<uint8_t> bytes;
    if (!read_song_file(file, bytes, song_name_)) return false;

    const uint32_t length = static_cast<uint32_t>(bytes.size());
    song::SongKind kind = song::song_kind_from_extension(song_name_);
    if (kind == song::SongKind::None)
        kind = song::song_kind_for_unknown_extension(bytes.data(), length);
    if (!image_.load(bytes.data(), length, kind)) return false;
    bytes = {};  // the image holds its own copy
    return open_player(format);
}

// The song's road: the player for its kind, set up from the settings after the song's
// override file.
bool QzVestraDecoder::open_player(const void* format) {
    fm_road_ = is_fm_kind(image_.kind);
    if (!fm_road_ && settings_.vst != 0) return false;  // MIDI songs are left to another player

    const OverrideBytes override_file = read_override_file(song_name_);
    const std::u16string plugin_folder = platform::module_folder();
    const std::u16string sample_folder = sample_folder_for(song_name_, plugin_folder);
    song::PlayerSetup setup;
    setup.output_rate = output_rate_from_format(format);
    setup.plugin_folder = plugin_folder;
    setup.sample_folder = sample_folder;
    setup.fm_mode = static_cast<uint32_t>(apply_fm_override(override_file, settings_.fmmode));
    setup.midimode = apply_midi_override(override_file, settings_.midimode);

    song::SongPlayer& player = fm_road_ ? static_cast<song::SongPlayer&>(fm_player_) : midi_player_;
    if (!player.open(image_, setup)) return false;
    if (fm_road_) {
        const bool on_chip = setup.fm_mode == 1 || setup.fm_mode == 2;
        fm_player_.set_monitor(settings_.monitor != 0 && on_chip, song_name_);
    }
    player_ = &player;
    fill_song_info();
    return true;
}

bool QzVestraDecoder::play_midi_file(const uint8_t* bytes, uint32_t length, uint32_t rate) {
    fm_road_ = false;
    const uint32_t output_rate = rate >= kMinRate && rate <= kMaxRate ? rate : kDefaultRate;
    if (!midi_player_.open_smf(bytes, length, output_rate, platform::module_folder())) {
        return false;
    }
    player_ = &midi_player_;
    fill_song_info();
    return true;
}

void QzVestraDecoder::fill_song_info() {
    const uint32_t rate = player_->output_rate();
    song_info_ = HmxSongInfo{};
    song_info_.size = sizeof(HmxSongInfo);
    song_info_.one_4 = 1;
    song_info_.song_count = 1;
    song_info_.sample_rate = rate;
    song_info_.bits_per_sample = 16;
    song_info_.channels = 2;
    song_info_.length_100ns = player_->length_100ns();
    song_info_.rate_div_100 = rate / 100;
    song_info_.one_64 = 1;
}

int32_t HMX_CALL QzVestraDecoder::Select(uint32_t song, const HmxSongInfo** info) {
    const std::lock_guard<std::mutex> turn(host_calls_);
    if (info != nullptr) *info = nullptr;
    if (song > song_info_.song_count) return 0;
    if (info != nullptr) *info = &song_info_;
    return 1;
}

// No exception may cross into the host: a failure inside shows as a short render.
uint32_t HMX_CALL QzVestraDecoder::Render(int16_t* buffer, uint32_t frames) {
    if (buffer == nullptr || frames == 0) return 0;
    try {
        const std::lock_guard<std::mutex> turn(host_calls_);
        return player_ != nullptr ? player_->render(buffer, frames) : 0;
    } catch (...) {
        return 0;
    }
}

uint64_t HMX_CALL QzVestraDecoder::Seek(uint64_t frame) {
    try {
        const std::lock_guard<std::mutex> turn(host_calls_);
        return player_ != nullptr ? player_->seek(frame) : 0;
    } catch (...) {
        return 0;
    }
}

int32_t HMX_CALL QzVestraDecoder::ReloadSettings() {
    // The open song keeps the road, map and sound source chosen when it was opened.
    // The host's store is read before the turn is taken: a render waits only for the copy.
    const DecoderSettings fresh = read_settings(config_.get());
    try {
        const std::lock_guard<std::mutex> turn(host_calls_);
        settings_ = fresh;
    } catch (...) {
    }
    return 0;
}

void QzVestraDecoder::set_play_past_end(bool enable) {
    fm_player_.set_play_past_end(enable);
    midi_player_.set_play_past_end(enable);
}

}  // namespace plugin
