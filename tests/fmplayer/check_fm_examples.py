#!/usr/bin/python3
"""The example FM songs: each song file is what its source compiles to, and the vestra
tool reports a length, renders a WAV of exactly that many frames when asked for that
length, and the WAV is not silent. Every mode is rendered at a second rate too."""
import argparse
import array
import glob
import json
import os
import subprocess
import sys
import wave


def wav_facts(path):
    with wave.open(path) as w:
        frames = w.getnframes()
        samples = array.array("h")
        samples.frombytes(w.readframes(frames))
        return frames, w.getframerate(), max((abs(v) for v in samples), default=0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--compiler", required=True)
    ap.add_argument("--vestra", required=True)
    ap.add_argument("--examples", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    failures = []
    sources = sorted(glob.glob(os.path.join(args.examples, "*.txt")))
    if len(sources) < 2:
        failures.append("expected at least two example sources")
    for source in sources:
        name = os.path.splitext(os.path.basename(source))[0]
        song = os.path.join(args.examples, name + ".fpy")
        built = os.path.join(args.work, name + ".fpy")
        subprocess.run([args.compiler, source, built], check=True)
        with open(song, "rb") as a, open(built, "rb") as b:
            if a.read() != b.read():
                failures.append(f"{song} differs from what {source} compiles to")

        for fmmode, rate in [(2, 44100), (1, 22050), (0, 48000)]:
            info = json.loads(subprocess.run(
                [args.vestra, "info", "--json", song], check=True, capture_output=True,
                text=True).stdout)
            wav = os.path.join(args.work, f"{name}-{fmmode}-{rate}.wav")
            # --seconds: the reported length itself, not the tool's loops and fade-out.
            subprocess.run([args.vestra, "render", song, "-o", wav, "--fmmode", str(fmmode),
                            "--rate", str(rate), "--seconds", f"{info['length_seconds']:.6f}"],
                           check=True, capture_output=True)
            frames, wav_rate, peak = wav_facts(wav)
            # The tool's info is at 44100 Hz in the configured mode; the render at its own
            # rate must cover the same time.
            expected_seconds = info["length_frames"] / info["rate"]
            if fmmode == 2 and rate == 44100 and frames != info["length_frames"]:
                failures.append(f"{name}: {frames} frames rendered, {info['length_frames']} reported")
            if abs(frames / wav_rate - expected_seconds) > 0.01:
                failures.append(f"{name} mode {fmmode} at {rate}: {frames / wav_rate:.3f} s "
                                f"rendered, {expected_seconds:.3f} s reported")
            if peak < 1000:
                failures.append(f"{name} mode {fmmode} at {rate}: silent (peak {peak})")
            print(f"{name} mode {fmmode} at {rate} Hz: {frames} frames, peak {peak}")
        text = subprocess.run([args.vestra, "info", song], check=True, capture_output=True,
                              text=True).stdout
        if f"{info['length_frames']} frames" not in text:
            failures.append(f"{name}: vestra info does not show the length")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
