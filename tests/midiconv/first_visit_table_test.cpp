// The first-visit table answers as a plain linear table would, its hash index included.
#include "midiconv/first_visit_table.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <random>
#include <vector>

using namespace midiconv;

namespace {

// The straightforward form: an append-only list searched from the start.
struct LinearTable {
    struct Entry {
        int track;
        uint32_t position;
        uint32_t tick;
    };
    // Entries stay in the order of recording, not of position, so a nearest-position search has to
    // scan the whole list.
    std::vector<Entry> entries;
    std::map<std::pair<int, uint32_t>, uint32_t> known;  // the same entries, for speed

    // The first tick stored for a track and position stays: a repeat is ignored, and so is a new
    // pair once kCapacity entries are in. The list and the map must grow together, since find
    // reads one and the nearest-above search the other.
    void record(int track, uint32_t position, uint32_t tick) {
        if (find(track, position) || entries.size() >= FirstVisitTable::kCapacity) return;
        entries.push_back({track, position, tick});
        known[{track, position}] = tick;
    }
    std::optional<uint32_t> find(int track, uint32_t position) const {
        const auto it = known.find({track, position});
        if (it == known.end()) return std::nullopt;
        return it->second;
    }
    // Tries the exact position, then the lowest recorded one up to 15 bytes above, then 1, 2 and 3
    // bytes below. With 100 and 110 recorded, target 96 takes 100, while 112 has nothing above and
    // takes 110 on the second step down.
    std::optional<uint32_t> loop_start_tick(int track, uint32_t t) const {
        if (auto tick = find(track, t)) return tick;
        std::optional<uint32_t> best_position, best_tick;
        for (const Entry& e : entries) {
            if (e.track == track && e.position >= t && e.position - t <= 15 &&
                (!best_position || e.position < *best_position)) {
                best_position = e.position;
                best_tick = e.tick;
            }
        }
        if (best_tick) return best_tick;
        for (uint32_t below = 1; below <= 3; ++below) {
            // Keeps the unsigned subtraction from wrapping near position 0: target 2 tries 1 and 0
            // and skips the third step.
            if (t >= below) {
                if (auto tick = find(track, t - below)) return tick;
            }
        }
        return std::nullopt;
    }
};

// 64 tracks times 3001 positions give 192064 possible pairs, so 40000 draws bring both repeated
// pairs and enough new ones to fill the table.
TEST(FirstVisitTable, AgreesWithALinearTableUntilFullAndBeyond) {
    auto table = std::make_unique<FirstVisitTable>();
    table->allocate();
    std::mt19937 rng(7);
    for (int round = 0; round < 2; ++round) {  // the second round checks reset
        // The generator is not reseeded, so the second round draws other pairs; an entry left from
        // the first would answer with an old tick and disagree with the new linear table.
        table->reset();
        LinearTable linear;
        std::uniform_int_distribution<int> track(0, 63);
        std::uniform_int_distribution<uint32_t> position(0, 3000);
        for (uint32_t tick = 0; tick < 40000; ++tick) {
            const int tr = track(rng);
            const uint32_t pos = position(rng);
            table->record(tr, pos, tick);
            linear.record(tr, pos, tick);
            if (tick % 37 == 0) {
                const int qt = track(rng);
                const uint32_t qp = position(rng) % 3020;
                ASSERT_EQ(table->find(qt, qp), linear.find(qt, qp));
                ASSERT_EQ(table->loop_start_tick(qt, qp), linear.loop_start_tick(qt, qp))
                    << "track " << qt << " target " << qp;
            }
        }
        EXPECT_EQ(table->size(), FirstVisitTable::kCapacity);
        EXPECT_EQ(linear.entries.size(), FirstVisitTable::kCapacity);
    }
}

TEST(FirstVisitTable, LoopStartLookupOrder) {
    FirstVisitTable table;
    table.allocate();
    table.record(1, 100, 10);
    table.record(1, 110, 20);
    table.record(1, 97, 30);
    // The same position on another track: a lookup for track 1 that ignored the track could answer
    // 40.
    table.record(2, 100, 40);
    struct Case {
        uint32_t target;
        std::optional<uint32_t> tick;
    };
    const Case cases[] = {
        {100, 10},           // exact
        {101, 20},           // nearest above: 110
        {95, 30},            // nearest above: 97, before 100
        {98, 10},            // above wins over below
        {82, 30},            // 97 is the 15th byte above
        {81, std::nullopt},  // nothing within 15 above or 3 below
        {111, 20},           // one below
        {113, 20},           // three below
        {114, std::nullopt},
        {0, std::nullopt},
    };
    for (const Case c : cases) {
        EXPECT_EQ(table.loop_start_tick(1, c.target), c.tick) << "target " << c.target;
    }
}

}  // namespace
