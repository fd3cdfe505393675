// Decoders and threads, as media players use them: a user-interface thread seeking while the
// audio thread renders the same decoder, and many decoders playing at once, each on its own
// thread. Run under ThreadSanitizer by the test command as well.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/plugin/host_harness.h"
#include "tests/support/busy_midi_song.h"

using namespace plugin;

namespace {

using host_harness::example;
using host_harness::Host;
using Block = std::vector<int16_t>;

// A song file's contents with the name handed to the host when it is opened.
struct Song {
    std::vector<uint8_t> bytes;
    std::u16string name;
};

Song example_song(const std::string& path, const std::u16string& name) {
    return {example(path), name};
}

// All seeks go to one target, so if renders and seeks take turns, a rendered block must lie some
// whole number of blocks after that target. The test first collects those blocks from an
// undisturbed decoder; a seek that broke into a render would produce a block outside the set.
TEST(DecoderThreads, SeeksFromAnotherThreadWhileRenderingTakeTurnsWithTheRenders) {
    constexpr uint32_t kRate = 22050;
    constexpr uint32_t kBlock = 512;
    constexpr int kBlocks = 160;
    const struct {
        Song song;
        uint64_t target;
    } cases[] = {
        {{song_builder::busy_midi_song({.tracks = 32}), u"busy.mpy"}, kRate / 2},
        {example_song("fm/sunrise.fpy", u"sunrise.fpy"), kRate / 10},
    };
    Host host;
    for (const auto& c : cases) {
        const std::string what(c.song.name.begin(), c.song.name.end());
        // Every block the song can give after a seek to the target, rendered alone.
        std::set<Block> after_seek;
        // The reference decoder uses the same rate and block size, since the blocks are later
        // compared whole.
        IHmxDecoder* alone = host.open(c.song.bytes, c.song.name, kRate);
        ASSERT_NE(alone, nullptr) << what;
        alone->Seek(c.target);
        for (int k = 0; k < kBlocks; ++k) {
            Block b;
            ASSERT_TRUE(host_harness::render(alone, kBlock, kBlock, b)) << what;
            after_seek.insert(b);
        }
        alone->Release();
        // More than 80 different blocks are required. A silent stretch would shrink the set to
        // almost nothing and let silent output pass.
        ASSERT_GT(after_seek.size(), kBlocks / 2u) << what << ": the song sounds after the seek";

        IHmxDecoder* d = host.open(c.song.bytes, c.song.name, kRate);
        ASSERT_NE(d, nullptr) << what;
        // Done before the thread starts, so blocks rendered ahead of the first concurrent seek
        // also begin at the target.
        d->Seek(c.target);
        // The buffers are allocated in advance. The audio thread fills them, and this thread reads
        // them only after the join.
        std::vector<Block> rendered(kBlocks, Block(2 * kBlock));
        std::vector<uint32_t> counts(kBlocks);
        std::atomic<bool> rendering{true};
        std::thread audio([&] {
            for (int k = 0; k < kBlocks; ++k) counts[k] = d->Render(rendered[k].data(), kBlock);
            rendering = false;
        });
        int seeks = 0;
        std::vector<uint64_t> reached;
        while (rendering) {
            reached.push_back(d->Seek(c.target));
            ++seeks;
            // Gives the audio thread a chance to run between two seeks.
            std::this_thread::yield();
        }
        // The join must come before Release(), or the decoder could go away during a render.
        audio.join();
        d->Release();

        // Without at least one seek during the renders the test would have shown nothing.
        EXPECT_GT(seeks, 0) << what;
        std::printf("%s: %d seeks during %d renders\n", what.c_str(), seeks, kBlocks);
        for (uint64_t r : reached) EXPECT_EQ(r, c.target) << what;
        for (int k = 0; k < kBlocks; ++k) {
            EXPECT_EQ(counts[k], kBlock) << what << " block " << k;
            EXPECT_TRUE(after_seek.count(rendered[k]) == 1)
                << what << ": block " << k << " is no block of the song after the seek";
        }
    }
}

// One decoder's work: open, render, seek, render.
struct Job {
    // Not owned: the song must outlive the job. Several jobs, on different threads, read the same
    // one.
    const Song* song;
    uint32_t rate;
    uint32_t block;
    // This, the target and after_seek count frames at the job's rate; block is the number of
    // frames asked for at a time.
    uint32_t before_seek;
    uint64_t target;
    uint32_t after_seek;
};

// The job's output, or empty when the song failed to open.
Block run(Host& host, const Job& job) {
    Block out;
    IHmxDecoder* d = host.open(job.song->bytes, job.song->name, job.rate);
    if (d == nullptr) return out;
    // Both calls add to the same output, so it ends up with 2 * (before_seek + after_seek) values.
    host_harness::render(d, job.before_seek, job.block, out);
    d->Seek(job.target);
    host_harness::render(d, job.after_seek, job.block, out);
    d->Release();
    return out;
}

TEST(DecoderThreads, EightDecodersOnEightThreadsSoundAsEachAlone) {
    const Song harbor = example_song("fm/harbor_lights.fpy", u"harbor_lights.fpy");
    const Song sunrise = example_song("fm/sunrise.fpy", u"sunrise.fpy");
    const Song walk = example_song("midi/evening_walk.mpy", u"evening_walk.mpy");
    const Song busy{song_builder::busy_midi_song({.tracks = 24}), u"busy.mpy"};
    // Jobs share songs but differ in rate, block size or target, so state leaking from one decoder
    // into another would change the sound.
    const Job jobs[] = {
        {&harbor, 22050, 1024, 6000, 11025, 6000},  {&sunrise, 22050, 700, 6000, 4410, 6000},
        {&harbor, 16000, 4096, 4000, 24000, 4000},  {&sunrise, 32000, 333, 5000, 1000, 5000},
        {&walk, 44100, 4096, 22050, 463050, 22050}, {&walk, 22050, 1000, 11025, 55125, 11025},
        {&busy, 32000, 2048, 16000, 80000, 16000},  {&busy, 44100, 8192, 22050, 44100, 22050},
    };
    Host host;
    std::vector<Block> alone;
    for (const Job& job : jobs) {
        alone.push_back(run(host, job));
        // An open that failed or a render that fell short is caught here; otherwise two empty
        // outputs would later count as equal. The first job must give 2 * (6000 + 6000) = 24000
        // values.
        ASSERT_EQ(alone.back().size(), 2u * (job.before_seek + job.after_seek));
    }

    // Sized before the threads start, so each one assigns its own element and the vector never
    // moves.
    std::vector<Block> together(std::size(jobs));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < std::size(jobs); ++i) {
        // The index is captured by value because the loop goes on changing it; the host is shared
        // by the threads.
        threads.emplace_back([&, i] { together[i] = run(host, jobs[i]); });
    }
    // All threads must be finished before their outputs are read.
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < std::size(jobs); ++i) {
        EXPECT_TRUE(together[i] == alone[i]) << "job " << i << " sounds otherwise on its thread";
    }
}

}  // namespace
