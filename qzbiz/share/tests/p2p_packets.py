"""Reference share-channel packets built with struct and uuid, one per line of argv.

Each argument is "kind:field,field,...", printed back as lower-case hex:
  hello:SESSION                     the 36-byte direct hello
  reply:SESSION                     the 28-byte hello reply
  relay:SESSION,SIZE,SID,C1,C2      the 36-byte hello to the relay server
  data:SESSION,LENGTH               the 40-byte header of a data package
SESSION is a GUID text with or without braces, any letter case.
"""
import struct
import sys
import uuid


def guid(text):
    return uuid.UUID(text.strip("{}")).bytes_le


def build(spec):
    kind, _, rest = spec.partition(":")
    f = rest.split(",")
    if kind == "hello":
        return struct.pack("<BBBBI16sIQ", 0x91, 0x01, 0x80, 12, 0, guid(f[0]), 0, 0)
    if kind == "reply":
        return struct.pack("<BBBBI16sI", 0x91, 0x81, 0x80, 4, 0, guid(f[0]), 0)
    if kind == "relay":
        return struct.pack("<BBBBI16sIII", 0x91, 0x01, 0x80, 12, int(f[1]), guid(f[0]),
                           int(f[2]), int(f[3]), int(f[4]))
    if kind == "data":
        return struct.pack("<BBBBI16sQQ", 0x91, 0x02, 0x80, 16, int(f[1]), guid(f[0]),
                           2**64 - 1, 2**64 - 1)
    raise SystemExit("unknown kind " + kind)


for a in sys.argv[1:]:
    print(build(a).hex())
