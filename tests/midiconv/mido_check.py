#!/usr/bin/python3
"""Reads every converted file the unit tests left in a folder with mido, an independent
Standard MIDI File reader, and checks that each event lies at the tick the converter gave it
and that "loopStart" comes before "loopEnd" where both are present.

Usage: mido_check.py FOLDER"""
import glob
import os
import sys

import mido


def absolute_ticks(track):
    ticks, now = [], 0
    for message in track:
        now += message.time
        if not (message.is_meta and message.type == "end_of_track"):
            ticks.append(now)
    return ticks


def marker_ticks(midi_file):
    found, now = {}, 0
    for message in midi_file.tracks[0]:
        now += message.time
        if message.is_meta and message.type == "marker":
            found.setdefault(message.text, now)
    return found


def check(ticks_path):
    midi_path = ticks_path[: -len(".ticks")] + ".mid"
    with open(ticks_path) as f:
        expected = [[int(t) for t in line.split()] for line in f.read().splitlines()]
    midi_file = mido.MidiFile(midi_path)
    if midi_file.type != 1 or midi_file.ticks_per_beat != 48:
        return "format %d, division %d" % (midi_file.type, midi_file.ticks_per_beat)
    if len(midi_file.tracks) != len(expected):
        return "%d tracks, expected %d" % (len(midi_file.tracks), len(expected))
    for k, (track, want) in enumerate(zip(midi_file.tracks, expected)):
        got = absolute_ticks(track)
        if got != want:
            return "track %d: ticks %s, expected %s" % (k, got[:20], want[:20])
    markers = marker_ticks(midi_file)
    if ("loopStart" in markers) != ("loopEnd" in markers):
        return "only one loop marker"
    if "loopStart" in markers and not markers["loopStart"] < markers["loopEnd"]:
        return "loopStart at %d is not before loopEnd at %d" % (
            markers["loopStart"], markers["loopEnd"])
    return None


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "."
    paths = sorted(glob.glob(os.path.join(folder, "*.ticks")))
    if not paths:
        print("no converted files found in", folder)
        return 1
    failures = 0
    for path in paths:
        try:
            problem = check(path)
        except Exception as error:  # any reader error is a failure of the file
            problem = "mido could not read it: %s" % error
        if problem:
            failures += 1
            print("FAIL", os.path.basename(path), problem)
    print("%d files read by mido, %d failed" % (len(paths), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
