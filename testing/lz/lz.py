#!/usr/bin/python3
"""A second coder of the transfer engine's LZ77 format, for the client's tests to compare with.

Written from the format and the two searches as the engine documents them, not from the
client's code. Usage:

    lz.py fast|slow|decode FILE

FILE holds one case per line in hexadecimal (an empty line is an empty input). For each case
one line is written: the result in hexadecimal, or "ERR" when a stream cannot be decoded.
"""

import sys

MAX_DISTANCE = 100000


def write_number(value):
    """Seven bits a byte, most significant group first, the top bit on all but the last."""
    groups = [value & 0x7F]
    value >>= 7
    while value:
        groups.append(value & 0x7F)
        value >>= 7
    groups.reverse()
    return bytes([g | 0x80 for g in groups[:-1]] + [groups[-1]])


def rarest(data):
    counts = [0] * 256
    for b in data:
        counts[b] += 1
    return min(range(256), key=lambda v: (counts[v], v))


def worth_a_copy(length, distance):
    if length > 7:
        return True
    limits = {4: 127, 5: 16383, 6: 2097151, 7: 268435455}
    return length in limits and distance <= limits[length]


def fast_candidates(data):
    """For each position, the earlier positions starting with the same two bytes, nearest first."""
    last = {}
    previous = [None] * len(data)
    for i in range(len(data) - 1):
        key = data[i:i + 2]
        previous[i] = last.get(key)
        last[key] = i
    return previous


def encode(data, search):
    if not data:
        return b""
    marker = rarest(data)
    out = bytearray([marker])
    p = 0
    size = len(data)

    def literal(b):
        out.append(b)
        if b == marker:
            out.append(0)

    while size - p > 3:
        length, distance = search(p, size - p)
        if distance and worth_a_copy(length, distance):
            out.append(marker)
            out += write_number(length)
            out += write_number(distance)
            p += length
        else:
            literal(data[p])
            p += 1
    for b in data[p:]:
        literal(b)
    return bytes(out)


def common_prefix(data, a, b, start, limit):
    n = start
    while n < limit and data[a + n] == data[b + n]:
        n += 1
    return n


def compress_fast(data):
    previous = fast_candidates(data)

    def search(p, left):
        best, best_d = 3, 0
        q = previous[p]
        while q is not None and p - q < MAX_DISTANCE and best < left:
            if data[q + best] == data[p + best]:
                n = common_prefix(data, q, p, 2, min(left, p - q))
                if n > best:
                    best, best_d = n, p - q
            q = previous[q]
        return best, best_d

    return encode(data, search)


def compress_slow(data):
    def search(p, left):
        best, best_d = 3, 0
        for d in range(3, min(p, MAX_DISTANCE - 1) + 1):
            if best >= left:
                break
            if data[p] == data[p - d] and data[p + best] == data[p - d + best]:
                n = common_prefix(data, p - d, p, 0, min(left, d))
                if n > best:
                    best, best_d = n, d
        return best, best_d

    return encode(data, search)


class Bad(Exception):
    pass


def decode(stream, capacity=31000):
    if not stream:
        return b""
    marker = stream[0]
    out = bytearray()
    i = 1

    def number():
        nonlocal i
        value = 0
        for _ in range(5):
            if i >= len(stream):
                raise Bad("cut inside a number")
            b = stream[i]
            i += 1
            value = (value << 7) | (b & 0x7F)
            if not b & 0x80:
                if value >= 1 << 32:
                    raise Bad("number too large")
                return value
        raise Bad("number longer than five bytes")

    while i < len(stream):
        c = stream[i]
        i += 1
        if c != marker:
            out.append(c)
        elif i >= len(stream):
            raise Bad("cut after a marker")
        elif stream[i] == 0:
            i += 1
            out.append(marker)
        else:
            length = number()
            distance = number()
            if length < 4 or distance == 0 or distance > len(out):
                raise Bad("bad copy")
            if len(out) + length > capacity:
                raise Bad("too long")
            for _ in range(length):
                out.append(out[-distance])
        if len(out) > capacity:
            raise Bad("too long")
    return bytes(out)


def main():
    mode, path = sys.argv[1], sys.argv[2]
    coder = {"fast": compress_fast, "slow": compress_slow, "decode": decode}[mode]
    with open(path) as cases:
        for line in cases:
            data = bytes.fromhex(line.strip())
            try:
                result = coder(data).hex()
            except Bad:
                result = "ERR"
            sys.stdout.write(result + "\n")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
