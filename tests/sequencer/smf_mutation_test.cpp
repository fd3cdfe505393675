// Mutated files: whatever the bytes, a load either succeeds with a well-formed list or
// fails with one of the loader's texts, and playing what loaded is safe.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "sequencer/smf_sequencer.h"
#include "tests/sequencer/smf_bytes.h"

using namespace sequencer;

using namespace smf_test;

namespace {

// The texts a failed load may report here. A new error text in the loader has to be added, or the
// mutation tests fail as soon as they reach it.
const char* const kKnownErrors[] = {
    "unsupported format",
    "invalid file header",
    "unsupported format type",
    "invalid track header",
    "unexpected EOF (track_length)",
    "unexpected EOF (deltatime)",
    "unexpected EOF (sysex length)",
    "missing sysex terminator",
    "unexpected EOF (metaevent)",
    "invalid SMTPE offset metaevent length",
    "invalid midi message",
    "unexpected EOF (tailer padding)",
    "invalid variable-length quantity",
};

// Compares contents, because equal literals in different translation units need not share an
// address.
bool is_known_error(const char* text) {
    for (const char* known : kKnownErrors)
        if (std::strcmp(text, known) == 0) return true;
    return false;
}

// Seed files that reach every branch of the parser.
std::vector<Bytes> seed_files() {
    // The first seed has three tracks with tempo, markers, ports, sysex, running status and an
    // escape. The second is a format 0 file with SMPTE timing and a track offset.
    return {
        file(48, {body({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x06, 0x09,
                        'l',  'o',  'o',  'p',  'S',  't',  'a',  'r',  't',  0x60, 0xFF,
                        0x06, 0x07, 'l',  'o',  'o',  'p',  'E',  'n',  'd'}),
                  body({0x00, 0xFF, 0x21, 0x01, 0x00, 0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01,
                        0xF7, 0x00, 0xC0, 0x05, 0x00, 0x90, 0x3C, 0x64, 0x30, 0x3C, 0x00, 0x00,
                        0xE0, 0x00, 0x40, 0x81, 0x00, 0xB0, 0x07, 0x64, 0x00, 0xF7, 0x01, 0x00}),
                  body({0x00, 0xFF, 0x21, 0x01, 0x01, 0x10, 0xD1, 0x20, 0x10, 0xA1, 0x3C, 0x10})}),
        file(0xE728,
             {body({0x00, 0xFF, 0x54, 0x05, 0x21, 0x00, 0x02, 0x05, 0x32, 0x83, 0x74, 0x90, 0x01,
                    0x01})},
             0),
    };
}

// Applies one random change in place: flip a bit, plant a telling byte, insert, erase, truncate,
// or overwrite four bytes. The file may become empty, so the cases that need bytes check for them
// first.
void mutate(Bytes& bytes, std::mt19937& rng) {
    // Returns an index from 0 to n - 1. n must be at least 1, since n - 1 would wrap around at 0;
    // callers guard against empty input or pass size() + 1.
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    static const uint8_t kInteresting[] = {0x00, 0x01, 0x06, 0x7F, 0x80, 0x81,
                                           0xF0, 0xF7, 0xFF, 0x2F, 0x51, 0x54};
    switch (pick(6)) {
        case 0:
            if (!bytes.empty()) bytes[pick(bytes.size())] ^= static_cast<uint8_t>(1u << pick(8));
            break;
        case 1:
            if (!bytes.empty()) bytes[pick(bytes.size())] = kInteresting[pick(sizeof kInteresting)];
            break;
        case 2:
            bytes.insert(bytes.begin() + static_cast<long>(pick(bytes.size() + 1)),
                         static_cast<uint8_t>(rng()));
            break;
        case 3:
            if (!bytes.empty()) bytes.erase(bytes.begin() + static_cast<long>(pick(bytes.size())));
            break;
        case 4:
            // The new size is between 0 and the current one, so this cuts the end off or changes
            // nothing.
            bytes.resize(pick(bytes.size() + 1));
            break;
        default:
            // A length field taken to an extreme.
            if (bytes.size() >= 4) {
                // Leaves room for four bytes: with a size of 4 the only start is 0.
                const size_t at = pick(bytes.size() - 3);
                std::memset(bytes.data() + at, pick(2) ? 0xFF : 0x7F, 4);
            }
            break;
    }
}

struct CountingOutput : sequencer::output {
    size_t count = 0;
    void on_short_message(uint32_t, uint32_t) override { ++count; }
    // Checks the framing of each delivered sysex: F0 first and F7 last. The length is checked
    // first, so that these are two different bytes.
    void on_sysex(uint32_t, const uint8_t* bytes, size_t length) override {
        ASSERT_GE(length, 2u);
        ASSERT_EQ(bytes[0], 0xF0);
        ASSERT_EQ(bytes[length - 1], 0xF7);
        ++count;
    }
    void on_meta(uint8_t, const uint8_t*, size_t) override { ++count; }
    void on_reset() override {}
};

// Checks the invariants of a loaded list, then plays it. Its assertions end only this function, so
// callers have to ask HasFatalFailure() afterwards.
void check_loaded(SmfSequencer& seq) {
    const auto events = seq.events();
    for (size_t i = 0; i < events.size(); ++i) {
        ASSERT_TRUE(std::isfinite(events[i].time));
        if (i > 0) {
            ASSERT_LE(events[i - 1].time, events[i].time);
        }
        const uint8_t status = events[i].message & 0xFF;
        if (status == 0xF0 || status == 0xFF) {
            // The index must lie below blob_count() before playback looks the blob up.
            ASSERT_LT(events[i].message >> 8, seq.blob_count());
        }
    }
    CountingOutput out;
    // Plays the first half, seeks back to a third and runs to infinity, so both the restart and
    // the path to the end are taken.
    seq.play_until(seq.length() / 2, out);
    seq.seek(seq.length() / 3, out);
    seq.play_until(INFINITY, out);
    ASSERT_TRUE(seq.at_end());
    ASSERT_GE(seq.port_count(), 1);
    // The result does not matter here; the call makes the marker search walk over mutated blobs.
    seq.find_marker_time("loopEnd");
}

TEST(SmfMutation, EveryMutatedFileLoadsOrFailsWithAKnownText) {
    // A fixed seed makes a failure repeatable with the same standard library; the results of
    // uniform_int_distribution can differ between libraries.
    std::mt19937 rng(20261215);
    // One sequencer serves all rounds, so each load also has to replace whatever the previous
    // success or failure left.
    SmfSequencer seq;
    int loaded = 0;
    int failed = 0;
    for (const Bytes& seed : seed_files()) {
        // An unmodified seed must load, otherwise its mutations would mostly repeat one early
        // error.
        ASSERT_TRUE(seq.load(seed.data(), seed.size())) << seq.last_error();
        for (int round = 0; round < 20000; ++round) {
            Bytes bytes = seed;
            // One to four changes a round keep many files close enough to valid to get deep into
            // the parser.
            const int mutations = 1 + static_cast<int>(rng() % 4);
            for (int m = 0; m < mutations; ++m) mutate(bytes, rng);
            if (seq.load(bytes.data(), bytes.size())) {
                ++loaded;
                check_loaded(seq);
            } else {
                ++failed;
                ASSERT_TRUE(is_known_error(seq.last_error())) << seq.last_error();
                ASSERT_TRUE(seq.events().empty());
            }
            if (HasFatalFailure()) return;
        }
    }
    // Both outcomes must have been exercised for the test to mean anything.
    EXPECT_GT(loaded, 100);
    EXPECT_GT(failed, 100);
}

TEST(SmfMutation, RandomBytesAfterAValidHeader) {
    std::mt19937 rng(7);
    SmfSequencer seq;
    for (int round = 0; round < 5000; ++round) {
        // Declares 0 to 3 tracks while one track id follows, so the count often disagrees with the
        // content. The first four random bytes stand where the chunk length belongs.
        Bytes bytes = header(1, static_cast<uint16_t>(rng() % 4), 48);
        append(bytes, {'M', 'T', 'r', 'k'});
        const size_t length = rng() % 64;
        for (size_t i = 0; i < length; ++i) bytes.push_back(static_cast<uint8_t>(rng()));
        if (seq.load(bytes.data(), bytes.size())) {
            check_loaded(seq);
        } else {
            ASSERT_TRUE(is_known_error(seq.last_error())) << seq.last_error();
        }
        if (HasFatalFailure()) return;
    }
}

}  // namespace
