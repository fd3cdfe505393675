// Songs whose tracks each repeat with a period of their own, so that the song as a whole
// does not repeat within the tick limit: the converter passes over the tracks' repeats,
// and the file must still be byte for byte the one a run of every tick gives. The hashes
// and sizes were recorded from such a run (the converter before it passed over repeats).
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tests/midiconv/conversion_helpers.h"

using namespace midiconv;

namespace {

using midiconv_test::addr;
using midiconv_test::Bytes;
using midiconv_test::convert;
using song_builder::MidiSongBuilder;

// Writes a track's commands; positions are song positions, so jumps can name them.
class TrackWriter {
  public:
    explicit TrackWriter(uint32_t start) : start_(start) {}

    uint32_t here() const { return start_ + static_cast<uint32_t>(bytes_.size()); }
    void add(std::initializer_list<uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes); }
    void command_to(uint8_t command, uint32_t target) {
        const uint16_t stored = addr(target);
        add({command, static_cast<uint8_t>(stored), static_cast<uint8_t>(stored >> 8)});
    }
    // Jumps back once at tick 0, so that the track counts as looped from the start and the
    // stop rule never applies (the loop ends at tick 0 do not count).
    void loop_at_tick_0() {
        command_to(0x0A, here() + 6);
        command_to(0x0A, here() + 6);
        command_to(0x0A, here() - 3);
    }
    const Bytes& bytes() const { return bytes_; }

  private:
    uint32_t start_;
    Bytes bytes_;
};

using TrackBody = std::function<void(TrackWriter&)>;

// For ever from tick 0: `notes` notes of `length` ticks each.
TrackBody playing(uint8_t first_note, int notes, uint8_t length) {
    return [=](TrackWriter& w) {
        w.loop_at_tick_0();
        const uint32_t body = w.here();
        for (int n = 0; n < notes; ++n) w.add({0x01, static_cast<uint8_t>(first_note + n), length});
        w.command_to(0x0A, body);
    };
}

// For ever from tick 0: `commands` velocity changes (which store nothing), then a rest.
TrackBody silent(int commands, uint8_t rest) {
    return [=](TrackWriter& w) {
        w.loop_at_tick_0();
        const uint32_t body = w.here();
        for (int n = 0; n < commands; ++n) w.add({0x13, static_cast<uint8_t>(64 + n)});
        w.add({0x03, 0, rest});
        w.command_to(0x0A, body);
    };
}

// Repeats by its loop-end command, which jumps to before the loop start: every pass counts
// one more loop end. Once the count passes the limit the loop end no longer jumps and the
// track ends or jumps back. With note 0 it rests instead of playing.
TrackBody counting(uint8_t note, int notes, uint8_t length, bool ends_after) {
    return [=](TrackWriter& w) {
        const uint32_t top = w.here();
        w.add({0x13, 90, 0});
        w.add({0x17, 2, 0});
        for (int n = 0; n < notes; ++n) {
            if (note == 0) {
                w.add({0x03, 0, length});
            } else {
                w.add({0x01, static_cast<uint8_t>(note + n), length});
            }
        }
        w.command_to(0x18, top);
        if (ends_after) {
            w.add({0x00, 0, 0});
        } else {
            w.command_to(0x0A, top);
        }
    };
}

// Rests about `rest_ticks` first, then repeats by its loop end.
TrackBody late(uint32_t rest_ticks, uint8_t note, uint8_t length) {
    return [=](TrackWriter& w) {
        for (uint32_t left = rest_ticks; left > 0;) {
            const uint8_t rest = static_cast<uint8_t>(std::min<uint32_t>(left, 255));
            w.add({0x03, 0, rest});
            left -= rest;
        }
        counting(note, 2, length, false)(w);
    };
}

Bytes song_of(const std::vector<TrackBody>& tracks) {
    MidiSongBuilder b;
    b.track_mode(1);
    uint32_t at = MidiSongBuilder::kHeaderSize;
    for (size_t i = 0; i < tracks.size(); ++i) {
        TrackWriter w(at);
        tracks[i](w);
        b.add_track(static_cast<int>(i), static_cast<uint8_t>(i % 16), w.bytes());
        at += static_cast<uint32_t>(w.bytes().size());
    }
    return b.build();
}

struct RepeatCase {
    const char* name;
    std::function<std::vector<TrackBody>()> tracks;
    uint64_t hash;
    size_t size;
};

void PrintTo(const RepeatCase& c, std::ostream* os) {
    *os << c.name;
}

const RepeatCase kCases[] = {
    // The notes fill the event list early; from then on every track repeats with its own
    // period (2 to 17 ticks a note, one to three notes a pass), and one spins.
    {"NotesOfDifferentPeriodsFillTheList",
     [] {
         std::vector<TrackBody> t;
         for (int i = 0; i < 16; ++i) {
             t.push_back(
                 playing(static_cast<uint8_t>(30 + i), 1 + i % 3, static_cast<uint8_t>(2 + i)));
         }
         t.push_back([](TrackWriter& w) { w.command_to(0x0A, w.here()); });
         return t;
     },
     0xFC3F0C860BAAB619ull, 194809},
    // Tracks that store nothing after the start, resting 3 to 41 ticks a pass.
    {"SilentTracksOfDifferentPeriods",
     [] {
         std::vector<TrackBody> t;
         for (uint8_t rest : {3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41}) {
             t.push_back(silent(rest % 4, rest));
         }
         return t;
     },
     0xE0C9982D2CF1C4E3ull, 897},
    // Loop-end counts pass the limit at different ticks before the tick limit; the tracks
    // then loop, every track has looped, and the song ends at the next backward jumps.
    {"LoopEndCountsPassTheLimitBeforeTheTickLimit",
     [] {
         std::vector<TrackBody> t;
         t.push_back(counting(40, 5, 6, false));
         t.push_back(counting(50, 4, 9, false));
         t.push_back(counting(60, 7, 5, false));
         t.push_back(playing(70, 2, 7));
         t.push_back(silent(2, 13));
         return t;
     },
     0xAE2DCE5796AABA8Bull, 194674},
    // The counts stay within the limit up to the tick limit.
    {"LoopEndCountsStayWithinTheLimit",
     [] {
         std::vector<TrackBody> t;
         t.push_back(counting(40, 5, 11, false));
         t.push_back(counting(52, 3, 19, true));
         t.push_back(silent(1, 9));
         return t;
     },
     0x42176C974D04209Dull, 194753},
    // A track starts playing a few ticks before the tick limit.
    {"RepeatBeginsNearTheTickLimit",
     [] {
         std::vector<TrackBody> t;
         t.push_back(late(198000, 64, 3));
         t.push_back(playing(40, 3, 7));
         t.push_back(silent(1, 5));
         return t;
     },
     0x929F0F3612191EEBull, 194753},
    // Busy tracks spend the command budget before the tick limit, after a silent counting
    // track ended: the budget, not the tick limit, ends the song.
    {"CommandBudgetRunsOutAfterACountingTrackEnded",
     [] {
         std::vector<TrackBody> t;
         t.push_back(counting(0, 3, 10, true));
         for (int i = 0; i < 32; ++i) {
             static constexpr uint8_t kRests[] = {1, 2, 3, 5, 7, 11, 13, 17};
             t.push_back(silent(24, kRests[i % 8]));
         }
         return t;
     },
     0x8390B02BE61741D7ull, 897},
};

class TrackRepeatTest : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(TrackRepeatTest, ConvertsAsEveryTickRun) {
    const RepeatCase& c = GetParam();
    const auto conversion = convert(song_of(c.tracks()));
    ASSERT_TRUE(conversion.ok);
    const uint64_t hash = midiconv_test::smf_hash(conversion.smf);
    EXPECT_EQ(hash, c.hash) << std::hex << "0x" << hash;
    EXPECT_EQ(conversion.smf.size(), c.size);
}

INSTANTIATE_TEST_SUITE_P(Songs, TrackRepeatTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
