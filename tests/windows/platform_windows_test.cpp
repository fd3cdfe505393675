// Checks of the Windows platform layer, run in Wine: Media Foundation decoding,
// long and non-ASCII paths, environment variables, folders and code page 932.
#include "platform/platform_windows.h"

#include <objbase.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/windows/check.h"
#include "tests/windows/test_files.h"

namespace {

// Makes a name printable for failure messages: each unit outside ASCII becomes one '?', so a
// surrogate pair gives two.
std::string narrow(std::u16string_view text) {
    std::string out;
    for (char16_t unit : text) out.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    return out;
}

// Set once at the start of main, before any check builds a path from it. Files left here by one
// check can be used by a later one.
std::u16string scratch;  // this run's folder under the temporary folder

// ---- Media Foundation ----

struct DecodeCase {
    // The third name holds accented letters and katakana, so the path itself is tested along with
    // the sound data.
    const char16_t* name;
    uint16_t channels;
    uint32_t rate;
    std::vector<int16_t> interleaved;
    std::vector<int16_t> expected_mono;  // the integer mean of each frame, toward zero
};

// The stereo cases pin down the rounding. The frame -3, 0 must give -1, where rounding down would
// give -2, and 100, -101 must give 0. The frames at both ends of the range, such as 32767, 32767,
// need a sum wider than 16 bits.
void check_media_foundation_decodes_pcm_wav() {
    const DecodeCase cases[] = {
        {u"mono.wav",
         1,
         8000,
         {0, 1, -1, 32767, -32768, 1234, -4321, 7},
         {0, 1, -1, 32767, -32768, 1234, -4321, 7}},
        {u"stereo.wav",
         2,
         44100,
         {-3, 0, 32767, 32767, -32768, -32767, 100, -101, 5, 6},
         {-1, 32767, -32767, 0, 5}},
        {u"st\u00e9r\u00e9o \u30c6\u30b9\u30c8.wav", 2, 22050, {10, 20, -10, -21}, {15, -15}},
    };
    for (const DecodeCase& c : cases) {
        // These files stay in the scratch folder; the COM thread check decodes mono.wav again.
        std::u16string path = scratch + u"\\" + c.name;
        WCHECK(wintest::write_file(path, wintest::make_wav(c.interleaved, c.channels, c.rate)));
        platform::DecodedAudio audio;
        bool ok = platform::decode_audio_file(path, audio);
        WCHECK_MSG(ok, narrow(c.name));
        WCHECK_MSG(audio.rate == c.rate, narrow(c.name) + " rate " + std::to_string(audio.rate));
        WCHECK_MSG(audio.samples == c.expected_mono,
                   narrow(c.name) + " got " + std::to_string(audio.samples.size()) + " samples");
    }
}

void check_media_foundation_long_file() {
    // Several reader buffers' worth: samples from every buffer arrive in order.
    std::vector<int16_t> ramp(200000);
    // The cast wraps the ramp around the 16-bit range. As 7 is odd, the values repeat only after
    // 65536 samples, so a lost, doubled or swapped buffer shows up as a mismatch.
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i * 7);
    std::u16string path = scratch + u"\\long.wav";
    WCHECK(wintest::write_file(path, wintest::make_wav(ramp, 1, 48000)));
    platform::DecodedAudio audio;
    WCHECK(platform::decode_audio_file(path, audio));
    WCHECK_MSG(audio.samples == ramp, "got " + std::to_string(audio.samples.size()) + " samples");
}

// A file of more samples than the reader keeps: it stops at exactly 28,800,000.
void check_media_foundation_sample_cap() {
    constexpr size_t kCap = 28'800'000;
    // Goes 40000 samples past the cap, so stopping at the end of the file cannot be mistaken for
    // stopping at the cap.
    std::vector<int16_t> many(kCap + 40000);
    for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<int16_t>(i % 1000);
    std::u16string path = scratch + u"\\huge.wav";
    WCHECK(wintest::write_file(path, wintest::make_wav(many, 1, 8000)));
    platform::DecodedAudio audio;
    WCHECK(platform::decode_audio_file(path, audio));
    WCHECK_MSG(audio.samples.size() == kCap, std::to_string(audio.samples.size()));
    // The size is tested again because a failed WCHECK does not stop the function, and std::equal
    // would read past the end of many if more samples came back than were written.
    WCHECK(audio.samples.size() == kCap &&
           std::equal(audio.samples.begin(), audio.samples.end(), many.begin()));
    // The file takes over 57 MB, so it is removed at once.
    platform::delete_file(path);
}

// Each path fails for a different reason: a missing file, bytes that are no audio, a rate too low,
// an empty file, an empty path, a zero inside the path, and a folder.
void check_media_foundation_failures() {
    std::u16string garbage = scratch + u"\\garbage.mp3";
    WCHECK(wintest::write_file(garbage, std::vector<uint8_t>(4096, 0x5A)));
    std::u16string slow = scratch + u"\\slow.wav";  // below the 8000 Hz floor
    WCHECK(wintest::write_file(slow, wintest::make_wav({1, 2, 3, 4}, 1, 4000)));
    std::u16string empty = scratch + u"\\empty.wav";
    WCHECK(wintest::write_file(empty, {}));
    // The explicit length 7 keeps the part after the embedded zero; without it the string would
    // end at "a".
    const std::u16string paths[] = {
        scratch + u"\\missing.wav",     garbage, slow, empty, u"",
        std::u16string(u"a\0b.wav", 7), scratch,
    };
    for (const std::u16string& path : paths) {
        platform::DecodedAudio audio;
        // An arbitrary marker: a failing decode that still writes to its output would change it.
        audio.rate = 99;
        WCHECK_MSG(!platform::decode_audio_file(path, audio), narrow(path));
        WCHECK_MSG(audio.samples.empty() && audio.rate == 99, "output untouched: " + narrow(path));
    }
}

// A host thread already in the single-threaded model: decoding still works and
// leaves the thread's COM set-up exactly as it was.
void check_media_foundation_on_com_threads() {
    // Needs the eight-sample file written by check_media_foundation_decodes_pcm_wav, so that check
    // has to run earlier.
    std::u16string path = scratch + u"\\mono.wav";
    for (DWORD model : {COINIT_APARTMENTTHREADED, COINIT_MULTITHREADED}) {
        bool decoded = false;
        HRESULT after = E_FAIL;
        // Each model gets a new thread, since a thread that has already entered one COM model
        // cannot switch to the other while it is set up.
        std::thread worker([&] {
            CoInitializeEx(nullptr, model);
            platform::DecodedAudio audio;
            decoded = platform::decode_audio_file(path, audio) && audio.samples.size() == 8;
            // S_OK here would mean that decoding had undone the thread's own set-up, and an error
            // that it had left the thread in the other model.
            after = CoInitializeEx(nullptr, model);  // S_FALSE: still set up, same model
            // One call for each successful CoInitializeEx above; S_FALSE counts as a success and
            // has to be balanced too.
            CoUninitialize();
            CoUninitialize();
        });
        // The worker writes decoded and after through references, so they may be read only after
        // the join.
        worker.join();
        WCHECK_MSG(decoded, "model " + std::to_string(model));
        WCHECK_MSG(after == S_FALSE, "model " + std::to_string(model));
    }
}

// ---- Files ----

void check_reading_files() {
    std::u16string small = scratch + u"\\small.bin";
    WCHECK(wintest::write_file(small, {1, 2, 3, 4, 5, 6, 7, 8, 9}));
    struct ReadCase {
        std::u16string path;
        uint64_t max_size;
        bool ok;
        size_t size;
    };
    // The size limit is inclusive: nine bytes pass with a limit of 9, and with 8 the read fails
    // instead of returning a cut file. In the case with an embedded zero, the part before the zero
    // names a real file, so cutting the path there would wrongly succeed. The last case swaps the
    // backslash after the scratch folder for a forward slash.
    const ReadCase cases[] = {
        {small, UINT64_MAX, true, 9},
        {small, 9, true, 9},
        {small, 8, false, 0},
        {scratch + u"\\missing.bin", UINT64_MAX, false, 0},
        {scratch, UINT64_MAX, false, 0},  // a folder
        {small + std::u16string(1, u'\0') + u"x", UINT64_MAX, false, 0},
        {std::u16string(small).replace(scratch.size(), 1, u"/"), UINT64_MAX, true, 9},
    };
    for (const ReadCase& c : cases) {
        // The 77 shows whether a failed read left the caller's vector alone.
        std::vector<uint8_t> bytes = {77};
        WCHECK_MSG(platform::read_whole_file(c.path, bytes, c.max_size) == c.ok, narrow(c.path));
        WCHECK_MSG(c.ok ? bytes.size() == c.size : bytes == std::vector<uint8_t>{77},
                   narrow(c.path));
    }

    // Another reader holding the file open does not keep us out.
    std::wstring wide(small.begin(), small.end());
    // This handle shares reading only, so read_whole_file succeeds only if it asks for no write
    // access.
    HANDLE other = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               0, nullptr);
    std::vector<uint8_t> bytes;
    WCHECK(platform::read_whole_file(small, bytes) && bytes.size() == 9);
    CloseHandle(other);
}

// Runs the file functions on a path well beyond the classic 260-character limit, with a non-ASCII
// file name.
void check_long_paths() {
    std::u16string deep = scratch;
    while (deep.size() < 400) deep += u"\\a-folder-name-of-some-length";
    // The test helper makes the whole chain of folders; platform::create_directory is expected to
    // fail when the parent is missing, as checked below.
    WCHECK(wintest::make_folders(deep));
    std::u16string file = deep + u"\\f\u00fcr-long.bin";
    WCHECK_MSG(file.size() > 260, std::to_string(file.size()));
    WCHECK(wintest::write_file(file, {42, 43}));
    WCHECK(platform::file_exists(file));
    std::vector<uint8_t> bytes;
    WCHECK(platform::read_whole_file(file, bytes) && bytes == std::vector<uint8_t>({42, 43}));
    WCHECK(platform::create_directory(deep));  // already there: fine
    WCHECK(platform::delete_file(file));
    WCHECK(!platform::file_exists(file));
    // Deleting a missing file counts as a failure here, unlike OutputFolder::delete_file, which
    // reports success.
    WCHECK(!platform::delete_file(file));
    WCHECK(!platform::create_directory(scratch + u"\\no-such-parent\\child"));
    platform::DecodedAudio audio;
    // The file has just been deleted, so this is the missing-file case on a long path.
    WCHECK(!platform::decode_audio_file(file, audio));
    std::u16string wav = deep + u"\\deep.wav";
    WCHECK(wintest::write_file(wav, wintest::make_wav({5, 6, 7}, 1, 8000)));
    WCHECK(platform::decode_audio_file(wav, audio) &&
           audio.samples == std::vector<int16_t>({5, 6, 7}));
}

void check_file_stamps() {
    std::u16string path = scratch + u"\\stamped \u00e9.bin";
    WCHECK(wintest::write_file(path, {1, 2, 3}));
    platform::FileStamp first;
    WCHECK(platform::file_stamp(path, first) && first.size == 3);
    // Changing the length from 3 to 5 gives the stamps different sizes, so telling them apart need
    // not rest on a clock that may not have moved between two quick writes.
    WCHECK(wintest::write_file(path, {1, 2, 3, 4, 5}));
    platform::FileStamp second;
    WCHECK(platform::file_stamp(path, second) && second.size == 5 && !(second == first));
    platform::FileStamp none;
    WCHECK(!platform::file_stamp(scratch + u"\\missing.bin", none));
    WCHECK(!platform::file_stamp(scratch, none));  // a folder
}

// The published files of the register monitor, in a folder with a long, non-ASCII path.
void check_output_folder() {
    std::u16string folder = scratch;
    while (folder.size() < 280) folder += u"\\publi\u00e9";
    // Cuts off the last path part and makes only the parents, which leaves the final folder for
    // open() to create.
    WCHECK(wintest::make_folders(folder.substr(0, folder.find_last_of(u'\\'))));
    platform::OutputFolder out;
    WCHECK(out.open(folder) && out.is_open());
    const uint8_t whole[] = {9, 8, 7};
    WCHECK(out.replace_file(u"live.bin", whole, sizeof(whole)));
    std::vector<uint8_t> bytes;
    WCHECK(platform::read_whole_file(folder + u"\\live.bin", bytes) &&
           bytes == std::vector<uint8_t>({9, 8, 7}));
    // Replaced again, shorter: the new file takes the old one's place whole, and the file
    // it was written under is gone.
    const uint8_t shorter[] = {5};
    WCHECK(out.replace_file(u"live.bin", shorter, sizeof(shorter)));
    WCHECK(platform::read_whole_file(folder + u"\\live.bin", bytes) &&
           bytes == std::vector<uint8_t>({5}));
    WIN32_FIND_DATAW found;
    // Looks for leftovers by the .tmp ending alone. If replace_file used another ending for its
    // temporary file, this would pass without testing anything. The long folder path is why the
    // pattern goes through to_win32_path.
    const std::wstring pattern = platform::to_win32_path(folder + u"\\*.tmp");
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    WCHECK(search == INVALID_HANDLE_VALUE);
    // Reached with a valid handle only after the check above has failed, since checks do not end
    // the function.
    if (search != INVALID_HANDLE_VALUE) FindClose(search);

    const char head[] = "HEAD";
    const uint8_t piece[] = {0xAA, 0xBB};
    // Describes the file to create when none exists: 16 bytes that begin with the four of head,
    // without its closing zero. With the piece at offset 10, bytes 4 to 9 are zero, then come AA
    // BB.
    platform::FreshFile fresh{16, head, 4};
    WCHECK(out.write_at(u"ring.bin", fresh, {{10, piece, 2}}));
    WCHECK(platform::read_whole_file(folder + u"\\ring.bin", bytes) && bytes.size() == 16);
    WCHECK(bytes.size() == 16 && std::memcmp(bytes.data(), "HEAD", 4) == 0 && bytes[4] == 0 &&
           bytes[10] == 0xAA && bytes[11] == 0xBB);
    // Another reader holding the file open does not keep the writer out.
    std::wstring wide = platform::to_win32_path(folder + u"\\ring.bin");
    // The reader shares reading, writing and deleting, so its own handle forbids nothing; the
    // write then works only if the writer in turn tolerates an open reader.
    HANDLE reader = CreateFileW(wide.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    WCHECK(reader != INVALID_HANDLE_VALUE);
    // The file exists now, so it is patched in place: the size stays 16 and offset 2 overwrites
    // the second half of HEAD. Laying the head down again after the piece would put back the 'A'
    // that the check below expects to be gone.
    WCHECK(out.write_at(u"ring.bin", fresh, {{2, piece, 2}}));
    CloseHandle(reader);
    WCHECK(platform::read_whole_file(folder + u"\\ring.bin", bytes) && bytes.size() == 16 &&
           bytes[2] == 0xAA);

    WCHECK(out.delete_file(u"live.bin"));
    WCHECK(out.delete_file(u"live.bin"));  // already gone: still deleted
    WCHECK(!platform::file_exists(folder + u"\\live.bin"));
    out.close();
    // After close() a write has to fail, not go to the folder used before.
    WCHECK(!out.is_open() && !out.replace_file(u"late.bin", whole, 1));
}

// ---- Environment and folders ----

void check_environment_variables() {
    // 401 characters in all, too long for a MAX_PATH buffer, with a non-ASCII letter at the very
    // end to show that the tail survives.
    std::wstring long_value(400, L'x');
    long_value += L"\u00e9";
    struct EnvCase {
        const wchar_t* value;  // nullptr: unset
        // An unset variable gives nullopt and one set to nothing gives an empty string. Windows
        // returns length 0 for both, so the two are easily confused.
        std::optional<std::u16string> expected;
    };
    const EnvCase cases[] = {
        {nullptr, std::nullopt},
        {L"", std::u16string()},
        {L"C:\\Users\\\u00c9l\u00e8ve\\AppData\\Local",
         u"C:\\Users\\\u00c9l\u00e8ve\\AppData\\Local"},
        {long_value.c_str(), std::u16string(long_value.begin(), long_value.end())},
    };
    for (const EnvCase& c : cases) {
        // A null value removes the variable, while L"" sets it to empty.
        SetEnvironmentVariableW(L"QZ_WINTEST_VALUE", c.value);
        WCHECK(platform::environment_variable(u"QZ_WINTEST_VALUE") == c.expected);
    }
    SetEnvironmentVariableW(L"QZ_WINTEST_VALUE", nullptr);
    WCHECK(!platform::environment_variable(u"").has_value());

    // The checks below change LOCALAPPDATA for the whole process, so a value that was set is kept
    // here and put back at the end.
    std::optional<std::u16string> saved = platform::environment_variable(u"LOCALAPPDATA");
    SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr);
    WCHECK(platform::local_app_data_folder().empty());
    SetEnvironmentVariableW(L"LOCALAPPDATA", L"D:\\Local\\");
    // The trailing backslash has to go, so that callers can add a backslash and a name without
    // doubling it.
    WCHECK(platform::local_app_data_folder() == u"D:\\Local");
    if (saved)
        SetEnvironmentVariableW(L"LOCALAPPDATA",
                                std::wstring(saved->begin(), saved->end()).c_str());
}

void check_folders() {
    std::u16string temp = platform::temp_folder();
    // Windows itself reports the temporary folder with a trailing backslash; temp_folder() is
    // expected to drop it.
    WCHECK(!temp.empty() && temp.back() != u'\\');
    std::wstring wide_temp(temp.begin(), temp.end());
    DWORD attributes = GetFileAttributesW(wide_temp.c_str());
    WCHECK(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));

    wchar_t exe[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    // The returned length leaves out the closing zero, so exe + length is the exact end of the
    // path.
    std::u16string exe_path(exe, exe + length);
    std::u16string exe_folder = exe_path.substr(0, exe_path.find_last_of(u'\\'));
    WCHECK_MSG(platform::host_executable_folder() == exe_folder,
               narrow(platform::host_executable_folder()));
    // Linked into a program, the "plug-in" is the program itself.
    WCHECK_MSG(platform::module_folder() == exe_folder, narrow(platform::module_folder()));
}

// ---- Text ----

void check_shift_jis() {
    struct JisCase {
        std::string bytes;
        bool ok;
        // Compared only when ok is true; for the failing cases the old output is expected instead.
        std::u16string text;
    };
    const JisCase cases[] = {
        {"", true, u""},
        {"drum.wav", true, u"drum.wav"},
        {"\x83\x65\x83\x58\x83\x67.wav", true, u"\u30c6\u30b9\u30c8.wav"},  // katakana
        {"\xb1\xb2", true, u"\uff71\uff72"},                                // half-width kana
        {"\x81", false, u""},                                               // lead byte alone
        {"ab\x81\x20", false, u""},                                         // bad trail byte
    };
    for (const JisCase& c : cases) {
        // The starting text serves both outcomes: a failure must leave it as it was, and a success
        // must replace it, even for empty input, where the result is an empty string.
        std::u16string out = u"old";
        WCHECK_MSG(platform::decode_shift_jis(c.bytes, out) == c.ok, c.bytes);
        WCHECK_MSG(out == (c.ok ? c.text : std::u16string(u"old")), c.bytes);
    }
}

}  // namespace

// The scratch folder comes first because nearly every check writes into it, and the PCM decoding
// check has to precede the COM thread check. A failed check is counted and the rest still run;
// finish() turns the count into the exit code.
int main() {
    scratch = wintest::make_scratch_folder(u"platform");
    check_media_foundation_decodes_pcm_wav();
    check_media_foundation_long_file();
    check_media_foundation_sample_cap();
    check_media_foundation_failures();
    check_media_foundation_on_com_threads();
    check_reading_files();
    check_long_paths();
    check_file_stamps();
    check_output_folder();
    check_environment_variables();
    check_folders();
    check_shift_jis();
    return wintest::finish();
}
