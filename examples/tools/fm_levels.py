#!/usr/bin/python3
"""Peak and RMS level (dBFS) of the example FM songs, whole and by part.

Each song is rendered as it is, then with only its FM tracks, only its SSG tracks and
only its rhythm track sounding: the other tracks' notes become rests of the same length,
so tempo changes and loops stay where they are. Needs the song compiler and the tool:

    examples/tools/fm_levels.py --compiler build/tests/fmplayer/fm_song_compiler \
        --vestra build/bin/vestra [--fmmode 2] [--rate 44100]
"""
import argparse
import array
import glob
import math
import os
import re
import subprocess
import tempfile
import wave

SSG_TRACKS = {3, 4, 5}
RHYTHM_TRACK = 6
# A note letter that is not part of a word (voice names, pan commands) and its accidental.
NOTE = re.compile(r"(?<![@A-Za-z])[a-g][+#-]?")


def part_of(track):
    if track in SSG_TRACKS:
        return "ssg"
    if track == RHYTHM_TRACK:
        return "rhythm"
    return "fm"


def silence(music, track):
    if track == RHYTHM_TRACK:
        return re.sub(r"(?<![A-Za-z])[ksxhmi]+(?=[0-9%.]|\s|$)", "r", music)
    return NOTE.sub("r", music)


def variant(source_text, keep):
    out = []
    for line in source_text.splitlines():
        m = re.match(r"(\s*track\s+(\d+)\s+)(.*)$", line)
        if m and keep is not None and part_of(int(m.group(2))) != keep:
            line = m.group(1) + silence(m.group(3), int(m.group(2)))
        out.append(line)
    return "\n".join(out) + "\n"


def levels(path):
    with wave.open(path) as w:
        samples = array.array("h")
        samples.frombytes(w.readframes(w.getnframes()))
    if not samples:
        return None
    peak = max(abs(v) for v in samples)
    rms = math.sqrt(sum(v * v for v in samples) / len(samples))
    # The SSG is unipolar: a channel left at a volume with its tone off adds a constant.
    mean = sum(samples) / len(samples)
    ac = math.sqrt(max(0.0, rms * rms - mean * mean))
    clipped = sum(1 for v in samples if v in (32767, -32768))

    def db(x):
        return 20 * math.log10(x / 32768) if x > 0 else float("-inf")

    return db(peak), db(rms), db(ac), clipped


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--compiler", required=True)
    ap.add_argument("--vestra", required=True)
    ap.add_argument("--examples", default=os.path.join(os.path.dirname(__file__), "..", "fm"))
    ap.add_argument("--fmmode", default="2")
    ap.add_argument("--rate", default="44100")
    args = ap.parse_args()
    print(f"{'song':<16}{'part':<8}{'peak dBFS':>10}{'RMS dBFS':>10}{'AC RMS':>10}{'clipped':>9}")
    with tempfile.TemporaryDirectory() as work:
        for source in sorted(glob.glob(os.path.join(args.examples, "*.txt"))):
            name = os.path.splitext(os.path.basename(source))[0]
            text = open(source).read()
            parts = {part_of(int(t)) for t in re.findall(r"^\s*track\s+(\d+)", text, re.M)}
            for keep in (None, *sorted(parts)):
                label = keep or "all"
                src = os.path.join(work, f"{name}-{label}.txt")
                song = os.path.join(work, f"{name}-{label}.fpy")
                wav = os.path.join(work, f"{name}-{label}.wav")
                with open(src, "w") as f:
                    f.write(variant(text, keep))
                subprocess.run([args.compiler, src, song], check=True)
                # One pass of the loop and no fade-out: the song's own levels.
                subprocess.run([args.vestra, "render", song, "-o", wav, "--fmmode", args.fmmode,
                                "--rate", args.rate, "--loops", "1", "--fade", "0"],
                               check=True, capture_output=True)
                result = levels(wav)
                if result is None or result[0] == float("-inf"):
                    continue
                peak, rms, ac, clipped = result
                print(f"{name:<16}{label:<8}{peak:>10.2f}{rms:>10.2f}{ac:>10.2f}{clipped:>9}")


if __name__ == "__main__":
    main()
