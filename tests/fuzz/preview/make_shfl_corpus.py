#!/usr/bin/env python3
"""Writes the seed corpus of shfl_frame_fuzzer: SHFL frames as the player
port builds them, from the four-colour clip of the video fixtures."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CLIP = os.path.join(HERE, "..", "..", "fixtures", "video", "quadrants_320x240.h264")
OUT = os.path.join(HERE, "shfl_corpus")


def frame(payload, kind, fmt, frame_type=0):
    n = len(payload)
    body = (n + 3) // 4 * 4 + 24
    size = body + (12 if fmt else 0)
    header = struct.pack("<IHBB16sI16s", 0x4C464853, 0, frame_type, 1 if fmt else 0,
                         b"", size, b"")
    info = struct.pack("<BBHI8sQ", kind, 12 if fmt else 0, 0, n, b"", 133_000_000_000_000_000)
    block = fmt or b""
    return header + info + block + payload + b"\0" * ((4 - n % 4) % 4)


def main():
    os.makedirs(OUT, exist_ok=True)
    data = open(CLIP, "rb").read()
    # The first picture with its parameter sets, then a slice of the next.
    second = data.find(b"\0\0\0\1\x41")
    key, rest = data[:second], data[second:second + 200]
    video_fmt = struct.pack("<4s4sHH", b"", b"H264", 320, 240)
    audio_fmt = struct.pack("<BBHHHi", 0, 1, 3, 8, 8000, 4000)
    seeds = {
        "video_key": frame(key, 0, video_fmt),
        "video_delta": frame(rest, 0, None),
        "audio_alaw": frame(b"\0\1\xa0\0" + b"\xd5" * 320, 1, audio_fmt),
        "bare_type": frame(b"\1\2\3\4", 0, None, 11),
    }
    for name, seed in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(seed)


if __name__ == "__main__":
    main()
