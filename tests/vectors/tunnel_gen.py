#!/usr/bin/python3
"""Writes tunnel.vec: the API tunnel and the enciphered live-frame starts.

Packed here from the protocol tables and enciphered with the python
`cryptography` module (AES-128-ECB, zero padding), independently of the C++
client and of the device emulator:
    python3 tunnel_gen.py > tunnel.vec
"""
import struct

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

NONCE = 0x0A1B2C  # 662316, the nonce of greeting_nonce in wire.vec


def u32(v):
    return struct.pack("<I", v)


def message(cmd, payload=b"", status=0):
    return u32(cmd) + u32(status) + u32(0) + u32(len(payload)) + payload


def key_text(nonce):
    return b"%016d" % nonce


def key_from_text(text):
    # Pairs of hexadecimal digits, high digit first, at most 16 bytes, the
    # rest zero; reading stops at the first pair that is not hexadecimal.
    key = bytearray(16)
    for i in range(16):
        pair = text[2 * i:2 * i + 2]
        if len(pair) < 2:
            break
        try:
            key[i] = int(pair, 16)
        except ValueError:
            break
    return bytes(key)


def pad16(data):
    return data + bytes(-len(data) % 16)


def aes_ecb(key, data):
    enc = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    return enc.update(pad16(data)) + enc.finalize()


def get_request(name, body=None):
    buf = bytearray(64 + len(name) + (len(body) if body else 0))
    buf[0:len(name)] = name
    if body:
        buf[64:64 + len(body)] = body
    else:
        buf[64:64 + len(name)] = name
    return bytes(buf)


def hexs(b):
    return " ".join("%02x" % x for x in b)


def main():
    text = key_text(NONCE)
    key = key_from_text(text)
    name = b"GetStreamCaps"
    body = bytes((0x41 + i % 26) for i in range(100))
    plain = get_request(name)
    plain_body = get_request(name, body)
    answer_ok = b"HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\n\r\n<config><ok/></config>"
    answer_401 = b"HTTP/1.1 401 Unauthorized\r\n\r\n<config><error>auth</error></config>"
    frame_data = bytes((i * 7 + 3) & 0xFF for i in range(200))
    frame_nonce = aes_ecb(key, frame_data[:128]) + frame_data[128:]

    out = []
    out.append("# key text of the nonce mode: loginNonce %d written as %%016d" % NONCE)
    out.append("tunnel_key_text = " + hexs(text))
    out.append("# AES-128 key read from the key text in hexadecimal pairs")
    out.append("tunnel_key = " + hexs(key))
    out.append("# tunnel request GetStreamCaps without body: name at 0, name again at 64")
    out.append("tunnel_get_plain = " + hexs(plain))
    out.append("# GetStreamCaps with a 100-byte body: as many zero bytes as the name follow it")
    out.append("tunnel_get_body_plain = " + hexs(plain_body))
    out.append("# tunnel_get_plain enciphered in the nonce mode (zero-padded to 80 bytes)")
    out.append("tunnel_get_nonce = " + hexs(aes_ecb(key, plain)))
    out.append("# whole message 0x411 carrying tunnel_get_nonce")
    out.append("tunnel_msg_get_nonce = " + hexs(message(0x411, aes_ecb(key, plain))))
    out.append("# answer texts, plain")
    out.append("tunnel_answer_ok_plain = " + hexs(answer_ok))
    out.append("tunnel_answer_401_plain = " + hexs(answer_401))
    out.append("# the same answers enciphered in the nonce mode")
    out.append("tunnel_answer_ok_nonce = " + hexs(aes_ecb(key, answer_ok)))
    out.append("tunnel_answer_401_nonce = " + hexs(aes_ecb(key, answer_401)))
    out.append("# 200 bytes of frame data, and the same with its first 128 bytes enciphered")
    out.append("frame_data_plain = " + hexs(frame_data))
    out.append("frame_data_nonce = " + hexs(frame_nonce))
    print("\n".join(out))


if __name__ == "__main__":
    main()
