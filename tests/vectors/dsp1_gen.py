#!/usr/bin/python3
"""Writes dsp1.vec: DSP1 datagrams built straight from the protocol table.

Independent of the C++ code on purpose: the header is packed with struct,
the sealing done with the 'cryptography' module. Run from this folder:
    python3 dsp1_gen.py > dsp1.vec
"""
import struct

from cryptography.hazmat.primitives import hashes, hmac
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives import serialization

PROBE, ANSWER, NOTIFY, BYE, SETCFG, RESTORE, ACTIVATE, ACK = range(1, 9)
FLAG_SEALED = 1


def header(typ, req, mac, body_len, result=0, flags=0, magic=b"DSP1", version=1):
    return struct.pack("<4sBBHI6sHIiI", magic, version, typ, flags, req, mac, 0, body_len,
                       result, 0)


def tlv(t, value):
    return struct.pack("<HI", t, len(value)) + value


def datagram(typ, req, mac, body=b"", result=0, flags=0):
    return header(typ, req, mac, len(body), result, flags) + body


def fresh(boot, seq):
    """T6: the device's boot number and the sequence of what it signed since that start."""
    return tlv(6, struct.pack("<II", boot, seq))


def signed(typ, req, mac, body, identity, result=0, boot_seq=None, ack_key=None):
    """A device's datagram: body, then T6 (ANSWER, NOTIFY, BYE), T4 (identity public
    key), T7 (an ACK's proof, when its request's ACK key is given) and last T5, the
    Ed25519 signature over the header (final body length) and every TLV before T5.
    T7 is HMAC-SHA256 under the ACK key over the header (final body length) and every
    TLV before T7."""
    if boot_seq is not None:
        body = body + fresh(*boot_seq)
    body = body + tlv(4, raw(identity))
    proof_len = 6 + 32 if ack_key is not None else 0
    hdr = header(typ, req, mac, len(body) + proof_len + 6 + 64, result)
    if ack_key is not None:
        body = body + tlv(7, proof(ack_key, hdr + body))
    return hdr + body + tlv(5, identity.sign(hdr + body))


def proof(ack_key, data):
    h = hmac.HMAC(ack_key, hashes.SHA256())
    h.update(data)
    return h.finalize()


def ack_key_of(shared, challenge):
    """The key of a request's ACK proof: HKDF-SHA256 over the request's X25519 secret,
    salt = its challenge, info "dsp1-ack"."""
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=challenge,
                info=b"dsp1-ack").derive(shared)


def raw(priv):
    return priv.public_key().public_bytes(serialization.Encoding.Raw,
                                          serialization.PublicFormat.Raw)


# private_bytes_raw() is newer than Debian 12's python3-cryptography.
def raw_private(priv):
    return priv.private_bytes(serialization.Encoding.Raw, serialization.PrivateFormat.Raw,
                              serialization.NoEncryption())


def seal(typ, req, mac, doc, eph, dev_pub, nonce, challenge):
    """The plaintext is the request's 16-byte challenge, then the document's bytes
    (none for a RESTORE)."""
    eph_pub = raw(eph)
    shared = eph.exchange(X25519PublicKey.from_public_bytes(dev_pub))
    key = HKDF(algorithm=hashes.SHA256(), length=32, salt=eph_pub + dev_pub,
               info=b"dsp1-seal").derive(shared)
    plain = challenge + doc
    t3_len = 32 + 12 + len(plain) + 16
    body_len = 6 + t3_len
    hdr = header(typ, req, mac, body_len, flags=FLAG_SEALED)
    ct = AESGCM(key).encrypt(nonce, plain, hdr)
    return hdr + tlv(3, eph_pub + nonce + ct), shared, key


from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PublicKey  # noqa: E402

# RFC 7748 section 6.1 key pairs: the device is "Bob", the sender's ephemeral key "Alice".
DEV = X25519PrivateKey.from_private_bytes(bytes.fromhex(
    "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"))
EPH = X25519PrivateKey.from_private_bytes(bytes.fromhex(
    "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"))
# RFC 8032 section 7.1 test 1 key (the device's identity), and test 2's (another).
IDENTITY = Ed25519PrivateKey.from_private_bytes(bytes.fromhex(
    "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"))
OTHER_IDENTITY = Ed25519PrivateKey.from_private_bytes(bytes.fromhex(
    "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb"))
NONCE = bytes(range(12))
CHALLENGE = bytes(range(0xc0, 0xd0))
# The boot number of every fresh device datagram below; BS: that of the refused ones.
BOOT = 3
BS = (BOOT, 9)
MAC = bytes.fromhex("001a2b3c4d5e")
ZERO = bytes(6)

ANSWER_XML = (b'<?xml version="1.0" encoding="UTF-8"?>\r\n'
              b"<multicastSearchResult><tcpIp><ipAddr><item><ip>127.1.0.1</ip>"
              b"<mask>255.0.0.0</mask><route>127.0.0.254</route><dhcpSwitch>false</dhcpSwitch>"
              b"</item></ipAddr></tcpIp><port><dataPort>9008</dataPort><httpPort>80</httpPort>"
              b"</port><productInfo><devName>cam-1</devName><productSeries>QYN-IPC</productSeries>"
              b"<deviceActivated>1</deviceActivated><build>42</build></productInfo>"
              b"</multicastSearchResult>")
SETIP_XML = (b'<?xml version="1.0" encoding="UTF-8"?>\r\n'
             b'<searchSetIP password="a&amp;b&quot;c" serialNo="00:1A:2B:3C:4D:5E" '
             b'dhcpSwitch="false" ipAddr="127.1.0.9" maskAddr="255.0.0.0" route="127.0.0.254" '
             b'dns1="" dns2="" encryptType=""/>')
ACT_XML = (b'<?xml version="1.0" encoding="UTF-8"?>\r\n'
           b'<activateDevice password="Secret#123" softwareVer="5.2.0" ipAddr="127.1.0.1" '
           b'httpPort="80" onvif="1"/>')

dev_pub = raw(DEV)
out = []


def put(name, data, comment=None):
    if comment:
        out.append("# " + comment)
    out.append(f"{name} = {data.hex(' ')}")


out.append("# DSP1 golden vectors, generated by dsp1_gen.py (python 'cryptography').")
out.append("# Inputs and the expected outcome of each entry: README.md, section dsp1.vec.")
put("key_device_private", raw_private(DEV), "X25519 key pairs (RFC 7748 6.1)")
put("key_device_public", dev_pub)
put("key_identity_private", raw_private(IDENTITY), "Ed25519 identity keys (RFC 8032 7.1 tests 1, 2)")
put("key_identity_public", raw(IDENTITY))
put("key_other_identity_public", raw(OTHER_IDENTITY))
put("key_ephemeral_private", raw_private(EPH))
put("key_ephemeral_public", raw(EPH))
put("seal_nonce", NONCE)
put("seal_challenge", CHALLENGE)
put("doc_answer", ANSWER_XML, "documents carried by the datagrams below")
put("doc_searchsetip", SETIP_XML)
put("doc_activate", ACT_XML)

put("probe_all", datagram(PROBE, 1, ZERO), "valid datagrams")
put("probe_unicast", datagram(PROBE, 0x12345678, MAC))
answer_body = tlv(1, ANSWER_XML) + tlv(2, dev_pub)
answer = signed(ANSWER, 0x12345678, MAC, answer_body, IDENTITY, boot_seq=(BOOT, 1))
put("answer", answer)
put("notify", signed(NOTIFY, 0, MAC, tlv(2, dev_pub) + tlv(1, ANSWER_XML), IDENTITY,
                     boot_seq=(BOOT, 2)))
put("bye", signed(BYE, 0, MAC, b"", IDENTITY, boot_seq=(BOOT, 3)))
put("bye_with_doc", signed(BYE, 0, MAC, tlv(1, ANSWER_XML), IDENTITY, boot_seq=(BOOT, 4)))
put("restore", datagram(RESTORE, 7, MAC))
put("ack_ok", signed(ACK, 7, MAC, b"", IDENTITY))
put("ack_refused", signed(ACK, 8, MAC, b"", IDENTITY, result=-5))
put("answer_unknown_tlv", signed(ANSWER, 2, MAC, answer_body + tlv(9, b"\x01\x02\x03"), IDENTITY,
                                 boot_seq=(BOOT, 5)))
put("answer_other_identity",
    signed(ANSWER, 0x12345678, MAC, answer_body, OTHER_IDENTITY, boot_seq=(BOOT, 1)))

setcfg, shared, key = seal(SETCFG, 0x0000abcd, MAC, SETIP_XML, EPH, dev_pub, NONCE, CHALLENGE)
ACK_KEY = ack_key_of(shared, CHALLENGE)
put("seal_shared_secret", shared,
    "sealing intermediates of setcfg_sealed (the same for activate and restore)")
put("seal_key", key)
put("ack_key", ACK_KEY)
put("setcfg_sealed", setcfg)
activate, _, _ = seal(ACTIVATE, 0x0000abce, MAC, ACT_XML, EPH, dev_pub, NONCE, CHALLENGE)
put("activate_sealed", activate)
restore_sealed, _, _ = seal(RESTORE, 7, MAC, b"", EPH, dev_pub, NONCE, CHALLENGE)
put("restore_sealed", restore_sealed)
ack_proved = signed(ACK, 7, MAC, b"", IDENTITY, ack_key=ACK_KEY)
put("ack_proved", ack_proved, "ACKs proved with ack_key (T4, T7, T5)")
put("ack_proved_refused", signed(ACK, 0x0000abce, MAC, b"", IDENTITY, result=-5, ack_key=ACK_KEY))

# Refused by the datagram parser.
put("bad_short_header", datagram(PROBE, 1, ZERO)[:31], "refused datagrams")
put("bad_magic", header(PROBE, 1, ZERO, 0, magic=b"DSP2"))
put("bad_version", header(PROBE, 1, ZERO, 0, version=2))
put("bad_type_zero", header(0, 1, ZERO, 0))
put("bad_type_nine", header(9, 1, ZERO, 0))
signed_body = answer[32:]
put("bad_length_long", header(ANSWER, 2, MAC, len(signed_body) + 1) + signed_body)
put("bad_length_short", header(ANSWER, 2, MAC, len(signed_body) - 1) + signed_body)
put("bad_length_huge", header(ANSWER, 2, MAC, 61441) + signed_body)
put("bad_tlv_overrun", datagram(PROBE, 2, MAC, tlv(2, dev_pub)[:-1]))
put("bad_tlv_truncated_head", datagram(PROBE, 2, MAC, tlv(2, dev_pub) + b"\x01\x00\x05"))
put("bad_key_length",
    signed(ANSWER, 2, MAC, tlv(1, ANSWER_XML) + tlv(2, dev_pub[:31]), IDENTITY, boot_seq=BS))
put("bad_duplicate_t1",
    signed(ANSWER, 2, MAC, answer_body + tlv(1, ANSWER_XML), IDENTITY, boot_seq=BS))
put("bad_xml_empty", signed(ANSWER, 2, MAC, tlv(1, b"") + tlv(2, dev_pub), IDENTITY, boot_seq=BS))
put("bad_xml_nul",
    signed(ANSWER, 2, MAC, tlv(1, b"<a>\x00</a>") + tlv(2, dev_pub), IDENTITY, boot_seq=BS))
put("bad_unsigned_answer", datagram(ANSWER, 2, MAC, answer_body + fresh(*BS)))
put("bad_unsigned_ack", datagram(ACK, 7, MAC))
put("bad_identity_length",
    datagram(ANSWER, 2, MAC, answer_body + fresh(*BS) + tlv(4, raw(IDENTITY)[:31]) + tlv(5, answer[-64:])))
put("bad_signature_length",
    datagram(ANSWER, 2, MAC, answer_body + fresh(*BS) + tlv(4, raw(IDENTITY)) + tlv(5, answer[-64:-1])))
put("bad_signature_without_identity",
    datagram(ANSWER, 2, MAC, answer_body + fresh(*BS) + tlv(5, answer[-64:])))
put("bad_tlv_after_signature", datagram(ANSWER, 0x12345678, MAC, answer[32:] + tlv(9, b"\x01")))
put("bad_duplicate_t4",
    signed(ANSWER, 2, MAC, answer_body + tlv(4, raw(IDENTITY)), IDENTITY, boot_seq=BS))
put("bad_unfresh_answer", signed(ANSWER, 2, MAC, answer_body, IDENTITY))
put("bad_unfresh_notify", signed(NOTIFY, 0, MAC, answer_body, IDENTITY))
put("bad_unfresh_bye", signed(BYE, 0, MAC, b"", IDENTITY))
put("bad_freshness_length",
    signed(ANSWER, 2, MAC, answer_body + tlv(6, fresh(*BS)[6:13]), IDENTITY))
put("bad_duplicate_t6", signed(ANSWER, 2, MAC, answer_body + fresh(*BS), IDENTITY, boot_seq=BS))
put("bad_sealed_flag_without_t3", datagram(RESTORE, 7, MAC, flags=FLAG_SEALED))
t3_only = setcfg[32:]
put("bad_t3_without_flag", datagram(SETCFG, 0x0000abcd, MAC, t3_only))
put("bad_t3_too_short", datagram(SETCFG, 1, MAC, tlv(3, bytes(60)), flags=FLAG_SEALED))
put("bad_t3_with_t1", datagram(SETCFG, 1, MAC, t3_only + tlv(1, b"<a/>"), flags=FLAG_SEALED))
put("bad_t3_without_challenge", datagram(RESTORE, 7, MAC, tlv(3, bytes(75)), flags=FLAG_SEALED))
t4 = tlv(4, raw(IDENTITY))
put("bad_proof_length", datagram(ACK, 7, MAC, t4 + tlv(7, bytes(31)) + tlv(5, bytes(64))))
put("bad_duplicate_t7",
    datagram(ACK, 7, MAC, t4 + tlv(7, bytes(32)) + tlv(7, bytes(32)) + tlv(5, bytes(64))))

# Well formed, refused when opened with key_device_private.
tampered = bytearray(setcfg)
tampered[-1] ^= 0x01
put("unseal_bad_tag", bytes(tampered), "well formed, refused when unsealed")
tampered = bytearray(setcfg)
tampered[8] ^= 0x01  # request id: part of the associated data
put("unseal_bad_header", bytes(tampered))
tampered = bytearray(setcfg)
tampered[32 + 6 + 44] ^= 0x80  # first ciphertext byte
put("unseal_bad_ciphertext", bytes(tampered))

# Well formed, but the proof does not hold under ack_key (each signed by the identity).
def ack_with_proof(result, t7):
    """An ACK (id 7) carrying the given T7 value, signed by the identity."""
    hdr = header(ACK, 7, MAC, len(t4) + 6 + 32 + 6 + 64, result)
    signed_part = hdr + t4 + tlv(7, t7)
    return signed_part + tlv(5, IDENTITY.sign(signed_part))


good = ack_proved[-(6 + 64) - 32:-(6 + 64)]
flipped = bytearray(good)
flipped[-1] ^= 0x01
put("unproved_bad_proof", ack_with_proof(0, bytes(flipped)),
    "well formed and signed, refused when the ACK's proof is checked")
put("unproved_changed_result", ack_with_proof(-5, good))
put("unproved_other_challenge", signed(ACK, 7, MAC, b"", IDENTITY,
                                       ack_key=ack_key_of(shared, bytes(16))))

# Well formed, refused when the signature is checked under the T4 key.
tampered = bytearray(answer)
tampered[-1] ^= 0x01
put("verify_bad_signature", bytes(tampered), "well formed, refused when the signature is checked")
tampered = bytearray(answer)
tampered[8] ^= 0x01  # request id: the header is signed
put("verify_bad_header", bytes(tampered))
tampered = bytearray(answer)
tampered[32 + 6 + 10] ^= 0x01  # a byte of the document
put("verify_bad_document", bytes(tampered))
at = len(answer) - (6 + 64) - 32
put("verify_other_identity", answer[:at] + raw(OTHER_IDENTITY) + answer[at + 32:])

# Keys that verify what nobody signed: the identity point, the order-2 point, an
# order-8 point, non-canonical encodings, and a signature whose S is not reduced.
P = 2**255 - 19
L = 2**252 + 27742317777372353535851937790883648493
D = (-121665 * pow(121666, P - 2, P)) % P


def point_add(a, b):
    (x1, y1), (x2, y2) = a, b
    t = D * x1 * x2 * y1 * y2 % P
    return ((x1 * y2 + x2 * y1) * pow(1 + t, P - 2, P) % P,
            (y1 * y2 + x1 * x2) * pow(1 - t, P - 2, P) % P)


def point_from_y(y, sign):
    u, v = (y * y - 1) % P, (D * y * y + 1) % P
    x2 = u * pow(v, P - 2, P) % P
    x = pow(x2, (P + 3) // 8, P)
    if (x * x - x2) % P:
        x = x * pow(2, (P - 1) // 4, P) % P
    assert (x * x - x2) % P == 0
    return ((P - x) if (x & 1) != sign else x) % P, y


def enc(y, sign=0):
    return (y | (sign << 255)).to_bytes(32, "little")


def order(pt):
    acc, n = pt, 1
    while acc != (0, 1):
        acc, n = point_add(acc, pt), n + 1
        assert n <= 8
    return n


# An order-8 point: a y whose point has order 8 (found from the 2-torsion up).
# The two y values of the order-8 points (each with both signs of x).
Y8 = None
for cand in (0x05fc536d880238b13933c6d305acdfd5f098eff289f4c345b027b2c28f95e826,
             0x7a03ac9277fdc74ec6cc392cfa53202a0f67100d760b3cba4fd84d3d706a17c7):
    if order(point_from_y(cand, 0)) == 8:
        Y8 = cand
assert Y8 is not None and order(point_from_y(P - Y8, 0)) == 8
IDENT = enc(1)
R_IDENT_S_ZERO = IDENT + bytes(32)


def forged(key, want_multiple):
    """An ANSWER carrying `key` as T4, signed with R = identity, S = 0: it verifies
    when the signature hash k is a multiple of the key's order. The request id is
    chosen for that."""
    import hashlib
    for req in range(0x100, 0x10000):
        body = answer_body + fresh(*BS) + tlv(4, key)
        hdr = header(ANSWER, req, MAC, len(body) + 6 + 64)
        k = int.from_bytes(hashlib.sha512(R_IDENT_S_ZERO[:32] + key + hdr + body).digest(),
                           "little") % L
        if k % want_multiple == 0:
            return hdr + body + tlv(5, R_IDENT_S_ZERO)
    raise RuntimeError("no request id")


assert order((0, 1)) == 1 and order((0, P - 1)) == 2
put("verify_small_order_identity", forged(IDENT, 1),
    "well formed, refused for their key or S: small-order T4 (R = identity, S = 0)")
put("verify_small_order_two", forged(enc(P - 1), 2))
put("verify_small_order_four", forged(enc(0, 1), 4))
put("verify_small_order_eight", forged(enc(Y8), 8))
put("verify_noncanonical_identity", forged(enc(P + 1), 1))
put("verify_noncanonical_zero_sign", forged(enc(1, 1), 1))
put("verify_noncanonical_four", forged(enc(P), 4))
put("verify_noncanonical_two_sign", forged(enc(P - 1, 1), 2))
s_big = bytearray(answer)
S = int.from_bytes(answer[-32:], "little") + L
s_big[-32:] = S.to_bytes(32, "little")
put("verify_s_not_reduced", bytes(s_big))

print("\n".join(out))
