#!/usr/bin/python3
"""Renders the same Standard MIDI Files with vestra and with FluidSynth (Debian's General
MIDI SoundFont, reverb and chorus off, fast render to a file) and prints, for each file,
the CPU time of each (user + system of the process, median of the runs) and their ratio.
The runs alternate between the two programs, so a change in the machine's load falls on
both. FluidSynth serves only as a peer to compare speed with.

The files are made here with abc2midi from the tunes in smf_tunes/: a light solo, a
four-part band with drums, and a dense sixteen-channel piece of short notes.

Usage: bench/fluidsynth_compare.py --vestra build/bin/vestra [--runs 5] [--work DIR]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
TUNES = ["solo", "band", "dense"]


def cpu_seconds(command):
    """CPU time (user + system) the command's process used, in seconds."""
    proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit(f"failed ({proc.returncode}): {' '.join(command)}")
    return usage.ru_utime + usage.ru_stime


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--vestra", required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--work", default=None)
    args = ap.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="qz-fluid-")
    os.makedirs(work, exist_ok=True)

    print(f"{'file':8} {'seconds':>8} {'vestra cpu':>11} {'fluidsynth cpu':>15} {'ratio':>7}")
    for tune in TUNES:
        mid = os.path.join(work, tune + ".mid")
        subprocess.run(["abc2midi", os.path.join(here, "smf_tunes", tune + ".abc"), "-o", mid],
                       check=True, capture_output=True)
        out_v = os.path.join(work, tune + "-vestra.wav")
        out_f = os.path.join(work, tune + "-fluidsynth.wav")
        vestra = [args.vestra, "render", mid, "-o", out_v]
        fluid = ["fluidsynth", "-ni", "-R", "0", "-C", "0", "-F", out_f, "-r", "44100",
                 SOUNDFONT, mid]
        times_v, times_f = [], []
        for run in range(args.runs):
            # Alternate which goes first as well.
            pair = [(vestra, times_v), (fluid, times_f)]
            for command, times in (pair if run % 2 == 0 else reversed(pair)):
                times.append(cpu_seconds(command))
        length = os.path.getsize(out_v) / (4 * 44100)
        v, f = statistics.median(times_v), statistics.median(times_f)
        print(f"{tune:8} {length:8.1f} {v:10.3f}s {f:14.3f}s {f / v:6.2f}x")
    print(f"(ratio: FluidSynth's CPU time over vestra's; median of {args.runs} runs each)")


if __name__ == "__main__":
    main()
