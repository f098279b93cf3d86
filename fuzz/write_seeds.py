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



# The stream modules' target: a model, the decoder's bits, then steps.
INDEX_KINDS = {"double": 0, "int8": 1, "uint8": 2, "int16": 3, "uint16": 4, "int32": 5, "uint32": 6, "int64": 7,
               "uint64": 8}
KIND_CODES = {"double": 0, "single": 1, "int8": 2, "uint8": 3, "int16": 4, "uint16": 5, "int32": 6, "uint32": 7,
              "int64": 8, "uint64": 9, "logical": 10, "char": 11, "cell": 12, "struct": 13, "function handle": 14,
              "unknown": 15}
STREAM_PLANS = {"none": 0, "any": 161, "allocation": 162, "matrix": 163, "byte limit": 164}
# Converted classes: symbols single/int32/uint16/int8, rows double/single/uint8/int64, bits logical/single/int8/double.
CONVERTED = {("single", "double", "logical"): 200, ("int32", "single", "logical"): 205,
             ("uint16", "uint8", "single"): 218, ("single", "double", "int8"): 232}
FIELDS = {"count": 0, "coder": 1, "used": 2, "used_open": 3, "extra": 4, "Count": 5, "coder2": 6, "pending": 7}


def stream_plan(mode="none", n=1):
    return bytes([STREAM_PLANS[mode], n - 1])


def classes(converted=None):
    return bytes([CONVERTED[converted] if converted else 0])


def index(kind="double", as_row=False, spoil=None):
    """An index naming the positions' rows, or spoilt: ("value", element, x),
    ("class", kind), ("matrix",), ("extra", row), ("drop",), ("complex",), ("sparse",)."""
    out = bytes([INDEX_KINDS[kind] | (0x10 if as_row else 0)])
    if spoil is None:
        return out + bytes([0])
    what = spoil[0]
    if what == "value":
        return out + bytes([192, spoil[1]]) + num(spoil[2])
    if what == "class":
        return out + bytes([193, KIND_CODES[spoil[1]]])
    if what == "matrix":
        return out + bytes([194])
    if what == "extra":
        return out + bytes([195, spoil[1]])
    if what == "drop":
        return out + bytes([196])
    return out + bytes([197, 0 if what == "complex" else 1])


def encode(n, indexed=None, converted=None, plan=("none", 1)):
    out = bytes([0]) + positions(n) + bytes([0 if indexed is None else 1]) + classes(converted)
    return out + (indexed or b"") + stream_plan(*plan)


def decode(n, change=None, indexed=None, converted=None, plan=("none", 1)):
    """change: None, ("cut", length), or ("extend", bits)."""
    out = bytes([2]) + positions(n)
    if change is None:
        out += bytes([0])
    elif change[0] == "cut":
        out += bytes([224, change[1]])
    else:
        out += bytes([225, len(change[1])]) + bit_elements(change[1])
    out += bytes([0 if indexed is None else 1]) + classes(converted)
    return out + (indexed or b"") + stream_plan(*plan)


def finish(form=None, text=None, plan=("none", 1)):
    if text is not None:
        out = bytes([4, 3, len(text)]) + bytes(ord(c) - 32 for c in text) + bytes([1])
    else:
        out = bytes([4, {None: 0, "terminated": 1, "open": 2}[form]])
    return out + stream_plan(*plan)


def edit(what, field=0, *args):
    """One edit of field number `field` of a state (encoder: count, coder;
    decoder: count, used, used_open, coder)."""
    codes = {"value": 0, "remove": 2, "add": 3, "rename": 4, "class": 5, "shape": 6, "complex": 7, "reorder": 8,
             "array": 9, "other": 10}
    out = bytes([codes[what], field])
    if what == "value":  # element, mode (0 +1, 1 -1, 2 +0.5, 3 negated, 5 a number), the number
        element, mode = args[0], args[1]
        out += bytes([element, mode]) + (num(args[2]) if mode == 5 else b"")
    elif what == "add":
        out += bytes([FIELDS[args[0]], 0]) + num(args[1])
    elif what == "rename":
        out += bytes([FIELDS[args[0]]])
    elif what == "class":
        out += bytes([KIND_CODES[args[0]]])
    elif what == "shape":  # 0 transposed, 1 two rows, 2 one element more, 3 one less
        out += bytes([args[0]]) + (num(args[1]) if args[0] == 2 else b"")
    elif what == "array":
        out += bytes([args[0]])
    return out


def edited(target, *edits, form=0):
    """A call with an edited state: target 0 ivc_encode_next, 1 ivc_encode_finish, 2 ivc_decode_next."""
    return bytes([5, target, len(edits) - 1]) + b"".join(edits) + bytes([form])


def natural(target, slot):
    """The bytes of a call's own argument in `slot` of a wild call."""
    if target == 1:
        return bytes([3]) if slot == 0 else bytes([3, 0])
    return bytes([3]) + (index() if slot >= 3 else b"")


def wild(target, nrhs, nlhs, n=1, slots=None):
    """Any argument counts; slots: the bytes of each input (the call's own ones by default)."""
    if slots is None:
        slots = [natural(target, slot) for slot in range(nrhs)]
    assert len(slots) == nrhs
    return bytes([6, target, nrhs + 6 * nlhs]) + positions(n) + b"".join(slots)


def forged(target, values, n=1, form=0):
    """A forged state: (value number, x) pairs set, the check recomputed."""
    out = bytes([7, target, len(values) - 1])
    for i, x in values:
        out += bytes([i, 255]) + num(x)
    return out + positions(n) + (bytes([form]) if target == 1 else b"")


def session(K, table_rows, rows, symbols, steps, bits=0, bits_extra=b"", as_row=False, weights=True):
    """K, the C x K table, each position's row and symbol, the decoder's bits
    (0 the terminated stream, 1 with a tail, 2 the open stream, 3 cut, 4 any), steps."""
    C = len(table_rows)
    data = letters(K) + bytes([C - 1, 0 if weights else 1])
    for x in column_major(table_rows, K):
        data += bytes([int(x)]) if weights else num(x)
    data += positions(len(rows)) + bytes(rows)
    for s in symbols:
        data += bytes([s - 1]) if isinstance(s, int) and 1 <= s <= 224 else bytes([224]) + num(s)
    data += bytes([bits]) + bits_extra + bytes([1 if as_row else 0])
    return data + b"".join(steps)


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
    "stream_gateways": {
        "worked-example-in-pieces": session(3, [[1, 2, 1]], [0] * 4, [1, 3, 2, 2], [
            encode(2), encode(0), encode(2), finish(), finish("open"), finish("terminated"),
            decode(1), decode(0), decode(3), decode(2)]),
        "indexed-and-full-mixed": session(4, [[1, 1, 1, 1], [9, 1, 0, 3], [1, 200, 3, 1]], [0, 1, 2, 2, 1, 0, 1, 1],
                                          [2, 1, 2, 3, 4, 1, 2, 4], [
            encode(3, index("int32")), encode(2), encode(3, index("uint8", as_row=True)), finish("open"), finish(),
            decode(4, indexed=index("int64")), decode(1), decode(3, indexed=index("double", as_row=True))],
            bits=1, bits_extra=bytes([5, 1, 0, 1, 1, 0])),
        "open-stream-stop-rule": session(2, [[1, 250]], [0] * 12, [1, 2, 1] + [2] * 9,
                                         [decode(1)] * 6 + [decode(3), decode(0), decode(4)], bits=2),
        "bits-change-length": session(2, [[1, 1]], [0] * 40, [1, 2, 2, 1, 2, 1, 1, 1, 2, 2] * 4, [
            decode(5), decode(3, change=("cut", 30)), decode(10), decode(2, change=("extend", [1, 0, 1])),
            decode(5), decode(4, change=("cut", 40))],
            bits=1, bits_extra=bytes([10]) + bytes([1, 0] * 5), as_row=True),
        "edited-states": session(3, [[1, 2, 1]], [0] * 6, [1, 3, 2, 2, 1, 2], [
            encode(3), decode(2),
            edited(0, edit("value", 0, 0, 0)),
            edited(2, edit("value", 2, 0, 3)),
            edited(0, edit("other")),
            edited(2, edit("reorder")),
            edited(0, edit("shape", 1, 0)),
            edited(1, edit("class", 0, "single")),
            edited(2, edit("remove", 3)),
            edited(0, edit("add", 0, "extra", 0)),
            edited(2, edit("rename", 1, "Count")),
            edited(1, edit("complex", 1)),
            edited(0, edit("array", 0, 1)),
            edited(2, edit("value", 3, 2, 5, "nan")),
            edited(0, edit("value", 1, 0, 5, "-0")),
            edited(2, edit("value", 0, 0, 1), edit("value", 0, 0, 0)),
            encode(3), finish(), decode(4)]),
        "spoilt-index": session(3, [[1, 2, 1], [3, 1, 1], [1, 1, 5]], [0, 1, 2, 2, 1, 0], [1, 2, 3, 1, 3, 2], [
            encode(3, index("double", spoil=("value", 1, 0))),
            encode(3, index("int16", spoil=("class", "logical"))),
            encode(4, index("double", spoil=("matrix",))),
            encode(2, index("uint32", spoil=("extra", 1))),
            encode(2, index("int8", spoil=("drop",))),
            encode(2, index("double", spoil=("complex",))),
            encode(2, index("double", spoil=("sparse",))),
            decode(3, indexed=index("double", spoil=("value", 0, 1.5))),
            decode(2, indexed=index("double", spoil=("class", "single"))),
            decode(4, indexed=index("double", spoil=("value", 2, "inf"))),
            decode(2, indexed=index("uint64", spoil=("extra", 2))),
            encode(3, index("uint16")), finish()]),
        "converted-classes": session(3, [[1, 2, 1], [3, 1, 1]], [0, 1, 1, 0, 1, 0], [1, 3, 2, 2, 1, 2], [
            encode(3, converted=("single", "double", "logical")),
            encode(3, index("int32"), converted=("int32", "single", "logical")), finish(),
            decode(2, converted=("uint16", "uint8", "single")),
            decode(4, indexed=index("double"), converted=("single", "double", "int8"))]),
        "allocation-failures": session(16, [[1] * 15 + [200], list(range(1, 17))], [0] * 150, [1] * 150, [
            encode(150, plan=("any", 1)), finish(plan=("any", 1)), decode(150, plan=("any", 2)),
            encode(10, index("int32"), plan=("any", 3)), decode(10, plan=("allocation", 1)),
            encode(5, plan=("byte limit", 1)), encode(5, plan=("matrix", 2)), finish("open", plan=("matrix", 1))]),
        "wide-alphabet": session(4096, [[k % 7 + 1 for k in range(2000)]], [0] * 4, [2000, 1, 77, 1500], [
            encode(4, plan=("any", 1)), finish(), decode(4, plan=("any", 1)), decode(2, indexed=index("double"))]),
        "wild-calls": session(2, [[1, 1]], [0] * 4, [1, 2, 2, 1], [
            wild(0, 2, 1), wild(1, 0, 1), wild(2, 5, 1), wild(0, 3, 3), wild(1, 1, 2), wild(1, 3, 1),
            wild(2, 3, 2, slots=[bytes([2, 0]), natural(2, 1), natural(2, 2)]),
            wild(0, 4, 2, slots=[natural(0, 0), bytes([5]), natural(0, 2), natural(0, 3)]),
            wild(2, 4, 1, slots=[natural(2, 0), natural(2, 1), natural(2, 2), bytes([2, 1])]),
            wild(2, 3, 1, slots=[bytes([0, 12, 1, 1]) + num(0) + bytes([0]), natural(2, 1), bytes([1, 0])]),
            wild(0, 3, 0), wild(1, 2, 0)]),
        "forged-states": session(3, [[1, 2, 1]], [0] * 4, [1, 3, 2, 2], [
            encode(2), decode(2),
            forged(0, [(1, 40000)]), forged(0, [(3, 2147483000)]), forged(1, [(3, 2147483547)]),
            forged(2, [(5, 65535)]), forged(2, [(1, 2), (2, 5)]), forged(2, [(6, 3)]),
            forged(0, [(0, 9007199254740991)]), forged(2, [(4, 40000), (3, 30000)])]),
    },
}


def cost_seed(K, rows, symbols, index=None, kind=0, plan=0):
    """ivc_cost of fuzz/fuzz_tool_gateways.cpp: letters 1..K (byte s - 1; an
    odd byte adds 0.75, which the letter's truncation drops), whole weights
    below 16, a table of rows with an index when index is given."""
    data = bytes([3 if index is not None else 2, K]) + positions(len(symbols))
    if index is not None:
        data += bytes([len(rows) - 1])
    for row in rows:
        data += bytes([0]) + b"".join(bytes([0, w]) for w in row)
    for j, s in enumerate(symbols):
        # A letter beyond K is read as a number (tag 64 + s: the whole number s).
        data += bytes([s - 1]) if s <= K else bytes([240, 64 + s])
        data += bytes([(index[j] - 1) if index is not None else 0])
    return data + bytes([kind, plan])


SEEDS["tool_gateways"] = {
    # pack (kind, as row, count, bit elements, plan)
    "pack-the-example": bytes([0, 0, 0, 7, 0, 0, 1, 1, 1, 0, 0, 0]),
    "pack-nine-logical-row": bytes([0, 10, 1]) + positions(9) + bytes([1, 0, 0, 0, 0, 0, 0, 1, 1, 1]),
    "pack-a-two": bytes([0, 2, 0, 3, 0, BIT_EDGES["2"], 1, 0]),
    "pack-single-half": bytes([0, 1, 0, 2, BIT_EDGES["0.5"], 1, 0]),
    # unpack (count, bytes, count choice and value, as row, plan)
    "unpack-nine": bytes([1, 2, 129, 128, 0, 9, 0, 0, 2]),
    "unpack-past-the-bytes": bytes([1, 1, 56, 192, 0]),
    "unpack-a-fraction": bytes([1, 1, 56, 194, 1, 0]),
    # cost
    "cost-the-example": cost_seed(3, [[1, 2, 1]] * 4, [1, 3, 2, 2], plan=1),
    "cost-indexed": cost_seed(3, [[1, 2, 1], [4, 1, 1]], [1, 3, 2, 1], index=[1, 1, 1, 2], plan=3),
    "cost-zero-frequency": cost_seed(2, [[1, 0], [1, 1]], [1, 1, 2], index=[2, 2, 1]),
    "cost-letter-out-of-range": cost_seed(2, [[1, 1]] * 2, [1, 3]),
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
