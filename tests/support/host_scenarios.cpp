/*
 * Drives a decoder plug-in through its creation function and interfaces, and tallies the outcome
 * in one Checker that run_host_scenarios passes from scenario to scenario. Each scenario builds
 * its own Host, which supplies a configuration, a provider and a host object and creates a module
 * from them; most then open generated songs from memory through open_song. The checks compare
 * return codes, raw record offsets, reference counts and rendered samples. A scenario that needs a
 * playing song records a skip when none opens, so a refusal there is not a failure. Scenarios run
 * in a fixed sequence, and the last one changes LOCALAPPDATA for the whole process.
 */
#include "tests/support/host_scenarios.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "plugin/com_ref.h"
#include "tests/support/host_objects.h"
#include "tests/support/song_builder.h"

using namespace plugin;

namespace test_host {
namespace {

using song_builder::Bytes;

// ---- a tiny check helper ----

struct Checker {
    // The three counts add up over the whole run and are not reset between scenarios; failed
    // becomes the return value of run_host_scenarios.
    int passed = 0;
    int failed = 0;
    int skipped = 0;
    // Borrowed, not copied: the text must outlive its use as the current name. The string literals
    // assigned here, including the case labels, live for the whole program.
    const char* scenario = "";

    // Returns void so that a scenario, itself void, can record a failure and leave in one
    // statement: return c.check(false, ...).
    void check(bool ok, const char* what) {
        if (ok) {
            ++passed;
        } else {
            ++failed;
            std::printf("FAILED [%s] %s\n", scenario, what);
        }
    }
    // A skip is printed and counted apart from failures, so it does not affect the returned
    // result.
    void skip(const char* why) {
        ++skipped;
        std::printf("skipped [%s] %s\n", scenario, why);
    }
};

// Null becomes empty text, so a missing string shows up as a failed comparison instead of a crash.
// Null and empty therefore look the same here; where the difference matters, the pointer itself is
// checked.
std::u16string text_of(const char16_t* p) {
    return p ? std::u16string(p) : std::u16string();
}

// Reads a field by byte offset, so the checks pin the binary layout and not merely the names in a
// struct declaration. T must be trivially copyable, and the caller must know that the record
// reaches offset + sizeof(T).
template <class T>
T read_at(const void* record, size_t offset) {
    // Copying bytes is needed because some fields are not aligned: the option records hold 8-byte
    // pointers at offsets 4 and 12, where a plain dereference would be undefined.
    T value;
    std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof(T));
    return value;
}

// The requested-format record: the host's rate sits at offset 16.
struct FormatRecord {
    // Bytes outside 16..19 stay zero, so a request differs from an empty record in its rate alone.
    uint8_t bytes[100] = {};
    explicit FormatRecord(uint32_t rate) { std::memcpy(bytes + 16, &rate, 4); }
};

// ---- the host's side, assembled per scenario ----

struct Host {
    // Declaration order matters: members are built top down and destroyed bottom up, so the module
    // is released while the host object, provider and configuration it was created with still
    // exist.
    ConfigStore config;
    Provider provider{&config};
    HostObject host{&provider};
    ComRef<IHmxDecoderModule> module;

    // The two flags model incomplete hosts. offer_provider = false gives the host object a null
    // provider; provider_has_config = false gives a provider that holds a null configuration.
    explicit Host(HmxCreateInstanceFn create, bool offer_provider = true,
                  bool provider_has_config = true)
        : provider(provider_has_config ? &config : nullptr),
          host(offer_provider ? &provider : nullptr) {
        // The result code is not looked at. When creation leaves out null, module is null too, and
        // the scenarios test for that before using it.
        void* out = nullptr;
        create(&kIidHmxDecoderModule, &out, &host);
        // adopt takes over the reference that creation handed out without adding one, so a fresh
        // module has a count of 1, as reference_counts relies on.
        module = ComRef<IHmxDecoderModule>::adopt(static_cast<IHmxDecoderModule*>(out));
    }
    // Provider and host object point at sibling members, so a copy would point back into the Host
    // it was copied from.
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
};

// What is left of one open call after its file object is gone: the owned decoder, the raw return
// value and the file's reference count.
struct Opened {
    ComRef<IHmxDecoder> decoder;
    int32_t result = 0;
    int file_count_after = 0;
};

// The file object is a local that dies when this function returns, so a decoder has to play
// without it. The caller's Opened receives the decoder, and its ComRef releases it.
void open_song(IHmxDecoderModule* module, const Bytes& bytes, std::u16string name,
               std::u16string real_name, const void* format, Opened& out) {
    MemoryFile file(bytes, std::move(name), std::move(real_name));
    IHmxDecoder* decoder = nullptr;
    out.result = module->Open(format, &file, nullptr, &decoder);
    out.decoder = ComRef<IHmxDecoder>::adopt(decoder);
    // Taken while the decoder is alive, so a reference that the module or the decoder failed to
    // give back shows as a count above 1.
    out.file_count_after = file.count();
}

// ---- songs ----

Bytes fm_song(uint16_t version = 0) {
    // The version word goes into the song itself, so the same music can be presented as another
    // kind without changing its file name.
    song_builder::FmSongBuilder song;
    song.version(version).title("Host test FM");
    // Built-in voice, loudest volume, one note of 96 ticks, a rest, then the end.
    song.add_track(0, {2, 0x00, 0x09, 11, 0x00, 0x00, 0, 0x45, 96, 1, 0, 10, 3, 0xF0, 0x10});
    return song.build();
}

// Holds a single track of one byte. It serves checks on opening and on equal output; no check
// demands that this song be audible.
Bytes midi_song(song_builder::MidiLayout layout) {
    song_builder::MidiSongBuilder song(layout);
    song.title("Host test MIDI");
    song.add_track(0, 0, {0xFF});
    return song.build();
}

// The label and the name point to string literals, while the song bytes are owned by the case.
struct SongCase {
    const char* label;
    Bytes bytes;
    const char16_t* name;
};

// The order has a meaning: open_playing_song takes the first entry that opens. The fpy2 kind
// appears twice, once marked by the version word under an .fpy name and once by an upper-case
// extension with version 0, so each sign is tested on its own.
std::vector<SongCase> every_song_kind() {
    song_builder::MidiSongBuilder with_bank;
    with_bank.add_track(0, 0, {0xFF});
    with_bank.pcm_bank();
    return {
        {"fpy", fm_song(), u"song.fpy"},
        {"fpy2 by version word", fm_song(2), u"song.fpy"},
        {"fpy2", fm_song(), u"SONG.FPY2"},
        {"mpy", midi_song(song_builder::MidiLayout::Standard), u"song.mpy"},
        {"mpw2 wide", midi_song(song_builder::MidiLayout::Wide), u"song.mpw2"},
        {"mpsmv with PCM bank", with_bank.build(), u"song.mpsmv"},
        {"unknown extension", midi_song(song_builder::MidiLayout::Standard), u"song.bin"},
    };
}

// ---- scenarios ----

void module_creation(const ScenarioSetup& setup, Checker& c) {
    c.scenario = "module creation";
    Host host(setup.create);
    // A non-null marker makes the null check below meaningful: the result can be null afterwards
    // only if the call wrote it.
    void* out = reinterpret_cast<void*>(1);
    c.check(setup.create(&kIidHmxDecoder, &out, &host.host) == kHmxNoInterface,
            "the decoder identifier is refused with E_NOINTERFACE");
    c.check(out == nullptr, "a refused creation leaves the result empty");
    c.check(setup.create(&kIidHmxDecoderModule, nullptr, &host.host) == kHmxInvalidArg,
            "no place for the result gives E_INVALIDARG");
    out = reinterpret_cast<void*>(1);
    c.check(setup.create(nullptr, &out, &host.host) == kHmxNoInterface && out == nullptr,
            "no identifier gives E_NOINTERFACE");

    c.check(host.module != nullptr, "the module identifier gives a module");
    // Counted after the three refused calls above, so the value 1 also shows that a refused
    // creation does not ask the provider for a configuration.
    c.check(host.provider.create_calls == 1, "the provider is asked once for a configuration");
    c.check(host.provider.owner_was_module, "the provider is given the module's own identifier");
    c.check(host.provider.count() == 1, "the provider is released again");
    // The count is the object's own 1 plus 1 for the module; the reset below must bring it from 2
    // back to 1.
    c.check(host.config.count() == 2, "the module keeps one reference to the configuration");
    host.module.reset();
    c.check(host.config.count() == 1, "releasing the module releases the configuration once");
}

void reference_counts(const ScenarioSetup& setup, Checker& c) {
    c.scenario = "QueryInterface and counts";
    Host host(setup.create);
    // The checks form one running count, so their order matters: 1 after creation, 2 after
    // QueryInterface, 3 after AddRef, then back to 2 and 1. The two refused queries that follow
    // must not change it.
    IHmxDecoderModule* module = host.module.get();
    if (module == nullptr) return c.check(false, "module created");
    void* out = nullptr;
    c.check(module->QueryInterface(kIidUnknown, &out) == kHmxOk && out == module,
            "IUnknown gives the module itself");
    c.check(module->AddRef() == 3, "the count is 3 after QueryInterface and AddRef");
    c.check(module->Release() == 2, "Release returns the new count");
    c.check(module->Release() == 1, "back to the creation count");
    out = reinterpret_cast<void*>(1);
    c.check(module->QueryInterface(kIidHmxDecoder, &out) == kHmxNoInterface && out == nullptr,
            "another identifier gives E_NOINTERFACE and no object");
    c.check(module->QueryInterface(kIidHmxDecoderModule, nullptr) == kHmxInvalidArg,
            "no place for the result gives E_INVALIDARG");
    c.check(module->QueryInterface(kIidHmxDecoderModule, &out) == kHmxOk && out == module,
            "the module's own identifier");
    // Gives back the reference from the query just above. Without it the count would stay at 1
    // after the ComRef lets go, and the module would outlive the host objects on this stack.
    module->Release();
}

void module_info(const ScenarioSetup& setup, Checker& c) {
    c.scenario = "module information";
    Host host(setup.create);
    if (host.module == nullptr) return c.check(false, "module created");
    const HmxModuleInfo* info = nullptr;
    c.check(host.module->GetModuleInfo(&info) == kHmxOk && info != nullptr, "GetModuleInfo");
    if (info == nullptr) return;
    // The size agrees with the last field checked here: 4 bytes at offset 100 end at 104. The
    // offsets assume 8-byte pointers, so the texts follow one another at 32, 40, 48 and 56.
    c.check(read_at<uint32_t>(info, 0) == 104, "size 104 at offset 0");
    c.check(read_at<uint32_t>(info, 4) == 200, "200 at offset 4");
    c.check(read_at<uint32_t>(info, 8) == 1, "1 at offset 8");
    c.check(read_at<uint32_t>(info, 12) == 0, "0 at offset 12");
    c.check(read_at<HmxGuid>(info, 16) == kClsidQzVestraModule, "module identifier at 16");
    c.check(text_of(read_at<const char16_t*>(info, 32)) ==
                u"VESTRA FM/MIDI Decoder v1.00 (FPY / MPY / MPW2 / MPSMV)",
            "description at 32");
    c.check(text_of(read_at<const char16_t*>(info, 40)) ==
                u"qzvestra.hmx VESTRA player\n"
                u"FM: YM2608 emulation (OPNA / OPN=SCH-off) + soft BEEP\n"
                u"MIDI PCM path: built-in FM MIDI synth (4-operator voices) via SMF conversion\n"
                u"Commands ported from VESTRA / VESTRA11 / RURAREV",
            "information text at 40");
    c.check(text_of(read_at<const char16_t*>(info, 48)) == u".fpy/.fpy2/.mpy/.mpw2/.mpsmv",
            "extension list at 48");
    // The pointer is tested directly because text_of would turn null into the same empty text, and
    // this field must be a real pointer to an empty string.
    const char16_t* empty = read_at<const char16_t*>(info, 56);
    c.check(empty != nullptr && empty[0] == 0, "an empty text at 56");
    c.check(read_at<const void*>(info, 64) == nullptr && read_at<const void*>(info, 72) == nullptr,
            "no pointers at 64 and 72");
    // The 64-bit value at 92 is not on an 8-byte boundary; read_at copies it, so that is no
    // problem.
    c.check(read_at<uint32_t>(info, 80) == 0 && read_at<uint32_t>(info, 84) == 1 &&
                read_at<uint32_t>(info, 88) == 0 && read_at<uint64_t>(info, 92) == 0 &&
                read_at<uint32_t>(info, 100) == 0,
            "0, 1, 0, 0, 0 at offsets 80..100");
}

void settings_records(const ScenarioSetup& setup, Checker& c) {
    c.scenario = "settings records";
    Host host(setup.create);
    if (host.module == nullptr) return c.check(false, "module created");
    c.check(host.module->DescribeSettings(nullptr) == 0, "no sink gives 0");
    SettingsSink sink;
    c.check(host.module->DescribeSettings(&sink) == 1, "DescribeSettings returns 1");
    c.check(sink.sections.size() == 1, "one section");
    c.check(sink.options.size() == 4, "four options");
    // The wrong count has already been recorded as a failure; leaving here keeps the fixed indices
    // below inside the lists.
    if (sink.sections.size() != 1 || sink.options.size() != 4) return;

    const void* section = sink.sections[0];
    c.check(text_of(read_at<const char16_t*>(section, 0)) == u"qzvestra", "section key");
    c.check(text_of(read_at<const char16_t*>(section, 8)) == u"qzvestra", "section name");
    c.check(text_of(read_at<const char16_t*>(section, 16)) ==
                u"qzvestra.hmx options.\r\nOriginal QzMedia Player: qzvestra.vst=0 means FM MIDI "
                u"(built-in FM synth).\r\nWhen qzvestra.selvo=1, this app swaps vst 0/1 "
                u"internally.",
            "section description");

    // One row per option, in the order in which DescribeSettings must report them.
    // description_start is a prefix, so longer descriptions need not be repeated; the fmmode text
    // is compared in full after the loop.
    struct Expected {
        int32_t type;
        const char16_t* key;
        const char16_t* full_name;
        const char16_t* fallback;
        const char16_t* description_start;
    };
    const Expected expected[] = {
        {0, u"vst", u"qzvestra.vst", u"0", u"false(0): FM MIDI mode"},
        {0, u"selvo", u"qzvestra.selvo", u"0", u"false(0): original QzMedia Player"},
        {1, u"midimode", u"qzvestra.midimode", u"4", u"MIDI map for .mpy/.mpw2"},
        {1, u"fmmode", u"qzvestra.fmmode", u"2", u"FM sound source for .fpy"},
    };
    for (size_t i = 0; i < 4; ++i) {
        // The record is packed: a 4-byte type at 0, then 8-byte pointers from offset 4 without
        // padding. Pointer n sits at 4 + 8 * n, so the description at 68 is pointer 8.
        const void* o = sink.options[i];
        const Expected& e = expected[i];
        c.check(read_at<int32_t>(o, 0) == e.type, "option type at 0");
        c.check(text_of(read_at<const char16_t*>(o, 4)) == u"qzvestra", "option section at 4");
        c.check(text_of(read_at<const char16_t*>(o, 12)) == e.key, "option key at 12");
        c.check(text_of(read_at<const char16_t*>(o, 20)) == e.full_name, "full name at 20");
        c.check(text_of(read_at<const char16_t*>(o, 28)) == e.fallback, "default at 28");
        // Covers the pointers at 36, 44, 52 and 60 and reports them as one check; the last ends at
        // byte 67, just before the description.
        bool none = true;
        for (size_t k = 0; k < 4; ++k)
            none = none && read_at<const void*>(o, 36 + 8 * k) == nullptr;
        c.check(none, "no pointers at 36..67");
        c.check(text_of(read_at<const char16_t*>(o, 68)).starts_with(e.description_start),
                "description at 68");
    }
    c.check(text_of(read_at<const char16_t*>(sink.options[3], 68)) ==
                u"FM sound source for .fpy (like VESTRA /B /N).\r\n0=BEEP (PC-speaker style "
                u"square)\r\n1=OPN (YM2608 SCH-off, FM3+SSG3; same SSG path as OPNA)\r\n2=OPNA "
                u"(YM2608, 6/10ch from file header; default)\r\nPer-file override in playlist "
                u"context menu.",
            "fmmode description in full");
}

void apply_setting(const ScenarioSetup& setup, Checker& c) {
    c.scenario = "ApplySetting";
    Host host(setup.create);
    if (host.module == nullptr) return c.check(false, "module created");
    IHmxDecoderModule* m = host.module.get();
    // The integer is used when the text argument is null. The next call passes both 5 and a text,
    // and the text must win.
    c.check(m->ApplySetting(u"qzvestra", u"midimode", 7, 0, nullptr) == 1, "integer setting");
    c.check(host.config.ints[u"qzvestra/midimode"] == 7, "the integer is stored");
    c.check(m->ApplySetting(u"qzvestra", u"note", 5, 0, u"hello") == 1, "text setting");
    // The integer counter still stands at 1 from the midimode call, which shows that the 5 was not
    // written as well.
    c.check(host.config.texts[u"qzvestra/note"] == u"hello" && host.config.set_int_calls == 1,
            "a text value is stored as text even with an integer given");
    c.check(m->ApplySetting(u"qzvestra", u"", 1, 0, nullptr) == 0, "empty key gives 0");
    c.check(m->ApplySetting(u"qzvestra", nullptr, 1, 0, nullptr) == 0, "absent key gives 0");
    // Both counters keep their values from the two successful calls, so an empty or null key is
    // refused before the configuration is touched.
    c.check(host.config.set_int_calls == 1 && host.config.set_text_calls == 1,
            "nothing written for a missing key");

    // The two incomplete hosts differ in their answer: with no provider ApplySetting returns 0,
    // but with a provider that has no configuration it returns 1.
    Host without_provider(setup.create, false);
    c.check(without_provider.module != nullptr, "a host without provider still gets a module");
    if (without_provider.module != nullptr) {
        c.check(without_provider.module->ApplySetting(u"qzvestra", u"vst", 1, 0, nullptr) == 0,
                "without a configuration nothing is applied");
    }
    Host null_config(setup.create, true, false);
    c.check(null_config.module != nullptr, "a provider without configuration still gives a module");
    if (null_config.module != nullptr) {
        c.check(null_config.module->ApplySetting(u"qzvestra", u"vst", 1, 0, nullptr) == 1,
                "the stand-in configuration accepts settings");
    }
}

// Checks a decoder that opened: the song information, Select and the first render.
void check_playing_decoder(Checker& c, IHmxDecoder* decoder, uint32_t expected_rate) {
    // The marker makes sure that Select(2) itself clears the record pointer when it refuses the
    // index.
    const HmxSongInfo* info = reinterpret_cast<const HmxSongInfo*>(1);
    c.check(decoder->Select(2, &info) == 0 && info == nullptr, "Select(2) gives 0 and none");
    c.check(decoder->Select(0, &info) == 1 && info != nullptr, "Select(0) gives the record");
    c.check(decoder->Select(1, &info) == 1 && info != nullptr, "Select(1) gives the record");
    // Reads below go through the record of the last call, Select(1), and would follow a null
    // pointer without this exit.
    if (info == nullptr) return;
    c.check(read_at<uint32_t>(info, 0) == 100, "song information size 100");
    c.check(read_at<uint32_t>(info, 4) == 1 && read_at<uint32_t>(info, 8) == 1 &&
                read_at<uint32_t>(info, 64) == 1,
            "fixed values 1 at 4, 8 and 64");
    c.check(read_at<uint32_t>(info, 16) == expected_rate, "the output rate at 16");
    c.check(read_at<uint32_t>(info, 20) == 16 && read_at<uint32_t>(info, 24) == 2,
            "16 bits, 2 channels");
    // Integer division: 44100 gives 441.
    c.check(read_at<uint32_t>(info, 60) == expected_rate / 100, "rate / 100 at 60");
    void* self = nullptr;
    c.check(decoder->QueryInterface(kIidUnknown, &self) == kHmxOk && self == decoder,
            "the decoder answers IUnknown with itself");
    // The query above raised the count from 1 to 2. The caller's ComRef holds the remaining
    // reference, so this must not be the last release.
    c.check(decoder->Release() == 1, "and its count goes back to 1");
    self = reinterpret_cast<void*>(1);
    c.check(
        decoder->QueryInterface(kIidHmxDecoderModule, &self) == kHmxNoInterface && self == nullptr,
        "the decoder is no module");
    // Sized in samples, two per stereo frame, while Render counts frames: 1024 frames fill 2048
    // values.
    std::vector<int16_t> frames(2 * 1024);
    c.check(decoder->Render(nullptr, 1024) == 0, "Render without a buffer gives 0");
    c.check(decoder->Render(frames.data(), 0) == 0, "Render of 0 frames gives 0");
    // Fewer frames are accepted because a short song may end inside the request.
    c.check(decoder->Render(frames.data(), 1024) <= 1024, "Render gives at most the count");
}

void every_kind_opens_or_fails_cleanly(const ScenarioSetup& setup, Checker& c) {
    c.scenario = "song kinds";
    Host host(setup.create);
    if (host.module == nullptr) return c.check(false, "module created");
    for (const SongCase& song : every_song_kind()) {
        // Renames the scenario for each song so that a printed failure tells which kind it belongs
        // to.
        c.scenario = song.label;
        Opened opened;
        open_song(host.module.get(), song.bytes, song.name, u"", nullptr, opened);
        c.check(opened.file_count_after == 1, "the file's references are balanced");
        // Ties the two results together both ways: 1 with no decoder fails, and so does a decoder
        // with any other return value.
        c.check((opened.result == 1) == (opened.decoder != nullptr),
                "a decoder exactly when open succeeds");
        if (opened.decoder == nullptr) {
            c.skip("the song's road does not play yet: refused cleanly");
            continue;
        }
        // No format record was passed to Open, hence the default rate of 44100.
        check_playing_decoder(c, opened.decoder.get(), 44100);
    }
}

void refused_files(const ScenarioSetup& setup, Checker& c) {
    c.scenario = "refused files";
    Host host(setup.create);
    if (host.module == nullptr) return c.check(false, "module created");
    IHmxDecoder* decoder = reinterpret_cast<IHmxDecoder*>(1);
    c.check(host.module->Open(nullptr, nullptr, nullptr, &decoder) == 0 && decoder == nullptr,
            "no file object");

    // A reported_size of 0 means that the file reports its real size; any other value is reported
    // in its place.
    struct Case {
        const char* what;
        Bytes bytes;
        uint64_t reported_size;
        const char16_t* name;
    };
    // 0x4000001 is 64 MiB plus one byte. Reporting that size over 64 real bytes tests the limit
    // without allocating a large file.
    const Case cases[] = {
        {"an empty file", {}, 0, u"a.mpy"},
        {"a 1-byte file of unknown extension", {0x00}, 0, u"a.xyz"},
        {"a 31-byte FM song", Bytes(31, 0), 0, u"a.fpy"},
        {"a 131-byte MIDI song", Bytes(131, 0), 0, u"a.mpy"},
        {"a wide song of 767 bytes",
         [] {
             Bytes b(767, 0);
             b[0] = b[1] = b[2] = 0xEE;
             return b;
         }(),
         0, u"a.mpw2"},
        {"a file above 64 MiB", Bytes(64, 0), 0x4000001, u"a.mpy"},
    };
    for (const Case& k : cases) {
        c.scenario = k.what;
        MemoryFile file(k.bytes, k.name, u"");
        if (k.reported_size != 0) file.report_size(k.reported_size);
        // Starts non-null, so each refused Open must clear the result itself.
        IHmxDecoder* d = reinterpret_cast<IHmxDecoder*>(1);
        c.check(host.module->Open(nullptr, &file, nullptr, &d) == 0 && d == nullptr,
                "open fails with no decoder");
        c.check(file.count() == 1, "the file's references are balanced");
        // No read call at all shows that the limit is applied to the reported size and not found
        // out while loading.
        if (k.reported_size != 0) c.check(file.read_calls == 0, "refused before reading");
    }
}

// Opens the first song kind that plays; null when no road plays yet.
IHmxDecoder* open_playing_song(IHmxDecoderModule* module, const void* format,
                               const Bytes** used = nullptr) {
    // Built on the first call and kept for the rest of the program, so the pointer handed out
    // through used stays valid after the return.
    static const std::vector<SongCase> songs = every_song_kind();
    for (const SongCase& song : songs) {
        Opened opened;
        open_song(module, song.bytes, song.name, u"", format, opened);
        if (opened.decoder != nullptr) {
            if (used != nullptr) *used = &song.bytes;
            // detach hands the reference to the caller, who must call Release; otherwise Opened
            // would release the decoder at the end of this pass.
            return opened.decoder.detach();
        }
    }
    return nullptr;
}

void requested_rates(const ScenarioSetup& setup, Checker& c) {
    c.scenario = "requested rates";
    Host host(setup.create);
    if (host.module == nullptr) return c.check(false, "module created");
    // The probe separates two outcomes: if nothing opens even without a format record the scenario
    // is skipped, while a refusal in the loop below counts as a failure.
    IHmxDecoder* probe = open_playing_song(host.module.get(), nullptr);
    if (probe == nullptr) return c.skip("no road plays yet");
    probe->Release();

    // Tests both edges of the accepted range: 8000 and 192000 are kept as they are, while 7999 and
    // 192001, one step outside, fall back to 44100.
    const struct {
        uint32_t requested;
        uint32_t expected;
    } rates[] = {{7999, 44100}, {8000, 8000}, {22050, 22050}, {192000, 192000}, {192001, 44100}};
    for (const auto& r : rates) {
        FormatRecord format(r.requested);
        IHmxDecoder* d = open_playing_song(host.module.get(), format.bytes);
        if (d == nullptr) {
            c.check(false, "the song opens at every rate");
            continue;
        }
        const HmxSongInfo* info = nullptr;
        d->Select(0, &info);
        c.check(info != nullptr && read_at<uint32_t>(info, 16) == r.expected,
                "the requested rate, or 44100 outside 8000..192000");
        d->Release();
    }
    // If this open fails, info stays null and the check fails without following a null pointer.
    IHmxDecoder* d = open_playing_song(host.module.get(), nullptr);
    const HmxSongInfo* info = nullptr;
    if (d != nullptr) d->Select(1, &info);
    c.check(info != nullptr && read_at<uint32_t>(info, 16) == 44100, "no format record: 44100");
    if (d != nullptr) d->Release();
}

void decoder_outlives_module(const ScenarioSetup& setup, Checker& c) {
    c.scenario = "decoder outlives its module";
    Host host(setup.create);
    if (host.module == nullptr) return c.check(false, "module created");
    IHmxDecoder* d = open_playing_song(host.module.get(), nullptr);
    if (d == nullptr) return c.skip("no road plays yet");
    // One reference each for the configuration object itself, the module and the decoder. The
    // count then falls to 2 when the module goes and to 1 when the decoder goes.
    c.check(host.config.count() == 3, "the decoder holds its own configuration reference");
    // Must come before the render below: the point is that the decoder still works once this
    // reference to the module is dropped.
    host.module.reset();
    c.check(host.config.count() == 2, "the module released only its own reference");
    std::vector<int16_t> frames(2 * 256);
    c.check(d->Render(frames.data(), 256) <= 256, "the decoder still renders");
    c.check(d->ReloadSettings() == 0, "ReloadSettings returns 0");
    // The decoder came detached from open_playing_song, so no ComRef releases it.
    d->Release();
    c.check(host.config.count() == 1, "releasing the decoder releases its reference");
}

// Renders the first blocks of a song through a fresh decoder; empty when it does not open.
std::vector<int16_t> render_start(IHmxDecoderModule* module, const Bytes& song,
                                  const char16_t* name, uint32_t frames) {
    // The decoder is local and is released on return, so each call renders from the start of the
    // song.
    Opened opened;
    open_song(module, song, name, u"", nullptr, opened);
    if (opened.decoder == nullptr) return {};
    std::vector<int16_t> out(2 * static_cast<size_t>(frames));
    // Cuts the buffer to what was really rendered, so a song that ends early gives a shorter
    // vector, and a render of 0 frames gives an empty one.
    out.resize(2 * static_cast<size_t>(opened.decoder->Render(out.data(), frames)));
    return out;
}

// Exact test: one non-zero sample is enough, unlike any_sound, which ignores small values.
bool has_sound(const std::vector<int16_t>& samples) {
    for (int16_t v : samples) {
        if (v != 0) return true;
    }
    return false;
}

// Decoders share nothing: two songs rendered in turns, or on two threads at once, sound
// exactly as each does alone.
void decoders_side_by_side(const ScenarioSetup& setup, Checker& c) {
    c.scenario = "decoders side by side";
    Host host(setup.create);
    if (host.module == nullptr) return c.check(false, "module created");
    constexpr uint32_t kFrames = 4096;
    constexpr uint32_t kBlock = 512;
    const Bytes fm = fm_song();
    const Bytes midi = midi_song(song_builder::MidiLayout::Standard);
    // The reference takes 4096 frames in a single request, while the runs below use eight requests
    // of 512. Equality therefore also demands that the output does not depend on the request size.
    const std::vector<int16_t> fm_alone = render_start(host.module.get(), fm, u"a.fpy", kFrames);
    const std::vector<int16_t> midi_alone =
        render_start(host.module.get(), midi, u"b.mpy", kFrames);
    if (fm_alone.empty() || midi_alone.empty()) return c.skip("both roads must play");
    // Without this check, two silent renders would compare equal and the tests below would prove
    // nothing for the FM song.
    c.check(has_sound(fm_alone), "the FM song sounds");

    Opened a, b;
    open_song(host.module.get(), fm, u"a.fpy", u"", nullptr, a);
    open_song(host.module.get(), midi, u"b.mpy", u"", nullptr, b);
    if (a.decoder == nullptr || b.decoder == nullptr) return c.check(false, "both open again");
    // Both buffers keep their full 8192 samples, while the reference is cut to its rendered
    // length. The comparison therefore needs songs that last at least 4096 frames.
    std::vector<int16_t> fm_turns(2 * kFrames), midi_turns(2 * kFrames);
    // Alternates the two decoders after each block, so state shared between them would disturb the
    // output. The offset counts samples: at frame 512 writing starts at value 1024.
    for (uint32_t at = 0; at < kFrames; at += kBlock) {
        a.decoder->Render(fm_turns.data() + 2 * at, kBlock);
        b.decoder->Render(midi_turns.data() + 2 * at, kBlock);
    }
    c.check(fm_turns == fm_alone, "the FM song rendered in turns sounds as alone");
    c.check(midi_turns == midi_alone, "the MIDI song rendered in turns sounds as alone");

    // The module is called from one thread; each decoder then plays on its own.
    Opened x, y;
    // Fresh decoders are needed because the first pair has already advanced by 4096 frames.
    open_song(host.module.get(), fm, u"a.fpy", u"", nullptr, x);
    open_song(host.module.get(), midi, u"b.mpy", u"", nullptr, y);
    if (x.decoder == nullptr || y.decoder == nullptr) return c.check(false, "both open again");
    std::vector<int16_t> fm_thread(2 * kFrames), midi_thread(2 * kFrames);
    const auto play = [](IHmxDecoder* d, std::vector<int16_t>& out) {
        for (uint32_t at = 0; at < kFrames; at += kBlock) d->Render(out.data() + 2 * at, kBlock);
    };
    // std::ref is required: std::thread copies its arguments, and play takes the vector by
    // non-const reference. Each thread gets its own decoder and its own buffer.
    std::thread t1(play, x.decoder.get(), std::ref(fm_thread));
    std::thread t2(play, y.decoder.get(), std::ref(midi_thread));
    // Both threads must finish before the buffers are compared and before the decoders go out of
    // scope.
    t1.join();
    t2.join();
    c.check(fm_thread == fm_alone, "the FM song on its own thread sounds as alone");
    c.check(midi_thread == midi_alone, "the MIDI song on its own thread sounds as alone");
}

void vst_refuses_midi(const ScenarioSetup& setup, Checker& c) {
    c.scenario = "vst setting";
    Host host(setup.create);
    if (host.module == nullptr) return c.check(false, "module created");
    host.config.set(u"selvo", 1);  // selvo swaps: vst 0 now means "left to another player"
    // Set after the Host constructor has already created the module, so the values have to take
    // effect when a song is opened.
    host.config.set(u"vst", 0);
    const Bytes song = midi_song(song_builder::MidiLayout::Standard);
    Opened opened;
    open_song(host.module.get(), song, u"song.mpy", u"", nullptr, opened);
    c.check(opened.result == 0 && opened.decoder == nullptr, "MIDI songs are refused");
}

// A MIDI song that rests one second, then holds a note for two seconds and jumps back to
// it: the loop runs from 1 s to 3 s.
Bytes looping_midi_song() {
    song_builder::MidiSongBuilder song;
    song.title("Host test MIDI loop");
    // The jump target is the note command: the rest before it takes three bytes, and the track is
    // taken to start right behind the header.
    const uint32_t note = song_builder::MidiSongBuilder::kHeaderSize + 3;
    const uint32_t target = song_builder::stored_address(note);
    // The rest of 96 ticks lasts one second and the note of 192 ticks two, so the loop covers 1 s
    // to 3 s. The jump carries its target as 16 bits, low byte first.
    song.add_track(0, 0,
                   {0x03, 0, 96, 0x01, 60, 192, 0x0A, static_cast<uint8_t>(target & 0xFF),
                    static_cast<uint8_t>(target >> 8)});
    return song.build();
}

// A MIDI song with one short note and no loop: it ends on its own.
Bytes ending_midi_song() {
    song_builder::MidiSongBuilder song;
    song.add_track(0, 0, {0x01, 60, 24, 0x08, 0, 0, 0x00});
    return song.build();
}

// Takes a count of samples, not frames. Values from -33 to 33 count as silence, so a faint residue
// does not spoil the check of the resting second.
bool any_sound(const int16_t* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (samples[i] > 33 || samples[i] < -33) return true;
    }
    return false;
}

void midi_song_plays_and_seeks(const ScenarioSetup& setup, Checker& c) {
    c.scenario = "MIDI song: play, loop and seek";
    Host host(setup.create);
    if (host.module == nullptr) return c.check(false, "module created");
    const uint32_t rate = 22050;
    FormatRecord format(rate);
    Opened looping;
    open_song(host.module.get(), looping_midi_song(), u"loop.mpy", u"", format.bytes, looping);
    // Borrowed from the Opened that owns it, so it is not released here; further down the same
    // variable is pointed at the second song.
    IHmxDecoder* d = looping.decoder.get();
    c.check(looping.result == 1 && d != nullptr, "the looping song opens");
    if (d == nullptr) return;
    const HmxSongInfo* info = nullptr;
    d->Select(0, &info);
    // The length is in units of 100 ns: 3 s times 10,000,000 gives 30,000,000.
    c.check(info != nullptr && read_at<uint64_t>(info, 32) == 30'000'000,
            "the length runs to the loop end: 3 s");

    // Five seconds in host-sized requests: the song loops and never ends.
    std::vector<int16_t> frames(2 * 4096);
    uint64_t produced = 0;
    bool silent_first_second = true;
    bool sound_later = false;
    // Five seconds are 110,250 frames, which takes 27 requests of 4096. A short render leaves the
    // loop early, and the check on produced then fails.
    while (produced < 5ull * rate) {
        const uint32_t got = d->Render(frames.data(), 4096);
        if (got != 4096) break;
        // Splits a request that crosses the end of the first second. The sixth starts at frame
        // 20,480, so its first 1570 frames must be quiet and the other 2526 may sound.
        const uint64_t quiet_frames = produced < rate ? rate - produced : 0;
        const size_t quiet = static_cast<size_t>(std::min<uint64_t>(quiet_frames, got));
        if (any_sound(frames.data(), 2 * quiet)) silent_first_second = false;
        if (any_sound(frames.data() + 2 * quiet, 2 * (got - quiet))) sound_later = true;
        produced += got;
    }
    c.check(produced >= 5ull * rate, "a looping song renders every frame asked for");
    c.check(silent_first_second, "the first second rests");
    c.check(sound_later, "the note sounds");
    // At 22050 Hz the seek asks for 3.4 s, frame 74,970. Taking off one loop of 2 s, 44,100
    // frames, gives 30,870, which is 1.4 s. Tenths are kept as integers so that no rounding enters
    // the comparison.
    c.check(d->Seek(34ull * rate / 10) == 14ull * rate / 10,
            "a seek past the loop end lands inside the loop");
    c.check(d->Render(frames.data(), 4096) == 4096, "rendering goes on after the seek");

    Opened ending;
    open_song(host.module.get(), ending_midi_song(), u"end.mpy", u"", format.bytes, ending);
    d = ending.decoder.get();
    c.check(ending.result == 1 && d != nullptr, "the song without a loop opens");
    if (d == nullptr) return;
    uint64_t total = 0;
    uint32_t got = 0;
    // A render shorter than requested marks the end of the song. The limit of 60 s keeps the loop
    // finite if the song does not stop, and the check below then fails.
    do {
        got = d->Render(frames.data(), 4096);
        total += got;
    } while (got == 4096 && total < 60ull * rate);
    c.check(got < 4096 && total < 60ull * rate, "a song without a loop ends by itself");
    c.check(d->Render(frames.data(), 4096) == 0, "after its end a render gives 0 frames");
    // Seek returns the position it landed on, here 0, and must also bring back a decoder that has
    // already reached its end.
    c.check(d->Seek(0) == 0, "a seek to the start");
    c.check(d->Render(frames.data(), 4096) == 4096 && any_sound(frames.data(), 2 * 4096),
            "after the seek the song plays again");
}

// Widens char by char without decoding, which is correct for ASCII such as the paths used here.
std::u16string widen(std::string_view s) {
    return std::u16string(s.begin(), s.end());
}

// 64-bit FNV-1a over whole 16-bit units, with one multiplication per character instead of one per
// byte. The product is meant to wrap around at 64 bits.
uint64_t fnv1a_path_key(std::u16string_view name) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (char16_t ch : name) {
        uint16_t u = ch;
        // Letters A to Z become lower case and slashes become backslashes before hashing, so
        // C:/Music/Override.FPY and c:\music\override.fpy give the same key. Other characters go
        // in unchanged.
        if (u >= 'A' && u <= 'Z') u += 0x20;
        if (u == '/') u = '\\';
        hash = (hash ^ u) * 0x100000001b3ull;
    }
    return hash;
}

bool write_override(const std::filesystem::path& folder, std::u16string_view song_name,
                    const Bytes& bytes) {
    // Sixteen hexadecimal digits, padded with zeros, plus the terminating null.
    char name[17];
    std::snprintf(name, sizeof(name), "%016llX",
                  static_cast<unsigned long long>(fnv1a_path_key(song_name)));
    const std::filesystem::path dir = folder / "vexMORA" / "midflag";
    // The error code is not examined: if the folder cannot be made, the file does not open and the
    // function returns false.
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // Truncation lets the scenario replace the same override file several times. The stream closes
    // on return, so the new bytes are in place before the next song is opened.
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The display name stays fixed and the real name is the parameter, since the override key is built
// from the real path. Returns an empty vector when the song does not open.
std::vector<int16_t> render_fm_song(IHmxDecoderModule* module, const std::u16string& real_name) {
    Opened opened;
    open_song(module, fm_song(), u"override.fpy", real_name, nullptr, opened);
    std::vector<int16_t> frames;
    if (opened.decoder == nullptr) return frames;
    frames.assign(2 * 8192, 0);
    frames.resize(2 * opened.decoder->Render(frames.data(), 8192));
    return frames;
}

void per_file_override(const ScenarioSetup& setup, Checker& c) {
    c.scenario = "per-file override";
    const std::filesystem::path local = std::filesystem::u8path(setup.scratch_folder) / "local";
    std::error_code ec;
    // Clears what an earlier run left behind; an old override file would change the plain render
    // that the later comparisons rest on.
    std::filesystem::remove_all(local, ec);
    std::filesystem::create_directories(local, ec);
    // Set before the module is created, so that the folder is in force from the module's first
    // lookup on. The value stays set after the scenario.
    set_environment("LOCALAPPDATA", local.string().c_str());

    Host host(setup.create);
    if (host.module == nullptr) return c.check(false, "module created");
    const std::u16string real_name = widen("C:/Music/Override.FPY");
    // The reference sound, rendered before any override file exists.
    const std::vector<int16_t> plain = render_fm_song(host.module.get(), real_name);
    if (plain.empty()) return c.skip("the FM road does not play yet");

    // The same path spelt another way names the same override file.
    c.check(write_override(local, widen("c:\\music\\override.fpy"), {1, 0, 0, 0, 0, 0, 0, 0}),
            "override file written");
    // The file was written under the lower-case backslash spelling but the song is opened under
    // the other one, so the plug-in has to normalise paths in the same way. Byte 0 of the file
    // switches the override on and byte 5 carries fmmode, here 0 in place of the default 2.
    const std::vector<int16_t> beeped = render_fm_song(host.module.get(), real_name);
    c.check(!beeped.empty() && beeped != plain, "fmmode override 0 changes the sound source");

    // Byte 5 is 0 again, so the sound would change if the file were honoured; a render equal to
    // the plain one shows that the 2 in byte 0 disables it.
    c.check(write_override(local, real_name, {2, 0, 0, 0, 0, 0, 0, 0}), "override file written");
    c.check(render_fm_song(host.module.get(), real_name) == plain, "a first byte of 2 is ignored");

    // Here the override is switched on but carries mode 3, outside the 0 to 2 that the setting
    // describes, so the song must keep its default sound.
    c.check(write_override(local, real_name, {1, 0, 0, 0, 0, 3, 0, 0}), "override file written");
    c.check(render_fm_song(host.module.get(), real_name) == plain, "fmmode 3 is no override");
}

}  // namespace

void set_environment(const char* name, const char* value) {
#ifdef _WIN32
    // On Windows an empty value removes the variable, which is how a null value is carried out
    // here.
    _putenv_s(name, value ? value : "");
#else
    if (value != nullptr) {
        // The last argument makes setenv replace a value that is already there.
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
#endif
}

int run_host_scenarios(const ScenarioSetup& setup) {
    Checker c;
    // Without a creation function no scenario can run, so this counts as one failure and the
    // caller still gets a non-zero result.
    if (setup.create == nullptr) {
        std::printf("0 passed, 1 failed (no hmx_CreateInstance)\n");
        return 1;
    }
    module_creation(setup, c);
    reference_counts(setup, c);
    module_info(setup, c);
    settings_records(setup, c);
    apply_setting(setup, c);
    every_kind_opens_or_fails_cleanly(setup, c);
    refused_files(setup, c);
    requested_rates(setup, c);
    decoder_outlives_module(setup, c);
    decoders_side_by_side(setup, c);
    vst_refuses_midi(setup, c);
    midi_song_plays_and_seeks(setup, c);
    // Comes last because it redirects LOCALAPPDATA for the process; the scenarios before it run
    // with the variable as they found it.
    per_file_override(setup, c);
    std::printf("%d passed, %d failed (%d skipped until their road plays)\n", c.passed, c.failed,
                c.skipped);
    return c.failed;
}

}  // namespace test_host
