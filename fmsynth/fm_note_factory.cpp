/*
 * Builds FM notes in storage the caller supplies, from a melodic and a drum map. create_note picks
 * the map by the program's bank bits, tries keys from exact to general, and constructs the note
 * from the entry found. The setters check a voice before storing it, because fm_note requires a
 * valid one.
 */
#include "fmsynth/fm_note_factory.h"

#include <new>

#include "fmsynth/fm_note.h"
#include "fmsynth/fm_tables.h"
#include "fmsynth/pan_law.h"

namespace fmsynth {

FmVoice default_voice() {
    FmVoice voice;
    voice.alg = 7;
    voice.ops[0] = {31, 0, 0, 15, 0, 0, 0, 0, 0, 0};
    for (int i = 1; i < 4; ++i) voice.ops[i] = {0, 0, 0, 15, 0, 127, 0, 0, 0, 0};
    return voice;
}

fm_note_factory::fm_note_factory() {
    // The shared tables exist before the first note.
    fm_tables();
    pan_gains(0);
    clear();
}

void fm_note_factory::clear() {
    melodic_.clear();
    // No drum fallback is installed, so find_drum returns null until a matching entry is stored.
    drums_.clear();
    melodic_[kFallbackVoice] = default_voice();
}

bool fm_note_factory::set_program(int32_t number, const FmVoice& voice) {
    if (!is_valid_voice(voice)) return false;
    melodic_[number] = voice;
    return true;
}

bool fm_note_factory::set_drum_program(int32_t number, const FmDrumVoice& drum) {
    if (!is_valid_drum_voice(drum)) return false;
    drums_[number] = drum;
    return true;
}

const FmVoice* fm_note_factory::find_melodic(int32_t program) const {
    // Program 133 tries 133, then 5 (its low seven bits), then -1.
    for (int32_t key : {program, program & 0x7F, kFallbackVoice}) {
        auto it = melodic_.find(key);
        if (it != melodic_.end()) return &it->second;
    }
    return nullptr;
}

const FmDrumVoice* fm_note_factory::find_drum(int32_t program, int32_t note_number) const {
    // Most specific first: kit and bank LSB, kit, any kit, any key.
    const int32_t in_bank = ((program & 0x3FFF) << 7) + note_number;
    // With low program bits 133 and note 36, the keys are 17060, 676 (5 * 128 + 36), 36 and -1.
    for (int32_t key : {in_bank, in_bank & 0x3FFF, note_number, kFallbackVoice}) {
        auto it = drums_.find(key);
        if (it != drums_.end()) return &it->second;
    }
    return nullptr;
}

static_assert(sizeof(fm_note) <= kNoteStorageBytes && alignof(fm_note) <= alignof(NoteStorage),
              "an FM note must fit the note pool's slots");

note* fm_note_factory::create_note(NoteStorage& storage, int32_t program, int32_t note_number,
                                   int32_t velocity, double pitch_factor) {
    // A larger note number would carry into the kit bits of find_drum's key.
    note_number &= 0x7F;
    if (is_drum_program(program)) {
        const FmDrumVoice* drum = find_drum(program, note_number);
        if (drum == nullptr) return nullptr;
        // The drum's own key sets the pitch; the played note only selects the entry, and
        // pitch_factor is ignored.
        return new (storage.bytes)
            fm_note(drum->voice, drum->key, velocity, drum->pan, drum->group, 1.0);
    }
    const FmVoice* voice = find_melodic(program);
    if (voice == nullptr) return nullptr;
    return new (storage.bytes) fm_note(*voice, note_number, velocity, 8192, 0, pitch_factor);
}

}  // namespace fmsynth
