#!/usr/bin/env python3
"""Synthesizes our own set of the six rhythm sounds the FM player mixes when no
rhythm ROM is present: bass drum, snare drum, top cymbal, hi-hat, tom and rim shot.

Run by hand after changing a sound; the WAV files it writes are committed and the
build copies them into the plug-in's "Rhythm" folder. Only the standard library is
used, and the noise comes from a fixed-seed generator, so the output is repeatable.
"""
import math
import os
import struct
import sys

RATE = 44100
PEAK = 24000


class Noise:
    """A small linear congruential generator: white noise in -1..1."""

    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = (self.state * 1103515245 + 12345) & 0x7FFFFFFF
        return self.state / 0x3FFFFFFF - 1.0


def envelope(t, decay):
    return math.exp(-t / decay)


def one_pole_highpass(samples, cutoff):
    a = 1.0 / (1.0 + 2 * math.pi * cutoff / RATE)
    out, prev_in, prev_out = [], 0.0, 0.0
    for x in samples:
        y = a * (prev_out + x - prev_in)
        out.append(y)
        prev_in, prev_out = x, y
    return out


def one_pole_lowpass(samples, cutoff):
    k = 1.0 - math.exp(-2 * math.pi * cutoff / RATE)
    out, y = [], 0.0
    for x in samples:
        y += k * (x - y)
        out.append(y)
    return out


def swept_sine(seconds, start_hz, end_hz, sweep, decay, click=0.0):
    out, phase = [], 0.0
    for n in range(int(seconds * RATE)):
        t = n / RATE
        freq = end_hz + (start_hz - end_hz) * math.exp(-t / sweep)
        phase += 2 * math.pi * freq / RATE
        v = math.sin(phase) * envelope(t, decay)
        v += click * math.exp(-t / 0.002)
        out.append(v)
    return out


def metallic(seconds, decay, highpass, noise_mix, seed):
    """Six detuned square waves, the classic recipe for cymbals, plus bright noise."""
    freqs = [205.3, 304.4, 369.6, 522.7, 540.0, 800.0]
    noise = Noise(seed)
    raw = []
    for n in range(int(seconds * RATE)):
        t = n / RATE
        s = sum(1.0 if math.sin(2 * math.pi * f * 2.1 * t) >= 0 else -1.0 for f in freqs) / 6
        raw.append(s * (1 - noise_mix) + noise.next() * noise_mix)
    bright = one_pole_highpass(one_pole_highpass(raw, highpass), highpass)
    return [v * envelope(n / RATE, decay) for n, v in enumerate(bright)]


def bass_drum():
    return swept_sine(0.45, 160.0, 48.0, 0.03, 0.16, click=0.35)


def snare_drum():
    noise = Noise(7)
    body = swept_sine(0.3, 240.0, 185.0, 0.02, 0.06)
    hiss = one_pole_highpass([noise.next() for _ in range(len(body))], 1200.0)
    return [0.55 * b + 0.8 * h * envelope(n / RATE, 0.09) for n, (b, h) in enumerate(zip(body, hiss))]


def top_cymbal():
    return metallic(1.2, 0.35, 3000.0, 0.35, 11)


def hi_hat():
    return metallic(0.18, 0.035, 6000.0, 0.5, 13)


def tom():
    return swept_sine(0.6, 210.0, 140.0, 0.05, 0.2, click=0.15)


def rim_shot():
    out = []
    for n in range(int(0.09 * RATE)):
        t = n / RATE
        v = 0.6 * math.sin(2 * math.pi * 1700 * t) * envelope(t, 0.008)
        v += 0.5 * math.sin(2 * math.pi * 480 * t) * envelope(t, 0.02)
        out.append(v)
    return one_pole_lowpass(out, 6000.0)


def normalise(samples, peak):
    top = max(abs(v) for v in samples) or 1.0
    return [int(round(v / top * peak)) for v in samples]


def write_wav(path, samples):
    data = struct.pack("<%dh" % len(samples), *samples)
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE"
    fmt = b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, RATE, RATE * 2, 2, 16)
    with open(path, "wb") as f:
        f.write(header + fmt + b"data" + struct.pack("<I", len(data)) + data)


SOUNDS = [
    ("BD", bass_drum, PEAK),
    ("SD", snare_drum, int(PEAK * 0.85)),
    ("TOP", top_cymbal, int(PEAK * 0.5)),
    ("HH", hi_hat, int(PEAK * 0.5)),
    ("TOM", tom, int(PEAK * 0.9)),
    ("RIM", rim_shot, int(PEAK * 0.7)),
]


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, make, peak in SOUNDS:
        samples = normalise(make(), peak)
        assert len(samples) <= 65536
        write_wav(os.path.join(folder, "2608_%s.WAV" % name), samples)
        print("2608_%s.WAV: %d samples" % (name, len(samples)))


if __name__ == "__main__":
    main()
