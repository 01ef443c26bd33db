#!/usr/bin/python3
"""Writes the "PinyinDict" property list: one key per Chinese character of the Basic
Multilingual Plane, its value the first Mandarin reading of Debian's Unihan data
(unicode-data, kMandarin), in lower-case letters without tone marks and with u-umlaut as "v",
the way pinyin is typed on a keyboard.

Usage: make_pinyin_dict.py OUTPUT [UNIHAN_READINGS]
"""
import bz2
import os
import sys
import unicodedata
from xml.sax.saxutils import escape

DEFAULT_SOURCES = ("/usr/share/unicode/Unihan_Readings.txt.bz2",
                   "/usr/share/unicode/Unihan_Readings.txt")


def plain_reading(reading):
    out = []
    for ch in unicodedata.normalize("NFD", reading.lower()):
        if ch == "\u0308":  # the diaeresis of ü: typed as v
            if out and out[-1] == "u":
                out[-1] = "v"
        elif unicodedata.category(ch) != "Mn":
            out.append(ch)
    return "".join(out)


def read_lines(path):
    opener = bz2.open if path.endswith(".bz2") else open
    with opener(path, "rt", encoding="utf-8") as f:
        yield from f


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    source = sys.argv[2] if len(sys.argv) > 2 else next(
        (p for p in DEFAULT_SOURCES if os.path.exists(p)), None)
    if not source:
        sys.exit("no Unihan readings found: install the unicode-data package")
    readings = {}
    for line in read_lines(source):
        if line.startswith("#") or "\tkMandarin\t" not in line:
            continue
        code, _, value = line.rstrip("\n").split("\t", 2)
        cp = int(code[2:], 16)
        if cp > 0xFFFF:  # the dictionary holds single UTF-16 units only
            continue
        readings[chr(cp)] = plain_reading(value.split()[0])
    tmp = sys.argv[1] + ".tmp"
    with open(tmp, "w", encoding="utf-8") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict>\n')
        for ch in sorted(readings):
            out.write("<key>%s</key><string>%s</string>\n" % (escape(ch), escape(readings[ch])))
        out.write("</dict>\n</plist>\n")
    os.replace(tmp, sys.argv[1])


if __name__ == "__main__":
    main()
