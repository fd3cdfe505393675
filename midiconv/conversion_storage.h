// Everything a conversion writes into besides the output file: the event list, the
// first-visit table, the writer's track buffers and the extra tracks' records. A MIDI
// player owns one; it is allocated on the first conversion and reused by every later one.
#pragma once

#include <vector>

#include "midiconv/extra_track_converter.h"
#include "midiconv/first_visit_table.h"
#include "midiconv/midi_event.h"
#include "midiconv/smf_writer.h"

namespace midiconv {

class MidiConversionStorage {
  public:
    // Reserves all storage unless done already; false when memory ran out.
    bool ensure_allocated();

    MidiEventList events;
    FirstVisitTable first_visits;
    SmfWriterStorage writer;
    std::vector<ExtraTrackRecord> extra_records;
};

}  // namespace midiconv
