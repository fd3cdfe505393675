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

LOUDNESS_TRIM (TL steps of 0.75 dB added to every carrier) comes from listening and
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
        V("Celesta", 4, 0, [O(31, 12, 9, 6, 5, 28, ml=4), O(31, 10, 7, 6, 4, 2, ml=2),
                           O(31, 11, 8, 6, 5, 30, ml=7), O(31, 10, 7, 6, 4, 8, ml=4)]),
        V("Glockenspiel", 4, 0, [O(31, 12, 9, 6, 5, 30, ml=7), O(31, 9, 8, 6, 4, 2, ml=4),
                                O(31, 12, 9, 6, 5, 34, ml=11), O(31, 9, 8, 6, 4, 8, ml=8)]),
        V("Music Box", 4, 0, [O(31, 12, 9, 6, 5, 28, ml=5), O(31, 10, 8, 6, 4, 2, ml=2),
                             O(31, 12, 9, 6, 5, 32, ml=9), O(31, 10, 8, 6, 4, 8, ml=4)]),
        V("Vibraphone", 4, 0, [O(31, 9, 7, 6, 4, 34, ml=4, ams=1), O(31, 7, 7, 6, 3, 2, ams=2),
                              O(31, 9, 7, 6, 4, 36, ml=8), O(31, 7, 7, 6, 3, 8, ml=4, ams=2)], lfo=1),
        V("Marimba", 4, 0, [O(31, 14, 10, 7, 6, 24, ml=4), O(31, 11, 9, 7, 4, 2),
                           O(31, 14, 10, 7, 6, 30, ml=10), O(31, 11, 9, 7, 4, 10, ml=4)]),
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
        V("Church Organ", 7, 2, [O(24, 0, 0, 7, 0, 6, ml=0, ks=0), O(24, 0, 0, 7, 0, 4, ml=1, ks=0),
                                O(24, 0, 0, 7, 0, 10, ml=2, ks=0), O(24, 0, 0, 7, 0, 12, ml=4, ks=0)]),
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
                                           O(31, 12, 8, 7, 4, 24, ml=3), O(31, 9, 7, 7, 3, 6, dt=5)]),
        V("Electric Guitar (jazz)", 4, 2, [O(31, 11, 8, 7, 4, 26, ml=1), O(31, 9, 7, 7, 3, 2),
                                          O(31, 11, 8, 7, 4, 36, ml=2), O(31, 9, 7, 7, 3, 8)]),
        V("Electric Guitar (clean)", 4, 4, [O(31, 10, 8, 7, 4, 22, ml=1), O(31, 9, 7, 7, 3, 2),
                                           O(31, 11, 8, 7, 4, 28, ml=4), O(31, 9, 7, 7, 3, 8, ml=1, dt=2)]),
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
                               O(31, 14, 9, 7, 6, 16, ml=5, ks=0), O(31, 10, 8, 7, 3, 8, ml=1, dt=2, ks=0)]),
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
        bowed("Violin", 15, 6, 20, 4),
        bowed("Viola", 14, 6, 18, 4),
        bowed("Cello", 14, 6, 16, 4),
        bowed("Contrabass", 13, 6, 14, 4),
        bowed("Tremolo Strings", 16, 6, 20, 4, lfo=5, ams=3),
        V("Pizzicato Strings", 4, 3, [O(31, 13, 10, 7, 5, 24), O(31, 11, 9, 7, 4, 2),
                                     O(31, 13, 10, 7, 5, 30, ml=2), O(31, 11, 9, 7, 4, 8, dt=2)]),
        V("Orchestral Harp", 4, 2, [O(31, 10, 8, 6, 4, 30, ml=2), O(31, 9, 7, 6, 3, 2),
                                   O(31, 10, 8, 6, 4, 34, ml=4), O(31, 9, 7, 6, 3, 8)]),
        V("Timpani", 4, 0, [O(31, 12, 9, 6, 5, 28, ml=0, ks=0), O(31, 10, 8, 6, 4, 0, ml=0, ks=0),
                           O(31, 13, 10, 6, 5, 32, ml=3, ks=0), O(31, 10, 8, 6, 4, 8, ml=1, ks=0)]),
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
    def horn(name, fb, mod_tl, mod_ar, car_ar, mod_ml=1, car2=(127, 1, 0)):
        return V(name, 4, fb, [O(mod_ar, 0, 0, 7, 0, mod_tl, ml=mod_ml, ks=0), O(car_ar, 0, 0, 7, 0, 2, ks=0),
                               O(mod_ar, 0, 0, 7, 0, mod_tl + 6, ml=mod_ml, ks=0),
                               O(car_ar, 0, 0, 7, 0, car2[0], ml=car2[1], dt=car2[2], ks=0)])
    return [
        horn("Trumpet", 6, 10, 17, 22, car2=(10, 1, 1)),
        horn("Trombone", 6, 12, 16, 20, car2=(10, 1, 5)),
        horn("Tuba", 5, 14, 16, 19, car2=(10, 0, 0)),
        horn("Muted Trumpet", 7, 16, 19, 22, mod_ml=2, car2=(14, 2, 0)),
        horn("French Horn", 3, 22, 15, 18, car2=(10, 1, 5)),
        horn("Brass Section", 6, 10, 16, 20, car2=(6, 1, 7)),
        horn("Synth Brass 1", 7, 12, 18, 22, car2=(6, 1, 3)),
        horn("Synth Brass 2", 5, 16, 14, 17, car2=(6, 1, 6)),
    ]


def reeds():
    def reed(name, fb, mod_tl, mod_ml, car_ml=1, ar=20, alg=4):
        return V(name, alg, fb, [O(ar, 0, 0, 7, 0, mod_tl, ml=mod_ml, ks=0), O(ar, 0, 0, 7, 0, 4, ml=car_ml, ks=0),
                                 O(ar, 0, 0, 7, 0, mod_tl + 4, ml=mod_ml * 2 if mod_ml < 8 else mod_ml, ks=0),
                                 O(ar, 0, 0, 7, 0, 12, ml=car_ml, dt=1, ks=0)])
    return [
        reed("Soprano Sax", 6, 14, 1),
        reed("Alto Sax", 6, 12, 1),
        reed("Tenor Sax", 7, 12, 1),
        reed("Baritone Sax", 7, 10, 1),
        reed("Oboe", 4, 14, 3, car_ml=1),
        reed("English Horn", 4, 16, 2, car_ml=1),
        reed("Bassoon", 5, 14, 1, car_ml=1, ar=19),
        V("Clarinet", 4, 0, [O(20, 0, 0, 7, 0, 14, ml=2, ks=0), O(20, 0, 0, 7, 0, 4, ml=1, ks=0),
                            O(20, 0, 0, 7, 0, 26, ml=4, ks=0), O(20, 0, 0, 7, 0, 14, ml=3, ks=0)]),
    ]


def pipes():
    return [
        blown("Piccolo", 4, 2, 20, [(34, 1, 0), (4, 2, 0), (40, 2, 0), (18, 2, 1)]),
        blown("Flute", 4, 2, 18, [(32, 1, 0), (4, 1, 0), (40, 2, 0), (18, 1, 1)]),
        blown("Recorder", 4, 1, 19, [(30, 2, 0), (4, 1, 0), (127, 1, 0), (127, 1, 0)]),
        blown("Pan Flute", 4, 5, 16, [(36, 3, 0), (4, 1, 0), (40, 1, 0), (20, 2, 0)]),
        blown("Blown Bottle", 4, 6, 15, [(40, 5, 0), (4, 1, 0), (127, 1, 0), (127, 1, 0)]),
        blown("Shakuhachi", 4, 6, 16, [(34, 3, 0), (4, 1, 0), (36, 1, 0), (16, 1, 2)]),
        blown("Whistle", 7, 0, 18, [(4, 2, 0), (127, 1, 0), (127, 1, 0), (30, 4, 0)]),
        blown("Ocarina", 7, 0, 19, [(4, 1, 0), (28, 2, 0), (127, 1, 0), (34, 3, 0)]),
    ]


def synth_leads():
    return [
        blown("Lead 1 (square)", 4, 0, 28, [(8, 2, 0), (4, 1, 0), (24, 4, 0), (20, 3, 0)]),
        blown("Lead 2 (sawtooth)", 0, 7, 28, [(10, 1, 0), (14, 1, 0), (18, 1, 0), (2, 1, 0)]),
        blown("Lead 3 (calliope)", 4, 3, 22, [(26, 1, 0), (4, 2, 0), (32, 2, 0), (10, 1, 0)]),
        V("Lead 4 (chiff)", 4, 4, [O(31, 15, 8, 7, 8, 10, ml=5, ks=0), O(26, 0, 0, 7, 0, 4, ml=1, ks=0),
                                  O(26, 0, 0, 7, 0, 30, ml=2, ks=0), O(26, 0, 0, 7, 0, 10, ml=2, ks=0)]),
        blown("Lead 5 (charang)", 0, 7, 30, [(8, 1, 0), (16, 3, 0), (20, 1, 1), (2, 1, 0)]),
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
        V("FX 1 (rain)", 4, 0, [O(31, 10, 7, 6, 4, 20, ml=9), O(31, 9, 6, 6, 3, 4, ml=3),
                               O(31, 10, 7, 6, 4, 24, ml=13), O(31, 9, 6, 6, 3, 10, ml=6)]),
        V("FX 2 (soundtrack)", 4, 4, [O(10, 0, 0, 5, 0, 22, ml=1, ks=0), O(10, 0, 0, 5, 0, 6, dt=2, ks=0),
                                     O(10, 0, 0, 5, 0, 28, ml=3, ks=0), O(10, 0, 0, 5, 0, 8, ml=2, dt=6, ks=0)]),
        V("FX 3 (crystal)", 4, 0, [O(31, 8, 6, 5, 3, 26, ml=7), O(31, 7, 6, 5, 3, 4, ml=2),
                                  O(31, 8, 6, 5, 3, 30, ml=11), O(31, 7, 6, 5, 3, 8, ml=5)]),
        V("FX 4 (atmosphere)", 4, 4, [O(31, 6, 4, 5, 3, 20, ml=1), O(31, 5, 3, 5, 2, 4, dt=1),
                                     O(14, 0, 0, 5, 0, 26, ml=2, ks=0), O(14, 0, 0, 5, 0, 10, ml=1, dt=5, ks=0)]),
        V("FX 5 (brightness)", 4, 5, [O(26, 0, 0, 5, 0, 14, ml=3, ks=0), O(26, 0, 0, 5, 0, 8, ml=2, ks=0),
                                     O(26, 0, 0, 5, 0, 18, ml=5, ks=0), O(26, 0, 0, 5, 0, 8, ml=4, dt=2, ks=0)]),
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
                         O(31, 9, 7, 7, 3, 18, ml=5, dt=2), O(31, 8, 6, 7, 3, 8, ml=2)]),
        V("Banjo", 4, 5, [O(31, 13, 10, 7, 5, 18, ml=3), O(31, 11, 9, 7, 4, 2),
                         O(31, 13, 10, 7, 5, 22, ml=5), O(31, 11, 9, 7, 4, 8, ml=1, dt=2)]),
        V("Shamisen", 4, 6, [O(31, 13, 10, 7, 5, 16, ml=2), O(31, 11, 9, 7, 4, 2),
                            O(31, 13, 10, 7, 5, 22, ml=4), O(31, 11, 9, 7, 4, 8)]),
        V("Koto", 4, 3, [O(31, 12, 9, 7, 5, 20, ml=3), O(31, 10, 8, 7, 4, 2),
                        O(31, 12, 9, 7, 5, 26, ml=1), O(31, 10, 8, 7, 4, 8, ml=2)]),
        V("Kalimba", 4, 0, [O(31, 14, 10, 7, 6, 26, ml=6), O(31, 11, 9, 7, 4, 2),
                           O(31, 14, 10, 7, 6, 32, ml=9), O(31, 11, 9, 7, 4, 8, ml=3)]),
        blown("Bag pipe", 4, 7, 24, [(10, 1, 0), (4, 1, 0), (16, 3, 0), (8, 0, 0)]),
        bowed("Fiddle", 18, 7, 16, 4, dt=(1, 5)),
        blown("Shanai", 0, 6, 22, [(14, 1, 0), (18, 2, 0), (22, 3, 0), (2, 1, 0)]),
    ]


def percussive():
    return [
        V("Tinkle Bell", 4, 0, [O(31, 11, 8, 6, 4, 24, ml=9), O(31, 10, 7, 6, 4, 2, ml=4),
                               O(31, 11, 8, 6, 4, 28, ml=13), O(31, 10, 7, 6, 4, 8, ml=6)]),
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
        V("Reverse Cymbal", 4, 7, [O(8, 0, 0, 8, 0, 0, ml=15, ks=0), O(8, 0, 0, 9, 0, 8, ml=11, ks=0),
                                  O(8, 0, 0, 8, 0, 4, ml=13, ks=0), O(8, 0, 0, 9, 0, 12, ml=7, ks=0)], noise=True),
    ]


def sound_effects():
    return [
        V("Guitar Fret Noise", 4, 7, [O(31, 12, 11, 8, 8, 4, ml=13), O(31, 11, 10, 8, 7, 2, ml=5),
                                     O(31, 12, 11, 8, 8, 8, ml=9), O(31, 11, 10, 8, 7, 4, ml=3)], noise=True),
        V("Breath Noise", 5, 7, [O(20, 0, 0, 7, 0, 0, ml=15, ks=0), O(20, 0, 0, 7, 0, 14, ml=5, ks=0),
                                O(20, 0, 0, 7, 0, 18, ml=7, ks=0), O(20, 0, 0, 7, 0, 20, ml=9, ks=0)], noise=True),
        V("Seashore", 5, 7, [O(10, 0, 0, 5, 0, 0, ml=15, ks=0, ams=3), O(10, 0, 0, 5, 0, 14, ml=1, ks=0, ams=3),
                            O(10, 0, 0, 5, 0, 16, ml=3, ks=0, ams=3), O(10, 0, 0, 5, 0, 18, ml=2, ks=0, ams=3)], lfo=0, noise=True),
        V("Bird Tweet", 4, 0, [O(31, 0, 0, 7, 0, 18, ml=1, ks=0, ams=3), O(31, 0, 0, 7, 0, 6, ml=4, ks=0, ams=3),
                              O(31, 0, 0, 7, 0, 127, ks=0), O(31, 0, 0, 7, 0, 127, ks=0)], lfo=6),
        V("Telephone Ring", 4, 0, [O(31, 0, 0, 8, 0, 20, ml=5, ks=0, ams=3), O(31, 0, 0, 8, 0, 6, ml=2, ks=0, ams=3),
                                  O(31, 0, 0, 8, 0, 24, ml=7, ks=0, ams=3), O(31, 0, 0, 8, 0, 10, ml=3, ks=0, ams=3)], lfo=7),
        V("Helicopter", 5, 7, [O(26, 0, 0, 7, 0, 0, ml=3, ks=0, ams=3), O(26, 0, 0, 7, 0, 10, ml=0, ks=0, ams=3),
                              O(26, 0, 0, 7, 0, 14, ml=1, ks=0, ams=3), O(26, 0, 0, 7, 0, 16, ml=0, ks=0, ams=3)], lfo=5, noise=True),
        V("Applause", 5, 7, [O(14, 0, 0, 6, 0, 0, ml=15, ks=0, ams=3), O(14, 0, 0, 6, 0, 12, ml=9, ks=0, ams=3),
                            O(14, 0, 0, 6, 0, 14, ml=11, ks=0, ams=3), O(14, 0, 0, 6, 0, 16, ml=13, ks=0, ams=3)], lfo=6, noise=True),
        V("Gunshot", 5, 7, [O(31, 12, 10, 7, 5, 0, ml=15, ks=0), O(31, 11, 9, 7, 4, 4, ml=1, ks=0),
                           O(31, 11, 9, 7, 4, 6, ml=3, ks=0), O(31, 11, 9, 7, 4, 8, ml=0, ks=0)], noise=True),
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
BRIGHTNESS = {0: 9, 1: 8, 2: 6, 3: 9, 4: 4, 5: 6, 24: 5, 25: 6, 26: 4, 27: 6, 28: 4,
              29: -6, 30: -5, 81: -6, 84: -6, 100: -4}

FAMILIES = [pianos, chromatic_percussion, organs, guitars, basses, strings, ensembles, brass,
            reeds, pipes, synth_leads, pads, synth_effects, ethnic, percussive, sound_effects]


def melodic_voices():
    voices = []
    for family in FAMILIES:
        members = family()
        assert len(members) == 8, family.__name__
        voices.extend(members)
    return [track_detune(brighter(v, BRIGHTNESS.get(i, 0))) for i, v in enumerate(voices)]


# ---------------------------------------------------------------- drum voices

LEFT, LEFT2, CENTRE, RIGHT2, RIGHT = 4096, 6144, 8192, 10240, 12288
HIHAT, WHISTLE, GUIRO, CUICA, TRIANGLE = 1, 2, 3, 4, 5


def D(name, key, pan, group, alg, fb, ops):
    # Drums use feedback noise freely (snares, cymbals, hi-hats).
    return dict(name=name, key=key, pan=pan, group=group, voice=V(name, alg, fb, ops, noise=True))


def kick(name, key, punch):
    return D(name, key, CENTRE, 0, 4, 0, [
        O(31, 20, 18, 10, 10, punch, ml=2, ks=0), O(31, 13, 11, 8, 5, 0, ml=1, ks=0),
        O(31, 15, 14, 10, 8, 30, ml=1, ks=0), O(31, 15, 14, 8, 8, 14, ml=0, ks=0)])


def snare(name, key, pan, noise_tl, body_tl, decay=14):
    return D(name, key, pan, 0, 4, 7, [
        O(31, decay, decay, 9, 6, 0, ml=15, ks=0), O(31, decay, decay, 9, 6, noise_tl, ml=7, ks=0),
        O(31, 16, 16, 9, 8, 26, ml=2, ks=0), O(31, 14, 14, 9, 6, body_tl, ml=1, ks=0)])


def tom(name, key, pan):
    return D(name, key, pan, 0, 4, 0, [
        O(31, 18, 16, 9, 8, 22, ml=1, ks=0), O(31, 12, 11, 8, 5, 0, ml=1, ks=0),
        O(31, 15, 14, 9, 8, 30, ml=3, ks=0), O(31, 13, 12, 8, 6, 10, ml=0, ks=0)])


def metal(name, key, pan, group, decay, sustain, tl=6, rr=9):
    """Cymbals and hi-hats: feedback noise driving high, inharmonic carriers."""
    return D(name, key, pan, group, 5, 7, [
        O(31, decay, sustain, rr, 4, 0, ml=15, ks=0), O(31, decay, sustain, rr, 4, tl, ml=11, ks=0),
        O(31, decay, sustain, rr, 4, tl + 2, ml=13, ks=0), O(31, decay, sustain, rr, 4, tl + 4, ml=9, ks=0)])


def block(name, key, pan, mls, decay, group=0, tl=4):
    return D(name, key, pan, group, 4, 0, [
        O(31, decay + 2, decay + 2, 9, 8, 20, ml=mls[0], ks=0), O(31, decay, decay, 9, 6, tl, ml=mls[1], ks=0),
        O(31, decay + 2, decay + 2, 9, 8, 26, ml=mls[2], ks=0), O(31, decay, decay, 9, 6, tl + 6, ml=mls[3], ks=0)])


def held(name, key, pan, group, mls, tl=6, lfo_ams=0):
    return D(name, key, pan, group, 4, 0, [
        O(31, 0, 0, 9, 0, 22, ml=mls[0], ks=0, ams=lfo_ams), O(31, 9, 8, 9, 2, tl, ml=mls[1], ks=0, ams=lfo_ams),
        O(31, 0, 0, 9, 0, 26, ml=mls[2], ks=0), O(31, 9, 8, 9, 2, tl + 6, ml=mls[3], ks=0)])


def drum_voices():
    return [
        kick("Acoustic Bass Drum", 33, 18),
        kick("Bass Drum 1", 35, 12),
        block("Side Stick", 37, CENTRE, (5, 3, 9, 7), 18),
        snare("Acoustic Snare", 60, CENTRE, 6, 6),
        D("Hand Clap", 62, LEFT2, 0, 5, 7, [
            O(31, 15, 15, 9, 6, 0, ml=13, ks=0), O(31, 14, 14, 9, 6, 4, ml=9, ks=0),
            O(31, 14, 14, 9, 6, 6, ml=5, ks=0), O(31, 14, 14, 9, 6, 8, ml=7, ks=0)]),
        snare("Electric Snare", 62, CENTRE, 4, 10, decay=15),
        tom("Low Floor Tom", 43, LEFT),
        metal("Closed Hi-Hat", 84, RIGHT2, HIHAT, 18, 18),
        tom("High Floor Tom", 47, LEFT),
        metal("Pedal Hi-Hat", 84, RIGHT2, HIHAT, 19, 19, tl=8),
        tom("Low Tom", 50, LEFT2),
        metal("Open Hi-Hat", 84, RIGHT2, HIHAT, 11, 11),
        tom("Low-Mid Tom", 53, CENTRE),
        tom("Hi-Mid Tom", 57, CENTRE),
        metal("Crash Cymbal 1", 72, LEFT2, 0, 8, 8, tl=4, rr=7),
        tom("High Tom", 60, RIGHT2),
        metal("Ride Cymbal 1", 79, RIGHT, 0, 9, 8, tl=10, rr=7),
        metal("Chinese Cymbal", 74, LEFT, 0, 9, 9, tl=2, rr=7),
        block("Ride Bell", 96, RIGHT, (7, 3, 11, 5), 10),
        metal("Tambourine", 90, RIGHT2, 0, 13, 13, tl=8),
        metal("Splash Cymbal", 79, LEFT2, 0, 11, 11, tl=4, rr=7),
        block("Cowbell", 79, RIGHT2, (3, 1, 5, 2), 13),
        metal("Crash Cymbal 2", 74, RIGHT2, 0, 8, 8, tl=4, rr=7),
        D("Vibraslap", 60, RIGHT, 0, 4, 5, [
            O(31, 10, 9, 8, 4, 18, ml=9, ks=0, ams=3), O(31, 9, 8, 8, 3, 4, ml=2, ks=0, ams=3),
            O(31, 10, 9, 8, 4, 24, ml=7, ks=0), O(31, 9, 8, 8, 3, 10, ml=5, ks=0)]),
        metal("Ride Cymbal 2", 77, RIGHT, 0, 9, 8, tl=10, rr=7),
        block("Hi Bongo", 72, RIGHT2, (1, 1, 3, 2), 14),
        block("Low Bongo", 67, RIGHT2, (1, 1, 3, 2), 14),
        block("Mute Hi Conga", 69, LEFT2, (1, 1, 2, 1), 17),
        block("Open Hi Conga", 69, LEFT2, (1, 1, 2, 1), 13),
        block("Low Conga", 62, LEFT2, (1, 1, 2, 1), 13),
        block("High Timbale", 74, RIGHT, (1, 1, 5, 3), 13),
        block("Low Timbale", 67, RIGHT, (1, 1, 5, 3), 13),
        block("High Agogo", 86, LEFT, (5, 2, 9, 3), 12),
        block("Low Agogo", 81, LEFT, (5, 2, 9, 3), 12),
        metal("Cabasa", 96, RIGHT, 0, 16, 16, tl=10),
        metal("Maracas", 98, LEFT, 0, 17, 17, tl=10),
        held("Short Whistle", 96, LEFT, WHISTLE, (1, 1, 2, 1), tl=8),
        held("Long Whistle", 96, LEFT, WHISTLE, (1, 1, 2, 1), tl=8),
        D("Short Guiro", 72, LEFT, GUIRO, 4, 7, [
            O(31, 16, 16, 9, 6, 2, ml=7, ks=0, ams=3), O(31, 15, 15, 9, 6, 6, ml=3, ks=0, ams=3),
            O(31, 16, 16, 9, 6, 8, ml=5, ks=0, ams=3), O(31, 15, 15, 9, 6, 10, ml=2, ks=0, ams=3)]),
        D("Long Guiro", 72, LEFT, GUIRO, 4, 7, [
            O(31, 12, 12, 9, 4, 2, ml=7, ks=0, ams=3), O(31, 11, 11, 9, 4, 6, ml=3, ks=0, ams=3),
            O(31, 12, 12, 9, 4, 8, ml=5, ks=0, ams=3), O(31, 11, 11, 9, 4, 10, ml=2, ks=0, ams=3)]),
        block("Claves", 91, RIGHT2, (3, 3, 7, 5), 17),
        block("Hi Wood Block", 84, RIGHT, (3, 2, 7, 5), 17),
        block("Low Wood Block", 79, RIGHT, (3, 2, 7, 5), 17),
        D("Mute Cuica", 74, LEFT2, CUICA, 4, 2, [
            O(31, 15, 14, 9, 6, 20, ml=1, ks=0), O(31, 14, 13, 9, 5, 4, ml=1, ks=0),
            O(31, 15, 14, 9, 6, 26, ml=2, ks=0), O(31, 14, 13, 9, 5, 10, ml=1, ks=0)]),
        D("Open Cuica", 67, LEFT2, CUICA, 4, 2, [
            O(31, 12, 11, 9, 5, 18, ml=1, ks=0), O(31, 11, 10, 9, 4, 4, ml=1, ks=0),
            O(31, 12, 11, 9, 5, 24, ml=2, ks=0), O(31, 11, 10, 9, 4, 10, ml=1, ks=0)]),
        block("Mute Triangle", 96, RIGHT, (5, 3, 9, 7), 16, group=TRIANGLE),
        block("Open Triangle", 96, RIGHT, (5, 3, 9, 7), 8, group=TRIANGLE),
    ]


FIRST_DRUM_KEY = 35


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
    assert len(drums) == 47
    for offset, drum in enumerate(drums):
        number = FIRST_DRUM_KEY + offset
        v = drum["voice"]
        out.append("drum %d %s" % (number, drum["name"]))
        out.append("*%d %d %d %d %d %d %d" % (number, v["alg"], tonal_feedback(v, 0), v["lfo"], drum["key"],
                                             drum["pan"], drum["group"]))
        out.extend(record_lines(v, DRUM_TRIM.get(number, 0)))
        out.append("")
    for line in out:
        assert "@" not in line.split(" ", 1)[-1] or line.startswith("@"), line
        assert "*" not in line or line.startswith("*"), line
    with open(path, "w") as f:
        f.write("\n".join(out))


def load_trims():
    """TL steps (0.75 dB each) added to the carriers after measuring; positive = quieter.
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
