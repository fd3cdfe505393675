#!/usr/bin/python3
"""Evens out the loudness of the voice bank from a measurement run.

1. Build and run qz_fmsynth_voice_bank_tests; it writes voice_bank_loudness.txt and
   voice_bank_drums.txt into its build folder.
2. /usr/bin/python3 examples/tools/calibrate_loudness.py <that build folder>
   moves every melodic program towards the median loudness (RMS of the first second of
   middle C) and every drum towards a common peak, by whole TL steps of the carriers,
   and stores the trims in loudness_trim.json.
3. Run make_programs.py again; repeat once or twice (TL cannot go below 0).
"""

import json
import math
import os
import statistics
import sys

STEP_DB = 0.75
TOLERANCE_DB = 2.0
DRUM_PEAK = 0.1

here = os.path.dirname(os.path.abspath(__file__))
trim_path = os.path.join(here, "loudness_trim.json")
folder = sys.argv[1]

trims = {"melodic": {}, "drums": {}}
if os.path.exists(trim_path):
    with open(trim_path) as f:
        trims.update(json.load(f))

rows = []
with open(os.path.join(folder, "voice_bank_loudness.txt")) as f:
    next(f)
    for line in f:
        program, loudness = line.split()[:2]
        rows.append((int(program), float(loudness)))
median = statistics.median(l for _, l in rows)
for program, loudness in rows:
    deviation = loudness - median
    if abs(deviation) > TOLERANCE_DB:
        key = str(program)
        trims["melodic"][key] = trims["melodic"].get(key, 0) + round(deviation / STEP_DB)

with open(os.path.join(folder, "voice_bank_drums.txt")) as f:
    for line in f:
        key, _, peak = line.split()
        deviation = 20 * math.log10(float(peak) / DRUM_PEAK)
        if abs(deviation) > TOLERANCE_DB:
            trims["drums"][key] = trims["drums"].get(key, 0) + round(deviation / STEP_DB)

for bank in trims.values():
    for key in [k for k, v in bank.items() if v == 0]:
        del bank[key]
with open(trim_path, "w") as f:
    json.dump(trims, f, indent=1, sort_keys=True)
print("median %.1f dB; trims written to %s" % (median, trim_path))
