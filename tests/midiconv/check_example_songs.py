#!/usr/bin/python3
"""Checks the example MIDI songs.

With --assembler: every examples/midi/NAME.song assembles to exactly examples/midi/NAME.mpy.
With --vestra: `vestra smf` converts every NAME.mpy; mido reads the result, which must hold
"loopStart" before "loopEnd"."""
import argparse
import filecmp
import glob
import os
import subprocess
import sys

import mido


def check_sources(assembler, examples, work):
    problems = []
    for source in sorted(glob.glob(os.path.join(examples, "*.song"))):
        name = os.path.splitext(os.path.basename(source))[0]
        built = os.path.join(work, name + ".mpy")
        subprocess.run([assembler, source, built], check=True)
        committed = os.path.join(examples, name + ".mpy")
        if not os.path.exists(committed) or not filecmp.cmp(built, committed, shallow=False):
            problems.append("%s.mpy differs from what %s.song assembles to" % (name, name))
    return problems


def loop_markers(path):
    found, now = {}, 0
    for message in mido.MidiFile(path).tracks[0]:
        now += message.time
        if message.is_meta and message.type == "marker":
            found.setdefault(message.text, now)
    return found


def check_conversions(vestra, examples, work):
    problems = []
    songs = sorted(glob.glob(os.path.join(examples, "*.mpy")))
    if not songs:
        return ["no example songs in " + examples]
    for song in songs:
        out = os.path.join(work, os.path.basename(song) + ".mid")
        subprocess.run([vestra, "smf", song, "-o", out], check=True)
        markers = loop_markers(out)
        if "loopStart" not in markers or "loopEnd" not in markers:
            problems.append("%s: loop markers missing: %s" % (song, markers))
        elif markers["loopStart"] >= markers["loopEnd"]:
            problems.append("%s: loopStart %d not before loopEnd %d" % (
                song, markers["loopStart"], markers["loopEnd"]))
        else:
            print("%s: loop from tick %d to %d" % (
                os.path.basename(song), markers["loopStart"], markers["loopEnd"]))
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--assembler")
    parser.add_argument("--vestra")
    parser.add_argument("--examples", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    problems = []
    if args.assembler:
        problems += check_sources(args.assembler, args.examples, args.work)
    if args.vestra:
        problems += check_conversions(args.vestra, args.examples, args.work)
    for p in problems:
        print("FAIL", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
