#!/usr/bin/env python3
"""Writes the seed corpora of the RTSP road's fuzz targets: a reply stream
with interleaved packets, RTP packets of both codecs, SDP and challenge
texts, and the SPS units of the test clips."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
VIDEO = os.path.join(HERE, "..", "..", "fixtures", "video")


def put(folder, name, data):
    d = os.path.join(HERE, folder)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def nals(path):
    s = open(path, "rb").read()
    out, i, start = [], 0, None
    while i + 3 <= len(s):
        if s[i:i + 3] == b"\x00\x00\x01":
            if start is not None:
                out.append(s[start:i].rstrip(b"\x00"))
            start = i + 3
            i += 3
        else:
            i += 1
    if start is not None:
        out.append(s[start:])
    return out


def rtp(payload, pt=96, ts=1000, flags=0x80):
    return bytes([flags, pt]) + struct.pack(">HII", 1, ts, 0x1234) + payload


reply = (b"RTSP/1.0 200 OK\r\nCSeq: 3\r\nContent-Length: 4\r\n\r\nv=0\n"
         + b"$\x00" + struct.pack(">H", 20) + rtp(b"\x65\x88\x80\x40\x00\x00\x00\x10")
         + b"RTSP/1.0 401 Unauthorized\r\nCSeq: 4\r\n\r\n")
put("rtsp_demux_corpus", "reply_and_packet", b"\x05" + reply)
put("rtsp_demux_corpus", "garbage", b"\x00\xff\x00$\x01\x00\x02ab\x10RTSP/1.0 200 OK\r\n\r\n")

h264 = nals(os.path.join(VIDEO, "testsrc2_320x240.h264"))
sps = [n for n in h264 if n and n[0] & 0x1F == 7]
if sps:
    put("sps_corpus", "sps_320x240", sps[0])
    stap = b"\x18" + b"".join(struct.pack(">H", len(n)) + n for n in h264[:2])
    pkt = rtp(stap)
    put("rtp_corpus", "h264_stap", b"\x00" + struct.pack(">H", len(pkt)) + pkt)
    idr = next(n for n in h264 if n and n[0] & 0x1F == 5)
    fus = []
    body = idr[1:]
    for k in range(0, len(body), 600):
        s = 0x80 if k == 0 else 0
        e = 0x40 if k + 600 >= len(body) else 0
        fus.append(rtp(bytes([(idr[0] & 0xE0) | 28, s | e | 5]) + body[k:k + 600]))
    put("rtp_corpus", "h264_fua", b"\x00" + b"".join(struct.pack(">H", len(p)) + p for p in fus))
h265 = nals(os.path.join(VIDEO, "testsrc2_320x240.h265"))
sps265 = [n for n in h265 if len(n) > 1 and (n[0] >> 1) & 0x3F == 33]
if sps265:
    put("sps_corpus", "h265_sps_320x240", sps265[0])
if h265:
    ap = b"\x60\x01" + b"".join(struct.pack(">H", len(n)) + n for n in h265[:3])
    pkt = rtp(ap)
    put("rtp_corpus", "h265_ap", b"\x01" + struct.pack(">H", len(pkt)) + pkt)
audio = rtp(b"\x55" * 160, pt=0)
put("rtp_corpus", "pcmu", b"\x00" + (struct.pack(">H", len(audio)) + audio) * 2)

put("sdp_corpus", "sdp", b"v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
    b"a=control:track1\r\nm=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:track2\r\n")
put("sdp_corpus", "challenge", b'Digest realm="IP Camera", nonce="abc", opaque="x", stale=TRUE')
put("sdp_corpus", "reply", b"RTSP/1.0 401 Unauthorized\r\nCSeq: 3\r\nWWW-Authenticate: "
    b'Digest realm="r", nonce="n"\r\n\r\n')
