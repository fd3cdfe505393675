/*
 * Readies the buffers that conversions reuse: a call that finds all four in place returns at once,
 * and after a failure the next call goes through every allocation again.
 */
#include "midiconv/conversion_storage.h"

#include <new>

namespace midiconv {

bool MidiConversionStorage::ensure_allocated() {
    if (events.allocated() && first_visits.allocated() && writer.allocated() &&
        extra_records.size() == ExtraTrackConverter::kRecordCapacity) {
        return true;
    }
    try {
        events.allocate();
        first_visits.allocate();
        writer.allocate(MidiEventList::kCapacity);
        extra_records.resize(ExtraTrackConverter::kRecordCapacity);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace midiconv
