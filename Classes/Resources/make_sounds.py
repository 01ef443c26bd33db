#!/usr/bin/python3
"""Writes the two sounds of the chat windows as 16-bit mono PCM wave files made of simple
tones: "newmessage.wav" (two short rising notes) and "ludge.wav" (a lower buzzing pulse,
longer, so a nudge is told apart from a message by ear).

Usage: make_sounds.py OUTPUT_FOLDER
"""
import math
import os
import struct
import sys
import wave

RATE = 22050


def tone(freq, seconds, volume=0.5, tremolo=0.0):
    count = int(RATE * seconds)
    fade = max(1, int(RATE * 0.01))  # 10 ms ramps keep the edges from clicking
    out = []
    for i in range(count):
        env = min(1.0, i / fade, (count - 1 - i) / fade)
        if tremolo:
            env *= 0.6 + 0.4 * math.sin(2 * math.pi * tremolo * i / RATE)
        out.append(int(32767 * volume * env * math.sin(2 * math.pi * freq * i / RATE)))
    return out


def silence(seconds):
    return [0] * int(RATE * seconds)


SOUNDS = {
    "newmessage.wav": lambda: tone(880, 0.09) + silence(0.03) + tone(1320, 0.14),
    "ludge.wav": lambda: tone(220, 0.5, 0.6, tremolo=18) + silence(0.05) + tone(196, 0.25, 0.6),
}


def write(path, samples):
    tmp = path + ".tmp"
    with wave.open(tmp, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(struct.pack("<%dh" % len(samples), *samples))
    os.replace(tmp, path)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    os.makedirs(argv[1], exist_ok=True)
    for name, make in SOUNDS.items():
        write(os.path.join(argv[1], name), make())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
