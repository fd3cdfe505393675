#!/usr/bin/python3
"""Writes examples/programs.txt, our General MIDI voice bank for the FM synthesizer.

Run by hand from the repository root:  /usr/bin/python3 examples/tools/make_programs.py
The output is committed; this script is the source of truth for the voices.

Voices are written with "effective" rates: the synthesizer scales an operator's decay and
release speed (in dB per second) by its peak level, so a quieter operator decays more
slowly. The script adds TL/2 to DR and SR and TL/4 to RR, which keeps the decay speed in
dB per second about the same whatever the TL, so levels can be tuned without re-tuning
the envelopes. Rough speeds at TL 0 (middle C, KS 1): DR/SR 5 ~ 3 dB/s, 8 ~ 10 dB/s,
10 ~ 20 dB/s, 12 ~ 40 dB/s, 15 ~ 150 dB/s; RR 4 ~ 10 dB/s, 6 ~ 40 dB/s, 8 ~ 160 dB/s.
Attack: AR 31 instant, 20 ~ 15 ms, 16 ~ 60 ms, 13 ~ 170 ms, 11 ~ 350 ms, 9 ~ 0.7 s.

LOUDNESS_TRIM (TL steps of 1.5 dB added to every carrier) comes from listening and
measuring tests; tests/fmsynth write the per-program loudness table.
"""

import json
import math
import os

# Carriers of each algorithm (operator indices 0..3).
CARRIERS = {0: [3], 1: [3], 2: [3], 3: [3], 4: [1, 3], 5: [1, 2, 3], 6: [1, 2, 3], 7: [0, 1, 2, 3]}


def O(ar, dr, sr, rr, sl, tl, ml=1, dt=0, ks=1, ams=0):
    """One operator: AR DR SR RR SL TL ML DT KS AMS (effective rates, see above)."""
    return dict(ar=ar, dr=dr, sr=sr, rr=rr, sl=sl, tl=tl, ml=ml, dt=dt, ks=ks, ams=ams)


SILENT = O(31, 0, 0, 15, 0, 127, ks=0)


def V(name, alg, fb, ops, lfo=0, noise=False):
    """A voice; `noise` keeps a strong self-feedback that turns operator 1 into noise."""
    assert len(ops) == 4
    return dict(name=name, alg=alg, fb=fb, lfo=lfo, ops=ops, noise=noise)


def clamp(v, lo, hi):
    return max(lo, min(hi, v))


def operator_fields(op, trim):
    tl = clamp(op["tl"] + trim, 0, 127)
    dr = op["dr"] + (tl + 1) // 2 if op["dr"] > 0 else 0
    sr = op["sr"] + (tl + 1) // 2 if op["sr"] > 0 else 0
    rr = op["rr"] + (tl + 2) // 4
    return [op["ar"], clamp(dr, 0, 31), clamp(sr, 0, 31), clamp(rr, 0, 15), op["sl"], tl,
            op["ks"], op["ml"], op["dt"], op["ams"]]


# A detuned twin of a carrier sits this many TL steps lower, so that the slow beating
# of the pair never swallows the note (equal twins cancel each other every few seconds).
CHORUS_TWIN_OFFSET = 10


def chorus_offsets(voice):
    offsets = [0, 0, 0, 0]
    seen = {}
    for i in CARRIERS[voice["alg"]]:
        op = voice["ops"][i]
        if op["tl"] >= 127:
            continue
        first = seen.setdefault(op["ml"], op)
        if first is not op and first["dt"] != op["dt"]:
            offsets[i] = CHORUS_TWIN_OFFSET
    return offsets


# Modulator TLs are written on the scale of the usual 4-operator chips, where a modulator
# at TL 0 swings the phase much further than here (a full-scale modulator is a phase
# swing of pi in this synthesizer). Lowering every modulator by this much gives the
# brightness the voices were written for: TL 16 here is a modulation index of about 0.2,
# TL 8 about 0.8, TL 0 about 3.
MODULATOR_TL_SHIFT = 16


# Operator 1 feeds back its previous sample. Beyond a phase swing of about one radian the
# loop turns chaotic and the voice hisses; tonal voices keep their feedback below that.
MAX_TONAL_FEEDBACK_SWING = 1.1


def operator_tl(voice, index, trim):
    op = voice["ops"][index]
    if op["tl"] >= 127:
        return op["tl"]
    if index in CARRIERS[voice["alg"]]:
        return clamp(op["tl"] + trim + chorus_offsets(voice)[index], 0, 127)
    return clamp(op["tl"] - MODULATOR_TL_SHIFT, 0, 127)


def tonal_feedback(voice, trim):
    fb = voice["fb"]
    if voice.get("noise"):
        return fb
    amplitude = 10 ** (-0.075 * operator_tl(voice, 0, trim))
    while fb > 0 and 2 * math.pi * amplitude / 2 ** (7 - fb) > MAX_TONAL_FEEDBACK_SWING:
        fb -= 1
    return fb


def record_lines(voice, trim):
    lines = []
    for i, op in enumerate(voice["ops"]):
        t = operator_tl(voice, i, trim) - op["tl"]
        lines.append(" ".join("%3d" % v for v in operator_fields(op, t)))
    return lines


# ---------------------------------------------------------------- melodic voices

def pianos():
    return [
        V("Acoustic Grand Piano", 4, 4, [O(31, 11, 7, 7, 4, 24, ks=2), O(31, 9, 6, 7, 3, 2),
                                        O(31, 13, 7, 7, 5, 32, ml=3, dt=1), O(31, 10, 6, 7, 3, 8, dt=5)]),
        V("Bright Acoustic Piano", 4, 5, [O(31, 10, 7, 7, 3, 20, ks=2), O(31, 9, 6, 7, 3, 2),
                                         O(31, 12, 7, 7, 4, 26, ml=4, dt=2), O(31, 10, 6, 7, 3, 8, dt=6)]),
        V("Electric Grand Piano", 4, 5, [O(31, 10, 6, 7, 3, 22, ml=1), O(31, 9, 6, 7, 3, 2, dt=1),
                                        O(31, 11, 7, 7, 4, 28, ml=2), O(31, 10, 6, 7, 3, 6, dt=5)]),
        V("Honky-tonk Piano", 4, 4, [O(31, 11, 7, 7, 4, 22, ks=2), O(31, 8, 6, 7, 3, 4, dt=3),
                                    O(31, 11, 7, 7, 4, 22, ks=2), O(31, 8, 6, 7, 3, 4, dt=7)]),
        V("Electric Piano 1", 4, 0, [O(31, 13, 8, 7, 6, 30, ml=14), O(31, 8, 6, 7, 3, 2),
                                    O(31, 9, 7, 7, 4, 20, ml=1), O(31, 8, 6, 7, 3, 6, dt=1)]),
        V("Electric Piano 2", 4, 3, [O(31, 12, 8, 7, 5, 22, ml=1), O(31, 8, 6, 7, 3, 2),
                                    O(31, 13, 8, 7, 5, 26, ml=5), O(31, 8, 6, 7, 3, 6, ml=1, dt=2)]),
        V("Harpsichord", 0, 6, [O(31, 9, 8, 8, 3, 18, ml=2), O(31, 9, 8, 8, 3, 20, ml=3),
                               O(31, 10, 8, 8, 3, 18, ml=1), O(31, 9, 7, 8, 4, 0, ml=1)]),
        V("Clavi", 4, 6, [O(31, 10, 9, 8, 4, 16, ml=3), O(31, 10, 8, 8, 3, 2, ml=1),
                         O(31, 11, 9, 8, 4, 22, ml=5), O(31, 10, 8, 8, 3, 8, ml=2)]),
    ]


def chromatic_percussion():
    return [
        V("Celesta", 4, 0, [O(31, 12, 9, 6, 5, 28, ml=4), O(31, 10, 7, 6, 4, 2, ml=1),
                           O(31, 11, 8, 6, 5, 30, ml=7), O(31, 10, 7, 6, 4, 8, ml=4)]),
        V("Glockenspiel", 4, 0, [O(31, 12, 9, 6, 5, 30, ml=7), O(31, 9, 8, 6, 4, 2, ml=4),
                                O(31, 12, 9, 6, 5, 34, ml=11), O(31, 9, 8, 6, 4, 8, ml=8)]),
        V("Music Box", 4, 0, [O(31, 12, 9, 6, 5, 28, ml=5), O(31, 10, 8, 6, 4, 2, ml=2),
                             O(31, 12, 9, 6, 5, 32, ml=9), O(31, 10, 8, 6, 4, 8, ml=4)]),
        V("Vibraphone", 4, 0, [O(31, 9, 7, 6, 4, 34, ml=4, ams=1), O(31, 7, 7, 6, 3, 2, ams=2),
                              O(31, 9, 7, 6, 4, 36, ml=8), O(31, 7, 7, 6, 3, 8, ml=4, ams=2)], lfo=1),
        V("Marimba", 4, 0, [O(31, 14, 10, 7, 6, 24, ml=4), O(31, 11, 9, 7, 4, 2),
                           O(31, 14, 10, 7, 6, 30, ml=10), O(31, 12, 10, 7, 5, 20, ml=4)]),
        V("Xylophone", 4, 0, [O(31, 14, 11, 8, 6, 22, ml=6), O(31, 12, 10, 8, 4, 2, ml=2),
                             O(31, 14, 11, 8, 6, 26, ml=11), O(31, 12, 10, 8, 4, 8, ml=6)]),
        V("Tubular Bells", 4, 0, [O(31, 9, 8, 5, 3, 22, ml=7), O(31, 8, 7, 5, 3, 2, ml=2),
                                 O(31, 9, 8, 5, 3, 26, ml=9, dt=1), O(31, 8, 7, 5, 3, 6, ml=5)]),
        V("Dulcimer", 4, 3, [O(31, 11, 8, 7, 4, 22, ml=3), O(31, 9, 7, 7, 3, 2, dt=2),
                            O(31, 11, 8, 7, 4, 24, ml=2), O(31, 9, 7, 7, 3, 4, dt=6)]),
    ]


def organ(name, mls, tls, lfo=0, ams=0, fb=0, click=None):
    ops = [O(31, 0, 0, 8, 0, tl, ml=ml, ks=0, ams=ams) for ml, tl in zip(mls, tls)]
    if click is not None:
        ops[click] = O(31, 13, 12, 8, 15, tls[click], ml=mls[click], ks=0)
    return V(name, 7, fb, ops, lfo=lfo)


def organs():
    return [
        organ("Drawbar Organ", [1, 2, 0, 4], [4, 8, 6, 16]),
        organ("Percussive Organ", [1, 2, 0, 3], [4, 10, 8, 6], click=3),
        organ("Rock Organ", [1, 2, 4, 0], [4, 6, 12, 8], lfo=5, ams=1, fb=4),
        # Principal, octave, fifteenth and a mixture rank: the brilliance of a full organ.
        V("Church Organ", 7, 3, [O(24, 0, 0, 7, 0, 6, ml=1, ks=0), O(24, 0, 0, 7, 0, 6, ml=2, ks=0),
                                O(24, 0, 0, 7, 0, 6, ml=4, ks=0), O(24, 0, 0, 7, 0, 8, ml=6, ks=0)]),
        V("Reed Organ", 5, 6, [O(22, 0, 0, 7, 0, 30, ml=1, ks=0), O(22, 0, 0, 7, 0, 6, ml=1, ks=0),
                              O(22, 0, 0, 7, 0, 10, ml=2, ks=0), O(22, 0, 0, 7, 0, 14, ml=3, ks=0)]),
        V("Accordion", 4, 5, [O(24, 0, 0, 7, 0, 20, ml=1, ks=0), O(24, 0, 0, 7, 0, 4, dt=2, ks=0),
                             O(24, 0, 0, 7, 0, 22, ml=2, ks=0), O(24, 0, 0, 7, 0, 6, dt=6, ks=0)]),
        V("Harmonica", 4, 6, [O(22, 0, 0, 7, 0, 20, ml=1, ks=0, ams=1), O(22, 0, 0, 7, 0, 4, ks=0),
                             O(22, 0, 0, 7, 0, 28, ml=3, ks=0), O(22, 0, 0, 7, 0, 8, ml=1, ks=0)], lfo=0),
        V("Tango Accordion", 4, 6, [O(24, 0, 0, 7, 0, 18, ml=1, ks=0), O(24, 0, 0, 7, 0, 4, dt=1, ks=0),
                                   O(24, 0, 0, 7, 0, 24, ml=3, ks=0), O(24, 0, 0, 7, 0, 6, dt=5, ks=0)]),
    ]


def guitars():
    return [
        V("Acoustic Guitar (nylon)", 4, 3, [O(31, 12, 8, 7, 5, 24, ml=1), O(31, 9, 7, 7, 3, 2),
                                           O(31, 12, 8, 7, 5, 32, ml=3), O(31, 9, 7, 7, 3, 8)]),
        V("Acoustic Guitar (steel)", 4, 5, [O(31, 11, 8, 7, 4, 20, ml=1), O(31, 9, 7, 7, 3, 2, dt=1),
                                           O(31, 12, 8, 7, 4, 20, ml=5), O(31, 9, 7, 7, 3, 6, ml=2, dt=5)]),
        V("Electric Guitar (jazz)", 4, 2, [O(31, 11, 8, 7, 4, 26, ml=1), O(31, 9, 7, 7, 3, 8),
                                          O(31, 11, 8, 7, 4, 20, ml=4), O(31, 9, 7, 7, 3, 6, ml=3)]),
        V("Electric Guitar (clean)", 4, 4, [O(31, 10, 8, 7, 4, 22, ml=1), O(31, 9, 7, 7, 3, 2),
                                           O(31, 11, 8, 7, 4, 20, ml=5), O(31, 9, 7, 7, 3, 3, ml=3, dt=2)]),
        V("Electric Guitar (muted)", 4, 4, [O(31, 15, 12, 8, 6, 20, ml=1), O(31, 13, 11, 8, 5, 2),
                                           O(31, 15, 12, 8, 6, 26, ml=3), O(31, 13, 11, 8, 5, 8)]),
        V("Overdriven Guitar", 0, 6, [O(31, 4, 2, 7, 2, 16, ml=1), O(31, 4, 2, 7, 2, 14, ml=1, dt=2),
                                     O(31, 4, 2, 7, 2, 18, ml=2), O(31, 3, 2, 7, 1, 0, ml=1)]),
        V("Distortion Guitar", 0, 7, [O(31, 3, 2, 7, 1, 12, ml=1), O(31, 3, 2, 7, 1, 12, ml=1, dt=3),
                                     O(31, 3, 2, 7, 1, 14, ml=2), O(31, 3, 2, 7, 1, 0, ml=1)]),
        V("Guitar Harmonics", 4, 0, [O(31, 10, 8, 6, 4, 34, ml=4), O(31, 9, 7, 6, 3, 2, ml=2),
                                    O(31, 10, 8, 6, 4, 36, ml=8), O(31, 9, 7, 6, 3, 10, ml=4)]),
    ]


def basses():
    return [
        V("Acoustic Bass", 4, 3, [O(31, 11, 8, 7, 5, 26, ml=1, ks=0), O(31, 9, 7, 7, 3, 0, ml=1, ks=0),
                                 O(31, 12, 8, 7, 5, 40, ml=2, ks=0), O(31, 9, 7, 7, 3, 12, ml=1, ks=0)]),
        V("Electric Bass (finger)", 4, 4, [O(31, 10, 7, 7, 4, 22, ks=0), O(31, 10, 8, 7, 3, 0, ks=0),
                                          O(31, 11, 8, 7, 4, 34, ml=2, ks=0), O(31, 10, 8, 7, 3, 10, ks=0)]),
        V("Electric Bass (pick)", 4, 5, [O(31, 11, 7, 7, 4, 18, ks=0), O(31, 10, 8, 7, 3, 0, ks=0),
                                        O(31, 13, 8, 7, 5, 24, ml=3, ks=0), O(31, 10, 8, 7, 3, 10, ks=0)]),
        V("Fretless Bass", 4, 2, [O(28, 6, 4, 7, 3, 26, ks=0), O(28, 5, 3, 7, 2, 0, ks=0),
                                 O(28, 6, 4, 7, 3, 40, ml=2, ks=0), O(28, 5, 3, 7, 2, 10, ks=0)]),
        V("Slap Bass 1", 4, 6, [O(31, 12, 8, 7, 5, 16, ks=0), O(31, 10, 8, 7, 3, 0, ks=0),
                               O(31, 14, 9, 7, 6, 20, ml=4, ks=0), O(31, 10, 8, 7, 3, 8, ks=0)]),
        V("Slap Bass 2", 4, 7, [O(31, 12, 8, 7, 5, 14, ks=0), O(31, 10, 8, 7, 3, 0, ks=0),
                               O(31, 14, 9, 7, 6, 12, ml=7, ks=0), O(31, 10, 8, 7, 3, 4, ml=3, dt=2, ks=0)]),
        V("Synth Bass 1", 0, 7, [O(31, 9, 6, 8, 4, 14, ks=0), O(31, 8, 5, 8, 4, 20, ks=0),
                                O(31, 10, 6, 8, 5, 30, ml=1, ks=0), O(31, 6, 4, 8, 2, 0, ks=0)]),
        V("Synth Bass 2", 4, 6, [O(31, 10, 5, 8, 4, 18, ks=0), O(31, 5, 3, 8, 2, 0, ks=0),
                                O(31, 10, 5, 8, 4, 24, ml=2, ks=0), O(31, 5, 3, 8, 2, 8, dt=3, ks=0)]),
    ]


def bowed(name, ar, fb, mod_tl, car_tl, ml_car=1, dt=(1, 5), lfo=0, ams=0):
    return V(name, 4, fb, [O(ar, 0, 0, 6, 0, mod_tl, ml=1, ks=0), O(ar, 0, 0, 6, 0, car_tl, ml=ml_car, dt=dt[0], ks=0, ams=ams),
                           O(ar, 0, 0, 6, 0, mod_tl + 4, ml=1, ks=0), O(ar, 0, 0, 6, 0, car_tl + 2, ml=ml_car, dt=dt[1], ks=0, ams=ams)], lfo=lfo)


def strings():
    return [
        bowed("Violin", 15, 6, 20, 4, dt=(2, 6), lfo=1, ams=1),
        bowed("Viola", 14, 6, 18, 4),
        bowed("Cello", 14, 6, 16, 4, dt=(3, 7)),
        bowed("Contrabass", 13, 6, 14, 4),
        bowed("Tremolo Strings", 16, 6, 20, 4, lfo=5, ams=3),
        V("Pizzicato Strings", 4, 3, [O(31, 13, 10, 7, 5, 24), O(31, 11, 9, 7, 4, 2),
                                     O(31, 13, 10, 7, 5, 30, ml=2), O(31, 11, 9, 7, 4, 8, dt=2)]),
        V("Orchestral Harp", 4, 2, [O(31, 10, 8, 6, 4, 30, ml=2), O(31, 9, 7, 6, 3, 2),
                                   O(31, 10, 8, 6, 4, 34, ml=4), O(31, 9, 7, 6, 3, 8)]),
        V("Timpani", 4, 3, [O(31, 12, 9, 6, 5, 22, ml=3, ks=0), O(31, 10, 8, 6, 4, 0, ml=1, ks=0),
                           O(31, 13, 10, 6, 5, 24, ml=5, ks=0), O(31, 10, 8, 6, 4, 6, ml=3, dt=3, ks=0)]),
    ]


def ensembles():
    return [
        bowed("String Ensemble 1", 13, 6, 20, 6, dt=(2, 6)),
        bowed("String Ensemble 2", 11, 6, 22, 6, dt=(3, 7)),
        bowed("Synth Strings 1", 13, 7, 18, 6, dt=(2, 6)),
        bowed("Synth Strings 2", 12, 5, 22, 6, dt=(3, 7), lfo=0, ams=1),
        V("Choir Aahs", 4, 0, [O(12, 0, 0, 6, 0, 24, ml=2, ks=0), O(12, 0, 0, 6, 0, 4, ks=0, dt=1),
                              O(12, 0, 0, 6, 0, 30, ml=4, ks=0), O(12, 0, 0, 6, 0, 8, ks=0, dt=5)]),
        V("Voice Oohs", 4, 0, [O(13, 0, 0, 6, 0, 36, ml=1, ks=0), O(13, 0, 0, 6, 0, 4, ks=0, dt=1),
                              O(13, 0, 0, 6, 0, 40, ml=2, ks=0), O(13, 0, 0, 6, 0, 8, ks=0, dt=5)]),
        V("Synth Voice", 4, 2, [O(14, 0, 0, 6, 0, 26, ml=3, ks=0), O(14, 0, 0, 6, 0, 4, ks=0),
                               O(14, 0, 0, 6, 0, 30, ml=1, ks=0), O(14, 0, 0, 6, 0, 8, ml=2, ks=0, dt=2)]),
        V("Orchestra Hit", 4, 6, [O(31, 13, 10, 7, 5, 10, ml=1), O(31, 12, 9, 7, 4, 2),
                                 O(31, 13, 10, 7, 5, 14, ml=2), O(31, 12, 9, 7, 4, 6, ml=0)]),
    ]


def blown(name, alg, fb, ar, ops_tl_ml, lfo=0):
    ops = [O(ar, 0, 0, 7, 0, tl, ml=ml, dt=dt, ks=0) for tl, ml, dt in ops_tl_ml]
    return V(name, alg, fb, ops, lfo=lfo)


def brass():
    # The modulator rises more slowly than the carrier: the brightness swells in.
    def horn(name, fb, mod_tl, mod_ar, car_ar, mod_ml=1, car2=(127, 1, 0), mod2_ml=None):
        return V(name, 4, fb, [O(mod_ar, 0, 0, 7, 0, mod_tl, ml=mod_ml, ks=0), O(car_ar, 0, 0, 7, 0, 2, ks=0),
                               O(mod_ar, 0, 0, 7, 0, mod_tl + 6, ml=mod2_ml or mod_ml, ks=0),
                               O(car_ar, 0, 0, 7, 0, car2[0], ml=car2[1], dt=car2[2], ks=0)])
    return [
        horn("Trumpet", 6, 10, 17, 22, car2=(6, 2, 1), mod2_ml=3),
        horn("Trombone", 6, 12, 16, 20, car2=(10, 1, 5)),
        horn("Tuba", 5, 14, 16, 19, car2=(10, 0, 0)),
        horn("Muted Trumpet", 7, 16, 19, 22, mod_ml=2, car2=(14, 2, 0)),
        horn("French Horn", 3, 22, 15, 18, car2=(10, 1, 5)),
        horn("Brass Section", 6, 10, 16, 20, car2=(2, 2, 7), mod2_ml=3),
        horn("Synth Brass 1", 7, 12, 18, 22, car2=(6, 1, 3)),
        horn("Synth Brass 2", 5, 16, 14, 17, car2=(6, 1, 6)),
    ]


def reeds():
    def reed(name, fb, mod_tl, mod_ml, car_ml=1, ar=20, alg=4, twin=(12, 1, 1), lfo=0, ams=0):
        """A reed: operator 1's feedback is the buzz of the reed, the second pair (`twin`:
        TL, ML, DT of its carrier) the body of the tube."""
        return V(name, alg, fb, [O(ar, 0, 0, 7, 0, mod_tl, ml=mod_ml, ks=0, ams=ams),
                                 O(ar, 0, 0, 7, 0, 4, ml=car_ml, ks=0, ams=ams),
                                 O(ar, 0, 0, 7, 0, mod_tl + 4, ml=mod_ml * 2 if mod_ml < 8 else mod_ml, ks=0),
                                 O(ar, 0, 0, 7, 0, twin[0], ml=twin[1], dt=twin[2], ks=0)], lfo=lfo)
    return [
        reed("Soprano Sax", 6, 14, 1, twin=(14, 2, 1)),
        reed("Alto Sax", 6, 12, 1, twin=(12, 1, 1), lfo=1, ams=1),
        reed("Tenor Sax", 7, 12, 1, twin=(10, 1, 2)),
        reed("Baritone Sax", 7, 10, 1, twin=(8, 1, 6)),
        reed("Oboe", 4, 14, 3, car_ml=1),
        reed("English Horn", 4, 16, 2, car_ml=1),
        reed("Bassoon", 5, 14, 1, car_ml=1, ar=19),
        V("Clarinet", 4, 0, [O(20, 0, 0, 7, 0, 14, ml=2, ks=0), O(20, 0, 0, 7, 0, 4, ml=1, ks=0),
                            O(20, 0, 0, 7, 0, 26, ml=4, ks=0), O(20, 0, 0, 7, 0, 14, ml=3, ks=0)]),
    ]


def pipes():
    return [
        blown("Piccolo", 4, 2, 20, [(34, 1, 0), (4, 1, 0), (40, 2, 0), (18, 2, 1)]),
        blown("Flute", 4, 2, 18, [(32, 1, 0), (4, 1, 0), (40, 2, 0), (18, 1, 1)]),
        blown("Recorder", 4, 1, 19, [(30, 2, 0), (4, 1, 0), (127, 1, 0), (127, 1, 0)]),
        blown("Pan Flute", 4, 5, 16, [(36, 3, 0), (4, 1, 0), (40, 1, 0), (20, 2, 0)]),
        blown("Blown Bottle", 4, 6, 15, [(40, 5, 0), (4, 1, 0), (127, 1, 0), (127, 1, 0)]),
        blown("Shakuhachi", 4, 6, 16, [(34, 3, 0), (4, 1, 0), (36, 1, 0), (16, 1, 2)]),
        blown("Whistle", 7, 0, 18, [(4, 1, 0), (127, 1, 0), (127, 1, 0), (30, 3, 0)]),
        blown("Ocarina", 7, 0, 19, [(4, 1, 0), (28, 2, 0), (127, 1, 0), (34, 3, 0)]),
    ]


def synth_leads():
    return [
        blown("Lead 1 (square)", 4, 0, 28, [(8, 2, 0), (4, 1, 0), (24, 4, 0), (20, 3, 0)]),
        blown("Lead 2 (sawtooth)", 0, 7, 28, [(10, 1, 0), (14, 1, 0), (18, 1, 0), (2, 1, 0)]),
        blown("Lead 3 (calliope)", 4, 3, 22, [(26, 1, 0), (4, 2, 0), (32, 2, 0), (10, 1, 0)]),
        V("Lead 4 (chiff)", 4, 4, [O(31, 15, 8, 7, 8, 10, ml=5, ks=0), O(26, 0, 0, 7, 0, 4, ml=1, ks=0),
                                  O(26, 0, 0, 7, 0, 30, ml=2, ks=0), O(26, 0, 0, 7, 0, 10, ml=2, ks=0)]),
        blown("Lead 5 (charang)", 1, 7, 30, [(8, 1, 0), (12, 3, 0), (16, 2, 1), (2, 1, 0)]),
        V("Lead 6 (voice)", 4, 2, [O(20, 0, 0, 7, 0, 24, ml=3, ks=0, ams=1), O(20, 0, 0, 7, 0, 4, ks=0, ams=1),
                                  O(20, 0, 0, 7, 0, 30, ml=1, ks=0), O(20, 0, 0, 7, 0, 10, ml=2, ks=0)], lfo=0),
        blown("Lead 7 (fifths)", 4, 5, 28, [(16, 1, 0), (4, 2, 0), (16, 1, 0), (6, 3, 0)]),
        blown("Lead 8 (bass + lead)", 4, 7, 30, [(10, 1, 0), (4, 1, 0), (20, 1, 0), (8, 0, 0)]),
    ]


def pads():
    def pad(name, alg, fb, ar, tls_mls, lfo=0, ams=0, rr=5):
        ops = [O(ar, 0, 0, rr, 0, tl, ml=ml, dt=dt, ks=0, ams=ams) for tl, ml, dt in tls_mls]
        return V(name, alg, fb, ops, lfo=lfo)
    return [
        pad("Pad 1 (new age)", 4, 3, 13, [(30, 3, 0), (6, 1, 1), (28, 1, 0), (8, 2, 5)]),
        pad("Pad 2 (warm)", 4, 4, 11, [(24, 1, 0), (6, 1, 2), (26, 1, 0), (6, 1, 6)]),
        pad("Pad 3 (polysynth)", 4, 6, 14, [(16, 1, 0), (6, 1, 3), (18, 1, 0), (6, 1, 7)]),
        pad("Pad 4 (choir)", 4, 0, 11, [(26, 2, 0), (6, 1, 1), (32, 4, 0), (8, 1, 5)]),
        pad("Pad 5 (bowed)", 4, 5, 10, [(24, 1, 0), (6, 1, 1), (30, 2, 0), (8, 1, 5)]),
        pad("Pad 6 (metallic)", 4, 2, 12, [(22, 7, 0), (6, 1, 0), (26, 5, 1), (8, 2, 0)]),
        pad("Pad 7 (halo)", 4, 0, 11, [(30, 4, 0), (6, 2, 0), (30, 6, 0), (8, 1, 2)], lfo=0, ams=1),
        pad("Pad 8 (sweep)", 4, 6, 10, [(20, 1, 0), (6, 1, 2), (22, 2, 0), (8, 1, 6)], lfo=0, ams=2),
    ]


def synth_effects():
    return [
        V("FX 1 (rain)", 4, 0, [O(31, 10, 7, 6, 4, 20, ml=9), O(31, 9, 6, 6, 3, 4, ml=1),
                               O(31, 10, 7, 6, 4, 24, ml=13), O(31, 9, 6, 6, 3, 14, ml=4)]),
        V("FX 2 (soundtrack)", 4, 4, [O(10, 0, 0, 5, 0, 22, ml=1, ks=0), O(10, 0, 0, 5, 0, 6, dt=2, ks=0),
                                     O(10, 0, 0, 5, 0, 28, ml=3, ks=0), O(10, 0, 0, 5, 0, 8, ml=2, dt=6, ks=0)]),
        V("FX 3 (crystal)", 4, 0, [O(31, 8, 6, 5, 3, 26, ml=7), O(31, 7, 6, 5, 3, 4, ml=2),
                                  O(31, 8, 6, 5, 3, 30, ml=11), O(31, 7, 6, 5, 3, 8, ml=5)]),
        V("FX 4 (atmosphere)", 4, 4, [O(31, 6, 4, 5, 3, 20, ml=1), O(31, 5, 3, 5, 2, 4, dt=1),
                                     O(14, 0, 0, 5, 0, 26, ml=2, ks=0), O(14, 0, 0, 5, 0, 10, ml=1, dt=5, ks=0)]),
        V("FX 5 (brightness)", 4, 5, [O(26, 0, 0, 5, 0, 14, ml=3, ks=0), O(26, 0, 0, 5, 0, 6, ml=1, ks=0),
                                     O(26, 0, 0, 5, 0, 18, ml=5, ks=0), O(26, 0, 0, 5, 0, 12, ml=2, dt=2, ks=0)]),
        V("FX 6 (goblins)", 4, 7, [O(9, 0, 0, 5, 0, 14, ml=1, ks=0, ams=3), O(9, 0, 0, 5, 0, 6, ks=0),
                                  O(9, 0, 0, 5, 0, 22, ml=3, ks=0), O(9, 0, 0, 5, 0, 10, ml=1, dt=7, ks=0)], lfo=1),
        V("FX 7 (echoes)", 4, 3, [O(31, 8, 6, 4, 4, 22, ml=2), O(31, 7, 5, 4, 3, 4, ml=1, ams=2),
                                 O(31, 8, 6, 4, 4, 26, ml=4), O(31, 7, 5, 4, 3, 8, ml=2, ams=2)], lfo=0),
        V("FX 8 (sci-fi)", 4, 6, [O(20, 0, 0, 5, 0, 18, ml=5, ks=0, ams=3), O(20, 0, 0, 5, 0, 6, ks=0),
                                 O(20, 0, 0, 5, 0, 24, ml=9, ks=0), O(20, 0, 0, 5, 0, 10, ml=3, ks=0)], lfo=1),
    ]


def ethnic():
    return [
        V("Sitar", 4, 6, [O(31, 8, 6, 7, 3, 14, ml=1), O(31, 8, 6, 7, 3, 2),
                         O(31, 9, 7, 7, 3, 18, ml=5, dt=2), O(31, 8, 6, 7, 3, 4, ml=3)]),
        V("Banjo", 4, 5, [O(31, 13, 10, 7, 5, 18, ml=3), O(31, 11, 9, 7, 4, 2),
                         O(31, 13, 10, 7, 5, 22, ml=5), O(31, 11, 9, 7, 4, 8, ml=1, dt=2)]),
        V("Shamisen", 4, 6, [O(31, 13, 10, 7, 5, 16, ml=2), O(31, 11, 9, 7, 4, 2),
                            O(31, 13, 10, 7, 5, 18, ml=5), O(31, 11, 9, 7, 4, 6, ml=3)]),
        V("Koto", 4, 3, [O(31, 12, 9, 7, 5, 20, ml=3), O(31, 10, 8, 7, 4, 2),
                        O(31, 12, 9, 7, 5, 26, ml=1), O(31, 10, 8, 7, 4, 8, ml=2)]),
        V("Kalimba", 4, 0, [O(31, 14, 10, 7, 6, 26, ml=6), O(31, 11, 9, 7, 4, 2),
                           O(31, 14, 10, 7, 6, 32, ml=9), O(31, 11, 9, 7, 4, 8, ml=3)]),
        blown("Bag pipe", 4, 7, 24, [(10, 1, 0), (4, 1, 0), (16, 3, 0), (8, 0, 0)]),
        bowed("Fiddle", 18, 7, 14, 4, dt=(2, 6), lfo=1, ams=1),
        blown("Shanai", 2, 6, 22, [(10, 1, 0), (14, 3, 0), (16, 2, 0), (2, 1, 0)]),
    ]


def percussive():
    return [
        V("Tinkle Bell", 4, 0, [O(31, 11, 8, 6, 4, 24, ml=7), O(31, 10, 7, 6, 4, 2, ml=1),
                               O(31, 11, 8, 6, 4, 28, ml=13), O(31, 10, 7, 6, 4, 12, ml=4)]),
        V("Agogo", 4, 0, [O(31, 13, 10, 7, 5, 22, ml=5), O(31, 12, 9, 7, 4, 2, ml=2),
                         O(31, 13, 10, 7, 5, 28, ml=9), O(31, 12, 9, 7, 4, 8, ml=3)]),
        V("Steel Drums", 4, 2, [O(31, 11, 8, 7, 4, 26, ml=3), O(31, 10, 8, 7, 3, 2, ml=1),
                               O(31, 11, 8, 7, 4, 30, ml=5), O(31, 10, 8, 7, 3, 8, ml=2)]),
        V("Woodblock", 4, 0, [O(31, 17, 14, 8, 8, 20, ml=4), O(31, 15, 13, 8, 6, 2, ml=2),
                             O(31, 17, 14, 8, 8, 26, ml=7), O(31, 15, 13, 8, 6, 8, ml=5)]),
        V("Taiko Drum", 4, 7, [O(31, 14, 10, 6, 6, 14, ml=0, ks=0), O(31, 11, 9, 6, 4, 0, ml=0, ks=0),
                              O(31, 14, 10, 6, 6, 20, ml=1, ks=0), O(31, 11, 9, 6, 4, 8, ml=0, ks=0)]),
        V("Melodic Tom", 4, 3, [O(31, 14, 10, 6, 6, 24, ml=1, ks=0), O(31, 11, 9, 6, 4, 2, ml=0, ks=0),
                               O(31, 14, 10, 6, 6, 30, ml=2, ks=0), O(31, 11, 9, 6, 4, 10, ml=1, ks=0)]),
        V("Synth Drum", 4, 5, [O(31, 15, 11, 7, 7, 16, ml=1, ks=0), O(31, 11, 9, 7, 4, 2, ml=0, ks=0),
                              O(31, 15, 11, 7, 7, 24, ml=3, ks=0), O(31, 11, 9, 7, 4, 10, ml=1, ks=0)]),
        # A cymbal played backwards: the clangorous band of the drum kit's cymbals,
        # swelling in over a second and cut off at the note's end.
        V("Reverse Cymbal", 2, 5, [O(9, 0, 0, 9, 0, 24, ml=15, ks=0), O(9, 0, 0, 9, 0, 20, ml=11, ks=0),
                                  O(9, 0, 0, 9, 0, 18, ml=13, dt=3, ks=0), O(9, 0, 0, 10, 0, 0, ml=9, dt=1, ks=0)]),
    ]


def sound_effects():
    return [
        # A finger sliding on a wound string: a short scrape and a squeal above it.
        V("Guitar Fret Noise", 4, 7, [O(18, 12, 12, 8, 15, 26, ml=15, ks=0), O(18, 12, 12, 7, 15, 2, ml=6, ks=0),
                                     O(16, 11, 11, 8, 15, 32, ml=7, ks=0), O(16, 11, 11, 7, 15, 10, ml=9, ks=0)],
          noise=True),
        # Air through the lips: soft noise in the middle of the range over a faint tone.
        V("Breath Noise", 4, 7, [O(16, 0, 0, 7, 0, 22, ml=15, ks=0), O(16, 0, 0, 7, 0, 6, ml=6, ks=0),
                                O(16, 0, 0, 7, 0, 36, ml=13, ks=0), O(16, 0, 0, 7, 0, 20, ml=2, ks=0)],
          noise=True),
        # Waves: a slow surge of wide noise that draws back while the key is held.
        V("Seashore", 4, 7, [O(8, 4, 2, 5, 4, 18, ml=15, ks=0, ams=3), O(8, 4, 2, 5, 4, 4, ml=4, ks=0, ams=2),
                            O(7, 3, 2, 5, 3, 20, ml=15, ks=0), O(7, 3, 2, 5, 3, 10, ml=8, ks=0, ams=2)],
          lfo=0, noise=True),
        # High chirps: a bright tone trilled by the fast LFO.
        V("Bird Tweet", 4, 0, [O(26, 0, 0, 8, 0, 22, ml=2, ks=0, ams=3), O(26, 0, 0, 8, 0, 4, ml=13, ks=0, ams=3),
                              O(26, 0, 0, 8, 0, 30, ml=4, ks=0), O(26, 0, 0, 8, 0, 14, ml=15, ks=0, ams=3)], lfo=5),
        # A bell struck by a fast clapper: two bright, inharmonic carriers trembling.
        V("Telephone Ring", 4, 0, [O(31, 0, 0, 8, 0, 18, ml=7, ks=0, ams=3), O(31, 0, 0, 8, 0, 4, ml=15, ks=0, ams=3),
                                  O(31, 0, 0, 8, 0, 20, ml=5, ks=0), O(31, 0, 0, 8, 0, 6, ml=13, ks=0, ams=3)], lfo=6),
        # Rotor blades chopping the air: low noise beaten by the LFO.
        V("Helicopter", 4, 7, [O(14, 0, 0, 7, 0, 26, ml=15, ks=0, ams=3), O(14, 0, 0, 7, 0, 2, ml=1, ks=0, ams=3),
                              O(14, 0, 0, 7, 0, 30, ml=2, ks=0), O(14, 0, 0, 7, 0, 6, ml=0, ks=0, ams=3)],
          lfo=5, noise=True),
        # A crowd clapping: a band of crackling noise swelling in.
        V("Applause", 5, 7, [O(12, 0, 0, 6, 0, 16, ml=15, ks=0, ams=3), O(12, 0, 0, 6, 0, 6, ml=5, ks=0, ams=3),
                            O(12, 0, 0, 6, 0, 8, ml=7, ks=0, ams=3), O(12, 0, 0, 6, 0, 10, ml=9, ks=0, ams=3)],
          lfo=7, noise=True),
        # A crack and a low boom that dies away.
        V("Gunshot", 4, 7, [O(31, 10, 10, 6, 15, 16, ml=15, ks=0), O(31, 12, 12, 6, 15, 0, ml=1, ks=0),
                           O(31, 16, 16, 8, 15, 18, ml=15, ks=0), O(31, 15, 15, 8, 15, 6, ml=6, ks=0)],
          noise=True),
    ]


# Which operator modulates which output operator, per algorithm.
FEEDS = {0: [(2, 3)], 1: [(2, 3)], 2: [(0, 3), (2, 3)], 3: [(1, 3), (2, 3)],
         4: [(0, 1), (2, 3)], 5: [(0, 1), (0, 2), (0, 3)], 6: [(0, 1)], 7: []}


def multiple(op):
    return 0.5 if op["ml"] == 0 else op["ml"]


def track_detune(voice):
    """Gives a carrier's modulator the carrier's detune when their frequencies are in a
    whole-number ratio. Otherwise a detuned carrier drifts against its modulator and the
    sideband that belongs at 0 Hz becomes a slow, loud wobble (a DC offset to the ear
    and to the mixer)."""
    ops = [dict(op) for op in voice["ops"]]
    for m in {m for m, _ in FEEDS[voice["alg"]]}:
        targets = [c for mm, c in FEEDS[voice["alg"]] if mm == m]
        detunes = {ops[c]["dt"] for c in targets}
        if len(detunes) != 1 or ops[m]["tl"] >= 127:
            continue
        ratios = [multiple(ops[c]) / multiple(ops[m]) for c in targets]
        if all(abs(r - round(r)) < 1e-9 for r in ratios):
            ops[m]["dt"] = detunes.pop()
    return dict(voice, ops=ops)


def brighter(voice, steps):
    """The voice with its modulators `steps` TL steps louder (negative: darker)."""
    ops = [dict(op) for op in voice["ops"]]
    for i, op in enumerate(ops):
        if i not in CARRIERS[voice["alg"]] and op["tl"] < 127:
            op["tl"] = clamp(op["tl"] - steps, 0, 127)
    return dict(voice, ops=ops)


# Brightness adjustments found by measuring the spectral centroid of each program.
BRIGHTNESS = {0: 9, 1: 8, 2: 6, 3: 6, 4: 4, 5: 6, 6: 3, 8: -9, 9: 6, 10: 15, 13: -9, 15: 8,
              20: 8, 21: 6, 22: 7, 24: 10, 25: 4, 27: 6, 28: 8, 29: 2, 31: 20, 33: 3,
              34: 4, 35: 3, 40: 4, 47: 4, 50: -5, 52: 6, 58: -11, 60: 3, 62: -8,
              63: -4, 64: 2, 70: -7, 73: 11, 80: -12, 81: -2, 82: -28, 84: -6, 85: -4, 86: -5,
              89: -3, 90: -5, 93: -6, 96: -10, 98: -38, 100: -13, 103: -6, 104: 2, 105: 6,
              106: 2, 107: 10, 111: -2, 113: 12, 114: 6, 116: -8, 117: 14, 121: -3, 122: -9,
              124: 4, 126: -10, 127: -10}

# Attack rate of the carriers of instruments that speak slowly: bowed strings and voices,
# horns and reeds, pipes and free reeds. Modulators keep their distance to the carriers
# (a brass modulator still swells in after its carrier). With KS 0 the time to come within
# 3 dB of the full level is about: AR 10 ~ 270 ms, 12 ~ 140 ms, 13 ~ 90 ms, 14 ~ 70 ms,
# 16 ~ 35 ms, 18 ~ 20 ms, 20 ~ 10 ms.
ATTACK = {19: 10, 20: 16, 21: 13, 22: 15, 23: 14,
          40: 10, 41: 9, 42: 10, 43: 10, 44: 10, 48: 10, 49: 10, 50: 10, 51: 13, 52: 9, 53: 13,
          54: 12, 56: 17, 57: 14, 58: 17, 59: 18, 60: 11, 61: 12, 62: 20, 63: 18,
          64: 18, 65: 16, 66: 16, 67: 16, 68: 12, 69: 13, 70: 12, 71: 14,
          72: 11, 73: 12, 74: 13, 75: 12, 76: 13, 77: 12, 78: 10, 79: 18,
          109: 10, 110: 11, 111: 16}


def with_attack(voice, ar):
    ops = [dict(op) for op in voice["ops"]]
    carriers = [i for i in CARRIERS[voice["alg"]] if ops[i]["tl"] < 127]
    shift = ar - max(ops[i]["ar"] for i in carriers)
    for i, op in enumerate(ops):
        # A modulator that swells in may lag its carrier by a little, not by seconds.
        lowest = 1 if i in carriers else ar - 2
        op["ar"] = clamp(op["ar"] + shift, lowest, 31)
    return dict(voice, ops=ops)


FAMILIES = [pianos, chromatic_percussion, organs, guitars, basses, strings, ensembles, brass,
            reeds, pipes, synth_leads, pads, synth_effects, ethnic, percussive, sound_effects]


def melodic_voices():
    voices = []
    for family in FAMILIES:
        members = family()
        assert len(members) == 8, family.__name__
        voices.extend(members)
    voices = [with_attack(v, ATTACK[i]) if i in ATTACK else v for i, v in enumerate(voices)]
    return [track_detune(brighter(v, BRIGHTNESS.get(i, 0))) for i, v in enumerate(voices)]


# ---------------------------------------------------------------- drum voices
#
# A drum sounds the same whatever the length of its note: MIDI files give drums notes of
# a few ticks or of a whole beat, and a struck drum does not care when the stick leaves
# it. Every drum operator therefore falls by its own decay to silence (SL 15) and its
# release is never faster than that decay, so a note-off changes nothing.
#
# Drum operators are written by their sound: frequency multiple, total level (the real
# TL: a modulator at TL 0 swings the phase by pi, TL 4 by pi/2, TL 8 by pi/4) and the
# time in ms their envelope takes to fall 20 dB, from which the rates are computed.

LEFT, LEFT2, CENTRE, RIGHT2, RIGHT = 4096, 6144, 8192, 10240, 12288
HIHAT, WHISTLE, GUIRO, CUICA, TRIANGLE, SURDO, SCRATCH = 1, 2, 3, 4, 5, 6, 7
NOISE = 7  # feedback of operator 1 that turns it into noise
FIRST_DRUM_KEY, LAST_DRUM_KEY = 27, 87


def P(ml, tl, fall=None, dt=0, ams=0, ar=31):
    """One drum operator; `fall` in ms (None: holds its level for as long as the drum lasts)."""
    return dict(ml=ml, tl=tl, fall=fall, dt=dt, ams=ams, ar=ar)


OFF = P(1, 127)


def drum_decay_rate(fall_ms, tl):
    """DR that makes an operator at total level `tl` fall 20 dB in `fall_ms` (KS 0).
    Measured: DR d at TL t takes 993 ms * 2^((t + 20 - 2d) / 4); each DR step is 1.4x."""
    if fall_ms is None:
        return 0
    return clamp(round((tl + 20 - 4 * math.log2(fall_ms / 993.0)) / 2), 1, 31)


def drum_operator_fields(op, tl):
    dr = drum_decay_rate(op["fall"], tl)
    # Release rate 4 RR + 2 never above the decay rate 2 DR: the note-off changes nothing.
    rr = max(0, (dr - 1) // 2)
    return [op["ar"], dr, dr, rr, 15, tl, 0, op["ml"], op["dt"], op["ams"]]


def D(name, key, alg, fb, ops, pan=CENTRE, group=0, lfo=0):
    assert len(ops) == 4
    return dict(name=name, key=key, pan=pan, group=group, alg=alg, fb=fb, lfo=lfo, ops=ops)


def note_of(hz):
    return int(round(69 + 12 * math.log2(hz / 440.0)))


def kick(name, hz, fall, click):
    """A short sine body at `hz` (the carrier sits at half the key's pitch) and a
    beater click that is gone in a few milliseconds."""
    return D(name, note_of(2 * hz), 4, 3, [
        P(1, 8, fall * 0.25), P(0, 0, fall),
        P(9, 4, 12), P(4, click, 18)])


def snare(name, body_hz, fall, noise_tl, body_tl, noise_ml=4, pan=CENTRE):
    """A tonal drum body and a band of noise around `noise_ml` times the body's pitch: the
    snares, rattled by the feedback noise of operator 1."""
    return D(name, note_of(body_hz), 4, NOISE, [
        P(15, 6, fall * 1.2), P(noise_ml, noise_tl, fall),
        P(2, 18, fall * 0.4), P(1, body_tl, fall * 0.8)], pan=pan)


def tom(name, hz, fall, pan):
    """A sine body, and a short, bright stick attack around its third partial."""
    return D(name, note_of(hz), 4, 2, [
        P(1, 16, fall * 0.5), P(1, 0, fall),
        P(15, 10, 20), P(3, 30, 25)], pan=pan)


def metal(name, key, fall, mls, pan=CENTRE, group=0, tls=(8, 4, 2, 0), fb=5, lfo=0, ams=0):
    """Cymbals and hi-hats: a chain of modulators at inharmonic multiples (with operator 1
    half-noise) on a high carrier gives a dense, clanging band that darkens as it dies."""
    a, b, c, d = mls
    return D(name, key, 2, fb, [
        P(a, tls[0], fall * 0.9), P(b, tls[1], fall * 0.8), P(c, tls[2], fall * 0.9, dt=3),
        P(d, tls[3], fall, dt=1, ams=ams)], pan=pan, group=group, lfo=lfo)


def shaker(name, key, fall, pan, ar=31, lfo=0, ams=0, band_ml=8):
    """Beads, seeds and scrapers: noise on a high carrier."""
    return D(name, key, 4, NOISE, [
        P(15, 2, fall, ar=ar, ams=ams), P(band_ml, 0, fall, ar=ar, ams=ams),
        P(15, 12, fall * 0.7, ar=ar), P(band_ml + 3, 10, fall * 0.7, ar=ar, ams=ams)],
        pan=pan, lfo=lfo)


def bell(name, key, fall, mls, tls=(14, 0, 18, 4), pan=CENTRE, group=0, fb=0, ar=31):
    """Struck metal with a clear pitch: two carriers, each with an inharmonic modulator."""
    return D(name, key, 4, fb, [
        P(mls[0], tls[0], fall * 0.6, ar=ar), P(mls[1], tls[1], fall, ar=ar),
        P(mls[2], tls[2], fall * 0.5, ar=ar), P(mls[3], tls[3], fall * 0.8, dt=2, ar=ar)],
        pan=pan, group=group)


def wood(name, hz, fall, pan, mls=(3, 1, 7, 2), tls=(18, 0, 24, 8), fb=0):
    """Wood and hands on a skin: a short pitched knock with a brighter attack partial."""
    return D(name, note_of(hz), 4, fb, [
        P(mls[0], tls[0], fall * 0.5), P(mls[1], tls[1], fall),
        P(mls[2], tls[2], fall * 0.4), P(mls[3], tls[3], fall * 0.6)], pan=pan)


def drum_voices():
    """The GS standard kit, keys 27 to 87, in key order."""
    return [
        D("High Q", note_of(130), 4, 0, [P(2, 6, 15), P(1, 0, 45), P(4, 20, 10), P(2, 12, 25)]),
        D("Slap", 60, 4, NOISE, [P(15, 4, 150), P(8, 8, 180), P(5, 10, 40), P(2, 10, 120)],
          pan=LEFT2),
        D("Scratch Push", 48, 4, NOISE, [P(15, 12, 90, ams=3), P(1, 0, 90, ams=3),
                                         P(2, 6, 60), P(1, 8, 70, ams=3)], lfo=6, group=SCRATCH),
        D("Scratch Pull", 55, 4, NOISE, [P(15, 10, 100, ams=3), P(2, 0, 100, ams=3),
                                         P(3, 6, 60), P(2, 8, 80, ams=3)], lfo=7, group=SCRATCH),
        D("Sticks", note_of(1250), 7, 4, [P(15, 20, 15), P(2, 4, 20), P(3, 8, 18, dt=3),
                                          P(5, 14, 12)], pan=RIGHT2),
        D("Square Click", 76, 7, 6, [P(1, 0, 25), P(3, 14, 20), P(5, 20, 20), OFF]),
        D("Metronome Click", note_of(1500), 4, 0, [P(3, 16, 10), P(2, 0, 15), P(7, 24, 10),
                                                    P(1, 14, 12)]),
        bell("Metronome Bell", note_of(1100), 200, (7, 3, 11, 5), tls=(12, 0, 16, 8)),
        kick("Acoustic Bass Drum", 60, 100, 26),
        kick("Bass Drum 1", 66, 85, 20),
        wood("Side Stick", 900, 60, CENTRE, mls=(5, 1, 9, 3), tls=(8, 4, 10, 2), fb=5),
        snare("Acoustic Snare", 240, 120, 6, 2, noise_ml=5),
        D("Hand Clap", note_of(260), 4, NOISE, [P(15, 4, 120, ams=3), P(7, 0, 110, ams=3),
                                                 P(15, 10, 90, ams=3), P(11, 6, 100, ams=3)],
          pan=LEFT2, lfo=6),
        snare("Electric Snare", 260, 100, 4, 2, noise_ml=4),
        tom("Low Floor Tom", 82, 520, LEFT),
        metal("Closed Hi-Hat", 89, 110, (15, 11, 13, 9), pan=RIGHT2, group=HIHAT, fb=6),
        tom("High Floor Tom", 98, 480, LEFT),
        metal("Pedal Hi-Hat", 89, 85, (15, 11, 13, 7), pan=RIGHT2, group=HIHAT, fb=6,
              tls=(10, 6, 4, 2)),
        tom("Low Tom", 117, 450, LEFT2),
        metal("Open Hi-Hat", 84, 650, (15, 11, 13, 9), pan=RIGHT2, group=HIHAT, fb=6,
              tls=(8, 4, 4, 0)),
        tom("Low-Mid Tom", 139, 420, CENTRE),
        tom("Hi-Mid Tom", 165, 400, RIGHT2),
        metal("Crash Cymbal 1", 72, 1300, (15, 11, 13, 9), pan=LEFT2, tls=(6, 2, 2, 0)),
        tom("High Tom", 196, 380, RIGHT),
        metal("Ride Cymbal 1", 81, 650, (15, 11, 13, 9), pan=RIGHT, tls=(8, 4, 4, 0), fb=4),
        metal("Chinese Cymbal", 67, 600, (15, 13, 11, 9), pan=LEFT, tls=(4, 0, 2, 0), fb=7),
        bell("Ride Bell", 86, 800, (7, 2, 11, 5), tls=(10, 0, 12, 6), pan=RIGHT),
        shaker("Tambourine", 86, 160, RIGHT2, lfo=7, ams=2, band_ml=9),
        metal("Splash Cymbal", 79, 500, (15, 11, 13, 9), pan=LEFT2, tls=(6, 2, 2, 0)),
        bell("Cowbell", note_of(110), 100, (9, 5, 13, 7), tls=(20, 0, 22, 2), pan=RIGHT2),
        metal("Crash Cymbal 2", 74, 1300, (15, 13, 11, 9), pan=RIGHT2, tls=(6, 2, 2, 0)),
        D("Vibraslap", 72, 4, NOISE, [P(15, 8, 700, ams=3), P(7, 2, 700, ams=3),
                                      P(11, 12, 500, ams=3), P(5, 6, 600, ams=3)],
          pan=RIGHT, lfo=7),
        metal("Ride Cymbal 2", 83, 550, (15, 13, 11, 9), pan=RIGHT, tls=(8, 4, 4, 0), fb=4),
        wood("Hi Bongo", 700, 35, RIGHT2, mls=(1, 1, 5, 3), tls=(16, 0, 14, 6), fb=4),
        wood("Low Bongo", 500, 45, RIGHT2, mls=(1, 1, 5, 3), tls=(16, 0, 14, 6), fb=4),
        wood("Mute Hi Conga", 620, 55, LEFT2, mls=(1, 1, 5, 3), tls=(14, 0, 12, 6), fb=5),
        wood("Open Hi Conga", 330, 180, LEFT2, mls=(1, 1, 4, 2), tls=(24, 0, 26, 12)),
        wood("Low Conga", 220, 150, LEFT2, mls=(1, 1, 4, 2), tls=(24, 0, 26, 12)),
        bell("High Timbale", note_of(440), 240, (3, 1, 7, 2), tls=(8, 0, 6, 6), pan=RIGHT,
             fb=5),
        bell("Low Timbale", note_of(330), 230, (3, 1, 7, 2), tls=(8, 0, 6, 6), pan=RIGHT,
             fb=5),
        bell("High Agogo", note_of(880), 190, (7, 1, 11, 4), tls=(16, 0, 10, 6), pan=LEFT),
        bell("Low Agogo", note_of(660), 210, (7, 1, 11, 4), tls=(16, 0, 10, 6), pan=LEFT),
        shaker("Cabasa", 96, 60, RIGHT, band_ml=11),
        shaker("Maracas", 91, 50, LEFT, band_ml=9),
        D("Short Whistle", note_of(2500), 4, 0, [P(1, 22, 150, ams=2), P(1, 0, 110, ams=2),
                                                P(2, 30, 150), P(1, 16, 110, dt=2, ams=2)],
          pan=LEFT, group=WHISTLE, lfo=6),
        D("Long Whistle", note_of(2300), 4, 0, [P(1, 22, 600, ams=2, ar=24),
                                               P(1, 0, 450, ams=2, ar=24), P(2, 30, 600),
                                               P(1, 16, 450, dt=2, ams=2, ar=24)],
          pan=LEFT, group=WHISTLE, lfo=6),
        shaker("Short Guiro", 79, 60, LEFT, lfo=7, ams=3, band_ml=4),
        shaker("Long Guiro", 79, 260, LEFT, ar=26, lfo=6, ams=3, band_ml=4),
        wood("Claves", 2500, 30, RIGHT2, mls=(3, 1, 5, 2), tls=(26, 0, 30, 12)),
        wood("Hi Wood Block", 1000, 35, RIGHT, mls=(3, 1, 7, 3), tls=(18, 0, 24, 10)),
        wood("Low Wood Block", 750, 40, RIGHT, mls=(3, 1, 7, 3), tls=(18, 0, 24, 10)),
        D("Mute Cuica", note_of(560), 4, 0, [P(1, 10, 200, ar=24), P(1, 0, 200, ar=22),
                                             P(2, 20, 150, ar=24), P(1, 12, 160, ar=22)],
          pan=LEFT2, group=CUICA, lfo=2),
        D("Open Cuica", note_of(300), 4, 0, [P(1, 8, 350, ar=26, ams=1), P(1, 0, 380, ar=24, ams=1),
                                             P(2, 18, 250, ar=26), P(1, 10, 330, ar=24)],
          pan=LEFT2, group=CUICA, lfo=2),
        bell("Mute Triangle", 96, 90, (7, 4, 9, 5), tls=(28, 0, 30, 4), pan=RIGHT,
             group=TRIANGLE),
        bell("Open Triangle", 96, 420, (7, 4, 9, 5), tls=(28, 0, 30, 4), pan=RIGHT,
             group=TRIANGLE),
        shaker("Shaker", 93, 80, RIGHT2, ar=28, band_ml=10),
        D("Jingle Bell", 96, 5, 0, [P(7, 8, 220, ams=2), P(3, 4, 220, ams=2),
                                    P(5, 6, 200, dt=3, ams=2), P(4, 10, 180, ams=2)],
          pan=RIGHT2, lfo=7),
        D("Bell Tree", 96, 5, 0, [P(11, 10, 2000, ar=16), P(4, 4, 1800, ar=15),
                                  P(5, 8, 1600, dt=3, ar=15), P(6, 12, 1500, dt=6, ar=16)],
          pan=LEFT2, lfo=5),
        wood("Castanets", 2200, 30, LEFT2, mls=(5, 1, 9, 2), tls=(16, 0, 18, 8), fb=5),
        D("Mute Surdo", note_of(2 * 87), 4, 2, [P(1, 20, 80), P(0, 0, 180),
                                                 P(3, 24, 40), P(1, 18, 100)], group=SURDO),
        D("Open Surdo", note_of(2 * 87), 4, 2, [P(1, 22, 160), P(0, 0, 320),
                                                 P(3, 24, 60), P(1, 18, 250)], group=SURDO),
    ]


def drum_record_lines(drum, trim):
    lines = []
    carriers = CARRIERS[drum["alg"]]
    for i, op in enumerate(drum["ops"]):
        tl = op["tl"]
        if i in carriers and tl < 127:
            tl = clamp(tl + trim, 0, 127)
        lines.append(" ".join("%3d" % v for v in drum_operator_fields(op, tl)))
    return lines


def write_bank(path):
    trims = LOUDNESS_TRIM
    out = ["Voice bank for the qzvestra FM MIDI synthesizer: our own General MIDI set.",
           "Generated by examples/tools/make_programs.py; edit the script, not this file.",
           "",
           "Melodic records: number ALG FB LFO, then per operator AR DR SR RR SL TL KS ML DT AMS.",
           "Drum records: number ALG FB LFO key pan group, then the same four operator lines;",
           "a drum number equal to the key applies to that key in every kit.",
           ""]
    for number, voice in enumerate(melodic_voices()):
        out.append("%d %s" % (number, voice["name"]))
        trim = trims.get(number, 0)
        out.append("@%d %d %d %d" % (number, voice["alg"], tonal_feedback(voice, trim), voice["lfo"]))
        out.extend(record_lines(voice, trim))
        out.append("")
    drums = drum_voices()
    assert len(drums) == LAST_DRUM_KEY - FIRST_DRUM_KEY + 1
    for offset, drum in enumerate(drums):
        number = FIRST_DRUM_KEY + offset
        out.append("drum %d %s" % (number, drum["name"]))
        out.append("*%d %d %d %d %d %d %d" % (number, drum["alg"], drum["fb"], drum["lfo"],
                                             drum["key"], drum["pan"], drum["group"]))
        out.extend(drum_record_lines(drum, DRUM_TRIM.get(number, 0)))
        out.append("")
    records = [tuple(line.split()[1:]) + tuple(out[i + 1:i + 5]) for i, line in enumerate(out)
               if line.startswith("@")]
    assert len(set(records)) == len(records), "two programs share a voice"
    for line in out:
        assert "@" not in line.split(" ", 1)[-1] or line.startswith("@"), line
        assert "*" not in line or line.startswith("*"), line
    with open(path, "w") as f:
        f.write("\n".join(out))


def load_trims():
    """TL steps (1.5 dB each) added to the carriers after measuring; positive = quieter.
    Kept in loudness_trim.json, written by calibrate_loudness.py."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "loudness_trim.json")
    if not os.path.exists(path):
        return {}, {}
    with open(path) as f:
        data = json.load(f)
    return ({int(k): v for k, v in data.get("melodic", {}).items()},
            {int(k): v for k, v in data.get("drums", {}).items()})


LOUDNESS_TRIM, DRUM_TRIM = load_trims()

if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    write_bank(os.path.join(here, "..", "programs.txt"))
