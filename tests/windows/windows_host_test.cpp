// The Windows test host: loads qzvestra.hmx with LoadLibraryW, finds hmx_CreateInstance
// with GetProcAddress and drives the plug-in as the player host does, with song files on
// disk opened through a real file object. Runs in Wine; prints "N passed, N failed".
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_windows.h"
#include "plugin/hmx_interfaces.h"
#include "tests/support/host_objects.h"
#include "tests/support/host_scenarios.h"
#include "tests/support/song_builder.h"
#include "tests/windows/check.h"
#include "tests/windows/test_files.h"
#include "tests/windows/win_file.h"

using namespace plugin;

namespace {

using song_builder::Bytes;

std::u16string scratch;     // this run's folder under the temporary folder
std::u16string bin_folder;  // where the test host and qzvestra.hmx live

// For check messages only: each unit from 0x80 up becomes one '?', so a surrogate pair shows as
// two. The result can't be used as a path.
std::string narrow(std::u16string_view text) {
    std::string out;
    for (char16_t unit : text) out.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    return out;
}

// ---- The loaded plug-in ----

struct Plugin {
    HMODULE library = nullptr;
    // Stays null both when the library does not load and when the export is missing, so loaded()
    // covers the two cases with one test.
    HmxCreateInstanceFn create = nullptr;

    explicit Plugin(const std::u16string& path) {
        std::wstring wide = platform::to_win32_path(path);
        library = LoadLibraryW(wide.c_str());
        if (library != nullptr) {
            // The step through void* keeps compilers from warning about a cast between unlike
            // function types.
            create = reinterpret_cast<HmxCreateInstanceFn>(
                reinterpret_cast<void*>(GetProcAddress(library, "hmx_CreateInstance")));
        }
    }
    ~Plugin() {
        // Unloading takes the plug-in's code away, so every module and decoder made from it must
        // be released first. Scenarios get this by declaring the Plugin before the Host and the
        // Host before the song.
        if (library != nullptr) FreeLibrary(library);
    }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;
    bool loaded() const { return create != nullptr; }
};

// Points at the Plugin that main holds for the whole run. It must be set before a Host is made
// without an argument, because that default dereferences it.
Plugin* loaded_plugin = nullptr;

// A host with a configuration store, and the module it created.
struct Host {
    // The order of these members matters: the provider takes the address of the store, and the
    // host object that of the provider. They are destroyed in reverse, after the destructor's body
    // has released the module, so the module goes while its host objects still exist.
    test_host::ConfigStore config;
    test_host::Provider provider{&config};
    test_host::HostObject object{&provider};
    IHmxDecoderModule* module = nullptr;

    // The default argument is evaluated at each call, so `Host host;` uses whatever loaded_plugin
    // points at then. When creation fails `module` stays null, and scenarios must test for that
    // before using it directly.
    explicit Host(const Plugin& from = *loaded_plugin) {
        void* out = nullptr;
        if (from.loaded() && from.create(&kIidHmxDecoderModule, &out, &object) == kHmxOk)
            module = static_cast<IHmxDecoderModule*>(out);
    }
    ~Host() {
        if (module != nullptr) module->Release();
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
};

// The host's requested-format record: only the rate at offset 16 is read.
struct RequestedFormat {
    uint8_t bytes[100] = {};
    // Copied bytewise, since the array promises no alignment for a uint32_t. A rate of 8000
    // (0x1F40) leaves 40 1F 00 00 in bytes 16 to 19.
    explicit RequestedFormat(uint32_t rate) { std::memcpy(bytes + 16, &rate, 4); }
};

// One opened song; the decoder is released at the end of the scope.
struct OpenSong {
    IHmxDecoder* decoder = nullptr;
    int32_t result = 0;
    const HmxSongInfo* info = nullptr;

    OpenSong(Host& host, const std::u16string& path, const RequestedFormat* format = nullptr) {
        // The file object lives only until the constructor ends, so the plug-in must have finished
        // with it when Open returns.
        wintest::WinFile file(path);
        // An early return leaves result at 0 and both pointers null, which makes ok() false and
        // render() empty.
        if (host.module == nullptr || !file.valid()) return;
        result = host.module->Open(format, &file, nullptr, &decoder);
        // The count starts at 1 for the test's own reference, so 1 after Open means that each
        // AddRef was matched by a Release. This is checked for opens that fail as well.
        WCHECK_MSG(file.count() == 1, "the plug-in releases every file reference: " + narrow(path));
        // Fetches the info record; without this step `info` would stay null and ok() would reject
        // the song.
        if (decoder != nullptr) decoder->Select(0, &info);
    }
    ~OpenSong() {
        if (decoder != nullptr) decoder->Release();
    }
    OpenSong(const OpenSong&) = delete;
    OpenSong& operator=(const OpenSong&) = delete;
    bool ok() const { return result == 1 && decoder != nullptr && info != nullptr; }

    // The buffer holds two values per frame and is cut to the frames really delivered, so callers
    // detect a short render by its size: 4096 full frames give 8192 values. Without a decoder the
    // result is empty.
    std::vector<int16_t> render(uint32_t frames) {
        std::vector<int16_t> pcm(2 * static_cast<size_t>(frames));
        uint32_t got = decoder != nullptr ? decoder->Render(pcm.data(), frames) : 0;
        pcm.resize(2 * static_cast<size_t>(got));
        return pcm;
    }
};

// Reads the pointer by copying its bytes, because records may hold it at an unaligned offset: the
// settings records have texts at 4, 12, 20 and 28.
const char16_t* text_at(const void* record, size_t offset) {
    const char16_t* text = nullptr;
    std::memcpy(&text, static_cast<const uint8_t*>(record) + offset, sizeof(text));
    return text;
}

uint32_t u32_at(const void* record, size_t offset) {
    uint32_t value = 0;
    std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof(value));
    return value;
}

bool same_text(const char16_t* text, std::u16string_view expected) {
    // A null pointer counts as a mismatch and is tested first, before the view would walk the text
    // to find its length.
    return text != nullptr && std::u16string_view(text) == expected;
}

// ---- Songs ----

// An FM song whose first track plays one note for `ticks` ticks on the built-in voice at
// full volume, rests and ends.
Bytes fm_song(uint8_t ticks = 60) {
    song_builder::FmSongBuilder b;
    b.title("windows host");
    b.add_track(0, {2, 0x00, 0x09, 11, 0x00, 0x00, 0, 0x45, ticks, 1, 0, 10, 3, 0xF0, 0x10});
    return b.build();
}

// A MIDI song with one track that rests a while and ends.
Bytes midi_song(song_builder::MidiLayout layout = song_builder::MidiLayout::Standard) {
    song_builder::MidiSongBuilder b(layout);
    b.add_track(0, 0, std::initializer_list<uint8_t>{0x03, 0x00, 0x30, 0x00});
    return b.build();
}

// A failed write is recorded, but the path is returned all the same, so the scenario goes on and
// its open is likely to fail too.
std::u16string write_song(const std::u16string& folder, std::u16string_view name,
                          const Bytes& bytes) {
    std::u16string path = folder + u"\\" + std::u16string(name);
    WCHECK_MSG(wintest::write_file(path, bytes), narrow(path));
    return path;
}

// Whether each road plays: the scenarios that need a road are left out when it does not.
bool fm_road_plays = false;
bool midi_road_plays = false;
// Media Foundation is a load-time import of the plug-in once songs can name samples.
bool samples_decode = false;

void probe_roads() {
    // Until this has run all three flags are false, and scenarios that depend on them would be
    // left out. Each probe is a temporary that ends with its statement, so the first decoder is
    // released before the second song opens.
    Host host;
    fm_road_plays = OpenSong(host, write_song(scratch, u"probe.fpy", fm_song())).ok();
    midi_road_plays = OpenSong(host, write_song(scratch, u"probe.mpy", midi_song())).ok();
    // Both roads play and songs can name samples: a probe that fails is a fault, and the
    // scenarios that need what it probed are left out rather than failing one by one.
    WCHECK_MSG(fm_road_plays, "a plain FM song opens");
    WCHECK_MSG(midi_road_plays, "a plain MIDI song opens");
    // GetModuleHandleW loads nothing; it finds only a module that is already in the process, so
    // the answer depends on what has been loaded before.
    samples_decode = GetModuleHandleW(L"mfplat.dll") != nullptr;
    WCHECK_MSG(samples_decode, "the plug-in links Media Foundation for external samples");
}

// ---- Scenarios ----

void check_loading() {
    WCHECK(loaded_plugin->loaded());
    // Nothing else is exported: internal names stay inside the library.
    WCHECK(GetProcAddress(loaded_plugin->library, "create_decoder_module") == nullptr);
    WCHECK(GetProcAddress(loaded_plugin->library, "DllMain") == nullptr);

    // Starts as a non-null marker, so the null test below proves that the plug-in cleared it and
    // did not merely leave it alone.
    void* out = reinterpret_cast<void*>(1);
    test_host::HostObject no_provider(nullptr);
    // Asks for the decoder interface where Host asks for the module's, and from a host without a
    // provider; kHmxNoInterface is the expected answer.
    WCHECK(loaded_plugin->create(&kIidHmxDecoder, &out, &no_provider) == kHmxNoInterface);
    WCHECK(out == nullptr);
}

void check_module_records() {
    Host host;
    WCHECK(host.module != nullptr);
    if (host.module == nullptr) return;
    WCHECK(host.provider.owner_was_module);

    const HmxModuleInfo* info = nullptr;
    host.module->GetModuleInfo(&info);
    WCHECK(info != nullptr);
    if (info == nullptr) return;
    // Fields are read by byte offset, not through the struct's members. A field that moves is then
    // noticed even when the struct's declaration and the plug-in change together.
    WCHECK(u32_at(info, 0) == 104);
    WCHECK(u32_at(info, 4) == 200);
    WCHECK(u32_at(info, 8) == 1);
    WCHECK(std::memcmp(reinterpret_cast<const uint8_t*>(info) + 16, &kClsidQzVestraModule, 16) ==
           0);
    WCHECK(
        same_text(text_at(info, 32), u"VESTRA FM/MIDI Decoder v1.00 (FPY / MPY / MPW2 / MPSMV)"));
    WCHECK(same_text(text_at(info, 48), u".fpy/.fpy2/.mpy/.mpw2/.mpsmv"));
    WCHECK(same_text(text_at(info, 56), u""));
    WCHECK(u32_at(info, 84) == 1);

    void* unknown = nullptr;
    // A successful query adds a reference and must give back the same pointer. The Release below
    // returns that reference and expects 1, the one from creation, which ~Host drops.
    WCHECK(host.module->QueryInterface(kIidUnknown, &unknown) == kHmxOk && unknown == host.module);
    WCHECK(host.module->Release() == 1);
}

void check_settings_records() {
    Host host;
    if (host.module == nullptr) return;
    test_host::SettingsSink sink;
    WCHECK(host.module->DescribeSettings(&sink) == 1);
    WCHECK(sink.sections.size() == 1);
    if (sink.sections.size() == 1) {
        WCHECK(same_text(text_at(sink.sections[0], 0), u"qzvestra"));
        WCHECK(same_text(text_at(sink.sections[0], 8), u"qzvestra"));
    }
    struct Expected {
        uint32_t type;
        const char16_t* key;
        const char16_t* full_name;
        const char16_t* fallback;
    };
    // Compared by position, so the order in which the plug-in describes its options counts too.
    // Each full name is the section, a dot and the key.
    const Expected expected[] = {{0, u"vst", u"qzvestra.vst", u"0"},
                                 {0, u"selvo", u"qzvestra.selvo", u"0"},
                                 {1, u"midimode", u"qzvestra.midimode", u"4"},
                                 {1, u"fmmode", u"qzvestra.fmmode", u"2"}};
    WCHECK(sink.options.size() == 4);
    // Bounded by both sizes: if fewer than four options arrive, the count check above reports it
    // and the loop does not read past the end.
    for (size_t i = 0; i < 4 && i < sink.options.size(); ++i) {
        const void* record = sink.options[i];
        WCHECK_MSG(u32_at(record, 0) == expected[i].type, narrow(expected[i].key));
        // The texts follow the 4-byte type without padding: the first pointer is at 4 and the next
        // at 12, 8 bytes on.
        WCHECK(same_text(text_at(record, 4), u"qzvestra"));
        WCHECK(same_text(text_at(record, 12), expected[i].key));
        WCHECK(same_text(text_at(record, 20), expected[i].full_name));
        WCHECK(same_text(text_at(record, 28), expected[i].fallback));
        WCHECK(text_at(record, 36) == nullptr && text_at(record, 60) == nullptr);
        WCHECK(text_at(record, 68) != nullptr);
    }

    WCHECK(host.module->ApplySetting(u"qzvestra", u"fmmode", 1, 0, nullptr) == 1);
    // The applied value must reach the host's own store, under the section and key joined by a
    // slash, and not stay inside the module alone.
    WCHECK(host.config.ints[u"qzvestra/fmmode"] == 1);
    WCHECK(host.module->ApplySetting(u"qzvestra", u"", 1, 0, nullptr) == 0);
}

void check_every_kind_opens() {
    struct KindCase {
        const char16_t* name;
        Bytes bytes;
        bool fm;
    };
    song_builder::FmSongBuilder fpy2;
    fpy2.version(2);
    fpy2.add_track(0, {0, 0x45, 20, 3, 0xF0, 0x10});
    // Three of the MIDI names carry the same bytes, so they test the choice by extension. The
    // upper-case name shows that letter case does not matter for it.
    const KindCase cases[] = {
        {u"song.fpy", fm_song(), true},
        {u"song.fpy2", fpy2.build(), true},
        {u"song.mpy", midi_song(), false},
        {u"song.mpw2", midi_song(song_builder::MidiLayout::Wide), false},
        {u"song.mpsmv", midi_song(), false},
        {u"SONG.MPY", midi_song(), false},
    };
    Host host;
    for (const KindCase& c : cases) {
        // A road whose probe failed is skipped here, because probe_roads has already reported it
        // once.
        if (!(c.fm ? fm_road_plays : midi_road_plays)) continue;
        OpenSong song(host, write_song(scratch, c.name, c.bytes));
        WCHECK_MSG(song.ok(), narrow(c.name));
        if (!song.ok()) continue;
        WCHECK(song.info->sample_rate == 44100 && song.info->channels == 2 &&
               song.info->bits_per_sample == 16);
        WCHECK_MSG(song.render(4096).size() == 2 * 4096, narrow(c.name));
        // Seek answers the frame it reached, here exactly the 1000 asked for. The render after it
        // shows that the decoder still delivers full blocks from a new position.
        WCHECK_MSG(song.decoder->Seek(1000) == 1000, narrow(c.name));
        WCHECK_MSG(song.render(512).size() == 2 * 512, narrow(c.name));
    }
    // Files that are not songs fail cleanly.
    WCHECK(OpenSong(host, write_song(scratch, u"tiny.xyz", {1})).result == 0);
    // Another non-null marker: a refused open has to set the caller's pointer to null, not just
    // return 0.
    IHmxDecoder* decoder = reinterpret_cast<IHmxDecoder*>(1);
    WCHECK(host.module == nullptr || host.module->Open(nullptr, nullptr, nullptr, &decoder) == 0);
    WCHECK(decoder == nullptr);
}

void check_requested_rates() {
    if (!fm_road_plays && !midi_road_plays) return;
    // Either kind of song will do, as the rate is chosen by the host's record. The file is written
    // once and reopened for each case.
    std::u16string path = write_song(scratch, fm_road_plays ? u"rates.fpy" : u"rates.mpy",
                                     fm_road_plays ? fm_song() : midi_song());
    struct RateCase {
        int64_t requested;  // -1: no record
        uint32_t expected;
    };
    // Both limits are inclusive: 8000 and 192000 are used as asked, while 7999 and 192001, one
    // step outside, fall back to 44100. So do a zero rate and an absent record.
    const RateCase cases[] = {{-1, 44100},    {0, 44100},       {7999, 44100},  {8000, 8000},
                              {22050, 22050}, {192000, 192000}, {192001, 44100}};
    Host host;
    for (const RateCase& c : cases) {
        // For -1 the cast gives 4294967295, but that record is not used: the next line passes a
        // null pointer instead.
        RequestedFormat format(static_cast<uint32_t>(c.requested));
        OpenSong song(host, path, c.requested < 0 ? nullptr : &format);
        WCHECK_MSG(song.ok() && song.info->sample_rate == c.expected,
                   "requested " + std::to_string(c.requested));
    }
}

// ---- Per-song overrides ----

// The published 64-bit FNV-1a over UTF-16 units, A-Z folded and "/" taken as "\".
uint64_t path_key(std::u16string_view name) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (char16_t c : name) {
        if (c >= u'A' && c <= u'Z') c += 0x20;
        if (c == u'/') c = u'\\';
        // The xor comes before the multiplication, which is what makes this the 1a variant. A
        // 16-bit unit goes in as one step, not as two bytes, and the product wraps modulo 2^64.
        hash = (hash ^ static_cast<uint16_t>(c)) * 0x100000001b3ull;
    }
    return hash;
}

std::u16string hex16(uint64_t value) {
    std::u16string digits(16, u'0');
    // Takes the lowest four bits first and fills from the right, so leading zeros remain and the
    // length is 16 for every value: 0x1F gives fourteen zeros and then "1F".
    for (int i = 15; i >= 0; --i, value >>= 4) digits[i] = u"0123456789ABCDEF"[value & 0xF];
    return digits;
}

// A null `value` removes the variable instead of setting it. The change is to this process, which
// the plug-in shares, and it lasts until the next call for that name.
void set_env(const wchar_t* name, const std::u16string* value) {
    std::wstring wide = value ? std::wstring(value->begin(), value->end()) : std::wstring();
    SetEnvironmentVariableW(name, value ? wide.c_str() : nullptr);
}

void check_path_key_is_over_utf16_units() {
    // The same values as the Linux build computes: the key never depends on the code page.
    struct KeyCase {
        std::u16string name;
        uint64_t key;
    };
    // The two long paths differ in letter case and in slashes but share a key. These cases check
    // this test's own path_key, which the override scenario relies on to name its file.
    const KeyCase cases[] = {
        {u"", 0xcbf29ce484222325ull},
        {u"C:\\M\u00fasica\\Canci\u00f3n.MPY", 0x82d4a54364fc0c72ull},
        {u"c:/m\u00fasica/canci\u00f3n.mpy", 0x82d4a54364fc0c72ull},
        {u"\u00e9", 0xaf64644c8602d3a4ull},
        {u"\u00c9", 0xaf64844c86030a04ull},
    };
    for (const KeyCase& c : cases) WCHECK_MSG(path_key(c.name) == c.key, narrow(c.name));
}

void check_override_changes_mode() {
    if (!fm_road_plays) return;
    // A song folder with a non-ASCII name: the plug-in must hash the UTF-16 path.
    std::u16string folder = scratch + u"\\m\u00fasica \u00c9t\u00e9";
    wintest::make_folders(folder);
    std::u16string path = write_song(folder, u"Canci\u00f3n.fpy", fm_song(120));
    std::u16string app_data = scratch + u"\\appdata";
    std::u16string override_folder = app_data + u"\\vexMORA\\midflag";
    wintest::make_folders(override_folder);
    // The override is found by name alone: the key of the full song path as 16 hex digits. A key
    // computed differently from the plug-in's would leave the file unnoticed and the beep cases
    // failing.
    std::u16string override_file = override_folder + u"\\" + hex16(path_key(path));

    // Each render has its own Host, and fmmode is stored before the song opens. A song that fails
    // gives an empty result, which the size checks on the references catch.
    auto render_with = [&](int32_t configured_fmmode) {
        Host host;
        host.config.set(u"fmmode", configured_fmmode);
        OpenSong song(host, path);
        return song.ok() ? song.render(8192) : std::vector<int16_t>();
    };
    set_env(L"LOCALAPPDATA", &app_data);
    wintest::write_file(override_file, {});
    // Leaves the folder in place without an override file, so the next two renders follow the
    // configured mode and can serve as references.
    platform::delete_file(override_file);
    const std::vector<int16_t> chip = render_with(2);
    const std::vector<int16_t> beep = render_with(0);
    WCHECK(chip.size() == 2 * 8192 && beep.size() == 2 * 8192);
    // The cases below recognise the mode by comparing samples, so they would prove nothing if the
    // two references were equal.
    WCHECK_MSG(chip != beep, "the beeper and the chip sound different");

    struct OverrideCase {
        const char* what;
        Bytes bytes;        // empty: no file
        bool set_app_data;  // false: LOCALAPPDATA unset
        bool lock_file;     // held open by another program without sharing
        bool expect_beep;
    };
    // As the cases show, byte 0 must be 1 and byte 5 holds the mode. {1, 0, 0, 0, 0, 0} has 0
    // there and turns the configured chip into the beeper; five bytes end before the mode, and a 3
    // there is refused.
    const OverrideCase cases[] = {
        {"beep override", {1, 0, 0, 0, 0, 0, 0, 0}, true, false, true},
        {"beep override, 6 bytes", {1, 0, 0, 0, 0, 0}, true, false, true},
        {"long file, first 8 bytes count", Bytes{1, 0, 0, 0, 0, 0, 0, 0, 9, 9, 9}, true, false,
         true},
        {"no file", {}, true, false, false},
        {"wrong first byte", {2, 0, 0, 0, 0, 0, 0, 0}, true, false, false},
        {"too short for fmmode", {1, 0, 0, 0, 5}, true, false, false},
        {"fmmode 3 is no mode", {1, 0, 0, 0, 0, 3, 0, 0}, true, false, false},
        {"LOCALAPPDATA unset", {1, 0, 0, 0, 0, 0, 0, 0}, false, false, false},
        {"unreadable file", {1, 0, 0, 0, 0, 0, 0, 0}, true, true, false},
    };
    for (const OverrideCase& c : cases) {
        // Removes what the previous case left, so that the case without bytes really runs without
        // a file.
        platform::delete_file(override_file);
        if (!c.bytes.empty()) wintest::write_file(override_file, c.bytes);
        set_env(L"LOCALAPPDATA", c.set_app_data ? &app_data : nullptr);
        std::wstring wide(override_file.begin(), override_file.end());
        // Share mode 0 makes every other open of the file fail while this handle exists. It is
        // held across the render and closed before the next case has to delete the file.
        HANDLE lock = c.lock_file ? CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                                nullptr, OPEN_EXISTING, 0, nullptr)
                                  : INVALID_HANDLE_VALUE;
        // The configured mode is the chip in every case, so chip output means that the override
        // was ignored and beeper output that it was applied.
        const std::vector<int16_t> out = render_with(2);
        if (lock != INVALID_HANDLE_VALUE) CloseHandle(lock);
        WCHECK_MSG(out == (c.expect_beep ? beep : chip), c.what);
    }

    // A folder in the override file's place is no override either.
    platform::delete_file(override_file);
    platform::create_directory(override_file);
    set_env(L"LOCALAPPDATA", &app_data);
    WCHECK(render_with(2) == chip);
    // Takes RemoveDirectoryW because the name now belongs to a folder, not a file.
    RemoveDirectoryW(std::wstring(override_file.begin(), override_file.end()).c_str());
    // Later scenarios run with the variable unset again, out of reach of the overrides written
    // here.
    set_env(L"LOCALAPPDATA", nullptr);
}

// ---- Bad input ----

void check_long_song_paths() {
    std::u16string deep = scratch;
    while (deep.size() < 300) deep += u"\\long-folder-\u00e9-name";
    // The length is built from many short names, since a single name may not exceed 255 units on
    // the usual Windows file systems.
    WCHECK(wintest::make_folders(deep));
    struct LongCase {
        const char16_t* name;
        Bytes bytes;
        bool plays;
    };
    const LongCase cases[] = {{u"deep.fpy", fm_song(), fm_road_plays},
                              {u"deep.mpy", midi_song(), midi_road_plays}};
    Host host;
    for (const LongCase& c : cases) {
        std::u16string path = write_song(deep, c.name, c.bytes);
        WCHECK(path.size() > 260);
        OpenSong song(host, path);
        // Placed after the open on purpose: even for a road that does not play, OpenSong still
        // checks that the file reference comes back.
        if (!c.plays) continue;
        WCHECK_MSG(song.ok(), narrow(c.name));
        WCHECK_MSG(song.render(2048).size() == 2 * 2048, narrow(c.name));
    }
}

// External samples named by an FM song's extra track: decoded through Media Foundation,
// or not at all when that fails; the song plays on either way.
void check_external_samples() {
    if (!fm_road_plays) return;
    std::u16string folder = scratch + u"\\samples \u30c6\u30b9\u30c8";
    wintest::make_folders(folder);
    std::vector<int16_t> square(20000);
    // The sign flips every 50 samples, so a period is 100 samples, or 220.5 Hz at the rate of
    // 22050 written below; 20000 samples last about 0.9 seconds.
    for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 50) % 2 ? 12000 : -12000;
    // The content is WAV although the name ends in .mp3, so decoding it cannot rest on the
    // extension.
    wintest::write_file(folder + u"\\\u30c6\u30b9\u30c8.mp3", wintest::make_wav(square, 1, 22050));
    wintest::write_file(folder + u"\\garbage.mp3", Bytes(3000, 0x33));

    auto song_naming = [](const std::string& sample_name) {
        song_builder::FmSongBuilder b;
        b.add_track(0, {10, 0, 100, 3, 0xF0, 0x10});  // a silent track that waits
        // The length is a single byte and counts encoded bytes, not characters: the Shift-JIS name
        // below has 6 + 4 = 10 and the UTF-8 one 9 + 4 = 13. Names must stay under 256 bytes.
        Bytes extra = {26, 5, static_cast<uint8_t>(sample_name.size())};
        extra.insert(extra.end(), sample_name.begin(), sample_name.end());
        Bytes play = {2, 5, 0, 0, 0x45, 60, 3, 0xF0, 0x10};
        extra.insert(extra.end(), play.begin(), play.end());
        b.add_extra_track(0, extra);
        b.extra_header(1, 1);
        return b.build();
    };
    auto render_song = [&](const char16_t* file_name, const std::string& sample_name) {
        Host host;
        OpenSong song(host, write_song(folder, file_name, song_naming(sample_name)));
        WCHECK_MSG(song.ok(), sample_name);
        return song.ok() ? song.render(8192) : std::vector<int16_t>();
    };
    // The baseline: what the song sounds like when its sample cannot be found. The undecodable
    // file has to give exactly the same output.
    const std::vector<int16_t> missing = render_song(u"missing.fpy", "missing.mp3");
    const std::vector<int16_t> garbage = render_song(u"garbage.fpy", "garbage.mp3");
    // The name in Shift-JIS: the sample file beside the song is found and decoded.
    const std::vector<int16_t> decoded = render_song(u"jis.fpy", "\x83\x65\x83\x58\x83\x67.mp3");
    const std::vector<int16_t> utf8 =
        render_song(u"utf8.fpy", "\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88.mp3");
    WCHECK(missing.size() == 2 * 8192 && garbage == missing);
    // Without Media Foundation the decoded render may equal the baseline, so the comparisons that
    // need a decoded sample are left out.
    if (!samples_decode) return;
    WCHECK_MSG(decoded != missing, "a decoded sample plays instead of the MIDI note");
    // Both spellings name the same file on disk, so the encoding of the name must not change a
    // single sample.
    WCHECK(utf8 == decoded);
}

// The plug-in loaded from a folder whose path is longer than 260 characters.
void check_long_library_path() {
    std::u16string deep = scratch;
    while (deep.size() < 300) deep += u"\\plugin-folder-name";
    WCHECK(wintest::make_folders(deep));
    std::u16string copy = deep + u"\\qzvestra.hmx";
    std::wstring from = platform::to_win32_path(bin_folder + u"\\qzvestra.hmx");
    std::wstring to = platform::to_win32_path(copy);
    WCHECK(CopyFileW(from.c_str(), to.c_str(), FALSE));
    // Declared before the host and the song, so it is destroyed last and the library unloads only
    // after the decoder and the module are released.
    Plugin far_plugin(copy);
    WCHECK(far_plugin.loaded());
    if (!far_plugin.loaded()) return;
    Host host(far_plugin);
    WCHECK(host.module != nullptr);
    const bool plays = fm_road_plays || midi_road_plays;
    OpenSong song(host, write_song(scratch, fm_road_plays ? u"far.fpy" : u"far.mpy",
                                   fm_road_plays ? fm_song() : midi_song()));
    // The song is opened whether or not a road plays, which keeps the reference check of OpenSong
    // in force; only the playing itself depends on the probes.
    if (plays) WCHECK(song.ok() && song.render(1024).size() == 2 * 1024);
}

bool copy_file(const std::u16string& from, const std::u16string& to) {
    std::wstring source = platform::to_win32_path(from);
    std::wstring target = platform::to_win32_path(to);
    // FALSE lets the copy replace a file that is already there.
    return CopyFileW(source.c_str(), target.c_str(), FALSE) != 0;
}

// The plug-in finds its voice bank beside itself, through the module handle its entry
// point kept: copies of the library in other folders use the bank of their own folder
// (or the default voice when there is none), whatever the host program's folder holds.
void check_voice_bank_beside_the_plugin() {
    if (!midi_road_plays) return;
    song_builder::MidiSongBuilder b;
    b.add_track(0, 0, std::initializer_list<uint8_t>{0x01, 60, 96, 0x08, 0, 10, 0x00});
    const std::u16string song_path = write_song(scratch, u"voice.mpy", b.build());
    // Plays the same song through whichever library it is given, so a difference between results
    // comes from the library's folder.
    auto render_with = [&](const Plugin& from) {
        Host host(from);
        OpenSong song(host, song_path);
        return song.ok() ? song.render(16384) : std::vector<int16_t>();
    };
    // The reference is the library in the test host's own folder, the same folder the copies below
    // take their programs.txt from.
    const std::vector<int16_t> with_bank = render_with(*loaded_plugin);
    WCHECK(with_bank.size() == 2 * 16384);

    std::u16string deep = scratch;
    while (deep.size() < 300) deep += u"\\voice-bank-folder";
    struct FolderCase {
        std::u16string folder;
        bool has_bank;
    };
    const FolderCase cases[] = {
        {scratch + u"\\bare plug-in", false},
        {scratch + u"\\plug-in \u00e9t\u00e9 \u30c6", true},
        {deep, true},  // a plug-in path longer than 260 characters
    };
    for (const FolderCase& c : cases) {
        WCHECK(wintest::make_folders(c.folder));
        WCHECK(copy_file(bin_folder + u"\\qzvestra.hmx", c.folder + u"\\qzvestra.hmx"));
        if (c.has_bank)
            WCHECK(copy_file(bin_folder + u"\\programs.txt", c.folder + u"\\programs.txt"));
        // A different full path makes this a separate module with its own globals and handle,
        // although the first qzvestra.hmx stays loaded beside it.
        Plugin copy(c.folder + u"\\qzvestra.hmx");
        WCHECK_MSG(copy.loaded(), narrow(c.folder));
        if (!copy.loaded()) continue;
        const std::vector<int16_t> out = render_with(copy);
        WCHECK_MSG(out.size() == 2 * 16384, narrow(c.folder));
        // Checks both directions: a copy with the bank must match the reference, and the bare one
        // must differ. A library that took the bank from the host program's folder would fail the
        // bare case.
        WCHECK_MSG((out == with_bank) == c.has_bank, narrow(c.folder));
    }
}

// While an FM song plays on the chip, the register monitor publishes its frames in the
// user's temporary folder (pointed at this run's own folder by main).
void check_monitor_files() {
    if (!fm_road_plays) return;
    const std::u16string folder = platform::temp_folder() + u"\\vex_qzvestra";
    const std::u16string live = folder + u"\\fmmon_live.opna";
    const std::u16string ring = folder + u"\\fmmon_ring.opna";
    const std::u16string per_song = folder + u"\\Moniteur \u00e9t\u00e9.opna";
    const std::u16string song_path = write_song(scratch, u"Moniteur \u00e9t\u00e9.fpy", fm_song());
    struct MonitorCase {
        int32_t fmmode;
        bool files;
    };
    for (const MonitorCase& c :
         {MonitorCase{0, false}, MonitorCase{2, true}, MonitorCase{1, true}}) {
        // Each case starts without the three files, so the ones found afterwards were written by
        // this case's render.
        for (const std::u16string& file : {live, ring, per_song}) platform::delete_file(file);
        Host host;
        host.config.set(u"fmmode", c.fmmode);
        OpenSong song(host, song_path);
        WCHECK(song.ok() && song.render(4096).size() == 2 * 4096);
        std::vector<uint8_t> frame;
        // Read after a render and while the song is still open, so the files must already be
        // readable during playback.
        const bool written = platform::read_whole_file(live, frame);
        WCHECK_MSG(written == c.files, "fmmode " + std::to_string(c.fmmode));
        if (!c.files || !written) continue;
        // Byte 564 of the frame repeats the active mode, so the cases for 1 and 2 also show that
        // the configured chip mode reached the monitor.
        WCHECK(frame.size() == 1245 && std::memcmp(frame.data(), "OPNA", 4) == 0 &&
               frame[564] == c.fmmode);
        std::vector<uint8_t> ring_bytes;
        WCHECK(platform::read_whole_file(ring, ring_bytes) && ring_bytes.size() == 318736);
        WCHECK(platform::file_exists(per_song));
    }
}

// Decoders own everything they play from: several open and render side by side on
// different threads and sound exactly as one alone.
void check_decoders_on_threads() {
    const bool any_road = fm_road_plays || midi_road_plays;
    if (!any_road) return;
    song_builder::MidiSongBuilder midi;
    midi.add_track(0, 0,
                   std::initializer_list<uint8_t>{0x01, 64, 48, 0x01, 67, 48, 0x08, 0, 10, 0x00});
    const std::u16string path = fm_road_plays ? write_song(scratch, u"threads.fpy", fm_song(90))
                                              : write_song(scratch, u"threads.mpy", midi.build());
    // Each call makes its own Host and decoder; the threads have only the path and the loaded
    // library in common.
    auto render_song = [&] {
        Host host;
        OpenSong song(host, path);
        std::vector<int16_t> out;
        // Eight blocks of 3000 frames give 24000 frames, or 48000 values. A song that did not open
        // leaves the result empty, and the size check below reports it.
        for (int block = 0; block < 8 && song.ok(); ++block) {
            std::vector<int16_t> part = song.render(3000);
            out.insert(out.end(), part.begin(), part.end());
        }
        return out;
    };
    const std::vector<int16_t> alone = render_song();
    WCHECK(alone.size() == 2 * 8 * 3000);
    // Silence would make the comparisons between threads pass without showing anything, so the
    // reference must contain sound.
    WCHECK(std::any_of(alone.begin(), alone.end(), [](int16_t v) { return v != 0; }));
    // Each thread writes to its own element, so no lock is needed. The array has a fixed place and
    // outlives the threads, whose lambdas hold references into it.
    std::vector<int16_t> results[3];
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back([&result, &render_song] { result = render_song(); });
    // The results may be read only after every thread has been joined.
    for (std::thread& thread : threads) thread.join();
    for (const auto& result : results) WCHECK(result == alone);
}

// The host scenarios every platform's test host runs, on the plug-in loaded here.
void run_shared_scenarios() {
    std::u16string folder = scratch + u"\\shared";
    wintest::make_folders(folder);
    test_host::ScenarioSetup setup;
    setup.create = loaded_plugin->create;
    setup.scratch_folder = platform::utf16_to_utf8(folder);
    std::printf("-- shared host scenarios\n");
    // Puts the heading out before the scenarios start, so it is not lost in the buffer if one of
    // them ends the process.
    std::fflush(stdout);
    const int failed = test_host::run_host_scenarios(setup);
    std::fflush(stdout);
    WCHECK_MSG(failed == 0, "shared host scenarios: " + std::to_string(failed) + " failed");
    // Clears the variable whatever the shared scenarios set it to, so that the scenarios after
    // them start without an override folder.
    set_env(L"LOCALAPPDATA", nullptr);
    std::printf("-- Windows host scenarios\n");
}

std::u16string executable_folder() {
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // The returned length leaves out the closing zero. The last backslash is cut off with the file
    // name, so callers put their own in front of the names they add.
    std::u16string text(path, path + length);
    return text.substr(0, text.find_last_of(u'\\'));
}

}  // namespace

int main() {
    bin_folder = executable_folder();
    // Made before TMP and TEMP are changed, because the scratch folder is placed in the temporary
    // folder that those variables decide.
    scratch = wintest::make_scratch_folder(u"host");
    // The monitor files of FM songs go to this run's own temporary folder.
    std::u16string temp = scratch + u"\\temp";
    wintest::make_folders(temp);
    // Both names are set because Windows consults TMP first and then TEMP. This comes before the
    // library loads, so its lookups see the new folder from the start.
    set_env(L"TMP", &temp);
    set_env(L"TEMP", &temp);
    // Keeps overrides stored in the user's own profile from changing how the test songs sound.
    set_env(L"LOCALAPPDATA", nullptr);

    // Lives to the end of main, so the library stays loaded through all the scenarios and unloads
    // once the result has been worked out.
    Plugin loaded(bin_folder + u"\\qzvestra.hmx");
    loaded_plugin = &loaded;
    check_loading();
    // Without the entry point no module can be created, so the run ends here; finish still
    // accounts for the checks made so far.
    if (!loaded.loaded()) return wintest::finish();
    run_shared_scenarios();
    // Must come before the scenarios below that read its flags. The shared scenarios above take
    // only the entry point and a folder, so they can run first.
    probe_roads();
    check_module_records();
    check_settings_records();
    check_every_kind_opens();
    check_requested_rates();
    check_path_key_is_over_utf16_units();
    check_override_changes_mode();
    check_long_song_paths();
    check_external_samples();
    check_long_library_path();
    check_voice_bank_beside_the_plugin();
    check_decoders_on_threads();
    check_monitor_files();
    return wintest::finish();
}
