"""Re-frames a captured byte stream of transfer-engine units with struct, independently of the
engine's own parser, and checks it: every unit is a 16-byte little-endian header (kind, tunnel,
extend, command, length) followed by at most 31,000 payload bytes, the stream ends on a unit
boundary, only known kinds occur, and every control payload is well-formed XML.

Usage: reframe_units.py FILE  -> prints one JSON object with the counts it found.
"""
import collections
import json
import struct
import sys
import xml.etree.ElementTree as ET

KINDS = {0x00, 0x01, 0x40, 0x80, 0x82, 0x83}


def main():
    data = open(sys.argv[1], 'rb').read()
    pos = 0
    kinds = collections.Counter()
    largest = 0
    first = None
    problems = []
    while pos < len(data):
        if len(data) - pos < 16:
            problems.append('stream ends inside a header at %d' % pos)
            break
        kind, tunnel, extend, command, length = struct.unpack_from('<BBIqH', data, pos)
        if first is None:
            first = [kind, command, extend]
        if length > 31000:
            problems.append('length %d at %d' % (length, pos))
            break
        if kind not in KINDS:
            problems.append('kind %#x at %d' % (kind, pos))
        if pos + 16 + length > len(data):
            problems.append('stream ends inside a payload at %d' % pos)
            break
        payload = data[pos + 16:pos + 16 + length]
        if kind in (0x40, 0x80) and length:
            try:
                ET.fromstring(payload.decode('utf-8'))
            except (ET.ParseError, UnicodeDecodeError) as e:
                problems.append('payload at %d: %s' % (pos, e))
        kinds['%#04x' % kind] += 1
        largest = max(largest, 16 + length)
        pos += 16 + length
    print(json.dumps({'units': sum(kinds.values()), 'kinds': dict(kinds), 'largest': largest,
                      'first': first, 'problems': problems}, sort_keys=True))


if __name__ == '__main__':
    main()
