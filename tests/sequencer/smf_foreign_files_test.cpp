// Files written by abc2midi and by mido load with the event times mido reads from them.
// The files and their reference lists are made at test time by make_reference_files.py
// (the CTest fixture sequencer_reference_files).

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "sequencer/smf_sequencer.h"
#include "tests/sequencer/smf_bytes.h"

using namespace sequencer;

using namespace smf_test;

namespace {

const std::string kDir = QZ_REFERENCE_SMF_DIR;

struct TimedEvent {
    double seconds;
    std::string hex;
};

// Returns false when the file cannot be opened and then leaves text as it was. An empty file that
// opens still counts as read.
bool read_text(const std::string& path, std::string& text) {
    std::ifstream in(path);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

// Reads pairs of seconds and hex digits split by whitespace. A file that cannot be opened gives an
// empty list, which the test rejects before it compares anything.
std::vector<TimedEvent> read_reference(const std::string& name) {
    std::ifstream in(kDir + "/" + name + ".times");
    std::vector<TimedEvent> events;
    TimedEvent event;
    while (in >> event.seconds >> event.hex) events.push_back(event);
    return events;
}

// The same view of our list: End of Track left out, meta events as FF and their type.
std::vector<TimedEvent> loaded_events(const SmfSequencer& seq) {
    std::vector<TimedEvent> events;
    for (const SmfEvent& event : seq.events()) {
        const uint8_t status = event.message & 0xFF;
        std::string text;
        if (status == 0xFF) {
            // The low byte of a message is its status. For meta events and sysex the upper 24 bits
            // are a blob index, and a meta blob starts with its type byte.
            const auto blob = seq.blob(event.message >> 8);
            if (blob[0] == 0x2F) continue;
            const uint8_t bytes[2] = {0xFF, blob[0]};
            text = hex(bytes, 2);
        } else if (status == 0xF0) {
            const auto blob = seq.blob(event.message >> 8);
            text = hex(blob.data(), blob.size());
        } else {
            const uint8_t bytes[3] = {status, static_cast<uint8_t>(event.message >> 8),
                                      static_cast<uint8_t>(event.message >> 16)};
            const uint8_t kind = status >> 4;
            // Program change (0xC) and channel pressure (0xD) carry one data byte, so the third
            // byte is dropped: message 0x05C1 becomes "C105", not "C10500".
            text = hex(bytes, kind == 0xC || kind == 0xD ? 2 : 3);
        }
        events.push_back({event.time, text});
    }
    return events;
}

TEST(SmfForeignFiles, LoadWithTheTimesMidoReports) {
    std::string text;
    // The presence of skipped.txt, whose content is shown as the reason, turns the test into a
    // skip. A missing manifest without it is a failure.
    if (read_text(kDir + "/skipped.txt", text))
        GTEST_SKIP() << "reference files not made: " << text;
    ASSERT_TRUE(read_text(kDir + "/manifest.txt", text))
        << "no reference files in " << kDir << ": run the tests through ctest";

    std::istringstream names(text);
    std::string name;
    int files = 0;
    while (names >> name) {
        SCOPED_TRACE(name);
        std::string bytes;
        ASSERT_TRUE(read_text(kDir + "/" + name + ".mid", bytes));
        SmfSequencer seq;
        ASSERT_TRUE(seq.load(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
            << seq.last_error();

        const std::vector<TimedEvent> expected = read_reference(name);
        const std::vector<TimedEvent> actual = loaded_events(seq);
        ASSERT_FALSE(expected.empty());
        // The sizes must match before the loop, because it indexes both lists with the same i.
        ASSERT_EQ(actual.size(), expected.size());
        for (size_t i = 0; i < actual.size(); ++i) {
            ASSERT_EQ(actual[i].hex, expected[i].hex) << "event " << i;
            // Times are compared within a microsecond, since the reference values come from text
            // and need not equal the computed doubles bit for bit.
            ASSERT_NEAR(actual[i].seconds, expected[i].seconds, 1e-6)
                << "event " << i << " " << actual[i].hex;
        }
        ++files;
    }
    // Without a lower bound, an empty or shortened manifest would pass with few or no files
    // compared.
    EXPECT_GE(files, 6);
}

}  // namespace
