// Loading a Standard MIDI File: every track is parsed into the one event list, the
// list is sorted by time (stably, so equal times keep track order), and tick times
// are turned into seconds through the tempo map.
//
// Nothing is allocated ahead on the strength of a length the file declares: bytes go
// into the lists only as the reader actually delivers them, and the end of the data
// inside any part of an event fails the load at once. A file that lies about its
// lengths therefore costs no more memory or time than its real size.

#include <algorithm>
#include <new>

#include "sequencer/load_error.h"
#include "sequencer/smf_sequencer.h"

namespace sequencer {

namespace {

constexpr char kUnsupportedFormat[] = "unsupported format";
constexpr char kInvalidFileHeader[] = "invalid file header";
constexpr char kUnsupportedFormatType[] = "unsupported format type";
constexpr char kInvalidTrackHeader[] = "invalid track header";
constexpr char kEofTrackLength[] = "unexpected EOF (track_length)";
constexpr char kEofDeltaTime[] = "unexpected EOF (deltatime)";
constexpr char kEofSysexLength[] = "unexpected EOF (sysex length)";
constexpr char kMissingSysexTerminator[] = "missing sysex terminator";
constexpr char kEofMetaEvent[] = "unexpected EOF (metaevent)";
constexpr char kInvalidSmpteOffsetLength[] = "invalid SMTPE offset metaevent length";
constexpr char kInvalidMidiMessage[] = "invalid midi message";
constexpr char kEofTailerPadding[] = "unexpected EOF (tailer padding)";
constexpr char kInvalidVariableLength[] = "invalid variable-length quantity";
constexpr char kTooManyBlobs[] = "too many system-exclusive and meta events";
constexpr char kOutOfMemory[] = "out of memory";

constexpr uint8_t kMetaPort = 0x21;
constexpr uint8_t kMetaEndOfTrack = 0x2F;
constexpr uint8_t kMetaSetTempo = 0x51;
constexpr uint8_t kMetaSmpteOffset = 0x54;
constexpr uint32_t kDefaultTempo = 500000;  // microseconds per quarter note (120 BPM)

constexpr int kHeaderLength = 6;
// A variable-length quantity has at most four bytes (values up to 0x0FFFFFFF).
constexpr int kMaxVariableLengthBytes = 4;

// Bytes of the shortest complete event (0x00 0xFF 0x2F 0x00): a track with fewer left
// cannot hold its End of Track any more.
constexpr int64_t kShortestEvent = 4;

// hh:mm:ss:ff.ff of an SMPTE Offset meta event, in seconds. Bits 5..6 of the hour byte
// select the frame rate.
double smpte_offset_seconds(const uint8_t* data) {
    static constexpr double kFrameRates[4] = {24.0, 25.0, 29.97, 30.0};
    const double rate = kFrameRates[(data[0] >> 5) & 3];
    const double hours = data[0] & 0x1F;
    return hours * 3600.0 + data[1] * 60.0 + data[2] + (data[3] + data[4] / 100.0) / rate;
}

}  // namespace

int SmfMemoryReader::read(void* context) {
    auto* self = static_cast<SmfMemoryReader*>(context);
    if (self->position >= self->size) return -1;
    return self->bytes[self->position++];
}

// One pass over the file, filling the sequencer's lists.
class SmfParser {
  public:
    SmfParser(SmfSequencer& sequencer, void* context, SmfByteReader reader)
        : seq_(sequencer), context_(context), reader_(reader) {}

    void parse() {
        const uint16_t track_count = read_header();
        for (uint32_t track = 0; track < track_count; ++track) {
            skip_chunks_other_than_tracks();
            read_track(track);
        }
        std::stable_sort(seq_.events_.begin(), seq_.events_.end(),
                         [](const SmfEvent& a, const SmfEvent& b) { return a.time < b.time; });
        if (!smpte_) ticks_to_seconds();
    }

  private:
    int next() {
        const int byte = reader_(context_);
        exhausted_ = exhausted_ || byte < 0;
        return byte;
    }

    uint8_t next_or_fail(const char* error) {
        const int byte = next();
        if (byte < 0) throw load_error(error);
        return static_cast<uint8_t>(byte);
    }

    uint8_t next_in_track(const char* error) {
        --remaining_;
        return next_or_fail(error);
    }

    // A variable-length quantity: 7 bits a byte, most significant group first, at most
    // four bytes; a longer one is refused rather than wrapped.
    uint32_t read_vlq(const char* error) {
        uint32_t value = 0;
        for (int i = 0; i < kMaxVariableLengthBytes; ++i) {
            const uint8_t byte = next_in_track(error);
            value = (value << 7) | (byte & 0x7F);
            if ((byte & 0x80) == 0) return value;
        }
        throw load_error(kInvalidVariableLength);
    }

    uint32_t read_be(int count, const char* error) {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) value = (value << 8) | next_or_fail(error);
        return value;
    }

    bool read_chunk_id(const char (&id)[5]) {
        bool matches = true;
        for (int i = 0; i < 4; ++i) matches &= next() == static_cast<uint8_t>(id[i]);
        return matches;
    }

    void skip(uint32_t count, const char* error) {
        for (uint32_t i = 0; i < count; ++i) next_or_fail(error);
    }

    // Returns the number of tracks. A longer header carries fields of a later version of
    // the format: they are skipped.
    uint16_t read_header() {
        if (!read_chunk_id("MThd")) throw load_error(kUnsupportedFormat);
        const uint32_t length = read_be(4, kInvalidFileHeader);
        if (length < kHeaderLength) throw load_error(kInvalidFileHeader);
        if (next_or_fail(kInvalidFileHeader) != 0) throw load_error(kInvalidFileHeader);
        const uint8_t format = next_or_fail(kUnsupportedFormatType);
        if (format > 1) throw load_error(kUnsupportedFormatType);
        const auto track_count = static_cast<uint16_t>(read_be(2, kInvalidFileHeader));
        const auto division = static_cast<uint16_t>(read_be(2, kInvalidFileHeader));
        set_timing(division);
        skip(length - kHeaderLength, kInvalidFileHeader);
        return track_count;
    }

    // Chunks of kinds we do not know are passed over whole, as the format asks of readers;
    // leaves the reader after the id of the next track chunk.
    void skip_chunks_other_than_tracks() {
        while (!read_chunk_id("MTrk")) {
            if (exhausted_) throw load_error(kInvalidTrackHeader);
            skip(read_be(4, kInvalidTrackHeader), kInvalidTrackHeader);
        }
    }

    // A division that makes every time a division by zero cannot be played.
    void set_timing(uint16_t division) {
        smpte_ = (division & 0x8000) != 0;
        if (!smpte_) {
            if (division == 0) throw load_error(kInvalidFileHeader);
            ticks_per_quarter_ = division;
            return;
        }
        const int frames_per_second = -static_cast<int8_t>(division >> 8);
        const int ticks_per_frame = division & 0xFF;
        if (ticks_per_frame == 0) throw load_error(kInvalidFileHeader);
        smpte_ticks_per_second_ = static_cast<double>(frames_per_second * ticks_per_frame);
    }

    void read_track(uint32_t track) {
        remaining_ = read_be(4, kInvalidTrackHeader);
        track_ = track;
        tick_ = 0;
        port_ = 0;
        running_status_ = 0;
        smpte_offset_ = 0.0;
        while (read_event()) {
        }
        for (; remaining_ > 0; --remaining_) next_or_fail(kEofTailerPadding);
    }

    // Returns false after End of Track.
    bool read_event() {
        if (remaining_ < kShortestEvent) throw load_error(kEofTrackLength);
        tick_ += read_vlq(kEofDeltaTime);
        const uint8_t status = next_in_track(kInvalidMidiMessage);
        switch (status) {
            case 0xF0:
                read_sysex();
                return true;
            case 0xF7:
                skip_escape();
                return true;
            case 0xFF:
                return read_meta();
            default:
                read_channel_message(status);
                return true;
        }
    }

    double event_time() const {
        if (!smpte_) return static_cast<double>(tick_);
        return static_cast<double>(tick_) / smpte_ticks_per_second_ + smpte_offset_;
    }

    void append(uint32_t message) {
        seq_.events_.push_back({event_time(), message, port_, track_});
    }

    // Appends a blob made of `first` and `length` more bytes read from the track.
    void append_blob(uint8_t status, uint8_t first, uint32_t length, const char* error) {
        if (seq_.blobs_.size() >= SmfSequencer::kMaxBlobs) throw load_error(kTooManyBlobs);
        const size_t offset = seq_.blob_bytes_.size();
        seq_.blob_bytes_.push_back(first);
        for (uint32_t i = 0; i < length; ++i) seq_.blob_bytes_.push_back(next_in_track(error));
        const auto index = static_cast<uint32_t>(seq_.blobs_.size());
        seq_.blobs_.push_back({offset, size_t{length} + 1});
        append(status | index << 8);
    }

    // The blob keeps the bytes exactly as stored, which must end with 0xF7.
    void read_sysex() {
        const uint32_t length = read_vlq(kEofSysexLength);
        append_blob(0xF0, 0xF0, length, kMissingSysexTerminator);
        if (seq_.blob_bytes_.back() != 0xF7) throw load_error(kMissingSysexTerminator);
    }

    // An escaped sequence (0xF7) carries bytes for the wire that we do not play.
    void skip_escape() {
        const uint32_t length = read_vlq(kEofSysexLength);
        for (uint32_t i = 0; i < length; ++i) next_in_track(kEofSysexLength);
    }

    bool read_meta() {
        const uint8_t type = next_in_track(kEofMetaEvent);
        const uint32_t length = read_vlq(kEofMetaEvent);
        append_blob(0xFF, type, length, kEofMetaEvent);
        const uint8_t* data = seq_.blob_bytes_.data() + seq_.blob_bytes_.size() - length;
        switch (type) {
            case kMetaPort:
                // The port event itself still carries the port in force before it.
                if (length == 1) port_ = data[0];
                break;
            case kMetaEndOfTrack:
                return false;
            case kMetaSmpteOffset:
                if (length != 5) throw load_error(kInvalidSmpteOffsetLength);
                if (smpte_ && tick_ == 0 && smpte_offset_ == 0.0)
                    smpte_offset_ = smpte_offset_seconds(data);
                break;
            default:
                break;
        }
        return true;
    }

    // A data byte in place of a status byte repeats the previous status.
    void read_channel_message(uint8_t status_or_data) {
        uint8_t data1 = status_or_data;
        if (status_or_data & 0x80) {
            running_status_ = status_or_data;
            if (!is_channel_status(running_status_)) throw load_error(kInvalidMidiMessage);
            data1 = next_in_track(kInvalidMidiMessage);
        } else if (!is_channel_status(running_status_)) {
            throw load_error(kInvalidMidiMessage);
        }
        uint32_t message = running_status_ | uint32_t{data1} << 8;
        const uint8_t kind = running_status_ >> 4;
        if (kind != 0xC && kind != 0xD)
            message |= uint32_t{next_in_track(kInvalidMidiMessage)} << 16;
        append(message);
    }

    static bool is_channel_status(uint8_t status) { return status >= 0x80 && status < 0xF0; }

    // Walks the merged list, so a tempo change in any track governs every track.
    void ticks_to_seconds() {
        uint32_t tempo = kDefaultTempo;
        double tempo_tick = 0.0;
        double tempo_seconds = 0.0;
        for (SmfEvent& event : seq_.events_) {
            const double tick = event.time;
            event.time =
                (tick - tempo_tick) * tempo / 1000000.0 / ticks_per_quarter_ + tempo_seconds;
            if (const uint32_t new_tempo = set_tempo_of(event); new_tempo != kNoTempo) {
                tempo = new_tempo;
                tempo_tick = tick;
                tempo_seconds = event.time;
            }
        }
    }

    static constexpr uint32_t kNoTempo = 0xFFFFFFFF;

    // The tempo a Set Tempo event with exactly three data bytes sets, else kNoTempo.
    uint32_t set_tempo_of(const SmfEvent& event) const {
        if ((event.message & 0xFF) != 0xFF) return kNoTempo;
        const auto blob = seq_.blob(event.message >> 8);
        if (blob.size() != 4 || blob[0] != kMetaSetTempo) return kNoTempo;
        return uint32_t{blob[1]} << 16 | uint32_t{blob[2]} << 8 | blob[3];
    }

    SmfSequencer& seq_;
    void* context_;
    SmfByteReader reader_;

    bool exhausted_ = false;  // the reader has run out of data
    bool smpte_ = false;
    double ticks_per_quarter_ = 1.0;
    double smpte_ticks_per_second_ = 1.0;

    // Per track. The remaining count may go below zero when an event overruns the
    // declared length; the next event then fails the track.
    int64_t remaining_ = 0;
    uint32_t track_ = 0;
    uint64_t tick_ = 0;  // 32 bits would wrap on long files
    uint32_t port_ = 0;
    uint8_t running_status_ = 0;
    double smpte_offset_ = 0.0;
};

bool SmfSequencer::load(void* context, SmfByteReader reader) {
    clear();
    last_error_ = "";
    if (reader == nullptr) {
        last_error_ = kUnsupportedFormat;  // nothing to read is not a MIDI file
        return false;
    }
    try {
        SmfParser(*this, context, reader).parse();
    } catch (const load_error& error) {
        clear();
        last_error_ = error.literal();
        return false;
    } catch (const std::bad_alloc&) {
        clear();
        last_error_ = kOutOfMemory;
        return false;
    }
    cursor_ = 0;
    return true;
}

bool SmfSequencer::load(const uint8_t* bytes, size_t size) {
    SmfMemoryReader reader{bytes, size, 0};
    return load(&reader, &SmfMemoryReader::read);
}

void SmfSequencer::clear() {
    events_.clear();
    blobs_.clear();
    blob_bytes_.clear();
    cursor_ = 0;
}

std::span<const uint8_t> SmfSequencer::blob(size_t index) const {
    if (index >= blobs_.size()) return {};
    const BlobSpan& span = blobs_[index];
    return {blob_bytes_.data() + span.offset, span.length};
}

}  // namespace sequencer
