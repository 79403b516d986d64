#!/usr/bin/env python3
"""Writes the seed corpus of reference_loss_fuzzer from the video fixtures:
the first units of each H.264 and H.265 clip, whole, with its second unit
left out (a lost reference), and with pairs of units joined into one (two
pictures in a unit). Only headers are read, so each NAL unit keeps its
first bytes only."""
import os
import struct

from make_corpus import start_codes

HERE = os.path.dirname(os.path.abspath(__file__))
CLIPS = os.path.join(HERE, "..", "..", "fixtures", "video")
OUT = os.path.join(HERE, "reference_corpus")
UNITS = 8
NAL_BYTES = 64


def units(data, h265):
    """Access units of an Annex-B stream: a unit begins at a picture's
    first slice or at a parameter set that follows a slice."""
    starts = start_codes(data)
    out, cur, slice_seen = [], b"", False
    for n, (start, payload) in enumerate(starts):
        end = starts[n + 1][0] if n + 1 < len(starts) else len(data)
        if payload + 2 >= len(data):
            break
        h = data[payload]
        if h265:
            t = (h >> 1) & 0x3F
            vcl, first = t < 32, t < 32 and data[payload + 2] & 0x80
            opens = 32 <= t <= 35 or t == 39
        else:
            t = h & 0x1F
            vcl, first = 1 <= t <= 5, 1 <= t <= 5 and data[payload + 1] & 0x80
            opens = t in (6, 7, 8, 9)
        if slice_seen and (first or opens):
            out.append(cur)
            cur, slice_seen = b"", False
        cur += data[start:end]
        slice_seen = slice_seen or vcl
    if slice_seen:
        out.append(cur)
    return out


def shortened(unit):
    """The unit with each NAL unit cut to its first NAL_BYTES bytes."""
    out = b""
    for nal in unit.split(b"\0\0\1")[1:]:
        out += b"\0\0\1" + nal.rstrip(b"\0")[:NAL_BYTES]
    return out


def seed(codec, picked):
    body = bytes([codec])
    for u in picked:
        u = shortened(u)[:0x7FFF]
        body += struct.pack(">H", len(u)) + u
    return body


def main():
    os.makedirs(OUT, exist_ok=True)
    for name in sorted(os.listdir(CLIPS)):
        h265 = name.endswith(".h265")
        if not (h265 or name.endswith(".h264")):
            continue
        with open(os.path.join(CLIPS, name), "rb") as f:
            first = units(f.read(), h265)[:UNITS]
        stem = os.path.splitext(name)[0] + ("_h265" if h265 else "_h264")
        joined = [first[0] + first[1]] + first[2:4] + [first[4] + first[5]] + first[6:]
        for suffix, picked in (
            ("", first),
            ("_lost", first[:1] + first[2:]),
            ("_joined", joined),
        ):
            with open(os.path.join(OUT, stem + suffix), "wb") as f:
                f.write(seed(1 if h265 else 0, picked))


if __name__ == "__main__":
    main()
