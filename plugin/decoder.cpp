#include "plugin/decoder.h"

#include <cmath>
#include <cstring>

#include "platform/platform.h"
#include "plugin/file_overrides.h"
#include "plugin/song_paths.h"

namespace {

constexpr uint32_t kFileNameCapacity = 260;
constexpr uint64_t kHundredNsPerSecond = 10'000'000;

int16_t to_sample(double v) {
    const double scaled = std::trunc(v * 32767.0);
    if (scaled < -32768.0) return -32768;
    if (scaled > 32767.0) return 32767;
    return static_cast<int16_t>(scaled);
}

}  // namespace

QzVestraDecoder::QzVestraDecoder(IHmxConfig* config) : config_(config) {
    if (config_ != nullptr) config_->AddRef();
    song_info_.size = sizeof(HmxSongInfo);
}

QzVestraDecoder::~QzVestraDecoder() {
    if (config_ != nullptr) config_->Release();
}

uint32_t QzVestraDecoder::output_rate_from_format(const void* format) {
    if (format == nullptr) return kDefaultRate;
    uint32_t requested = 0;
    std::memcpy(&requested,
                static_cast<const uint8_t*>(format) + offsetof(HmxSongInfo, sample_rate),
                sizeof(requested));
    return requested >= kMinRate && requested <= kMaxRate ? requested : kDefaultRate;
}

bool QzVestraDecoder::read_song_file(IHmxFile* file, std::vector<uint8_t>& bytes,
                                     std::u16string& song_name) {
    file->AddRef();
    const uint64_t size = file->GetSize();
    // The size is checked before anything is allocated: a song never exceeds 64 MiB.
    if (size == 0 || size > kMaxFileSize) {
        file->Release();
        return false;
    }
    bytes.assign(static_cast<size_t>(size), 0);
    file->Seek(0, 0);
    uint32_t read = file->Read(bytes.data(), static_cast<uint32_t>(size));
    if (read > size) read = static_cast<uint32_t>(size);  // never trust more than we asked
    bytes.resize(read);

    char16_t file_name[kFileNameCapacity] = {};
    file->GetFileName(file_name, kFileNameCapacity);
    file_name[kFileNameCapacity - 1] = 0;
    const char16_t* real_name = nullptr;
    file->GetRealFileName(&real_name);
    song_name = choose_song_name(real_name, file_name);
    file->Release();
    return read != 0;
}

bool QzVestraDecoder::open(const void* format, IHmxFile* file) {
    if (file == nullptr) return false;
    settings_ = read_settings(config_);

    std::vector<uint8_t> bytes;
    if (!read_song_file(file, bytes, song_name_)) return false;

    const uint32_t length = static_cast<uint32_t>(bytes.size());
    SongKind kind = song_kind_from_extension(song_name_);
    if (kind == SongKind::None) kind = song_kind_for_unknown_extension(bytes.data(), length);
    if (!image_.load(bytes.data(), length, kind)) return false;
    bytes = {};  // the image holds its own copy

    rate_ = output_rate_from_format(format);
    if (is_fm_kind(image_.kind)) return open_fm_road();
    return open_midi_road();
}

void QzVestraDecoder::fill_song_info(uint64_t length_100ns) {
    song_info_ = HmxSongInfo{};
    song_info_.size = sizeof(HmxSongInfo);
    song_info_.one_4 = 1;
    song_info_.song_count = 1;
    song_info_.sample_rate = rate_;
    song_info_.bits_per_sample = 16;
    song_info_.channels = 2;
    song_info_.length_100ns = length_100ns;
    song_info_.rate_div_100 = rate_ / 100;
    song_info_.one_64 = 1;
}

int32_t HMX_CALL QzVestraDecoder::Select(uint32_t song, const HmxSongInfo** info) {
    if (info != nullptr) *info = nullptr;
    if (song > song_info_.song_count) return 0;
    if (info != nullptr) *info = &song_info_;
    return 1;
}

uint32_t HMX_CALL QzVestraDecoder::Render(int16_t* buffer, uint32_t frames) {
    if (buffer == nullptr || frames == 0) return 0;
    return fm_road_ ? render_fm(buffer, frames) : render_midi(buffer, frames);
}

uint64_t HMX_CALL QzVestraDecoder::Seek(uint64_t frame) {
    return fm_road_ ? seek_fm(frame) : seek_midi(frame);
}

int32_t HMX_CALL QzVestraDecoder::ReloadSettings() {
    // The open song keeps the road, map and sound source chosen when it was opened.
    settings_ = read_settings(config_);
    return 0;
}

// ---- FM road ----

bool QzVestraDecoder::open_fm_road() {
    fm_road_ = true;
    // The FM player opens here on the image, with the output rate, the plug-in folder
    // (platform::module_folder()), the mode after the per-song override
    // (apply_fm_override(read_override_file(song_name_), settings_.fmmode)) and the sample
    // folder (sample_folder_for(song_name_, plugin folder)); the song information then takes
    // the player's rate and length. Until the player is part of the build, FM songs are
    // refused rather than played as silence.
    return false;
}

uint32_t QzVestraDecoder::render_fm(int16_t*, uint32_t) {
    return 0;
}

uint64_t QzVestraDecoder::seek_fm(uint64_t) {
    return 0;
}

// ---- MIDI road ----

bool QzVestraDecoder::open_midi_road() {
    if (settings_.vst != 0) return false;  // MIDI songs are left to another player
    fm_road_ = false;
    midi_file_length_ = 0;
    const int32_t midimode =
        apply_midi_override(read_override_file(song_name_), settings_.midimode);
    const MidiMapSelection map = map_for_midimode(midimode);
    (void)map;
    // The converter turns the image into a Standard MIDI File in midi_file_ with this map;
    // the voice bank, the sequencer and one synthesizer per port follow, then the loop
    // markers give the window and the length. Until they are part of the build, MIDI
    // songs are refused rather than played as silence.
    return false;
}

uint32_t QzVestraDecoder::render_midi(int16_t* buffer, uint32_t frames) {
    int16_t* out = buffer;
    uint32_t remaining = frames;
    while (remaining > 0) {
        if (loop_.in_use && position_ > loop_.end_frame) {
            continue_sequencer_at(loop_start_seconds_);
            position_ = loop_.start_frame;
        }
        const uint32_t block = loop_.clip_block(
            position_, remaining < kRenderBlockFrames ? remaining : kRenderBlockFrames);
        if (block == 0) break;
        // Every event before the end of the block reaches the synthesizers first.
        deliver_events_until(static_cast<double>(position_ + block) / rate_);
        std::fill_n(mix_buffer_.begin(), 2 * block, 0.0);
        mix_ports(block);
        for (uint32_t i = 0; i < 2 * block; ++i) out[i] = to_sample(mix_buffer_[i]);
        position_ += block;
        remaining -= block;
        out += 2 * block;
    }
    if (!loop_.in_use && events_over()) return end_rule_.frames_to_keep(buffer, frames, rate_);
    return frames;
}

uint64_t QzVestraDecoder::seek_midi(uint64_t target) {
    muted_ = true;
    restart_sequencer_at(0.0);
    reset_synthesizers();
    target = loop_.fold_seek_target(target);
    // Events passed over reach the muted output and are dropped; playing resumes from
    // freshly reset synthesizers.
    if (target != 0) restart_sequencer_at(static_cast<double>(target) / rate_);
    muted_ = false;
    position_ = target;
    end_rule_.reset();
    return target;
}

// The sequencer and synthesizer calls of the MIDI road. They are reached only after a
// successful MIDI open, which needs them in place.
void QzVestraDecoder::deliver_events_until(double) {}
void QzVestraDecoder::mix_ports(uint32_t) {}
bool QzVestraDecoder::events_over() const {
    return false;
}
void QzVestraDecoder::continue_sequencer_at(double) {}
void QzVestraDecoder::restart_sequencer_at(double) {}
void QzVestraDecoder::reset_synthesizers() {}
