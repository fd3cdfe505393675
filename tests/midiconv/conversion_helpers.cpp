#include "tests/midiconv/conversion_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "midiconv/smf_writer.h"

using namespace midiconv;

namespace midiconv_test {

// What the writer makes of the converter's event list: which track, in which order.
std::vector<std::vector<uint32_t>> expected_ticks_per_track(const MidiEventList& events,
                                                            int tracks) {
    std::vector<const MidiEvent*> sorted;
    for (const MidiEvent& e : events) sorted.push_back(&e);
    std::sort(sorted.begin(), sorted.end(), [](const MidiEvent* a, const MidiEvent* b) {
        return a->tick != b->tick ? a->tick < b->tick : a->sequence < b->sequence;
    });
    std::vector<std::vector<uint32_t>> ticks(tracks);
    for (int k = 1; k < tracks; ++k) ticks[k].push_back(0);  // the port meta event
    for (const MidiEvent* e : sorted) {
        if (e->length == 0) continue;
        const bool meta = e->length >= 2 && e->bytes[0] == 0xFF;
        const int k = meta ? 0 : (e->port == 0 ? 1 : 2);
        if (k < tracks) ticks[k].push_back(e->tick);
    }
    return ticks;
}

namespace {

// Files for the mido check are named after the running test.
std::string next_export_name() {
    static int counter = 0;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "mido_";
    if (info != nullptr) name += std::string(info->test_suite_name()) + "." + info->name();
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '.' && ch != '_') ch = '_';
    }
    return name + "_" + std::to_string(counter++);
}

}  // namespace

Conversion convert(const Bytes& song, MidiMapFamily family, int32_t variant, song::SongKind kind,
                   int32_t capacity) {
    Conversion c;
    auto image = std::make_unique<song::SongImage>();
    if (!image->load(song.data(), static_cast<uint32_t>(song.size()), kind)) return c;
    auto storage = std::make_unique<MidiConversionStorage>();
    Bytes out(std::max(capacity, 1));
    uint32_t length = 0;
    c.ok = MidiSongConverter::convert(*image, family, variant, *storage, out.data(), capacity,
                                      &length);
    out.resize(length);
    c.smf = out;
    c.file = smf_test::read(c.smf);
    if (c.file.ok) {
        c.expected_ticks =
            expected_ticks_per_track(storage->events, static_cast<int>(c.file.tracks.size()));
        export_for_mido(next_export_name(), c);
    }
    return c;
}

void export_for_mido(const std::string& name, const Conversion& c) {
    song_builder::write_file((name + ".mid").c_str(), c.smf);
    std::ofstream ticks(name + ".ticks");
    for (const auto& track : c.expected_ticks) {
        for (size_t i = 0; i < track.size(); ++i) ticks << (i ? " " : "") << track[i];
        ticks << "\n";
    }
}

void export_written_file(const Bytes& smf, const MidiEventList& events) {
    Conversion c;
    c.smf = smf;
    c.file = smf_test::read(smf);
    if (!c.file.ok) return;
    c.expected_ticks = expected_ticks_per_track(events, static_cast<int>(c.file.tracks.size()));
    export_for_mido(next_export_name(), c);
}

std::vector<Bytes> port_events_at(const Conversion& c, uint32_t tick, size_t track) {
    std::vector<Bytes> found;
    if (track >= c.file.tracks.size()) return found;
    for (const smf_test::Event& e : c.file.tracks[track]) {
        if (e.tick == tick && !(e.bytes.size() >= 2 && e.bytes[0] == 0xFF))
            found.push_back(e.bytes);
    }
    return found;
}

Bytes song_with_commands_at_tick_1(const Bytes& commands, uint8_t channel, uint16_t version) {
    song_builder::MidiSongBuilder b;
    b.version(version);
    Bytes stream = {0x03, 0x00, 0x01};  // rest one tick
    stream.insert(stream.end(), commands.begin(), commands.end());
    stream.push_back(0x00);
    b.add_track(0, channel, stream);
    return b.build();
}

}  // namespace midiconv_test
