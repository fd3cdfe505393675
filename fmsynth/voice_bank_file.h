// Reading the voice bank text file (programs.txt) into an fm_note_factory.
//
// Everything except "@" and "*" is skipped, so titles and comments may stand anywhere.
// "@" starts a melodic record: program number, ALG, FB, LFO, then ten numbers per
// operator (AR DR SR RR SL TL KS ML DT AMS) for operators 1 to 4. "*" starts a drum
// record: drum number, ALG, FB, LFO, key, pan, group, then the same four operators.
// Numbers are signed decimal integers separated by any white space. A record with a
// missing or non-numeric number is dropped and reading resumes right after the
// characters the failing group consumed; a record with a field out of range is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fmsynth/fm_note_factory.h"

namespace fmsynth {

// Larger files are not voice banks; they are left unread.
inline constexpr uint64_t kMaxVoiceBankFileSize = 64ull << 20;

// Adds every valid record of the file at `path` to the factory (which is not cleared
// first). A missing or unreadable file changes nothing.
void load_voice_bank(fm_note_factory& factory, std::u16string_view path);

// The same from the file's bytes already in memory.
void load_voice_bank_text(fm_note_factory& factory, std::string_view text);

}  // namespace fmsynth
