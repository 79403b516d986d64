#!/usr/bin/env python3
"""Writes the seed corpus of video_decode_fuzzer from the video fixtures."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CLIPS = os.path.join(HERE, "..", "..", "fixtures", "video")


def start_codes(data):
    """(start, payload) of each NAL unit of an Annex-B stream: where its
    start code begins (a leading zero byte included) and where it ends."""
    starts = []
    i = 0
    while i + 3 <= len(data):
        if data[i:i + 3] == b"\0\0\1":
            starts.append((i - 1 if i > 0 and data[i - 1] == 0 else i, i + 3))
            i += 3
        else:
            i += 1
    return starts


def units(data, h265):
    """Access units of an Annex-B stream, one picture (one slice) each."""
    starts = start_codes(data)
    out, cur, key = [], b"", False
    for n, (start, payload) in enumerate(starts):
        end = starts[n + 1][0] if n + 1 < len(starts) else len(data)
        h = data[payload]
        t = (h >> 1) & 0x3F if h265 else h & 0x1F
        vcl = t < 32 if h265 else 1 <= t <= 5
        key = key or (16 <= t <= 21 if h265 else t == 5)
        cur += data[start:end]
        if vcl:
            out.append((cur, key))
            cur, key = b"", False
    return out


def record(stream_type, w, h, key, payload):
    return struct.pack("<BHHBI", stream_type, w, h, key, len(payload)) + payload


def write(name, blob):
    with open(os.path.join(HERE, "corpus", name), "wb") as f:
        f.write(blob)


def main():
    os.makedirs(os.path.join(HERE, "corpus"), exist_ok=True)
    for clip, t, h265 in (("testsrc2_320x240.h264", 1, False), ("testsrc2_320x240.h265", 3, True)):
        us = units(open(os.path.join(CLIPS, clip), "rb").read(), h265)[:3]
        base = clip.split(".")[1]
        write(base + "_320x240", b"".join(record(t, 320, 240, int(k), u) for u, k in us))
        write(base + "_no_size", b"".join(record(t, 0, 0, int(k), u) for u, k in us))
        # Two pictures in one record, as a sender that gives them one time stamp.
        write(base + "_joined", record(t, 320, 240, 1, us[0][0] + us[1][0])
              + record(t, 320, 240, 0, us[2][0]))
        write(base + "_audio_between",
              record(t, 640, 480, 1, us[0][0]) + record(0x20, 8000, 0, 0x81, b"\x55" * 32)
              + record(t, 640, 480, 0, us[1][0]))
    for clip in ("testsrc2_320x240_yuvj420p.mjpeg", "testsrc2_320x240_yuvj422p.mjpeg"):
        data = open(os.path.join(CLIPS, clip), "rb").read()
        first = data[:data.index(b"\xff\xd9") + 2]
        write(clip.split("_")[-1].replace(".mjpeg", "_mjpeg"), record(2, 321, 240, 1, first))


if __name__ == "__main__":
    main()
