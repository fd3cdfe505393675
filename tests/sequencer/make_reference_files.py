#!/usr/bin/python3
"""Writes Standard MIDI Files made by tools other than ours, with the event times mido
reads from them, for the loader tests to compare against.

Usage: make_reference_files.py ABC_DIR OUT_DIR

OUT_DIR receives NAME.mid and NAME.times for every file (one line per event, End of
Track left out: "<seconds> <hex>", where hex is the whole message for channel and
system-exclusive messages and FF plus the type for meta events), and manifest.txt
naming them. When a tool is missing it writes skipped.txt with the reason instead.
"""
import os
import shutil
import subprocess
import sys


def write_skip(out_dir, reason):
    with open(os.path.join(out_dir, "skipped.txt"), "w") as f:
        f.write(reason + "\n")
    print("skipped: " + reason)


def abc_files(abc_dir, out_dir):
    names = []
    for entry in sorted(os.listdir(abc_dir)):
        if not entry.endswith(".abc"):
            continue
        name = "abc_" + entry[:-4]
        subprocess.run(["abc2midi", os.path.join(abc_dir, entry), "-o",
                        os.path.join(out_dir, name + ".mid")],
                       check=True, stdout=subprocess.DEVNULL)
        names.append(name)
    return names


def mido_files(mido, out_dir):
    from mido import Message, MetaMessage, MidiFile, MidiTrack

    def track(*messages):
        t = MidiTrack()
        t.extend(messages)
        return t

    # Format 1: tempo changes in the conductor and in a player track, two ports,
    # events of several tracks on the same ticks, every kind of channel message.
    ports = MidiFile(type=1, ticks_per_beat=96)
    ports.tracks.append(track(
        MetaMessage("set_tempo", tempo=500000, time=0),
        MetaMessage("time_signature", numerator=3, denominator=4, time=0),
        MetaMessage("marker", text="loopStart", time=96),
        MetaMessage("set_tempo", tempo=312500, time=96),
        MetaMessage("marker", text="loopEnd", time=500),
    ))
    ports.tracks.append(track(
        MetaMessage("midi_port", port=0, time=0),
        Message("program_change", channel=0, program=19, time=0),
        Message("control_change", channel=0, control=7, value=100, time=0),
        Message("note_on", channel=0, note=60, velocity=100, time=96),
        Message("pitchwheel", channel=0, pitch=-2048, time=24),
        Message("aftertouch", channel=0, value=40, time=24),
        Message("note_on", channel=0, note=60, velocity=0, time=48),
        Message("sysex", data=[0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41], time=5),
        Message("note_off", channel=0, note=62, velocity=64, time=300),
    ))
    ports.tracks.append(track(
        MetaMessage("midi_port", port=1, time=0),
        Message("note_on", channel=9, note=36, velocity=90, time=96),
        MetaMessage("set_tempo", tempo=750000, time=100),
        Message("polytouch", channel=9, note=36, value=20, time=0),
        Message("note_off", channel=9, note=36, velocity=0, time=200),
    ))
    ports.save(os.path.join(out_dir, "mido_ports.mid"))

    # Format 0 with a fine division, frequent tempo changes and long delta times.
    single = MidiFile(type=0, ticks_per_beat=384)
    t = MidiTrack()
    for i in range(40):
        t.append(MetaMessage("set_tempo", tempo=300000 + 37123 * i, time=0 if i == 0 else 7 + i * 53))
        t.append(Message("note_on", channel=i % 16, note=40 + i, velocity=64, time=i * 3))
        t.append(Message("note_off", channel=i % 16, note=40 + i, velocity=0, time=20000 * (i % 3)))
    single.tracks.append(t)
    single.save(os.path.join(out_dir, "mido_format0.mid"))

    # One tick per quarter note: every tick is a long time.
    coarse = MidiFile(type=1, ticks_per_beat=1)
    coarse.tracks.append(track(MetaMessage("set_tempo", tempo=16777215, time=0),
                               MetaMessage("set_tempo", tempo=1, time=3)))
    coarse.tracks.append(track(Message("note_on", note=64, velocity=1, time=2),
                               Message("note_on", note=65, velocity=1, time=2),
                               Message("note_on", note=66, velocity=1, time=200000)))
    coarse.save(os.path.join(out_dir, "mido_coarse.mid"))
    return ["mido_ports", "mido_format0", "mido_coarse"]


def write_times(mido, out_dir, name):
    seconds = 0.0
    lines = []
    for msg in mido.MidiFile(os.path.join(out_dir, name + ".mid")):
        seconds += msg.time
        if msg.is_meta:
            if msg.type == "end_of_track":
                continue
            raw = msg.bytes()[:2]
        else:
            raw = msg.bytes()
        lines.append("%.9f %s" % (seconds, "".join("%02X" % b for b in raw)))
    with open(os.path.join(out_dir, name + ".times"), "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    abc_dir, out_dir = sys.argv[1], sys.argv[2]
    if os.path.isdir(out_dir):
        shutil.rmtree(out_dir)
    os.makedirs(out_dir)
    try:
        import mido
    except ImportError:
        write_skip(out_dir, "python3-mido is not installed")
        return
    if shutil.which("abc2midi") is None:
        write_skip(out_dir, "abc2midi (package abcmidi) is not installed")
        return
    names = abc_files(abc_dir, out_dir) + mido_files(mido, out_dir)
    for name in names:
        write_times(mido, out_dir, name)
    with open(os.path.join(out_dir, "manifest.txt"), "w") as f:
        f.write("\n".join(names) + "\n")
    print("wrote %d reference files to %s" % (len(names), out_dir))


if __name__ == "__main__":
    main()
