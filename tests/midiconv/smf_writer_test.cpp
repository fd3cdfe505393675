// The file writer on hand-made event lists.
#include "midiconv/smf_writer.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/midiconv/conversion_helpers.h"
#include "tests/midiconv/smf_test_reader.h"

using namespace midiconv;

namespace {

using Bytes = std::vector<uint8_t>;

// Each test stores events with add, then calls write, which may be repeated with other settings on
// the same list. The event list and the writer's storage must both be allocated before either is
// used, so SetUp does it afresh for each test.
class SmfWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        events_ = std::make_unique<MidiEventList>();
        events_->allocate();
        events_->reset();
        storage_ = std::make_unique<SmfWriterStorage>();
        storage_->allocate(MidiEventList::kCapacity);
    }
    void add(uint32_t tick, int32_t port, const Bytes& bytes) {
        events_->store(tick, port, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    Bytes write(int port_tracks, int64_t capacity = 0x200000) {
        Bytes out(static_cast<size_t>(capacity));
        // A value the writer has to replace: if it left length alone, the result would be 99 bytes
        // long and the tests for an empty output would fail.
        uint32_t length = 99;
        SmfWriter::write(*events_, *storage_, port_tracks, out.data(), capacity, &length);
        out.resize(length);
        if (!overflowing_) midiconv_test::export_written_file(out, *events_);
        return out;
    }

    std::unique_ptr<MidiEventList> events_;
    std::unique_ptr<SmfWriterStorage> storage_;
    bool overflowing_ = false;  // dropped events: the expected ticks would not match
};

// Set-tempo meta event with three data bytes: 0x07A120 is 500000 microseconds per quarter note.
const Bytes kTempo = {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};

// The size adds up as 14 for the header, 8 + 11 for the conductor track and 8 + 9 for the port
// track, 50 in all. The port track holds just its port meta event and the end of track.
TEST_F(SmfWriterTest, TempoOnlyGivesTheFiftyByteFile) {
    add(0, 0, kTempo);
    const Bytes expected = {
        'M', 'T', 'h', 'd', 0,    0, 0,    6,    0,    1,    0,    2,    0, 0x30, 'M',  'T', 'r',
        'k', 0,   0,   0,   0x0B, 0, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0, 0xFF, 0x2F, 0,   'M',
        'T', 'r', 'k', 0,   0,    0, 0x09, 0,    0xFF, 0x21, 0x01, 0,    0, 0xFF, 0x2F, 0};
    EXPECT_EQ(smf_test::hex(write(1)), smf_test::hex(expected));
}

// The file has one track more than the clamped count, for the conductor: a request of 0 still
// gives one port track, a request of 5 gives two. Port track k opens with a port meta event that
// carries k - 1.
TEST_F(SmfWriterTest, PortTrackCountIsClampedToTwo) {
    add(0, 0, kTempo);
    struct Case {
        int requested;
        size_t tracks;
    };
    for (const Case c : {Case{0, 2}, Case{1, 2}, Case{2, 3}, Case{5, 3}}) {
        const auto file = smf_test::read(write(c.requested));
        ASSERT_TRUE(file.ok) << file.error;
        ASSERT_EQ(file.tracks.size(), c.tracks) << "requested " << c.requested;
        for (size_t k = 1; k < file.tracks.size(); ++k) {
            EXPECT_EQ(smf_test::hex(file.tracks[k][0].bytes),
                      smf_test::hex({0xFF, 0x21, 0x01, static_cast<uint8_t>(k - 1)}));
        }
    }
}

// The events are stored out of tick order on purpose: the file must order them by tick, and by
// order of storing where ticks are equal.
TEST_F(SmfWriterTest, DeltasSysexFramingAndTrackChoice) {
    add(72, 0, {0x90, 60, 100});
    add(200, 0, {0x80, 60, 0});
    add(0, 0, {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7});
    add(10, 1, kTempo);         // meta of port 1: conductor track
    add(10, 1, {0xC1, 5});      // port 1: dropped with one port track
    add(200, 0, {0xB0, 7, 1});  // same tick as the note-off, stored later
    const Bytes smf = write(1);
    const auto file = smf_test::read(smf);
    ASSERT_TRUE(file.ok) << file.error;
    ASSERT_EQ(file.tracks.size(), 2u);
    EXPECT_EQ(file.tracks[0][0].tick, 10u);
    EXPECT_EQ(file.tracks[0][0].bytes, kTempo);

    // Delta 0, F0, then the length 0x0A, which counts the ten bytes after it including the closing
    // F7. The raw file is searched because the reader drops the length.
    const Bytes sysex_in_file = {0x00, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12,
                                 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
    EXPECT_NE(std::search(smf.begin(), smf.end(), sysex_in_file.begin(), sysex_in_file.end()),
              smf.end());
    // The note-on at 72 and the note-off at 200 are 128 ticks apart, the smallest delta that needs
    // two bytes: 0x81 0x00.
    const Bytes delta_128 = {0x81, 0x00, 0x80, 60, 0};
    EXPECT_NE(std::search(smf.begin(), smf.end(), delta_128.begin(), delta_128.end()), smf.end());

    const auto& port0 = file.tracks[1];
    ASSERT_EQ(port0.size(), 6u);  // port meta, sysex, note-on, note-off, control, end
    EXPECT_EQ(port0[3].bytes, (Bytes{0x80, 60, 0}));
    EXPECT_EQ(port0[4].bytes, (Bytes{0xB0, 7, 1}));
    EXPECT_EQ(port0[4].tick, 200u);

    // The same list with two port tracks keeps the program change, right after the port meta
    // event.
    const auto two_ports = smf_test::read(write(2));
    ASSERT_EQ(two_ports.tracks.size(), 3u);
    EXPECT_EQ(two_ports.tracks[2][1].bytes, (Bytes{0xC1, 5}));
}

// A damaged song's operands of 0x80 and above would make data bytes no reader accepts: they
// are written modulo 128, as the synthesizer reads them. Meta events keep their bytes.
TEST_F(SmfWriterTest, DataBytesAreWrittenInSevenBits) {
    // 0xC8 is 200, and 200 - 128 = 72 = 0x48. In system exclusive the opening F0 and closing F7
    // stay, while an F0 between them becomes 0x70.
    const struct {
        Bytes stored, written;
        size_t track;
    } cases[] = {
        {{0x90, 0xC8, 0xFF}, {0x90, 0x48, 0x7F}, 1},
        {{0xB1, 0x87, 0x80}, {0xB1, 0x07, 0x00}, 1},
        {{0xC2, 0x85}, {0xC2, 0x05}, 2},
        {{0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0xC8, 0xF7},
         {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x48, 0xF7},
         1},
        {{0xF0, 0x41, 0xF0, 0xF7}, {0xF0, 0x41, 0x70, 0xF7}, 1},
        {{0xFF, 0x03, 0x02, 0xC8, 0x81}, {0xFF, 0x03, 0x02, 0xC8, 0x81}, 0},
    };
    // Port 1 leads to track 2; the meta event goes in on port 0 and still lands in track 0. The
    // shared tick 1 sets the cases apart from the port meta events at tick 0.
    for (const auto& c : cases) add(1, c.track == 2 ? 1 : 0, c.stored);
    const auto file = smf_test::read(write(2));
    ASSERT_TRUE(file.ok) << file.error;
    std::vector<Bytes> written[3];
    for (size_t k = 0; k < 3; ++k) {
        for (const smf_test::Event& e : file.tracks[k]) {
            if (e.tick == 1 && e.bytes != Bytes{0xFF, 0x2F, 0x00}) written[k].push_back(e.bytes);
        }
    }
    std::vector<Bytes> expected[3];
    for (const auto& c : cases) expected[c.track].push_back(c.written);
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(written[k], expected[k]) << "track " << k;
}

// One byte short of the 50 needed, and one short of the 14-byte header.
TEST_F(SmfWriterTest, OutputTooSmallGivesLengthZero) {
    add(0, 0, kTempo);
    EXPECT_TRUE(write(1, 49).empty());
    EXPECT_TRUE(write(1, 13).empty());
    EXPECT_EQ(write(1, 50).size(), 50u);
}

// A port track that overflows drops whole events and stays readable, with every kept
// event at its own tick.
TEST_F(SmfWriterTest, OverflowingTrackStaysWellFormed) {
    const Bytes sysex(128, 0x11);
    Bytes big = sysex;
    big.front() = 0xF0;
    big.back() = 0xF7;
    overflowing_ = true;
    // 49152 events of about 130 bytes: far more than the 512 KiB port track.
    for (uint32_t i = 0; i < MidiEventList::kCapacity - 1; ++i) {
        // Tick and kind both follow from i, so a kept event can be checked without knowing which
        // were dropped: one at tick 2100 has index 7, is odd and must be system exclusive.
        if (i % 2) {
            add(i * 300, 0, big);
        } else {
            add(i * 300, 0, {0x90, 60, 1});
        }
    }
    const auto file = smf_test::read(write(1));
    ASSERT_TRUE(file.ok) << file.error;
    const auto& track = file.tracks[1];
    // With nothing dropped the track would hold kCapacity + 1 events, counting the port meta event
    // and the end of track, so this proves that some were dropped.
    EXPECT_LT(track.size(), MidiEventList::kCapacity);
    EXPECT_EQ(track.back().bytes, (Bytes{0xFF, 0x2F, 0x00}));
    // Leaves out the port meta event at the front and the end of track at the back.
    for (size_t i = 1; i + 1 < track.size(); ++i) {
        EXPECT_EQ(track[i].tick % 300, 0u);
        const uint32_t index = track[i].tick / 300;
        EXPECT_EQ(track[i].bytes[0], index % 2 ? 0xF0 : 0x90) << "event " << i;
    }
}

}  // namespace
