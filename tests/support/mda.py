#!/usr/bin/env python3
"""Writes and decodes the system's data archives, independently of its code.

Test tooling, from the archive layout alone: the 40-byte file head, the
88-byte descriptor, the payloads and the directory of 144-byte entries, in
either byte order, every stored type (matrix, N-dimensional array, string,
string array, sparse matrix, structure) and payload versions 7, 8 and 9
(9 reads and writes as 8).

    mda.py write DESC OUT    writes an archive described by a JSON file
                             ("-" reads it from standard input)
    mda.py write-all LIST    writes many: a JSON object {OUT: DESC, ...}
    mda.py decode FILE...    prints what an archive holds, as text, and
                             checks its invariants; for several files each
                             begins with "file NAME"
    mda.py check FILE...     only the invariants: "ok", or one line per
                             fault and exit status 1
    mda.py model DESC OPS OUT
                             applies the calls of OPS (a JSON list) to the
                             variables of DESC as the archive built-ins
                             change them, writes the archive after call i
                             as OUT<i>.mda and prints each call's status

A DESC is a JSON object {"order": "little" (default) or "big",
"variables": [VAR, ...]}. The payloads are laid out one after another in
the order given. A VAR has "name", "version" (default 8) and a value:

    {"type": "matrix", "rows": R, "cols": C, "re": [...], "im": [...]}
    {"type": "array", "dims": [...], "re": [...], "im": [...]}
    {"type": "string", "text": "..."}
    {"type": "strings", "rows": R, "cols": C, "texts": [...]}
    {"type": "sparse", "rows": R, "cols": C, "complex": false,
     "entries": [[row, col, value or [re, im]], ...]}      (zero-based)
       optional: "store_rows": [{"cells": [[col, value], ...], "length": L},
       ...] (every row's cells in stored order, its capacity their count;
       replaces "entries"), "kind", "state", "reserved" (4 words),
       "diag_nonzeros", "diag": [doubles], "aux": [[rows + 1 words],
       [cols + 1 words]]; "empty": true stores the empty sparse matrix
    {"type": "struct", "defs": [[name, index, [[kind, def, name], ...]], ...],
     "value": STRUCT}
    STRUCT = {"def": D, "rows": R, "cols": C,
              "members": [[MEMBER, ...] one list per instance]}
    MEMBER = {"name": N, "kind": 16, "scalar": x} or {"name": N, "kind": K,
             "value": VAR value of that kind, a STRUCT for kind 19}

"im" (complex values) may be left out. A call of OPS is {"op": "write",
"append", "update", "writesome" or "pack", "name": N, "value": VAR value,
"index": I (writesome, one position)}; the model knows matrices, arrays,
strings and string arrays. A matrix of 0 rows is the empty
matrix (no payload). Decoded text, one item a line: "archive" (order,
count, header size, data size), then per variable "var" with its entry
fields and the value's lines indented, and last "invariants ok" or one
"invariant:" line per fault. Numbers print as Python's repr. A sparse matrix also prints as the dense
matrix it stands for ("dense" lines, real and then imaginary parts).
"""

import json
import struct
import sys

KIND = 0xABCDEF08
ENTRY = 144
HEAD = 40
DESCRIPTOR = 88
HEADER_SIZE = 128
TYPE_CODES = {"array": 20, "matrix": 30, "string": 40, "strings": 50, "sparse": 60, "struct": 70}


class Fault(Exception):
    pass


def fmt(order, spec):
    return ("<" if order == "little" else ">") + spec


def pack(order, spec, *values):
    return struct.pack(fmt(order, spec), *values)


def pad8(raw):
    return raw + bytes(-len(raw) % 8)


def name_field(name, width):
    raw = name.encode("latin-1")
    if len(raw) >= width:
        raise Fault("name too long: " + name)
    return raw + bytes(width - len(raw))


# ---------------------------------------------------------------- writing

def doubles(order, values):
    return b"".join(pack(order, "d", float(v)) for v in values)


def string_pool(texts):
    records, pool = [], b""
    for t in texts:
        raw = t.encode("latin-1") + b"\0"
        records.append((len(pool), len(raw)))
        pool += raw
    return records, pad8(pool)


def encode_strings(order, value, version):
    records, pool = string_pool(value["texts"])
    spec = "QQ" if version >= 8 else "II"
    return b"".join(pack(order, spec, o, n) for o, n in records) + pool


def sparse_rows(value):
    """Each row as (capacity, length, cells): "store_rows" as given (cells in
    stored order, the first "length" in use), else rows sorted from
    "entries" at capacity = length."""
    if "store_rows" in value:
        return [(len(r["cells"]), r.get("length", len(r["cells"])), r["cells"]) for r in value["store_rows"]]
    by_row = [[] for _ in range(value["rows"])]
    for r, c, v in value.get("entries", []):
        by_row[r].append([c, v])
    for row in by_row:
        row.sort(key=lambda cell: cell[0])
    return [(len(row), len(row), row) for row in by_row]


def encode_sparse(order, value, version):
    rows, cols = value["rows"], value["cols"]
    complex_ = value.get("complex", False)
    stored = sparse_rows(value)
    wide = version >= 8
    word = "Q" if wide else "I"
    total = sum(length for _, length, _ in stored)
    mask = 2 | (4 if "diag" in value else 0) | (8 if "aux" in value else 0)
    out = pack(order, "I", mask)
    flags = [0, 0, 0, value.get("kind", 0), 1 if complex_ else 0, 0]
    out += pack(order, "I6ii", value.get("state", 3), *flags, 0)
    out += pack(order, word * 8, rows, cols, *value.get("reserved", [0, 0, 0, 0]), min(rows, cols),
                value.get("diag_nonzeros", 0))
    out += pack(order, word * 4, rows, cols, total, 0)
    for cap, length, cells in stored:
        out += pack(order, word * (6 if complex_ else 5), cols, cap, length, *([0] * (3 if complex_ else 2)))
        if complex_:
            out += doubles(order, [v[0] for _, v in cells]) + doubles(order, [v[1] for _, v in cells])
        else:
            out += doubles(order, [v for _, v in cells])
        out += b"".join(pack(order, word, c) for c, _ in cells)
    if "diag" in value:
        out += doubles(order, value["diag"])
    if "aux" in value:
        out += b"".join(pack(order, word, w) for w in value["aux"][0] + value["aux"][1])
    return out


def encode_words(order, value, kind):
    """A member's data words laid out as the payload of its kind."""
    if kind == 6:
        return doubles(order, value["re"] + value.get("im", []))
    if kind == 17:
        return doubles(order, value["dims"] + value["re"] + value.get("im", []))
    if kind == 13:
        return pad8(value["text"].encode("latin-1") + b"\0")
    return encode_strings(order, value, 8)


def member_words(value, kind):
    return len(encode_words("little", value, kind)) // 8


def encode_stream(order, value, stream_at, version):
    """A member stream starting at stream_at (from the payload's start)."""
    members = [m for instance in value["members"] for m in instance]
    at = stream_at + 96 * len(members)
    table, payloads = b"", b""
    for m in members:
        kind, v = m["kind"], m.get("value")
        scalar, type_code, empty, third, fourth, words, offset, rows, cols = 0.0, 0, 0, 0, 0, 0, 0, 0, 0
        body = b""
        if kind == 16:
            scalar, type_code = float(m["scalar"]), 16
        elif kind in (6, 13, 15, 17):
            body = encode_words(order, v, kind) if kind != 15 else encode_strings(order, v, version)
            type_code, words, offset = kind, len(body) // 8, at
            third = 1 if v.get("im") else 0
            if kind == 6:
                rows, cols = v["rows"], v["cols"]
            elif kind == 13:
                rows, cols = 1, len(v["text"]) + 1
            elif kind == 15:
                rows, cols = v["rows"], v["cols"]
            else:
                rows, cols = len(v["dims"]), 0
        elif kind == 38 and v.get("empty"):
            type_code, empty, words, rows, cols = 38, 1, 1, 1, 1
        elif kind == 38:
            body = encode_sparse(order, v, version)
            type_code, offset, third, words = 38, at, 1 if v.get("complex") else 0, 13
            rows, cols = v["rows"], v["cols"]
        elif kind == 19:
            body = encode_stream(order, v, at, version)
            type_code, third = 19, v["def"]
            fourth = len(v["members"][0]) if v["members"] else 0
            words = len(v["members"]) * fourth * 11
            rows, cols = v["rows"], v["cols"]
        table += name_field(m["name"], 36) + pack(order, "idiiiiQqqq", kind, scalar, type_code, empty, third,
                                                  fourth, words, offset, rows, cols)
        payloads += body
        at += len(body)
    return table + payloads


def encode_struct(order, value, version):
    defs = value["defs"]
    out = b""
    for name, index, members in defs:
        out += pack(order, "ii", len(members), index) + name_field(name, 36)
    for _, _, members in defs:
        for kind, d, name in members:
            out += pack(order, "ii", kind, d) + name_field(name, 36)
    s = value["value"]
    m = len(s["members"][0]) if s["members"] else 0
    out += bytes(8) + pack(order, "iiiiQ", 19, 0, s["def"], m, len(s["members"]) * m * 11) + bytes(8)
    out += pack(order, "qq", s["rows"], s["cols"])
    return out + encode_stream(order, s, len(out), version)


def encode_variable(order, var):
    """(entry fields without index, offset and name; payload bytes)."""
    t = var["type"]
    version = var.get("version", 8)
    code = TYPE_CODES[t]
    f = {"type": code, "elem": 0, "dims": 0, "cplx": 0, "version": version, "rows": 0, "cols": 0}
    payload = b""
    if t == "matrix":
        f["elem"] = 10
        if var["rows"] > 0:
            f.update(rows=var["rows"], cols=var["cols"], cplx=1 if var.get("im") else 0)
            payload = doubles(order, var["re"] + var.get("im", []))
    elif t == "array":
        f.update(elem=10, dims=len(var["dims"]), cplx=1 if var.get("im") else 0)
        payload = doubles(order, var["dims"] + var["re"] + var.get("im", []))
    elif t == "string":
        f["cols"] = len(var["text"].encode("latin-1")) + 1
        payload = pad8(var["text"].encode("latin-1") + b"\0")
    elif t == "strings":
        f.update(rows=var["rows"], cols=var["cols"])
        payload = encode_strings(order, var, version)
    elif t == "sparse":
        f["elem"] = 10
        if not var.get("empty"):
            f.update(rows=var["rows"], cols=var["cols"], cplx=1 if var.get("complex") else 0)
            payload = encode_sparse(order, var, version)
    elif t == "struct":
        f.update(elem=10, rows=var["value"]["rows"], cols=var["value"]["cols"], cplx=len(var["defs"]))
        payload = encode_struct(order, var, version)
    return f, payload


def write_archive(desc):
    order = desc.get("order", "little")
    flag = 0 if order == "little" else -1
    head = pack(order, "iiiiiiiIii", -1, 0, -1, 0, -1, flag, 0, KIND, 2, 0)
    data, entries = b"", b""
    variables = desc.get("variables", [])
    for k, var in enumerate(variables):
        f, payload = encode_variable(order, var)
        size = len(payload)
        entries += pack(order, "iiiiiiqqqqq", f["type"], f["elem"], f["dims"], f["cplx"], f["version"],
                        1 if size >= 0x7FFFFFFF else 0, f["rows"], f["cols"], k + 1, len(data), size)
        entries += name_field(var["name"], 80)
        data += payload
    descriptor = pack(order, "ii", 1, 0) + bytes(8) + pack(order, "qI", len(variables), HEADER_SIZE)
    descriptor += bytes(28) + pack(order, "qq", len(data), 0) + bytes(16)
    return head + descriptor + data + entries


# ---------------------------------------------------------------- reading

class Reader:
    def __init__(self, raw, order, start, end):
        self.raw, self.order, self.at, self.end = raw, order, start, end

    def take(self, n):
        if n < 0 or self.at + n > self.end:
            raise Fault("payload runs past its byte size at %d" % self.at)
        piece = self.raw[self.at:self.at + n]
        self.at += n
        return piece

    def get(self, spec):
        size = struct.calcsize(fmt(self.order, spec))
        return struct.unpack(fmt(self.order, spec), self.take(size))

    def doubles(self, n):
        return list(self.get("%dd" % n)) if n > 0 else []


def num(x):
    return repr(float(x))


def cstr(raw):
    return raw.split(b"\0", 1)[0].decode("latin-1")


def show_numbers(label, values):
    return label + " " + " ".join(num(v) for v in values) if values else label


def decode_strings(r, n, version):
    spec = "QQ" if version >= 8 else "II"
    records = [r.get(spec) for _ in range(n)]
    pool_start = r.at
    pool = r.take(r.end - r.at)
    texts = []
    for offset, length in records:
        if length < 1 or offset + length > len(pool) or pool[offset + length - 1] != 0:
            raise Fault("string array record past its pool")
        texts.append(pool[offset:offset + length - 1].decode("latin-1"))
    expected = sum(length for _, length in records)
    if len(pool) != (expected + 7) // 8 * 8:
        raise Fault("string pool of %d bytes at %d, records need %d" % (len(pool), pool_start, expected))
    return texts


def decode_sparse(r, version):
    wide = version >= 8
    word = "Q" if wide else "I"
    lines = []
    mask, = r.get("I")
    state, *flags = r.get("I7i")
    rows, cols, *rest = r.get(word * 8)
    words, m, diag_count = rest[:4], rest[4], rest[5]
    complex_ = flags[4] == 1
    lines.append("sparse %dx%d mask=%d state=%d flags=%s words=%s min=%d diag_nonzeros=%d" %
                 (rows, cols, mask, state, flags[:6], list(words), m, diag_count))
    if m != min(rows, cols):
        raise Fault("sparse min(rows, cols) field %d" % m)
    stored_cells = []
    if mask & 3:
        nrows, row_dim, total, _ = r.get(word * 4)
        lines.append("store rows=%d dim=%d total=%d" % (nrows, row_dim, total))
        if mask & 2:
            for i in range(nrows):
                dim, cap, length, *_ = r.get(word * (6 if complex_ else 5))
                values = r.doubles(cap)
                imag = r.doubles(cap) if complex_ else []
                index = list(r.get(word * cap)) if cap else []
                cells = ["(%d,%s%s)" % (c, num(values[j]), "|" + num(imag[j]) if complex_ else "")
                         for j, c in enumerate(index)]
                stored_cells += [(i, index[j], values[j], imag[j] if complex_ else 0.0) for j in range(length)]
                lines.append("row %d dim=%d length=%d: %s" % (i, dim, length, " ".join(cells)))
    diag = []
    if mask & 4:
        n = m * (2 if complex_ and flags[3] not in (5, 6) else 1)
        diag = r.doubles(n)
        lines.append(show_numbers("diag", diag))
    if mask & 8:
        lines.append("index rows %s" % list(r.get(word * (rows + 1))))
        lines.append("index cols %s" % list(r.get(word * (cols + 1))))
    lines += dense_lines(rows, cols, complex_, flags[3], stored_cells, diag)
    return lines


def dense_lines(rows, cols, complex_, kind, cells, diag):
    """The matrix a handle stands for, row by row: the stored entries in
    use (summed), the separate diagonal of the structured kinds, the
    mirrored triangle of the symmetric (1, 2) and Hermitian (5, 6, complex)
    kinds; the lower-triangular kind (3) keeps its entries transposed."""
    re = [[0.0] * cols for _ in range(rows)]
    im = [[0.0] * cols for _ in range(rows)]
    hermitian = complex_ and kind in (5, 6)
    structured = kind in (1, 2, 3, 4) or hermitian
    if structured and diag:
        m = min(rows, cols)
        for i in range(m):
            re[i][i] += diag[i]
            if complex_ and not hermitian:
                im[i][i] += diag[m + i]
    for i, j, a, b in cells:
        if i >= rows or j >= cols or (structured and rows != cols):
            continue
        if kind != 3:
            re[i][j] += a
            im[i][j] += b
        if kind in (1, 2, 3) or hermitian:
            re[j][i] += a
            im[j][i] += -b if hermitian else b
    out = ["dense " + " ".join(num(x) for x in row) for row in re]
    if complex_:
        out += ["dense im " + " ".join(num(x) for x in row) for row in im]
    return out


def decode_member_payload(r, kind, rec, version, base):
    if rec["offset"] != r.at - base:
        raise Fault("member %s offset %d, payload at %d" % (rec["name"], rec["offset"], r.at - base))
    if kind == 38:
        return decode_sparse(r, version)
    words = rec["words"]
    sub = Reader(r.raw, r.order, r.at, r.at + 8 * words)
    r.take(8 * words)
    if kind == 13:
        return ["string %r" % cstr(sub.take(8 * words))]
    if kind == 15:
        return ["strings %dx%d %s" % (rec["rows"], rec["cols"],
                                      decode_strings(sub, rec["rows"] * rec["cols"], version))]
    values = sub.doubles(words)
    return [show_numbers("words", values)]


def decode_stream(r, count, version, base, indent):
    records = []
    for _ in range(count):
        name = cstr(r.take(36))
        kind, scalar, type_code, empty, third, fourth, words, offset, rows, cols = r.get("idiiiiQqqq")
        records.append(dict(name=name, kind=kind, scalar=scalar, type=type_code, empty=empty, third=third,
                            fourth=fourth, words=words, offset=offset, rows=rows, cols=cols))
    lines = []
    for rec in records:
        kind = rec["kind"]
        head = "%smember %s kind=%d type=%d empty=%d" % (indent, rec["name"], kind, rec["type"], rec["empty"])
        if kind == 16:
            lines.append(head + " scalar " + num(rec["scalar"]))
            continue
        head += " %d %d words=%d offset=%d %dx%d" % (rec["third"], rec["fourth"], rec["words"], rec["offset"],
                                                     rec["rows"], rec["cols"])
        lines.append(head)
        if kind in (6, 13, 15, 17) or (kind == 38 and not rec["empty"]):
            lines += [indent + "  " + x for x in decode_member_payload(r, kind, rec, version, base)]
        elif kind == 19:
            if rec["offset"] != 0:
                raise Fault("nested structure record with offset %d" % rec["offset"])
            lines += decode_stream(r, rec["rows"] * rec["cols"] * rec["fourth"], version, base, indent + "  ")
    return lines


def decode_struct(r, entry, version):
    base = r.at
    lines = []
    defs = []
    for _ in range(entry["cplx"]):
        count, index = r.get("ii")
        defs.append((count, index, cstr(r.take(36))))
    for count, index, name in defs:
        members = []
        for _ in range(count):
            kind, d = r.get("ii")
            members.append("%s:%d:%d" % (cstr(r.take(36)), kind, d))
        lines.append("def %d %s %s" % (index, name, " ".join(members)))
    r.take(8)
    type_code, empty, d, m, words = r.get("iiiiQ")
    r.take(8)
    rows, cols = r.get("qq")
    lines.append("struct def=%d members=%d %dx%d type=%d empty=%d words=%d" % (d, m, rows, cols, type_code,
                                                                             empty, words))
    return lines + decode_stream(r, rows * cols * m, version, base, "")


def decode_value(raw, order, start, entry):
    r = Reader(raw, order, start, start + entry["size"])
    t, version = entry["type"], entry["version"]
    if entry["size"] == 0:
        return ["empty"]
    if t == 30:
        n = entry["rows"] * entry["cols"]
        values = r.doubles(n * (2 if entry["cplx"] else 1))
        lines = ["matrix %dx%d" % (entry["rows"], entry["cols"]), show_numbers("re", values[:n])]
        if entry["cplx"]:
            lines.append(show_numbers("im", values[n:]))
    elif t == 20:
        dims = r.doubles(entry["dims"])
        n = 1
        for d in dims:
            n *= int(d)
        values = r.doubles(n * (2 if entry["cplx"] else 1))
        lines = [show_numbers("array dims", dims), show_numbers("re", values[:n])]
        if entry["cplx"]:
            lines.append(show_numbers("im", values[n:]))
    elif t == 40:
        text = r.take(entry["size"])
        if len(cstr(text)) + 1 != entry["cols"]:
            raise Fault("string of %d characters, cols %d" % (len(cstr(text)), entry["cols"]))
        lines = ["string %r" % cstr(text)]
    elif t == 50:
        lines = ["strings %dx%d %s" % (entry["rows"], entry["cols"],
                                       decode_strings(r, entry["rows"] * entry["cols"], version))]
    elif t == 60:
        lines = decode_sparse(r, version)
    elif t == 70:
        lines = decode_struct(r, entry, version)
    else:
        raise Fault("unknown type code %d" % t)
    if r.at != r.end:
        raise Fault("payload of %d bytes holds %d" % (entry["size"], r.at - start))
    return lines


def read_archive(raw):
    """(text lines, faults)."""
    faults = []
    if len(raw) < HEADER_SIZE:
        return [], ["file of %d bytes" % len(raw)]
    order = "big" if raw[20:24] == b"\xff\xff\xff\xff" else "little"
    head = struct.unpack(fmt(order, "iiiiiiiIii"), raw[:HEAD])
    if list(head[:5]) != [-1, 0, -1, 0, -1] or head[5] not in (0, -1) or head[6] != 0 or head[7] != KIND:
        return [], ["not an archive head: %s" % (head,)]
    layout, = struct.unpack(fmt(order, "i"), raw[40:44])
    count, header = struct.unpack(fmt(order, "qI"), raw[56:68])
    data, = struct.unpack(fmt(order, "q"), raw[96:104])
    lines = ["archive order=%s version=%d count=%d header=%d data=%d" % (order, head[8], count, header, data)]
    if layout != 1:
        faults.append("layout word %d" % layout)
    if header < HEADER_SIZE or data < 0 or count < 0 or header + data + ENTRY * count > len(raw):
        return lines, faults + ["descriptor out of bounds"]
    entries = []
    names = set()
    for k in range(count):
        at = header + data + ENTRY * k
        f = struct.unpack(fmt(order, "iiiiiiqqqqq"), raw[at:at + 64])
        name_raw = raw[at + 64:at + ENTRY]
        e = dict(zip(["type", "elem", "dims", "cplx", "version", "large", "rows", "cols", "index", "offset",
                      "size"], f))
        e["name"] = cstr(name_raw)
        entries.append(e)
        if b"\0" not in name_raw or any(name_raw[len(e["name"]):]):
            faults.append("name of entry %d not NUL-terminated and padded" % (k + 1))
        if e["index"] != k + 1:
            faults.append("entry %d holds index %d" % (k + 1, e["index"]))
        if e["name"].lower() in names:
            faults.append("name %s stored twice" % e["name"])
        names.add(e["name"].lower())
        if e["offset"] < 0 or e["size"] < 0 or e["offset"] + e["size"] > data:
            faults.append("payload of %s outside the data area" % e["name"])
            continue
        if e["large"] != (1 if e["size"] >= 0x7FFFFFFF else 0):
            faults.append("large flag of %s" % e["name"])
        lines.append("var %d %s type=%d elem=%d dims=%d cplx=%d version=%d rows=%d cols=%d offset=%d size=%d" %
                     (e["index"], e["name"], e["type"], e["elem"], e["dims"], e["cplx"], e["version"], e["rows"],
                      e["cols"], e["offset"], e["size"]))
        try:
            lines += ["  " + x for x in decode_value(raw, order, header + e["offset"], e)]
        except (Fault, struct.error) as fault:
            faults.append("%s: %s" % (e["name"], fault))
    spans = sorted((e["offset"], e["offset"] + e["size"], e["name"]) for e in entries if e["size"] > 0)
    for (a0, a1, an), (b0, b1, bn) in zip(spans, spans[1:]):
        if b0 < a1:
            faults.append("payloads of %s and %s overlap" % (an, bn))
    return lines, faults


# ---------------------------------------------------------------- the model

def find(variables, name):
    for k, var in enumerate(variables):
        if var["name"].lower() == name.lower():
            return k
    return -1


def elements(var):
    if var["type"] == "matrix":
        return var["rows"] * var["cols"]
    n = 1
    for d in var["dims"]:
        n *= int(d)
    return n


def model_append(var, x):
    t = var["type"]
    if t != x["type"]:
        return 17
    if t == "string":
        var["text"] += x["text"]
        return 0
    if t in ("matrix", "strings") and x["cols"] != var["cols"]:
        return 18
    if t == "array" and (len(x["dims"]) != len(var["dims"]) or x["dims"][1:] != var["dims"][1:]):
        return 18
    if t != "strings" and bool(x.get("im")) != bool(var.get("im")):
        return 19 if x.get("im") else 20
    if t == "array":
        var["dims"][0] += x["dims"][0]
    else:
        var["rows"] += x["rows"]
    for part in ("re", "im", "texts"):
        if part in var:
            var[part] = var[part] + x[part]
    return 0


def model_writesome(var, x, d):
    t = var["type"]
    if t in ("matrix", "array"):
        if x["type"] not in ("matrix", "array"):
            return 17
        n, stored = elements(x), elements(var)
        if d < 1 or d - 1 + n > stored:
            return 15
        if bool(x.get("im")) != bool(var.get("im")):
            return 19 if x.get("im") else 20
        for part in ("re", "im"):
            if part in var:
                var[part][d - 1:d - 1 + n] = x[part]
        return 0
    if t == "string":
        if x["type"] != "string":
            return 17
        if d < 1 or d - 1 + len(x["text"]) > len(var["text"]):
            return 15
        var["text"] = var["text"][:d - 1] + x["text"] + var["text"][d - 1 + len(x["text"]):]
        return 0
    if x["type"] not in ("string", "strings"):
        return 17
    texts = [x["text"]] if x["type"] == "string" else x["texts"]
    if d < 1 or d - 1 + len(texts) > len(var["texts"]):
        return 15
    var["texts"][d - 1:d - 1 + len(texts)] = texts
    return 0


def model_call(variables, call):
    op = call["op"]
    if op == "pack":
        return 0
    name, x = call["name"], json.loads(json.dumps(call["value"]))
    k = find(variables, name)
    if op == "write" or (op == "append" and k < 0):
        if k >= 0:
            return 11
        variables.append(dict(x, name=name))
        return 0
    if k < 0:
        return 8
    var = variables[k]
    if op == "update":
        variables[k] = dict(x, name=var["name"])
        return 0
    if op == "append":
        return model_append(var, x)
    return model_writesome(var, x, call["index"])


def model(desc, calls, out):
    variables = desc.get("variables", [])
    statuses = []
    for i, call in enumerate(calls):
        statuses.append(model_call(variables, call))
        with open("%s%d.mda" % (out, i), "wb") as f:
            f.write(write_archive(dict(desc, variables=variables)))
    return statuses


def main(argv):
    if len(argv) >= 3 and argv[1] == "write":
        source = sys.stdin if argv[2] == "-" else open(argv[2])
        with source:
            desc = json.load(source)
        with open(argv[3], "wb") as out:
            out.write(write_archive(desc))
        return 0
    if len(argv) == 3 and argv[1] == "write-all":
        with open(argv[2]) as source:
            descriptions = json.load(source)
        for out_name, desc in descriptions.items():
            with open(out_name, "wb") as out:
                out.write(write_archive(desc))
        return 0
    if len(argv) == 5 and argv[1] == "model":
        with open(argv[2]) as d, open(argv[3]) as c:
            statuses = model(json.load(d), json.load(c), argv[4])
        print("\n".join(str(x) for x in statuses))
        return 0
    if len(argv) >= 3 and argv[1] in ("decode", "check"):
        status = 0
        for name in argv[2:]:
            with open(name, "rb") as f:
                lines, faults = read_archive(f.read())
            if argv[1] == "decode":
                if len(argv) > 3:
                    print("file " + name)
                print("\n".join(lines))
                print("\n".join("invariant: " + x for x in faults) if faults else "invariants ok")
            else:
                print("\n".join(faults) if faults else "ok")
            status |= 1 if faults else 0
        return status if argv[1] == "check" else 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
