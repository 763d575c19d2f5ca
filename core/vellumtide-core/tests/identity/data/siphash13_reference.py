#!/usr/bin/env python3
"""Independent SipHash-1-3 (zero key) of staging-name inputs: path bytes, 0xFF, size as 8 little-endian bytes.

Usage: siphash13_reference.py PATH SIZE   -> prints the 16-digit hash as the staging file name shows it.
Cross-check: the same bytes through `openssl mac -macopt hexkey:00..00 -macopt c-rounds:1 -macopt d-rounds:3
-macopt size:8 SIPHASH` print the hash's little-endian bytes.
"""
import struct
import sys

MASK = (1 << 64) - 1


def rotl(x, b):
    return ((x << b) | (x >> (64 - b))) & MASK


def siphash13(k0, k1, data):
    v0 = k0 ^ 0x736F6D6570736575
    v1 = k1 ^ 0x646F72616E646F6D
    v2 = k0 ^ 0x6C7967656E657261
    v3 = k1 ^ 0x7465646279746573

    def sipround():
        nonlocal v0, v1, v2, v3
        v0 = (v0 + v1) & MASK; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32)
        v2 = (v2 + v3) & MASK; v3 = rotl(v3, 16); v3 ^= v2
        v0 = (v0 + v3) & MASK; v3 = rotl(v3, 21); v3 ^= v0
        v2 = (v2 + v1) & MASK; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32)

    tail_len = len(data) % 8
    for i in range(0, len(data) - tail_len, 8):
        m = struct.unpack_from("<Q", data, i)[0]
        v3 ^= m
        sipround()
        v0 ^= m
    last = (len(data) & 0xFF) << 56
    for i, b in enumerate(data[len(data) - tail_len:]):
        last |= b << (8 * i)
    v3 ^= last
    sipround()
    v0 ^= last
    v2 ^= 0xFF
    for _ in range(3):
        sipround()
    return v0 ^ v1 ^ v2 ^ v3


def staging_hash(path, size):
    return siphash13(0, 0, path.encode("utf-8") + b"\xff" + struct.pack("<Q", size))


if __name__ == "__main__":
    print("%016x" % staging_hash(sys.argv[1], int(sys.argv[2])))
