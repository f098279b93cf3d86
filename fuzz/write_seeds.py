#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/).

Each seed is a small case the targets should start from: the worked examples
and the edges of the scaling, the bit test and the stop rule. The byte layout
is the one fuzz/fuzz_input.h reads; run this after changing either.
"""
import math
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# Tags 0 .. 63 of FuzzInput::number(), in order (only those the seeds use).
SPECIAL = {
    "0": 0, "-0": 1, "0.5": 3, "0.999": 4, "2": 5, "-1": 6, "nan": 7, "inf": 8, "-inf": 9,
    "1e-305": 10, "1e-304": 11, "1e308": 12, "1e-9": 19, "2^52": 21, "4294967297": 25,
    "2.9": 26, "-0.7": 27, "0.1": 31, "0.2": 32, "0.3": 33, "0.4": 34, "0.001": 38,
    "2^32+5": 54, "-2^32": 55,
}
LARGE_K = {255: 248, 256: 249, 4096: 250, 16382: 251, 16383: 252, 16384: 253, 16385: 254, 20000: 255}
BIT_EDGES = {"0.5": 232, "-0": 233, "0.999": 234, "1+eps": 235, "2": 236, "-1": 237, "nan": 238}


def num(x):
    """One number: a whole 0 .. 127, a named special value, or raw IEEE bits."""
    if isinstance(x, str):
        return bytes([SPECIAL[x]])
    if float(x).is_integer() and 0 <= x <= 127 and not math.copysign(1, x) < 0:
        return bytes([64 + int(x)])
    return bytes([255]) + struct.pack("<d", float(x))


def letters(K):
    if K in LARGE_K:
        return bytes([LARGE_K[K]])
    assert 0 <= K <= 16
    return bytes([K])


def positions(n):
    return bytes([n]) if n < 9 else bytes([192]) + struct.pack("<H", n)


def column_major(rows, K):
    """The entries in the matrix's order; a single row shorter than K is
    written as it is, and the target repeats its values up to K entries."""
    if len(rows) == 1 and len(rows[0]) < K:
        return rows[0]
    return [rows[j][k] for k in range(K) for j in range(len(rows))]


def bit_elements(bits):
    out = bytearray()
    for b in bits:
        out += bytes([BIT_EDGES[b]]) if isinstance(b, str) else bytes([b])
    return bytes(out)


def scaling(K, rows, j=0, j0=0, exponent=0):
    out = letters(K) + bytes([len(rows) - 1, j])
    if len(rows) >= 8:
        out += bytes([j0])
    out += bytes([exponent + 64])
    for x in column_major(rows, K):
        out += num(x)
    return out


def round_trip(K, rows, symbols, weights=True, prefix=0, tail=(), capacity=4):
    out = letters(K) + positions(len(rows)) + bytes([0 if weights else 1])
    for x in column_major(rows, K):
        out += bytes([x]) if weights else num(x)
    for s in symbols:
        out += bytes([s - 1]) if isinstance(s, int) and 1 <= s <= 240 else bytes([240]) + num(s)
    out += bytes([prefix, len(tail)]) + bytes(tail) + bytes([capacity])
    return out


def decoder(bits, K, rows, weights=True):
    out = positions(len(bits)) + bit_elements(bits) + letters(K) + positions(len(rows))
    out += bytes([0 if weights else 1])
    for x in column_major(rows, K):
        out += bytes([x]) if weights else num(x)
    return out


MODULES = {"ivc_encode_term": 0, "ivc_encode_open": 1, "ivc_decode_term": 2, "ivc_decode_open": 3,
           "ivc_decode": 4}
KINDS = {"double": 0, "single": 177, "int8": 178, "uint8": 179, "int16": 180, "uint16": 181, "int32": 182,
         "uint32": 183, "int64": 184, "uint64": 185, "logical": 186, "char": 187, "cell": 188, "struct": 189,
         "function handle": 190, "unknown": 191}
PLANS = {"none": 0, "allocation": 1, "resize": 2, "matrix": 3, "any": 4, "byte limit": 5}
HUGE = {1: 0, 2: 1, 16: 2, 17: 3, 134217721: 4, 134217722: 5, 2147483647: 6, 2147483648: 7,
        4294967296: 8, 4294967297: 9, 33554432: 10, 0: 11}


def argument(role, values=(), kind="double", huge=None, flags=0):
    """One input: its natural shape (or a huge one without data), class and values."""
    out = bytearray()
    if huge is None:
        out.append(0)
    else:
        out += bytes([182, HUGE[huge[0]], HUGE[huge[1]]])
    out += bytes([KINDS[kind], flags])
    for v in values:
        if role == "letters":
            out += bytes([v - 1])
        elif role == "bits":
            out += bit_elements([v])
        else:
            out += bytes([0, v]) if isinstance(v, int) and 0 <= v <= 255 else bytes([200]) + num(v)
    return bytes(out)


def gateway(module, nlhs, K, N, arguments, nbits=0, nrhs_byte=0, plan="none", n=1, limit=0):
    out = bytes([MODULES[module], nrhs_byte, nlhs, ]) + letters(K) + positions(N) + positions(nbits)
    out += bytes([0])  # bits as a column
    for a in arguments:
        out += a
    return out + bytes([PLANS[plan], n - 1, limit])



def streams(K, table_rows, rows, symbols, cuts, choice, weights=True, extra=b""):
    """A stream in pieces: K, C, the row mode, the C x K table, N, the row of
    each position, its letter, the cut points, the bits the decoder gets."""
    C = len(table_rows)
    data = letters(K) + bytes([C - 1, 0 if weights else 1])
    for x in column_major(table_rows, K):
        data += bytes([int(x)]) if weights else num(x)
    data += positions(len(rows)) + bytes(rows) + bytes([s - 1 for s in symbols])
    data += bytes([len(cuts)]) + b"".join(struct.pack("<H", c) for c in cuts)
    return data + bytes([choice]) + extra


SEEDS = {
    "scaling": {
        "row-1-2-1": scaling(3, [[1, 2, 1]], exponent=10),
        "zero-entry": scaling(3, [[1, 0, 3]]),
        "tenths": scaling(4, [["0.1", "0.2", "0.3", "0.4"]], exponent=-3),
        "one-letter-lifted": scaling(1, [[25]]),
        "both-lifted": scaling(2, [[15, 15]], exponent=40),
        "tiny-entry": scaling(2, [[1000, "1e-9"]]),
        "sum-beyond-range": scaling(2, [["1e308", "1e308"]], exponent=-8),
        "negative-row": scaling(3, [[-1, -2, -1]]),
        "falling-table": scaling(2, [[3, -1]]),
        "scale-overflows": scaling(1, [["1e-305"]]),
        "scale-just-finite": scaling(1, [["1e-304"]]),
        "nan-entry": scaling(3, [[1, "nan", 1]]),
        "infinite-entry": scaling(3, [[1, "inf", 1]]),
        "ceiling-wraps": scaling(2, [["2^32+5", "-2^32"]]),
        "budget-zero": scaling(16384, [[1]]),
        "every-count-one": scaling(16383, [[1]]),
        "negative-budget": scaling(20000, [[7]]),
        "tile-of-weights": scaling(3, [[1, 2, 1], [0, 0, 0], [5, 1, 0], [1, 1, 1], [9, 0, 9], [1, 3, 1],
                                       [2, 2, 1], [7, 1, 1], [1, 1, 4]], j=1, j0=1),
        "tile-with-bad-rows": scaling(2, [[1, 1], ["nan", 1], [3, -1], ["inf", 1], [0, 0], [1, "1e-9"],
                                          ["1e308", "1e308"], [1, 2]], j=6),
        "no-columns": scaling(0, [[], []], j=1),
    },
    "round_trip": {
        "typical-exchange": round_trip(3, [[1, 2, 1]] * 4, [1, 3, 2, 2], prefix=2, tail=[1, 0, 1, 1]),
        "middle-expansions": round_trip(3, [[1, 2, 1]] * 4, [2, 1, 3, 2], prefix=3, tail=[5, 5, 6]),
        "open-ends-early": round_trip(3, [[1, 2, 1]] * 4, [1, 2, 3, 2]),
        "bit-order": round_trip(2, [[1, 1]] * 3, [2, 1, 2], tail=[1, 1, 1]),
        "one-letter": round_trip(1, [[1]] * 3, [1, 1, 1]),
        "no-positions": round_trip(2, [], []),
        "growth": round_trip(2, [[1000, "0.001"]] * 60, [2] * 60, weights=False, prefix=30, capacity=0),
        "symbol-values": round_trip(3, [[1, 1, 1]] * 3, ["2.9", 3.5, 1], weights=False),
        "symbol-out-of-range": round_trip(3, [[1, 1, 1]] * 2, [1, "4294967297"], weights=False),
        "zero-frequency-letter": round_trip(2, [[1, 0]], [2]),
        "wide-alphabet": round_trip(16, [list(range(1, 17))] * 8, [16, 2, 9, 1, 16, 3, 3, 7], prefix=5),
    },
    "decoder": {
        "worked-example": decoder([0, 0, 1, 0, 0, 0], 2, [[1, 3]] * 4),
        "open-stream": decoder([0, 0], 2, [[1, 3]] * 4),
        "empty-bits": decoder([], 3, [[0, 3, 1]] * 2),
        "half-elements": decoder([1, "0.5", 1, "0.5", 1], 2, [[1, 1]] * 3),
        "negative-zero": decoder([1, "-0", 1, 0, 1], 2, [[1, 1]] * 3),
        "bad-bit-read": decoder([0, 1, 0, 1, 1, 1, 0] + [0] * 13 + ["2"], 3, [[1, 2, 1]] * 4),
        "bad-bit-never-read": decoder([0, 1, 0, 1, 1, 1, 0] + [0] * 14 + ["2"], 3, [[1, 2, 1]] * 4),
        "nan-in-window": decoder([0, 1, "nan"], 2, [[1, 1]]),
        "no-columns": decoder([0, 1], 0, [[]]),
        "zero-rows-table": decoder([1, 0, 1], 3, [[0, 0, 0]] * 2),
        "falling-table": decoder([1, 1, 0, 1], 2, [[3, -1]] * 2, weights=False),
        "one-letter": decoder([0, 1], 1, [[1]] * 3),
        "no-positions-bad-bit": decoder([0] * 15 + ["2"], 2, []),
    },
    "gateways": {
        "typical-exchange": gateway("ivc_encode_term", 1, 3, 4, [
            argument("letters", [1, 3, 2, 2]), argument("weights", [1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1])]),
        "decode-typical-exchange": gateway("ivc_decode_term", 3, 3, 4, [
            argument("bits", [0, 0, 1, 1, 1, 0, 0]), argument("weights", [1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1])],
            nbits=7),
        "growth-resize-fails": gateway("ivc_encode_open", 0, 2, 60, [
            argument("letters", [2] * 60), argument("weights", [1000] * 60 + ["0.001"] * 60)],
            plan="resize", n=1),
        "converted-inputs-copy-fails": gateway("ivc_decode_open", 3, 2, 3, [
            argument("bits", [1, 0, 1, 0, 1], kind="logical"), argument("weights", [1] * 6, kind="int32")],
            nbits=5, plan="allocation", n=2),
        "sparse-frequencies": gateway("ivc_encode_term", 1, 2, 1, [
            argument("letters", [1]), argument("weights", [], flags=255)]),
        "complex-bits": gateway("ivc_decode", 1, 2, 1, [
            argument("bits", [1, 0], flags=254), argument("weights", [1, 1])], nbits=2),
        "char-symbols": gateway("ivc_encode_open", 1, 2, 2, [
            argument("letters", [1, 2], kind="char"), argument("weights", [1, 1, 1, 1])]),
        "cell-frequencies": gateway("ivc_decode_term", 1, 2, 1, [
            argument("bits", [1]), argument("weights", [], kind="cell")], nbits=1),
        "symbols-beyond-32-bits": gateway("ivc_encode_term", 1, 1, 1, [
            argument("letters", huge=(2147483648, 1)), argument("weights", huge=(2147483648, 1))]),
        "too-many-positions": gateway("ivc_encode_term", 1, 1, 1, [
            argument("letters", huge=(134217722, 1)), argument("weights", huge=(134217722, 1))]),
        "bits-beyond-32-bits": gateway("ivc_decode_open", 2, 2, 1, [
            argument("bits", huge=(1, 4294967297)), argument("weights", [1, 1])]),
        "three-inputs": gateway("ivc_decode_term", 3, 2, 1, [
            argument("bits", [1, 0]), argument("weights", [1, 1]), argument("weights", [1, 1])],
            nbits=2, nrhs_byte=228),
        "four-outputs": gateway("ivc_decode", 202, 2, 1, [argument("bits", [1]), argument("weights", [1, 1])],
                                nbits=1),
        "bad-symbol-line": gateway("ivc_decode_term", 3, 3, 2, [
            argument("bits", [1, 0, 1]), argument("weights", [0] * 6)], nbits=3),
        "second-output-fails": gateway("ivc_decode_term", 3, 2, 3, [
            argument("bits", [1, 0, 1, 0, 1]), argument("weights", [1] * 6)], nbits=5, plan="matrix", n=2),
        "byte-limit": gateway("ivc_encode_term", 1, 16, 8, [
            argument("letters", [1, 16, 3, 7, 9, 9, 2, 5]), argument("weights", list(range(1, 129)))],
            plan="byte limit", limit=6),
    },
    "streams": {
        "worked-example-two-pieces": streams(3, [[1, 2, 1]], [0] * 4, [1, 3, 2, 2], [2], 0),
        "three-rows-many-cuts": streams(4, [[1, 1, 1, 1], [9, 1, 0, 3], [1, 200, 3, 1]],
                                        [0, 1, 2, 2, 1, 0, 1, 1], [2, 1, 2, 3, 4, 1, 2, 4], [0, 3, 3, 5, 8], 1,
                                        extra=bytes([7, 1, 0, 1, 1, 0, 0, 1])),
        "open-stream-cut-at-end": streams(2, [[1, 3]], [0] * 6, [1, 2, 2, 1, 2, 2], [6, 1], 2),
        "cut-stream": streams(5, [[1, 2, 3, 4, 5], [5, 0, 0, 0, 1]], [1, 0, 1, 0, 0, 1],
                              [5, 3, 1, 2, 4, 5], [1, 4], 3, extra=bytes([5])),
        "zero-row-after-pieces": streams(2, [[1, 1], [0, 0]], [0, 0, 0, 1, 0], [1, 2, 1, 1, 2], [2, 3], 4,
                                         extra=bytes([30]) + bytes([1, 0] * 15)),
        "large-alphabet-lookups": streams(256, [[k % 250 + 1 for k in range(256)], [1] * 256, [200] + [1] * 255],
                                          [0, 1, 2, 0, 2, 1, 0, 0], [256, 3, 1, 128, 2, 77, 255, 1], [4], 1,
                                          extra=bytes([3, 1, 1, 0])),
        "falling-row": streams(3, [[1, 2, 1], [3, -1, 0]], [0, 1, 0], [1, 1, 2], [1], 0, weights=False),
    },
}


def main():
    for target, seeds in SEEDS.items():
        folder = os.path.join(HERE, "corpus", target)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
