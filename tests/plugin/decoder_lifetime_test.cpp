// Decoders come and go for every song a media player shows: opening, rendering a little and
// releasing a decoder over and over must leave no memory behind. The sanitizer run finds any
// leak with LeakSanitizer; the normal run opens and releases 10,000 decoders per example song
// and checks that the resident size stays where it was after the first few.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/plugin/host_harness.h"

using namespace plugin;

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QZ_UNDER_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(QZ_UNDER_ADDRESS_SANITIZER)
// Freed memory sits in the sanitizer's quarantine, so the resident size says nothing here;
// LeakSanitizer checks every allocation at exit instead, and a few hundred cycles cover
// every path a cycle takes.
constexpr int kCycles = 300;
constexpr bool kCheckResidentSize = false;
#else
constexpr int kCycles = 10'000;
constexpr bool kCheckResidentSize = true;
#endif
constexpr int kWarmUpCycles = 100;
constexpr uint32_t kFramesPerCycle = 2048;
// Room for the allocator's own bookkeeping to settle; one decoder left behind per cycle
// would be thousands of times more.
constexpr long kAllowedGrowthBytes = 4L << 20;

long resident_bytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

struct ExampleSong {
    std::string path;  // inside examples/
    std::u16string name;
};

std::vector<ExampleSong> example_songs() {
    std::vector<ExampleSong> songs;
    for (const char* folder : {"fm", "midi"}) {
        for (const auto& entry :
             std::filesystem::directory_iterator(std::string(QZ_TEST_EXAMPLES) + "/" + folder)) {
            const std::string ext = entry.path().extension().string();
            if (ext == ".fpy" || ext == ".fpy2" || ext == ".mpy" || ext == ".mpw2" ||
                ext == ".mpsmv") {
                songs.push_back({std::string(folder) + "/" + entry.path().filename().string(),
                                 entry.path().filename().u16string()});
            }
        }
    }
    return songs;
}

bool cycle(host_harness::Host& host, const std::vector<uint8_t>& bytes, const std::u16string& name,
           std::vector<int16_t>& buffer) {
    IHmxDecoder* d = host.open(bytes, name, 44100);
    if (d == nullptr) return false;
    const bool rendered = d->Render(buffer.data(), kFramesPerCycle) == kFramesPerCycle;
    d->Seek(kFramesPerCycle / 2);
    d->Release();
    return rendered;
}

TEST(DecoderLifetime, OpeningAndReleasingDecodersLeavesNoMemoryBehind) {
    const std::vector<ExampleSong> songs = example_songs();
    ASSERT_GE(songs.size(), 3u);
    host_harness::Host host;
    std::vector<int16_t> buffer(2 * kFramesPerCycle);
    for (const ExampleSong& song : songs) {
        SCOPED_TRACE(song.path);
        const std::vector<uint8_t> bytes = host_harness::example(song.path);
        for (int i = 0; i < kWarmUpCycles; ++i) ASSERT_TRUE(cycle(host, bytes, song.name, buffer));
        const long before = resident_bytes();
        for (int i = 0; i < kCycles; ++i) ASSERT_TRUE(cycle(host, bytes, song.name, buffer));
        const long after = resident_bytes();
        std::printf("%s: %d cycles, resident %ld KiB -> %ld KiB\n", song.path.c_str(), kCycles,
                    before / 1024, after / 1024);
        if (kCheckResidentSize) {
            EXPECT_LE(after - before, kAllowedGrowthBytes);
        }
    }
}

}  // namespace
