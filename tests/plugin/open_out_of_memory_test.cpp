// Running out of memory anywhere inside the module's Open, the decoder's construction
// included, fails that one song: nothing throws into the host and nothing leaks (the
// sanitizer run checks the leaks). Counts and fails allocations with its own operator new,
// so it is a program of its own.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "plugin/decoder_module.h"
#include "plugin/hmx_guids.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/host_objects.h"

using namespace plugin;

namespace {

std::vector<uint8_t> example(const char* name) {
    std::ifstream in(std::string(QZ_TEST_EXAMPLES) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

IHmxDecoderModule* new_module() {
    void* out = nullptr;
    EXPECT_EQ(create_decoder_module(&kIidHmxDecoderModule, &out, nullptr), kHmxOk);
    return static_cast<IHmxDecoderModule*>(out);
}

// Opens the song with the allocation numbered `failing` (counted from the call) failing;
// true when the open succeeded. An exception escaping Open fails the test.
bool open_with_failing_allocation(IHmxDecoderModule* module, const std::vector<uint8_t>& song,
                                  const char16_t* name, long failing) {
    test_host::MemoryFile file(song, name, u"");
    IHmxDecoder* decoder = nullptr;
    int32_t opened = 0;
    test_support::fail_allocation_number(
        failing == 0 ? 0 : test_support::allocations_so_far() + failing);
    EXPECT_NO_THROW(opened = module->Open(nullptr, &file, nullptr, &decoder)) << failing;
    test_support::fail_allocation_number(0);
    EXPECT_EQ(opened != 0, decoder != nullptr);
    if (decoder != nullptr) decoder->Release();
    EXPECT_EQ(file.count(), 1) << "allocation " << failing << ": the file is released";
    return opened != 0;
}

TEST(OpenOutOfMemory, EveryFailingAllocationFailsTheOpenWithoutThrowing) {
    IHmxDecoderModule* module = new_module();
    ASSERT_NE(module, nullptr);
    const struct {
        const char* file;
        const char16_t* name;
    } songs[] = {{"fm/sunrise.fpy", u"sunrise.fpy"},
                 {"midi/evening_walk.mpy", u"evening_walk.mpy"}};
    for (const auto& s : songs) {
        const std::vector<uint8_t> song = example(s.file);
        const long before = test_support::allocations_so_far();
        ASSERT_TRUE(open_with_failing_allocation(module, song, s.name, 0)) << s.file;
        const long needed = test_support::allocations_so_far() - before;
        for (long n = 1; n <= needed; ++n) {
            open_with_failing_allocation(module, song, s.name, n);
        }
        // Once memory is back the song opens again.
        EXPECT_TRUE(open_with_failing_allocation(module, song, s.name, 0)) << s.file;
    }
    module->Release();
}

}  // namespace
