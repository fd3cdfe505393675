#!/usr/bin/python3
"""Standard MIDI Files through vestra: a tune made by abc2midi renders with each note
starting where mido says it starts, and loopStart/loopEnd markers put into such a file make
the tool play the loop (intro, two passes, fade-out)."""
import argparse
import json
import os
import subprocess
import sys
import wave

import mido

# Short notes with rests between them, so every note starts out of silence.
TUNE = """X:1
T:Onsets
M:4/4
L:1/8
Q:1/4=100
K:C
C z E z G z c z | B z2 G z E z | D z C2 z4 |
"""
RATE = 8000
WINDOW = 40  # frames (5 ms) per loudness step


def loudness(wav_path):
    with wave.open(wav_path) as w:
        assert w.getframerate() == RATE and w.getnchannels() == 2 and w.getsampwidth() == 2
        data = w.readframes(w.getnframes())
    samples = memoryview(data).cast("h")
    steps = []
    for start in range(0, len(samples) // 2 - WINDOW, WINDOW):
        chunk = samples[2 * start: 2 * (start + WINDOW): 2]
        steps.append(max(abs(v) for v in chunk))
    return steps


def onsets(steps):
    """Times where the sound rises out of near-silence past a quarter of its peak."""
    peak = max(steps)
    found, quiet = [], True
    for i, level in enumerate(steps):
        if quiet and level > peak / 4:
            # Back up to where the rise began.
            j = i
            while j > 0 and steps[j - 1] > peak / 50:
                j -= 1
            found.append(j * WINDOW / RATE)
            quiet = False
        elif level < peak / 50:
            quiet = True
    return found


def vestra(tool, *args):
    return subprocess.run([tool, *args], check=True, capture_output=True, text=True).stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vestra", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    failures = []

    abc = os.path.join(args.work, "onsets.abc")
    mid = os.path.join(args.work, "onsets.mid")
    with open(abc, "w") as f:
        f.write(TUNE)
    subprocess.run(["abc2midi", abc, "-o", mid], check=True, capture_output=True)

    expected, t = [], 0.0
    for msg in mido.MidiFile(mid):
        t += msg.time
        if msg.type == "note_on" and msg.velocity > 0:
            expected.append(t)
    wav = os.path.join(args.work, "onsets.wav")
    vestra(args.vestra, "render", mid, "-o", wav, "--rate", str(RATE))
    heard = onsets(loudness(wav))
    if len(heard) != len(expected):
        failures.append(f"{len(heard)} note starts heard, mido reports {len(expected)}")
    for want, got in zip(expected, heard):
        if abs(got - want) > 0.012:
            failures.append(f"a note mido puts at {want:.3f} s starts at {got:.3f} s")

    # The same tune with loop markers at 1.2 s (beat 2) and 3.6 s (beat 6).
    song = mido.MidiFile(mid)
    tempo_track = song.tracks[0]
    beat = song.ticks_per_beat
    marked = mido.MidiTrack()
    marked.append(mido.MetaMessage("marker", text="loopStart", time=2 * beat))
    marked.append(mido.MetaMessage("marker", text="loopEnd", time=4 * beat))
    song.tracks.append(marked)
    if song.type == 0:
        song.type = 1
    looped = os.path.join(args.work, "looped.smf")
    song.save(looped)
    info = json.loads(vestra(args.vestra, "info", "--json", looped))
    if abs((info.get("loop_start_seconds") or 0) - 1.2) > 1e-3 or \
            abs((info.get("loop_end_seconds") or 0) - 3.6) > 1e-3:
        failures.append(f"loop markers not found: {info}")
    looped_wav = os.path.join(args.work, "looped.wav")
    vestra(args.vestra, "render", looped, "-o", looped_wav, "--rate", str(RATE), "--fade", "1")
    with wave.open(looped_wav) as w:
        frames = w.getnframes()
    if frames != round((1.2 + 2 * 2.4 + 1) * RATE):
        failures.append(f"looped file: {frames} frames, expected intro + 2 loops + 1 s fade")

    for f in failures:
        print("FAIL:", f)
    print(f"{len(expected)} notes, heard at {', '.join(f'{t:.3f}' for t in heard)}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
