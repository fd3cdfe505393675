// Open reads the song through the host's file object: the whole file or nothing, however the
// host hands it out.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include "plugin/decoder.h"
#include "tests/support/host_objects.h"

using namespace plugin;

namespace {

// A file that cannot be opened gives an empty vector, which the size check in the test turns into
// a clear failure.
std::vector<uint8_t> example(const char* name) {
    std::ifstream in(std::string(QZ_TEST_EXAMPLES) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The decoder is reference counted, so the pointer gives up its reference instead of deleting the
// object.
struct ReleaseDecoder {
    void operator()(QzVestraDecoder* d) const { d->Release(); }
};
using DecoderPtr = std::unique_ptr<QzVestraDecoder, ReleaseDecoder>;

TEST(SongFileRead, OpensOnlyWhenTheWholeFileArrived) {
    const std::vector<uint8_t> song = example("fm/sunrise.fpy");
    ASSERT_GT(song.size(), 1000u);
    const struct {
        const char* what;
        // Changes how the file behaves; it has to run before open, which does the reading.
        std::function<void(test_host::MemoryFile&)> host;
        bool opens;
    } cases[] = {
        {"read at once", [](test_host::MemoryFile&) {}, true},
        {"handed out seven bytes at a time", [](test_host::MemoryFile& f) { f.limit_reads_to(7); },
         true},
        {"shorter than the size the host reports",
         [&](test_host::MemoryFile& f) { f.report_size(song.size() + 1); }, false},
        {"seek to the start fails", [](test_host::MemoryFile& f) { f.fail_seeks(); }, false},
    };
    for (const auto& c : cases) {
        test_host::MemoryFile file(song, u"sunrise.fpy", u"");
        c.host(file);
        DecoderPtr d(new QzVestraDecoder(nullptr));
        EXPECT_EQ(d->open(nullptr, &file), c.opens) << c.what;
        if (c.opens) {
            // Comparing every byte shows that the seven-byte pieces were joined in order, with
            // none lost or repeated.
            EXPECT_EQ(d->image().data, song) << c.what;
        }
        // Checked while the decoder is still alive, so a reference it had kept would make the
        // count 2.
        EXPECT_EQ(file.count(), 1) << c.what << ": the decoder keeps no reference to the file";
    }
}

}  // namespace
