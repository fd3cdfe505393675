#!/usr/bin/python3
"""Evens out the loudness of the voice bank from a measurement run.

1. Build and run qz_fmsynth_voice_bank_tests; it writes voice_bank_loudness.txt and
   voice_bank_drums.txt into its build folder.
2. /usr/bin/python3 examples/tools/calibrate_loudness.py <that build folder>
   moves every melodic program towards the median loudness (RMS of the first second of
   middle C) and every drum towards the median of its loudest 50 ms, by whole TL steps
   of the carriers,
   and stores the trims in loudness_trim.json.
3. Run make_programs.py again; repeat once or twice (TL cannot go below 0).
"""

import json
import os
import statistics
import sys

# One TL step scales an operator's amplitude by 10^-0.075, that is 1.5 dB.
STEP_DB = 1.5
# Drums that should stand out (or sit back) from the median, in dB: kicks and snares lead;
# hi-hats and shakers sit back, and so do the cymbals and toms that ring for a second.
DRUM_ACCENT = {35: 3, 36: 3, 38: 2, 40: 2, 42: -4, 44: -5, 46: -4, 54: -3, 69: -5, 70: -5,
               82: -4, 41: -2, 43: -2, 45: -2, 47: -2, 48: -2, 50: -2, 49: -5, 51: -5,
               52: -5, 53: -4, 55: -5, 57: -5, 59: -5, 84: -5}
TOLERANCE_DB = 2.0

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
    drums = [line.split() for line in f]
drum_median = statistics.median(float(d[3]) for d in drums)
for key, _, _, punch in drums:
    deviation = float(punch) - drum_median - DRUM_ACCENT.get(int(key), 0)
    if abs(deviation) > TOLERANCE_DB:
        trims["drums"][key] = trims["drums"].get(key, 0) + round(deviation / STEP_DB)

# A short, percussive voice whose carriers already sit at TL 0 cannot get louder; its
# trim stops growing here instead of running away with every run.
MAX_TRIM = 24
for bank in trims.values():
    for key in list(bank):
        bank[key] = max(-MAX_TRIM, min(MAX_TRIM, bank[key]))
    for key in [k for k, v in bank.items() if v == 0]:
        del bank[key]
with open(trim_path, "w") as f:
    json.dump(trims, f, indent=1, sort_keys=True)
print("median %.1f dB; trims written to %s" % (median, trim_path))
