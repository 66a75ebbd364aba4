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

Symbol files (".fmt", ".fst", ".fcx"), the same way:

    mxfiles.py symwrite-all LIST  writes symbol files: {OUT: SYMDESC, ...}
    mxfiles.py symdecode FILE...  prints what each holds ("file NAME" first)

A SYMDESC is a JSON object: form "v96" (default), "v92", "old16" or
"old32"; order "little" (default) or "big"; "value", one of
    {"type": "matrix", "rows": R, "cols": C, "re": [...], "im": [...]}
    {"type": "array", "dims": [...], "re": [...], "im": [...]}
    {"type": "string", "text": T}
    {"type": "string_array", "rows": R, "cols": C, "texts": [...]}
    {"type": "procedure", "flags": F, "block": HEX, "in_use": N,
     "version": [MAJOR, MINOR, PATCH]}
with elements as for data sets ("im" only for complex values); "type_code"
overrides the oldest form's type code. Decoded text, one item a line: form,
order, kind or mark, version, dims, offset, then the value (type, shape,
"re"/"im" element lists, "text", "records" and "pool", "flags", "in_use",
"block"), and "rest" (bytes behind the data).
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


# Symbol files.
SYM_KIND_MATRIX = 0xABCDEF01
SYM_KIND_SA = 0xABCDEF03
SYM_KIND_STRING = 0xABCDEF04
SYM_MARK = {"matrix": 0xEECDCDCD, "string": 0xEECFCFCF, "procedure": 0xEECECECE}


def _sym_dims(rows, cols):
    if rows >= 2:
        return [rows, cols]
    if cols >= 2:
        return [cols]
    return []


def _pad8(n):
    return (n + 7) // 8 * 8


def _doubles(values, order):
    fmt = "<Q" if order == "little" else ">Q"
    return b"".join(struct.pack(fmt, int.from_bytes(_value_bits(v, 8), "little")) for v in values)


def _sym_head(kind, version, order):
    words = [-1, 0, -1, 0, -1, 0 if order == "little" else -1, 0, kind, version, 0]
    return b"".join(_u32(w, order) for w in words)


def _string_block(text):
    raw = text.encode("latin-1") + b"\0"
    return raw + bytes(_pad8(len(raw)) - len(raw))


def _sa_parts(texts):
    pool = b""
    records = []
    for t in texts:
        raw = t.encode("latin-1") + b"\0"
        records.append((len(pool), len(raw)))
        pool += raw
    return records, pool + bytes(_pad8(len(pool)) - len(pool))


def build_symbol(desc):
    form = desc.get("form", "v96")
    order = desc.get("order", "little")
    v = desc["value"]
    t = v["type"]
    u32 = lambda x: _u32(x, order)
    if t in ("matrix", "array"):
        elements = _doubles(v["re"], order) + _doubles(v.get("im", []), order)
        complex_ = 1 if "im" in v else 0
        if t == "array":
            dims = v["dims"]
        else:
            dims = _sym_dims(v["rows"], v["cols"])
        if form == "v96":
            offset = 128 + _pad8(4 * len(dims))
            words = [1, 1008, 8, complex_, 1, len(dims), 1, 0, offset]
            head = _sym_head(SYM_KIND_MATRIX, 1, order) + b"".join(u32(w) for w in words)
        elif form == "v92":
            offset = 128 + _pad8(4 * len(dims))
            words = [0, SYM_MARK["matrix"], 3, 1, 1, complex_, len(dims), offset]
            head = b"".join(u32(w) for w in words)
        else:
            code = v.get("type_code", 0x8086 if complex_ else 0)
            rows, cols = v["rows"], v["cols"]
            if form == "old16":
                return struct.pack("<HHHHHHI", 0xDDDD, rows, cols, 0, code, 0, 0) + elements
            return struct.pack("<HHIII", 0xEEDD, code, rows, cols, 0) + elements
        head += bytes(128 - len(head))
        head += b"".join(u32(d) for d in dims)
        return head + bytes(offset - len(head)) + elements
    if t == "string":
        block = _string_block(v["text"])
        words, cols = len(block) // 8, len(v["text"]) + 1
        if form == "v96":
            head = _sym_head(SYM_KIND_STRING, 1, order) + b"".join(u32(w) for w in [0, 1, words, cols])
            head += bytes(72 - len(head)) + u32(128)
        elif form == "v92":
            head = b"".join(u32(w) for w in [0, SYM_MARK["string"], 3, 1, 1, words, cols, 0])
        else:
            code = v.get("type_code", 29)
            if form == "old16":
                return struct.pack("<HHHHHHI", 0xDFDF, 1, cols, len(block), code, 0, 0) + block
            return struct.pack("<HHIII", 0xEEDF, code, 1, cols, len(block)) + block
        return head + bytes(128 - len(head)) + block
    if t == "string_array":
        records, pool = _sa_parts(v["texts"])
        rows, cols = v["rows"], v["cols"]
        if form in ("old16", "old32"):
            wide = b"".join(struct.pack("<QQ", o, n) for o, n in records) + pool
            code = v.get("type_code", 143)
            if form == "old16":
                return struct.pack("<HHHHHHI", 0xDFDF, rows, cols, len(wide), code, 0, 0) + wide
            return struct.pack("<HHIII", 0xEEDF, code, rows, cols, len(wide)) + wide
        version = v.get("record_version", 1)
        rec_fmt = ("<II" if order == "little" else ">II") if version == 1 else ("<QQ" if order == "little" else ">QQ")
        recs = b"".join(struct.pack(rec_fmt, o, n) for o, n in records)
        dims = _sym_dims(rows, cols)
        offset = 128 + _pad8(4 * len(dims))
        count = (len(recs) + len(pool) + 7) // 8
        words = [0, 1, count, 0, 0, len(dims), 1, 0, offset]
        head = _sym_head(SYM_KIND_SA, version, order) + b"".join(u32(w) for w in words)
        head += bytes(128 - len(head)) + b"".join(u32(d) for d in dims)
        return head + bytes(offset - len(head)) + recs + pool
    if t == "procedure":
        block = bytes.fromhex(v["block"])
        major, minor, patch = v.get("version", [11, 0, 22])
        words = [0, SYM_MARK["procedure"], v["flags"], len(block) // 8, v.get("in_use", len(block)), major, minor, patch]
        head = b"".join(_u32(w, "little") for w in words)
        return head + bytes(128 - len(head)) + block
    raise ValueError("unknown value type %r" % t)


def _sym_numbers(raw, order):
    fmt = "<Q" if order == "little" else ">Q"
    out = []
    for i in range(len(raw) // 8):
        bits = struct.unpack_from(fmt, raw, 8 * i)[0]
        out.append(_number(bits.to_bytes(8, "little"), 8, "little"))
    return " ".join(out)


def decode_symbol(path):
    with open(path, "rb") as f:
        data = f.read()
    lines = []
    add = lines.append

    def words_at(fmt_order, at, n):
        fmt = ("<" if fmt_order == "little" else ">") + "%dI" % n
        return list(struct.unpack_from(fmt, data, at))

    if len(data) >= 40 and struct.unpack_from("<5i", data, 0) == (-1, 0, -1, 0, -1):
        order = "big" if struct.unpack_from("<i", data, 20)[0] == -1 else "little"
        kind, version = words_at(order, 28, 2)
        add("form v96")
        add("order " + order)
        add("kind %08x" % kind)
        add("version %d" % version)
        w = words_at(order, 40, 22)
        add("words " + " ".join(str(x) for x in w))
        offset = w[8]
        if kind == SYM_KIND_STRING:
            count, cols = w[2], w[3]
            block = data[offset:offset + 8 * count]
            add("type string")
            add("shape 1 %d" % cols)
            add("text " + repr(block[:cols - 1].decode("latin-1")))
            add("block " + block.hex())
            add("rest %d" % (len(data) - offset - 8 * count))
            return "\n".join(lines) + "\n"
        n = w[5]
        dims = words_at(order, 128, n)
        add("dims " + " ".join(str(d) for d in dims))
        add("offset %d" % offset)
        add("pad " + data[128 + 4 * n:offset].hex())
        if kind == SYM_KIND_MATRIX:
            count = 1
            for d in dims:
                count *= d
            complex_ = w[3] & 1
            add("type matrix")
            add("complex %d" % complex_)
            add("re " + _sym_numbers(data[offset:offset + 8 * count], order))
            end = offset + 8 * count
            if complex_:
                add("im " + _sym_numbers(data[end:end + 8 * count], order))
                end += 8 * count
            add("rest %d" % (len(data) - end))
        else:
            count = w[2]
            shape = dims if len(dims) == 2 else ([1] + dims if dims else [1, 1])
            elements = shape[0] * shape[1]
            rec = 8 if version == 1 else 16
            fmt = ("<" if order == "little" else ">") + ("II" if version == 1 else "QQ")
            records = [struct.unpack_from(fmt, data, offset + rec * i) for i in range(elements)]
            pool = data[offset + rec * elements:offset + 8 * count]
            add("type string_array")
            add("count %d" % count)
            add("records " + " ".join("%d,%d" % r for r in records))
            add("pool " + pool.hex())
            add("texts " + " ".join(repr(pool[o:o + n - 1].decode("latin-1")) for o, n in records))
            add("rest %d" % (len(data) - offset - 8 * count))
        return "\n".join(lines) + "\n"
    if len(data) >= 32:
        mark = struct.unpack_from("<I", data, 4)[0]
        for name, m in SYM_MARK.items():
            for order, value in (("little", m), ("big", struct.unpack("<I", struct.pack(">I", m))[0])):
                if mark != value or (name == "procedure" and order == "big"):
                    continue
                w = words_at(order, 0, 8)
                add("form v92")
                add("order " + order)
                add("mark %08x" % m)
                add("words " + " ".join(str(x) for x in w))
                if name == "procedure":
                    count = w[3]
                    add("type procedure")
                    add("flags %08x" % w[2])
                    add("in_use %d" % w[4])
                    add("version %d.%d.%d" % tuple(struct.unpack_from("<3i", data, 20)))
                    add("block " + data[128:128 + 8 * count].hex())
                    add("rest %d" % (len(data) - 128 - 8 * count))
                elif name == "string":
                    count, cols = w[5], w[6]
                    block = data[128:128 + 8 * count]
                    add("type string")
                    add("text " + repr(block[:cols - 1].decode("latin-1")))
                    add("rest %d" % (len(data) - 128 - 8 * count))
                else:
                    n = w[6]
                    dims = words_at(order, 128, n)
                    add("dims " + " ".join(str(d) for d in dims))
                    offset = 128 + _pad8(4 * n)
                    count = 1
                    for d in dims:
                        count *= d
                    add("type matrix")
                    add("complex %d" % (w[5] & 1))
                    add("re " + _sym_numbers(data[offset:offset + 8 * count], order))
                    end = offset + 8 * count
                    if w[5] & 1:
                        add("im " + _sym_numbers(data[end:end + 8 * count], order))
                        end += 8 * count
                    add("rest %d" % (len(data) - end))
                return "\n".join(lines) + "\n"
    add("form unknown")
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
    if len(argv) == 3 and argv[1] == "symwrite-all":
        with open(argv[2], encoding="utf-8") as source:
            for out, description in json.load(source).items():
                with open(out, "wb") as f:
                    f.write(build_symbol(description))
        return 0
    if len(argv) >= 3 and argv[1] == "symdecode":
        for name in argv[2:]:
            sys.stdout.write("file %s\n" % name + decode_symbol(name))
        return 0
    sys.stderr.write("usage: mxfiles.py write DESC OUT | write-all LIST | decode FILE... | "
                     "symwrite-all LIST | symdecode FILE...\n")
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
