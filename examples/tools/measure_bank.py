#!/usr/bin/python3
"""Measures the voice bank against a General MIDI reference player.

Renders every melodic program at a few notes and velocities and every drum key 27-87 with
a short (1/32 note at 120 bpm) and a long (one beat) note, once with our synthesizer (the
qz_voice_probe helper of the build) and once with FluidSynth and its General MIDI
SoundFont (reverb and chorus off), and prints per program and per key:

  rms     RMS of the first second, dB full scale
  cent    spectral centroid of the first second, Hz
  att     attack: time until the level first comes within 3 dB of its loudest, ms
  fall    time from note-on until the level is 20 dB under its loudest, ms
  off     time from note-off until the level is 20 dB under its level at note-off, ms
  @0.3    level 0.3 s after note-on, dB full scale

followed by a summary of the goals. The reference only serves as a yardstick for timbre
and envelope shapes.

Usage (from the repository root, after building qz_voice_probe):
  /usr/bin/python3 examples/tools/measure_bank.py                 # ours against FluidSynth
  /usr/bin/python3 examples/tools/measure_bank.py --stored        # against reference_figures.txt
  /usr/bin/python3 examples/tools/measure_bank.py --stored --check  # exit 1 when a goal fails
  /usr/bin/python3 examples/tools/measure_bank.py --write-reference examples/tools/reference_figures.txt
Options: --bank FILE (default examples/programs.txt), --probe FILE (default
build/tests/fmsynth/qz_voice_probe), --summary (summary only).
"""

import argparse
import math
import os
import re
import statistics
import subprocess
import sys
import tempfile

import numpy as np

RATE = 44100
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
REFERENCE_FIGURES = os.path.join(HERE, "reference_figures.txt")

BEAT = 0.5  # seconds at 120 bpm
MELODIC_NOTES = [(60, 100), (60, 50), (36, 100), (84, 100)]
MELODIC_HOLD, MELODIC_LENGTH = 1.5, 3.0
DRUM_KEYS = range(27, 88)
DRUM_NOTES = [("short", BEAT / 8), ("long", BEAT)]
DRUM_VELOCITY, DRUM_LENGTH = 100, 4.0

# Goals of the bank.
CENTROID_FACTOR, CENTROID_PROGRAMS = 2.0, 110
FALL_FACTOR, FALL_KEYS = 2.0, 40
LOUDNESS_SPREAD_DB = 9.0
SHORT_LONG_DB = 3.0
# Levels this far under a drum's loudest count as silence when short and long notes meet.
SILENCE_BELOW_PEAK_DB = 50.0

PROGRAM_NAMES = [
    "Acoustic Grand Piano", "Bright Acoustic Piano", "Electric Grand Piano", "Honky-tonk Piano",
    "Electric Piano 1", "Electric Piano 2", "Harpsichord", "Clavi", "Celesta", "Glockenspiel",
    "Music Box", "Vibraphone", "Marimba", "Xylophone", "Tubular Bells", "Dulcimer",
    "Drawbar Organ", "Percussive Organ", "Rock Organ", "Church Organ", "Reed Organ", "Accordion",
    "Harmonica", "Tango Accordion", "Acoustic Guitar (nylon)", "Acoustic Guitar (steel)",
    "Electric Guitar (jazz)", "Electric Guitar (clean)", "Electric Guitar (muted)",
    "Overdriven Guitar", "Distortion Guitar", "Guitar Harmonics", "Acoustic Bass",
    "Electric Bass (finger)", "Electric Bass (pick)", "Fretless Bass", "Slap Bass 1",
    "Slap Bass 2", "Synth Bass 1", "Synth Bass 2", "Violin", "Viola", "Cello", "Contrabass",
    "Tremolo Strings", "Pizzicato Strings", "Orchestral Harp", "Timpani", "String Ensemble 1",
    "String Ensemble 2", "Synth Strings 1", "Synth Strings 2", "Choir Aahs", "Voice Oohs",
    "Synth Voice", "Orchestra Hit", "Trumpet", "Trombone", "Tuba", "Muted Trumpet",
    "French Horn", "Brass Section", "Synth Brass 1", "Synth Brass 2", "Soprano Sax", "Alto Sax",
    "Tenor Sax", "Baritone Sax", "Oboe", "English Horn", "Bassoon", "Clarinet", "Piccolo",
    "Flute", "Recorder", "Pan Flute", "Blown Bottle", "Shakuhachi", "Whistle", "Ocarina",
    "Lead 1 (square)", "Lead 2 (sawtooth)", "Lead 3 (calliope)", "Lead 4 (chiff)",
    "Lead 5 (charang)", "Lead 6 (voice)", "Lead 7 (fifths)", "Lead 8 (bass + lead)",
    "Pad 1 (new age)", "Pad 2 (warm)", "Pad 3 (polysynth)", "Pad 4 (choir)", "Pad 5 (bowed)",
    "Pad 6 (metallic)", "Pad 7 (halo)", "Pad 8 (sweep)", "FX 1 (rain)", "FX 2 (soundtrack)",
    "FX 3 (crystal)", "FX 4 (atmosphere)", "FX 5 (brightness)", "FX 6 (goblins)",
    "FX 7 (echoes)", "FX 8 (sci-fi)", "Sitar", "Banjo", "Shamisen", "Koto", "Kalimba",
    "Bag pipe", "Fiddle", "Shanai", "Tinkle Bell", "Agogo", "Steel Drums", "Woodblock",
    "Taiko Drum", "Melodic Tom", "Synth Drum", "Reverse Cymbal", "Guitar Fret Noise",
    "Breath Noise", "Seashore", "Bird Tweet", "Telephone Ring", "Helicopter", "Applause",
    "Gunshot"]

DRUM_NAMES = [
    "High Q", "Slap", "Scratch Push", "Scratch Pull", "Sticks", "Square Click",
    "Metronome Click", "Metronome Bell", "Acoustic Bass Drum", "Bass Drum 1", "Side Stick",
    "Acoustic Snare", "Hand Clap", "Electric Snare", "Low Floor Tom", "Closed Hi-Hat",
    "High Floor Tom", "Pedal Hi-Hat", "Low Tom", "Open Hi-Hat", "Low-Mid Tom", "Hi-Mid Tom",
    "Crash Cymbal 1", "High Tom", "Ride Cymbal 1", "Chinese Cymbal", "Ride Bell", "Tambourine",
    "Splash Cymbal", "Cowbell", "Crash Cymbal 2", "Vibraslap", "Ride Cymbal 2", "Hi Bongo",
    "Low Bongo", "Mute Hi Conga", "Open Hi Conga", "Low Conga", "High Timbale", "Low Timbale",
    "High Agogo", "Low Agogo", "Cabasa", "Maracas", "Short Whistle", "Long Whistle",
    "Short Guiro", "Long Guiro", "Claves", "Hi Wood Block", "Low Wood Block", "Mute Cuica",
    "Open Cuica", "Mute Triangle", "Open Triangle", "Shaker", "Jingle Bell", "Bell Tree",
    "Castanets", "Mute Surdo", "Open Surdo"]


# ---------------------------------------------------------------- probes

class Probe:
    def __init__(self, kind, number, key, velocity, hold, length, label):
        self.kind, self.number, self.key, self.velocity = kind, number, key, velocity
        self.hold, self.length, self.label = hold, length, label

    @property
    def channel(self):
        return 9 if self.kind == "drum" else 0

    @property
    def program(self):
        return 0 if self.kind == "drum" else self.number

    def ident(self):
        return "%s %d %s" % (self.kind, self.number, self.label)


def all_probes():
    probes = []
    for program in range(128):
        for key, velocity in MELODIC_NOTES:
            probes.append(Probe("program", program, key, velocity, MELODIC_HOLD, MELODIC_LENGTH,
                                "k%d/v%d" % (key, velocity)))
    for key in DRUM_KEYS:
        for label, hold in DRUM_NOTES:
            probes.append(Probe("drum", key, key, DRUM_VELOCITY, hold, DRUM_LENGTH, label))
    return probes


# ---------------------------------------------------------------- rendering

def render_ours(probes, probe_tool, bank):
    text = "".join("%d %d %d %d %.6f %.6f\n" % (p.channel, p.program, p.key, p.velocity, p.hold,
                                                 p.length) for p in probes)
    raw = subprocess.run([probe_tool, bank, str(RATE)], input=text.encode(), check=True,
                         stdout=subprocess.PIPE).stdout
    data = np.frombuffer(raw, dtype=np.float32).reshape(-1, 2)
    out, at = [], 0
    for p in probes:
        n = int(p.length * RATE)
        out.append(data[at:at + n])
        at += n
    return out


def variable_length(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


def reference_midi(probes, slot_seconds):
    """One type-0 MIDI file with every probe in a slot of its own (120 bpm, 480 ticks a beat)."""
    ticks_per_second = 960
    events = []  # (tick, order, bytes)
    for i, p in enumerate(probes):
        start = round(i * slot_seconds * ticks_per_second)
        ch = p.channel
        events.append((start, 0, bytes([0xB0 | ch, 120, 0])))  # all sound off
        events.append((start, 1, bytes([0xB0 | ch, 121, 0])))  # reset controllers
        events.append((start, 2, bytes([0xC0 | ch, p.program])))
        events.append((start + 1, 3, bytes([0x90 | ch, p.key, p.velocity])))
        off = start + 1 + max(1, round(p.hold * ticks_per_second))
        events.append((off, 4, bytes([0x80 | ch, p.key, 0])))
    events.append((round(len(probes) * slot_seconds * ticks_per_second), 5,
                   bytes([0xB0, 123, 0])))
    events.sort(key=lambda e: (e[0], e[1]))
    track, now = bytearray(), 0
    track += b"\x00\xFF\x51\x03\x07\xA1\x20"  # 500000 us a beat
    for tick, _, message in events:
        track += variable_length(tick - now) + message
        now = tick
    track += b"\x00\xFF\x2F\x00"
    header = b"MThd" + (6).to_bytes(4, "big") + (0).to_bytes(2, "big") + (1).to_bytes(2, "big")
    header += (480).to_bytes(2, "big")
    return header + b"MTrk" + len(track).to_bytes(4, "big") + bytes(track)


def render_reference(probes):
    slot = max(p.length for p in probes) + 0.5
    with tempfile.TemporaryDirectory() as folder:
        midi = os.path.join(folder, "probes.mid")
        raw = os.path.join(folder, "probes.raw")
        with open(midi, "wb") as f:
            f.write(reference_midi(probes, slot))
        subprocess.run(["fluidsynth", "-ni", "-R", "0", "-C", "0", "-T", "raw", "-O", "float",
                        "-r", str(RATE), "-F", raw, SOUNDFONT, midi], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        data = np.fromfile(raw, dtype=np.float32).reshape(-1, 2)
    out = []
    for i, p in enumerate(probes):
        # The note starts one tick (1/960 s) into its slot.
        start = round((i * slot + 1 / 960) * RATE)
        piece = data[start:start + int(p.length * RATE)]
        if len(piece) < int(p.length * RATE):
            piece = np.concatenate([piece, np.zeros((int(p.length * RATE) - len(piece), 2),
                                                    np.float32)])
        out.append(piece)
    return out


# ---------------------------------------------------------------- figures

WINDOW, HOP = 0.010, 0.005
FIGURES = ["rms", "cent", "att", "fall", "off", "at03"]


def envelope_db(power):
    w, h = int(WINDOW * RATE), int(HOP * RATE)
    csum = np.concatenate([[0.0], np.cumsum(power)])
    starts = np.arange(0, len(power) - w + 1, h)
    mean = (csum[starts + w] - csum[starts]) / w
    return 10 * np.log10(np.maximum(mean, 1e-30)), (starts + w / 2) / RATE


def centroid(mono, seconds):
    x = mono[:int(seconds * RATE)].astype(np.float64)
    n = 2048
    if len(x) < n:
        return None
    win = np.hanning(n)
    spectrum = np.zeros(n // 2 + 1)
    for start in range(0, len(x) - n + 1, n // 2):
        spectrum += np.abs(np.fft.rfft(x[start:start + n] * win)) ** 2
    total = spectrum.sum()
    if total <= 0:
        return None
    freqs = np.fft.rfftfreq(n, 1 / RATE)
    return float((freqs * spectrum).sum() / total)


def figures(signal, hold):
    x = signal.astype(np.float64)
    power = (x[:, 0] ** 2 + x[:, 1] ** 2) / 2
    env, times = envelope_db(power)
    peak_index = int(np.argmax(env))
    peak = env[peak_index]
    if peak < -100:
        return dict(rms=None, cent=None, att=None, fall=None, off=None, at03=None)
    first = power[:RATE]
    rms = 10 * math.log10(max(first.mean(), 1e-30))
    att = times[int(np.argmax(env >= peak - 3))] * 1000
    below = np.nonzero(env[peak_index:] <= peak - 20)[0]
    fall = times[peak_index + below[0]] * 1000 if len(below) else None
    off_index = int(np.searchsorted(times, hold - WINDOW / 2))
    off = None
    if off_index < len(env):
        at_off = env[off_index]
        later = np.nonzero(env[off_index:] <= at_off - 20)[0]
        if len(later):
            off = (times[off_index + later[0]] - hold) * 1000
    at03 = float(env[int(np.searchsorted(times, 0.3))])
    mono = (x[:, 0] + x[:, 1]) / 2
    return dict(rms=rms, cent=centroid(mono, 1.0), att=att, fall=fall, off=off, at03=at03,
                peak=float(peak))


def measure(probes, signals):
    return {p.ident(): figures(s, p.hold) for p, s in zip(probes, signals)}


# ---------------------------------------------------------------- stored reference

def write_figures(path, table):
    with open(path, "w") as f:
        f.write("# FluidSynth %s with FluidR3_GM.sf2, reverb and chorus off, %d Hz:\n"
                % (fluidsynth_version(), RATE))
        f.write("# the yardstick figures of examples/tools/measure_bank.py (see there).\n")
        f.write("# kind number note " + " ".join(FIGURES) + " peak\n")
        for ident, fig in table.items():
            f.write(ident + " " + " ".join(fmt(fig.get(k)) for k in FIGURES + ["peak"]) + "\n")


def read_figures(path):
    table = {}
    with open(path) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            parts = line.split()
            values = [None if v == "-" else float(v) for v in parts[3:]]
            table[" ".join(parts[:3])] = dict(zip(FIGURES + ["peak"], values))
    return table


def fluidsynth_version():
    try:
        out = subprocess.run(["fluidsynth", "--version"], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True).stdout
        m = re.search(r"version (\S+)", out)
        return m.group(1) if m else "?"
    except OSError:
        return "?"


# ---------------------------------------------------------------- report

def fmt(v, digits=1):
    return "-" if v is None else "%.*f" % (digits, v)


def ratio(a, b):
    if a is None or b is None or a <= 0 or b <= 0:
        return None
    return a / b


def within(a, b, factor):
    r = ratio(a, b)
    return r is not None and 1 / factor <= r <= factor


def log_distance(r):
    return abs(math.log(r)) if r else float("inf")


def print_rows(probes, ours, ref):
    print("%-7s %3s %-24s %-8s | %6s %6s | %6s %6s | %5s %5s | %6s %6s | %6s %6s | %6s %6s"
          % ("kind", "no", "name", "note", "rms", "ref", "cent", "ref", "att", "ref", "fall",
             "ref", "off", "ref", "@0.3", "ref"))
    for p in probes:
        o, r = ours[p.ident()], ref.get(p.ident(), {})
        name = PROGRAM_NAMES[p.number] if p.kind == "program" else DRUM_NAMES[p.number - 27]
        print("%-7s %3d %-24s %-8s | %6s %6s | %6s %6s | %5s %5s | %6s %6s | %6s %6s | %6s %6s"
              % (p.kind, p.number, name[:24], p.label, fmt(o["rms"]), fmt(r.get("rms")),
                 fmt(o["cent"], 0), fmt(r.get("cent"), 0), fmt(o["att"], 0), fmt(r.get("att"), 0),
                 fmt(o["fall"], 0), fmt(r.get("fall"), 0), fmt(o["off"], 0), fmt(r.get("off"), 0),
                 fmt(o["at03"]), fmt(r.get("at03"))))


def bank_records(path):
    """The numbers of every melodic record of the bank file, keyed by program."""
    records = {}
    with open(path) as f:
        text = f.read()
    for m in re.finditer(r"@\s*(-?\d+)((?:\s+-?\d+){43})", text):
        records[int(m.group(1))] = tuple(int(v) for v in m.group(2).split())
    return records


def summary(ours, ref, bank):
    failures = []
    print("\nsummary")
    # Programs at middle C, velocity 100.
    idents = ["program %d k60/v100" % p for p in range(128)]
    ratios = [ratio(ours[i]["cent"], ref[i]["cent"]) for i in idents]
    good = sum(1 for i in idents if within(ours[i]["cent"], ref[i]["cent"], CENTROID_FACTOR))
    valid = [r for r in ratios if r]
    print("  programs, middle C: centroid ours/ref median %.2f; within a factor %g: %d of 128 "
          "(goal %d)" % (statistics.median(valid), CENTROID_FACTOR, good, CENTROID_PROGRAMS))
    worst = sorted(range(128), key=lambda p: -log_distance(ratios[p]))[:6]
    print("    worst: " + ", ".join("%d %s %s" % (p, PROGRAM_NAMES[p], fmt(ratios[p], 2))
                                    for p in worst))
    if good < CENTROID_PROGRAMS:
        failures.append("centroid within a factor %g for %d programs" % (CENTROID_FACTOR, good))
    atts = [ratio(ours[i]["att"], ref[i]["att"]) for i in idents]
    print("  programs, middle C: attack within a factor 2: %d of 128; median ours %s ms, ref %s ms"
          % (sum(1 for i in idents if within(ours[i]["att"], ref[i]["att"], 2)),
             fmt(statistics.median(ours[i]["att"] or 0 for i in idents), 0),
             fmt(statistics.median(ref[i]["att"] or 0 for i in idents), 0)))
    del atts
    loud = [ours[i]["rms"] if ours[i]["rms"] is not None else -200 for i in idents]
    median = statistics.median(loud)
    spread = max(abs(v - median) for v in loud)
    loudest = max(range(128), key=lambda p: abs(loud[p] - median))
    print("  programs, middle C: loudness median %.1f dB, largest distance %.1f dB (%d %s)"
          % (median, spread, loudest, PROGRAM_NAMES[loudest]))
    if spread > LOUDNESS_SPREAD_DB:
        failures.append("loudness spread %.1f dB" % spread)
    if bank:
        records = bank_records(bank)
        seen, same = {}, []
        for number in range(128):
            rec = records.get(number)
            if rec is None:
                continue
            if rec in seen:
                same.append((seen[rec], number))
            seen.setdefault(rec, number)
        print("  programs: %d of 128 in the bank, identical records: %s"
              % (sum(1 for n in range(128) if n in records),
                 ", ".join("%d=%d" % s for s in same) or "none"))
        if same:
            failures.append("identical program records")

    # Drums.
    keys = list(DRUM_KEYS)
    sounding = [k for k in keys if all(ours["drum %d %s" % (k, l)]["rms"] is not None
                                       for l, _ in DRUM_NOTES)]
    print("  drums: %d of %d keys sound (short and long notes)" % (len(sounding), len(keys)))
    if len(sounding) < len(keys):
        failures.append("silent drum keys %s" % sorted(set(keys) - set(sounding)))
    falls = {k: ratio(ours["drum %d short" % k]["fall"], ref["drum %d short" % k]["fall"])
             for k in keys}
    good = sum(1 for k in keys if within(ours["drum %d short" % k]["fall"],
                                         ref["drum %d short" % k]["fall"], FALL_FACTOR))
    valid = [r for r in falls.values() if r]
    print("  drums, short notes: 20 dB fall ours/ref median %s; within a factor %g: %d of %d "
          "(goal %d)" % (fmt(statistics.median(valid) if valid else None, 2), FALL_FACTOR, good,
                         len(keys), FALL_KEYS))
    worst = sorted(keys, key=lambda k: -log_distance(falls[k]))[:6]
    print("    worst: " + ", ".join("%d %s %s" % (k, DRUM_NAMES[k - 27], fmt(falls[k], 2))
                                    for k in worst))
    if good < FALL_KEYS:
        failures.append("drum fall within a factor %g for %d keys" % (FALL_FACTOR, good))
    cents = [ratio(ours["drum %d short" % k]["cent"], ref["drum %d short" % k]["cent"])
             for k in keys]
    valid = [c for c in cents if c]
    print("  drums, short notes: centroid ours/ref median %s; within a factor 2: %d of %d"
          % (fmt(statistics.median(valid) if valid else None, 2),
             sum(1 for c in valid if 0.5 <= c <= 2), len(keys)))
    alike = []
    for k in keys:
        s, l = ours["drum %d short" % k], ours["drum %d long" % k]
        if s["rms"] is None or l["rms"] is None:
            continue
        floor = max(s["peak"], l["peak"]) - SILENCE_BELOW_PEAK_DB
        if abs(max(s["at03"], floor) - max(l["at03"], floor)) <= SHORT_LONG_DB:
            alike.append(k)
    print("  drums: level at 0.3 s of short and long notes within %g dB: %d of %d keys"
          % (SHORT_LONG_DB, len(alike), len(keys)))
    print("    differing: " + (", ".join("%d %s" % (k, DRUM_NAMES[k - 27]) for k in keys
                                         if k not in alike) or "none"))
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bank", default=os.path.join(ROOT, "examples", "programs.txt"))
    parser.add_argument("--probe", default=os.path.join(ROOT, "build", "tests", "fmsynth",
                                                        "qz_voice_probe"))
    parser.add_argument("--stored", action="store_true",
                        help="compare with the stored reference figures instead of FluidSynth")
    parser.add_argument("--write-reference", metavar="FILE",
                        help="render the reference only and store its figures")
    parser.add_argument("--check", action="store_true", help="exit 1 when a goal is not met")
    parser.add_argument("--summary", action="store_true", help="print the summary only")
    args = parser.parse_args()

    probes = all_probes()
    if args.write_reference:
        write_figures(args.write_reference, measure(probes, render_reference(probes)))
        return 0
    ours = measure(probes, render_ours(probes, args.probe, args.bank))
    if args.stored:
        ref = read_figures(REFERENCE_FIGURES)
    else:
        ref = measure(probes, render_reference(probes))
    if not args.summary:
        print_rows(probes, ours, ref)
    failures = summary(ours, ref, args.bank)
    if failures:
        print("goals not met: " + "; ".join(failures))
    return 1 if args.check and failures else 0


if __name__ == "__main__":
    sys.exit(main())
