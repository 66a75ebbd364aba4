#!/usr/bin/env python3
"""Writes and decodes the system's data sets, independently of its code.

Test tooling, from the file layouts alone: the common 40-byte file head,
the v96, v92 and oldest forms of data sets (the oldest with its header in a
".dht" file, in the 16-bit and the 32-bit layout), either byte order, 2-,
4- and 8-byte elements, real and complex, numeric and character columns.

    mxfiles.py write DESC OUT    writes a data set described by a JSON file
                                 ("-" reads it from standard input)
    mxfiles.py write-all LIST    writes many: a JSON object {OUT: DESC, ...}
    mxfiles.py decode FILE...    prints what a data set holds, as text; for
                                 several files each begins with "file NAME"

A DESC (description) is a JSON object:

    form         "v96" (default), "v92", "old16" or "old32"
    order        "little" (default) or "big"; the oldest form is little only
    size         element size 2, 4 or 8 (default 8)
    complex      true for pairs of real and imaginary parts
    columns      [[name, type], ...], type 1 numeric, 0 character
    rows         [[element, ...], ...]; an element is a number, null (the
                 missing value), a string (characters), {"bits": "hex"} (the
                 element's bits as this system holds them), or for complex
                 data sets [real, imaginary] of those
    header_rows  the row count the header states (default: the rows given)

Decoded text, one item a line: "form", "order", "head" (the ten head words,
kind and version in hexadecimal), "words" (the header's 32-bit words in
decimal: those from 40 to 127 in the v96 form, from 0 to 127 in the v92
form), "dht" (the oldest form's header fields), "names" (separated by "|"),
"types", "padding" (hexadecimal, "-" for none), "rows" (whole rows in the
file), one "row" line a row and "rest" (bytes after the last whole row).
Numeric elements print as Python's repr of their value, the missing value
as ".", other NaNs as "nan:" and their bits, 2-byte elements as integers;
character elements as quoted text up to their NUL, unless they hold a
missing value; a complex element as "real|imaginary".
"""

import json
import math
import os
import struct
import sys

MISSING_BITS = 0x7FFFFFFF00000000
MISSING_FLOAT_BITS = 0x7FFFFFF8
MISSING_SHORT = -32768
KIND_DATA_SET = 0xABCDEF02
MARK_V92 = 0xEECACACA
MARK_DHT16 = 0xDADA
MARK_DHT32 = 0xEEDA
TYPE_CODES = {2: 12, 4: 1004, 8: 1008}


def name_width(form):
    return 32 if form == "v96" else 8


def header_size(form, cols):
    """128 bytes, then a name and a type byte a column, up to a multiple of 8."""
    return (128 + (name_width(form) + 1) * cols + 7) // 8 * 8


def _u32(value, order):
    return struct.pack("<I" if order == "little" else ">I", value & 0xFFFFFFFF)


def _is_missing_double(bits):
    return ((bits >> 48) & 0x7FFF) > 0x7FF0


def _value_bits(element, size):
    """The element as this system holds it in `size` bytes, little-endian."""
    if isinstance(element, dict):
        return int(element["bits"], 16).to_bytes(size, "little")
    if isinstance(element, str):
        raw = element.encode("latin-1")[:size]
        return raw + bytes(size - len(raw))
    if element is None:
        element = struct.unpack("<d", MISSING_BITS.to_bytes(8, "little"))[0]
    x = float(element)
    bits = struct.unpack("<Q", struct.pack("<d", x))[0]
    if size == 8:
        return struct.pack("<d", x)
    if size == 4:
        if _is_missing_double(bits):
            return MISSING_FLOAT_BITS.to_bytes(4, "little")
        try:
            return struct.pack("<f", x)
        except OverflowError:
            return struct.pack("<f", math.copysign(math.inf, x))
    # 2 bytes: rounded half up; what does not land in -32767..32767 (and
    # every NaN and infinity) is the missing marker.
    if math.isnan(x) or math.isinf(x):
        return struct.pack("<h", MISSING_SHORT)
    r = math.floor(x + 0.5)
    if r < -32767 or r > 32767:
        r = MISSING_SHORT
    return struct.pack("<h", r)


def _holds_missing(raw_little, size):
    """A character element as this system writes it holds a missing value."""
    if size == 2:
        return struct.unpack("<h", raw_little)[0] == MISSING_SHORT
    if size == 4:
        return (struct.unpack("<I", raw_little)[0] & 0x7FFFFFFF) > 0x7F800000
    return _is_missing_double(struct.unpack("<Q", raw_little)[0])


def encode_element(element, size, numeric, order, complex_=False):
    """The bytes of one element (a pair when complex) as the file holds them."""
    parts = element if complex_ else [element]
    if complex_ and not isinstance(element, list):
        parts = [element, 0.0]
    raws = [_value_bits(p, size) for p in parts]
    if order == "big":
        # Numbers are reversed; characters stay bytes, except a pair or
        # element whose (real) part holds a missing value.
        if numeric or _holds_missing(raws[0], size):
            raws = [r[::-1] for r in raws]
    return b"".join(raws)


def build(description):
    """The files of a data set: {suffix: bytes}; "" is the data file."""
    form = description.get("form", "v96")
    order = description.get("order", "little")
    size = description.get("size", 8)
    complex_ = bool(description.get("complex", False))
    columns = description["columns"]
    rows = description.get("rows", [])
    cols = len(columns)
    header_rows = description.get("header_rows", len(rows))
    if form.startswith("old"):
        if order != "little":
            raise ValueError("the oldest form has this system's byte order only")
        # The oldest form has no types: lower-case names are characters.
        types = [0 if any(0x61 <= b <= 0x7F for b in n.encode("latin-1")) else 1 for n, _ in columns]
    else:
        types = [t for _, t in columns]
    body = bytearray()
    for row in rows:
        if len(row) != cols:
            raise ValueError("a row of %d elements for %d columns" % (len(row), cols))
        for element, numeric in zip(row, types):
            body += encode_element(element, size, numeric, order, complex_)
    width = name_width(form)
    names = b"".join(n.encode("latin-1")[:width].ljust(width, b"\0") for n, _ in columns)
    if form.startswith("old"):
        dht = bytearray(128)
        flags = 4 if complex_ else 0
        if form == "old16":
            struct.pack_into("<H", dht, 0, MARK_DHT16)
            struct.pack_into("<H", dht, 6, cols)
            struct.pack_into("<H", dht, 12, size)
            struct.pack_into("<H", dht, 22, flags)
        else:
            struct.pack_into("<H", dht, 0, MARK_DHT32)
            struct.pack_into("<H", dht, 2, size)
            struct.pack_into("<I", dht, 8, cols)
            struct.pack_into("<H", dht, 28, flags)
        return {"": bytes(body), ".dht": bytes(dht) + names}
    hsize = header_size(form, cols)
    complex_flag = 1 if complex_ else 0
    if form == "v96":
        head = b"".join(struct.pack("<i", w) for w in (-1, 0, -1, 0, -1))
        head += struct.pack("<i", 0 if order == "little" else -1) + struct.pack("<i", 0)
        head += _u32(KIND_DATA_SET, order) + _u32(1, order) + _u32(0, order)
        words = [1, TYPE_CODES[size], size, complex_flag, 2, 2, 1, 0, hsize, 0, header_rows, cols]
        header = head + b"".join(_u32(w, order) for w in words)
    elif form == "v92":
        words = [0, MARK_V92, 3, 1, 1, header_rows, cols, complex_flag, size, hsize]
        header = b"".join(_u32(w, order) for w in words)
    else:
        raise ValueError("unknown form %r" % form)
    header = header.ljust(128, b"\0")
    named = header + names + bytes(types)
    return {"": named.ljust(hsize, b"\0") + bytes(body)}


def write(description, path):
    """Writes the data set; the oldest form's header beside it as ".dht"."""
    files = build(description)
    for suffix, data in files.items():
        target = path if not suffix else os.path.splitext(path)[0] + suffix
        with open(target, "wb") as out:
            out.write(data)


def _text(raw):
    end = raw.find(b"\0")
    if end >= 0:
        raw = raw[:end]
    out = []
    for b in raw:
        c = chr(b)
        if 0x20 <= b < 0x7F and c not in "\"\\":
            out.append(c)
        else:
            out.append("\\x%02x" % b)
    return '"' + "".join(out) + '"'


def _number(raw, size, order):
    """A numeric element in the file's order, as text."""
    e = "<" if order == "little" else ">"
    if size == 2:
        return str(struct.unpack(e + "h", raw)[0])
    if size == 4:
        bits = struct.unpack(e + "I", raw)[0]
        if (bits & 0x7FFFFFFF) > 0x7F800000:
            return "nan:%08x" % bits
        return repr(struct.unpack(e + "f", raw)[0])
    bits = struct.unpack(e + "Q", raw)[0]
    if bits == MISSING_BITS:
        return "."
    if math.isnan(struct.unpack(e + "d", raw)[0]):
        return "nan:%016x" % bits
    return repr(struct.unpack(e + "d", raw)[0])


def _reads_missing(raw, size, order):
    e = "<" if order == "little" else ">"
    if size == 2:
        return struct.unpack(e + "h", raw)[0] == MISSING_SHORT
    if size == 4:
        return (struct.unpack(e + "I", raw)[0] & 0x7FFFFFFF) > 0x7F800000
    return math.isnan(struct.unpack(e + "d", raw)[0])


def _element(raw, size, numeric, order):
    if numeric or _reads_missing(raw, size, order):
        return _number(raw, size, order)
    return _text(raw)


def decode(path):
    with open(path, "rb") as f:
        data = f.read()
    lines = []
    order = "little"
    head_words = struct.unpack("<5i", data[:20]) if len(data) >= 40 else None
    v92_mark = struct.unpack("<I", data[4:8])[0] if len(data) >= 40 else None
    if head_words == (-1, 0, -1, 0, -1):
        flag = struct.unpack("<i", data[20:24])[0]
        order = "big" if flag == -1 else "little"
        e = "<" if order == "little" else ">"
        kind, version, reserved = struct.unpack(e + "3I", data[28:40])
        lines.append("form v96")
        lines.append("order " + order)
        lines.append("head -1 0 -1 0 -1 %d %d %x %d %d" % (flag, struct.unpack("<i", data[24:28])[0], kind, version,
                                                         reserved))
        words = struct.unpack(e + "22I", data[40:128])
        lines.append("words " + " ".join(str(w) for w in words))
        size, complex_, hsize, rows, cols = words[2], words[3], words[8], words[10], words[11]
        form = "v96"
    elif v92_mark in (MARK_V92, struct.unpack(">I", struct.pack("<I", MARK_V92))[0]):
        order = "little" if v92_mark == MARK_V92 else "big"
        e = "<" if order == "little" else ">"
        words = struct.unpack(e + "32I", data[:128])
        lines.append("form v92")
        lines.append("order " + order)
        lines.append("words " + " ".join(str(w) for w in words))
        rows, cols, complex_, size, hsize = words[5], words[6], words[7], words[8], words[9]
        form = "v92"
    else:
        with open(os.path.splitext(path)[0] + ".dht", "rb") as f:
            dht = f.read()
        mark = struct.unpack("<H", dht[:2])[0]
        if mark == MARK_DHT16:
            cols = struct.unpack("<H", dht[6:8])[0]
            size = struct.unpack("<H", dht[12:14])[0]
            flags = struct.unpack("<H", dht[22:24])[0]
            form = "old16"
        elif mark == MARK_DHT32:
            size = struct.unpack("<H", dht[2:4])[0]
            cols = struct.unpack("<I", dht[8:12])[0]
            flags = struct.unpack("<H", dht[28:30])[0]
            form = "old32"
        else:
            raise ValueError("no data set: %s" % path)
        complex_ = 1 if flags & 4 else 0
        lines.append("form " + form)
        lines.append("order little")
        lines.append("dht %x size %d cols %d flags %d" % (mark, size, cols, flags))
        raw_names = [dht[128 + 8 * i:136 + 8 * i] for i in range(cols)]
        types = [0 if any(0x61 <= b <= 0x7F for b in n.split(b"\0")[0]) else 1 for n in raw_names]
        hsize = 0
        names = raw_names
    if form in ("v96", "v92"):
        width = name_width(form)
        names = [data[128 + width * i:128 + width * (i + 1)] for i in range(cols)]
        types = list(data[128 + width * cols:128 + (width + 1) * cols])
        padding = data[128 + (width + 1) * cols:hsize]
        lines.append("names " + "|".join(n.split(b"\0")[0].decode("latin-1") for n in names))
        lines.append("types " + " ".join(str(t) for t in types))
        lines.append("padding " + (padding.hex() if padding else "-"))
    else:
        lines.append("names " + "|".join(n.split(b"\0")[0].decode("latin-1") for n in names))
        lines.append("types " + " ".join(str(t) for t in types))
    pair = 2 if complex_ else 1
    row_bytes = size * cols * pair
    body = data[hsize:]
    whole = len(body) // row_bytes if row_bytes else 0
    lines.append("rows %d" % whole)
    for r in range(whole):
        row = body[r * row_bytes:(r + 1) * row_bytes]
        out = []
        for c in range(cols):
            element = row[c * size * pair:(c + 1) * size * pair]
            parts = [element[i * size:(i + 1) * size] for i in range(pair)]
            numeric = types[c] != 0
            if pair == 2 and not numeric:
                # A character pair holds a missing value when its real part does.
                numeric = _reads_missing(parts[0], size, order)
            out.append("|".join(_element(p, size, numeric, order) for p in parts))
        lines.append("row " + " ".join(out))
    lines.append("rest %d" % (len(body) - whole * row_bytes))
    return "\n".join(lines) + "\n"


def main(argv):
    if len(argv) == 4 and argv[1] == "write":
        source = sys.stdin if argv[2] == "-" else open(argv[2], encoding="utf-8")
        with source:
            write(json.load(source), argv[3])
        return 0
    if len(argv) == 3 and argv[1] == "write-all":
        with open(argv[2], encoding="utf-8") as source:
            for out, description in json.load(source).items():
                write(description, out)
        return 0
    if len(argv) == 3 and argv[1] == "decode":
        sys.stdout.write(decode(argv[2]))
        return 0
    if len(argv) > 3 and argv[1] == "decode":
        for name in argv[2:]:
            sys.stdout.write("file %s\n" % name + decode(name))
        return 0
    sys.stderr.write("usage: mxfiles.py write DESC OUT | write-all LIST | decode FILE...\n")
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
