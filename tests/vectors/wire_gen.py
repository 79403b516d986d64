#!/usr/bin/python3
"""Writes wire.vec: the byte vectors of the binary device protocol.

Every vector is packed here field by field from the protocol tables, with the
digests taken from Python's hashlib, so the file is independent of the C++
codec and of the device emulator. Run it again only when a table changes:
    python3 wire_gen.py > wire.vec
"""
import hashlib
import struct

USER = b"admin"
PASSWORD = b"Velmora#2026"
LOCAL_MAC = bytes([0x02, 0x11, 0x22, 0x33, 0x44, 0x55])
SCRAMBLE_TYPE = 0x10000
SCRAMBLE_KEY = bytes([0x13, 0x57, 0x9B, 0xDF])
NONCE = 0x0A1B2C  # 662316
RANDOM = 0x00C0FFEE

MAGIC = b"1111"


def u32(v):
    return struct.pack("<I", v)


def frame(body):
    return MAGIC + u32(len(body)) + body


def message(cmd, payload=b"", status=0):
    return u32(cmd) + u32(status) + u32(0) + u32(len(payload)) + payload


def put(buf, off, data):
    buf[off:off + len(data)] = data


def xor_key(data, key):
    return bytes(b ^ key[i % len(key)] for i, b in enumerate(data))


def greeting(version=3, encrypt_type=0, key=b"\0\0\0\0", login_encrypt=0, nonce=0, secure=0):
    g = bytearray(64)
    put(g, 0, u32(0x5A5A0001))       # headFlag
    put(g, 4, u32(0x00000100))       # deviceType
    put(g, 8, u32(0x00001234))       # productType
    put(g, 12, u32(version))         # protrocolVersion
    put(g, 16, u32(0x00000042))      # device value
    put(g, 24, u32(encrypt_type))    # encryptType
    put(g, 28, key)                  # encryptKey
    g[44] = login_encrypt            # loginEncrypt
    put(g, 45, bytes([nonce & 0xFF, (nonce >> 8) & 0xFF, (nonce >> 16) & 0xFF]))
    g[52] = secure                   # secureMode
    return bytes(g)


def field(text, width):
    assert len(text) <= width
    return text + bytes(width - len(text))


def login(user_field, pass_field, random=0, upgrade=0):
    r = bytearray(116)
    put(r, 4, user_field)
    put(r, 36, pass_field)
    put(r, 68, u32(random))
    put(r, 104, LOCAL_MAC)
    r[111] = upgrade & 1
    return bytes(r)


def scrambled_user(width):
    # the name with its terminating zero, scrambled, in a cleared field
    return field(xor_key(USER + b"\0", SCRAMBLE_KEY), width)


def scrambled_password(width):
    return xor_key(field(PASSWORD, width), SCRAMBLE_KEY)


def nonce_password():
    text = hashlib.md5(PASSWORD).hexdigest().upper().encode() + b"%08d" % NONCE
    return field(hashlib.sha1(text).digest(), 32)


def masked_user():
    mask = b"%u" % NONCE
    f = bytearray(field(USER, 32))
    for i in range(32):
        if f[i]:
            f[i] ^= mask[i % len(mask)]
    return bytes(f)


def dvr_login(user_field, pass_field):
    r = bytearray(120)
    put(r, 8, user_field)
    put(r, 44, pass_field)
    put(r, 108, LOCAL_MAC)
    return bytes(r)


def login_answer():
    a = bytearray(100)
    put(a, 0x00, u32(0x00000004))
    for i, v in enumerate([0x10, 0x11, 0x12, 0x13, 0x14]):
        put(a, 0x04 + 4 * i, u32(v))
    a[0x18] = 0x02
    a[0x19] = 0x01
    a[0x1A] = 0x07
    a[0x1B] = 0x08
    a[0x1D] = 0x01
    a[0x1F] = 0x01
    a[0x20] = 0x01
    a[0x22] = 0x10
    a[0x23] = 0x04
    put(a, 0x24, u32(8000))
    put(a, 0x28, u32(1))
    put(a, 0x2C, u32(0x05010203))
    put(a, 0x30, u32(0x20261214))
    put(a, 0x34, bytes([0x00, 0x12, 0x34, 0x56, 0x78, 0x9A]))
    put(a, 0x5C, u32(3))
    put(a, 0x60, bytes([1, 2, 3, 4]))
    return bytes(a)


def live_frame_header(data_len):
    h = bytearray(40)
    h[0] = 0      # video
    h[1] = 3      # H.265
    h[2] = 0x01   # stream value
    h[3] = 1      # key frame
    put(h, 8, u32(1920))
    put(h, 12, u32(1080))
    put(h, 16, struct.pack("<Q", 1700000000123456))
    put(h, 24, u32(0x0000A0A0))
    put(h, 28, u32(0x0000B0B0))
    put(h, 32, u32(data_len))
    return bytes(h)


def frag_header(msg_id, count, total, index, length, slot):
    return u32(msg_id) + u32(count) + u32(total) + u32(index) + u32(length) + u32(slot)


def fragment_frame(hdr, data):
    return MAGIC + u32(0xFFFFFFFF) + hdr + data


def hexs(b):
    return " ".join("%02x" % x for x in b)


def main():
    out = []

    def vec(name, data, comment):
        out.append("# " + comment)
        out.append("%s = %s" % (name, hexs(data)))

    out.append("# Golden byte vectors of the binary device protocol; see README.md.")
    out.append("# Written by tests/vectors/wire_gen.py; do not edit by hand.")
    out.append("")
    vec("greeting_plain", greeting(), "greeting, version 3, no scrambling, secureMode 0")
    vec("greeting_scrambled", greeting(encrypt_type=SCRAMBLE_TYPE, key=SCRAMBLE_KEY),
        "greeting, version 3, encryptType 0x10000, encryptKey 13 57 9b df")
    vec("greeting_nonce", greeting(login_encrypt=1, nonce=NONCE, secure=1),
        "greeting, version 3, secureMode 1, loginEncrypt 1, loginNonce 0x0a1b2c (662316)")
    vec("greeting_nonce_mask", greeting(login_encrypt=1, nonce=NONCE, secure=2),
        "greeting, version 3, secureMode 2, loginEncrypt 1, loginNonce 0x0a1b2c (662316)")
    vec("greeting_v2", greeting(version=2), "greeting_plain with protrocolVersion 2")
    vec("greeting_v4", greeting(version=4), "greeting_plain with protrocolVersion 4")
    vec("greeting_v4_scrambled",
        greeting(version=4, encrypt_type=SCRAMBLE_TYPE, key=SCRAMBLE_KEY),
        "greeting_scrambled with protrocolVersion 4 (the DVR road treats encryptType as 0)")
    out.append("")
    vec("keepalive", MAGIC + u32(0), "frame header of a keepalive: magic \"1111\", length 0")
    vec("frame_header_140", MAGIC + u32(140), "frame header of a 140-byte body")
    vec("fragment_frame_header", MAGIC + u32(0xFFFFFFFF),
        "frame header that announces a fragment: length 0xffffffff")
    vec("fragment_header", frag_header(7, 3, 40, 2, 16, 1),
        "fragment header: id 7, count 3, total 40, index 2, fragment length 16, slot 1")
    vec("message_header", message(0x1000101)[:12] + u32(100),
        "message header: command 0x1000101, status 0, reserved 0, payload length 100")
    out.append("")
    push = message(0x1000103, bytes(range(0x41, 0x41 + 20)))
    vec("fragmented_message", push,
        "a push 0x1000103 with the 20 payload bytes 41..54 (36 bytes in all)")
    vec("fragment_1_of_3", fragment_frame(frag_header(9, 3, 36, 1, 16, 0), push[0:16]),
        "fragmented_message, fragment 1 of 3: id 9, slot 0, bytes 0..15")
    vec("fragment_2_of_3", fragment_frame(frag_header(9, 3, 36, 2, 16, 0), push[16:32]),
        "fragmented_message, fragment 2 of 3: bytes 16..31")
    vec("fragment_3_of_3", fragment_frame(frag_header(9, 3, 36, 3, 4, 0), push[32:36]),
        "fragmented_message, fragment 3 of 3: bytes 32..35")
    out.append("")
    plain = login(field(USER, 32), field(PASSWORD, 32))
    vec("login_plain", plain, "116-byte log-in request, plain (greeting_plain)")
    vec("login_plain_upgrade", login(field(USER, 32), field(PASSWORD, 32), upgrade=1),
        "login_plain with the upgrade flag: bit 0 of byte 111")
    vec("login_scrambled", login(scrambled_user(32), scrambled_password(32)),
        "116-byte log-in request, scrambled (greeting_scrambled)")
    vec("login_nonce", login(field(USER, 32), nonce_password(), random=RANDOM),
        "116-byte log-in request, nonce mode (greeting_nonce), random value 0x00c0ffee")
    vec("login_nonce_mask", login(masked_user(), nonce_password(), random=RANDOM),
        "116-byte log-in request, nonce mode with user-name mask (greeting_nonce_mask), "
        "random value 0x00c0ffee")
    vec("login_plain_frame", frame(message(0x101, plain)),
        "login_plain as it goes on the wire: frame header, message 0x101, payload")
    vec("dvr_login_plain", dvr_login(field(USER, 36), field(PASSWORD, 36)),
        "120-byte DVR log-in request, plain")
    vec("dvr_login_scrambled", dvr_login(scrambled_user(36), scrambled_password(36)),
        "120-byte DVR log-in request, scrambled (greeting_scrambled); greeting_v4_scrambled gives dvr_login_plain")
    out.append("")
    ans = login_answer()
    vec("login_answer", ans, "100-byte log-in answer payload (fields in README.md)")
    vec("login_answer_frame", frame(message(0x1000101, ans)),
        "login_answer on the wire: frame header, message 0x1000101, payload")
    vec("login_failure_frame", frame(message(0x1000102, u32(3))),
        "log-in failure 0x1000102 with device code 3 (the client maps it to 6)")
    vec("dvr_login_ok_frame", frame(message(0x10001)),
        "DVR log-in success 0x10001 without payload")
    vec("dvr_login_failure_frame", frame(message(0x10002, u32(2))),
        "DVR log-in failure 0x10002 with device code 2 (the client maps it to 1)")
    out.append("")
    vec("open_stream_frame", frame(message(0x201, bytes([0, 1, 0, 0]))),
        "open live stream 0x201: stream type 0, index 1")
    vec("close_stream_frame", frame(message(0x202, bytes([0, 1, 0, 0]))),
        "close live stream 0x202: stream type 0, index 1")
    vec("keyframe_request_frame", frame(message(0x203, u32(1))),
        "key-frame request 0x203: stream index 1")
    data = bytes([0x00, 0x00, 0x00, 0x01, 0x40, 0x01, 0x0C, 0x01])
    vec("live_frame_header", live_frame_header(len(data)),
        "40-byte frame header: video, H.265, stream value 1, key frame, 1920x1080, "
        "time 1700000000123456 us, values a0a0 and b0b0, data length 8")
    vec("live_frame_frame", frame(message(0x1000C01, live_frame_header(len(data)) + data)),
        "a live frame 0x1000c01 on the wire: live_frame_header and its 8 data bytes")
    print("\n".join(out))


main()
