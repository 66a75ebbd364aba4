#!/usr/bin/env python3
"""Tests of mda.py: sizes and bytes worked out by hand from the archive
layout, archives written then decoded in both byte orders and every payload
version, and the invariants it catches."""

import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mda  # noqa: E402


def one(var, order="little"):
    """The archive of one variable, its payload size and its decoded text."""
    raw = mda.write_archive({"order": order, "variables": [dict(var, name="v")]})
    lines, faults = mda.read_archive(raw)
    return raw, lines, faults


def payload_size(var):
    return len(mda.encode_variable("little", dict(var, name="v"))[1])


SPARSE_2X3 = {"type": "sparse", "rows": 2, "cols": 3, "entries": [[0, 1, 5.0], [1, 2, -1.5]]}
STRUCT = {"type": "struct",
          "defs": [["pair", 0, [[16, 0, "a"], [6, 0, "b"]]], ["outer", 1, [[19, 0, "inner"], [38, 0, "s"]]]],
          "value": {"def": 0, "rows": 1, "cols": 1,
                    "members": [[{"name": "a", "kind": 16, "scalar": 2.5},
                                 {"name": "b", "kind": 6,
                                  "value": {"rows": 2, "cols": 2, "re": [1, 2, 3, 4]}}]]}}


class Sizes(unittest.TestCase):
    def test_sizes_worked_by_hand(self):
        raw = mda.write_archive({})
        self.assertEqual(len(raw), 128)
        # "abc", NUL and padding: one word. A 1x1 string array: one 16-byte
        # record {0, 4} and an 8-byte pool.
        self.assertEqual(payload_size({"type": "string", "text": "abc"}), 8)
        self.assertEqual(payload_size({"type": "strings", "rows": 1, "cols": 1, "texts": ["abc"]}), 24)
        # Mask and handle 100, row store 32, two rows of 40 + 16 each.
        self.assertEqual(payload_size(SPARSE_2X3), 244)
        # Two definitions of 44 with 2 + 2 members of 44, a summary of 56,
        # then two member records of 96 and the 2x2 matrix's 32 bytes.
        self.assertEqual(payload_size(STRUCT), 4 * 44 + 2 * 44 + 56 + 2 * 96 + 32)
        self.assertEqual(payload_size({"type": "matrix", "rows": 0, "cols": 0, "re": []}), 0)
        self.assertEqual(payload_size({"type": "array", "dims": [2, 3, 4], "re": [0] * 24}), 8 * 27)

    def test_version_7_layouts_are_narrower(self):
        # Records of two u32: 8 bytes; the pool stays 8.
        self.assertEqual(payload_size({"type": "strings", "rows": 1, "cols": 1, "texts": ["abc"], "version": 7}),
                         16)
        # 4 + 64 + 16 + two rows of 20 + 8 + 4.
        self.assertEqual(payload_size(dict(SPARSE_2X3, version=7)), 4 + 64 + 16 + 2 * 32)


class Bytes(unittest.TestCase):
    def test_new_archive_bytes(self):
        raw = mda.write_archive({})
        self.assertEqual(raw[:20], bytes.fromhex("ffffffff00000000ffffffff00000000ffffffff"))
        self.assertEqual(struct.unpack("<iiIii", raw[20:40]), (0, 0, 0xABCDEF08, 2, 0))
        self.assertEqual(struct.unpack("<i", raw[40:44])[0], 1)
        self.assertEqual(struct.unpack("<qIq", raw[56:68] + raw[96:104]), (0, 128, 0))

    def test_big_endian_reverses_numbers_not_names(self):
        little, _, _ = one({"type": "matrix", "rows": 1, "cols": 1, "re": [1.0]})
        big, _, _ = one({"type": "matrix", "rows": 1, "cols": 1, "re": [1.0]}, "big")
        self.assertEqual(big[20:24], b"\xff\xff\xff\xff")
        self.assertEqual(big[128:136], little[128:136][::-1])
        # The entry: type 30 reversed at its width, the name as written.
        self.assertEqual(big[136:140], b"\0\0\0\x1e")
        self.assertEqual(big[136 + 64:136 + 66], b"v\0")


class RoundTrip(unittest.TestCase):
    VARIABLES = [
        {"type": "matrix", "rows": 2, "cols": 2, "re": [1, -2.5, 3e300, 0.1], "im": [0, 1, 2, 3]},
        {"type": "matrix", "rows": 0, "cols": 0, "re": []},
        {"type": "array", "dims": [2, 1, 2], "re": [1, 2, 3, 4]},
        {"type": "string", "text": "hello, world"},
        {"type": "strings", "rows": 2, "cols": 1, "texts": ["a", "longer text"]},
        SPARSE_2X3,
        {"type": "sparse", "rows": 2, "cols": 2, "complex": True, "entries": [[1, 0, [1.0, -1.0]]]},
        STRUCT,
    ]

    def test_both_orders_and_every_version_decode_alike(self):
        for version in (7, 8, 9):
            texts = []
            for order in ("little", "big"):
                variables = [dict(v, name="x%d" % i, version=version) for i, v in enumerate(self.VARIABLES)]
                lines, faults = mda.read_archive(mda.write_archive({"order": order, "variables": variables}))
                self.assertEqual(faults, [], (order, version))
                texts.append(lines[1:])
            self.assertEqual(texts[0], texts[1], version)
            body = "\n".join(texts[0])
            self.assertIn("re 1.0 -2.5 3e+300 0.1", body)
            self.assertIn("strings 2x1 ['a', 'longer text']", body)
            self.assertIn("row 1 dim=3 length=1: (2,-1.5)", body)
            self.assertIn("row 1 dim=2 length=1: (0,1.0|-1.0)", body)
            self.assertIn("member b kind=6 type=6 empty=0 0 0 words=4 offset=", body)

    def test_nested_structure_offsets_count_from_the_payload(self):
        nested = {"type": "struct", "defs": STRUCT["defs"],
                  "value": {"def": 1, "rows": 1, "cols": 1, "members": [[
                      {"name": "inner", "kind": 19, "value": STRUCT["value"]},
                      {"name": "s", "kind": 38, "value": SPARSE_2X3}]]}}
        _, lines, faults = one(nested, "big")
        self.assertEqual(faults, [])
        body = "\n".join(lines)
        self.assertIn("member inner kind=19 type=19 empty=0 0 2 words=22 offset=0 1x1", body)
        # 4 definitions and members of 44, the summary, two outer records,
        # two inner records: the matrix starts at 176 + 88 + 56 + 192 + 192.
        self.assertIn("member b kind=6 type=6 empty=0 0 0 words=4 offset=704", body)


class Invariants(unittest.TestCase):
    def test_faults_found(self):
        raw = bytearray(mda.write_archive({"variables": [
            {"name": "a", "type": "matrix", "rows": 1, "cols": 2, "re": [1, 2]},
            {"name": "B", "type": "matrix", "rows": 1, "cols": 1, "re": [3]}]}))
        directory = 128 + 24
        cases = []
        overlap = bytearray(raw)
        struct.pack_into("<q", overlap, directory + ENTRY_OFFSET + 144, 8)
        cases.append((overlap, "overlap"))
        outside = bytearray(raw)
        struct.pack_into("<q", outside, directory + ENTRY_OFFSET + 144, 20)
        cases.append((outside, "outside the data area"))
        index = bytearray(raw)
        struct.pack_into("<q", index, directory + 40, 2)
        cases.append((index, "holds index 2"))
        twice = bytearray(raw)
        twice[directory + 144 + 64] = ord("A")
        cases.append((twice, "stored twice"))
        no_nul = bytearray(raw)
        no_nul[directory + 64:directory + 144] = b"x" * 80
        cases.append((no_nul, "not NUL-terminated"))
        for data, fault in cases:
            _, faults = mda.read_archive(bytes(data))
            self.assertTrue(any(fault in f for f in faults), (fault, faults))
        self.assertEqual(mda.read_archive(bytes(raw))[1], [])


class Model(unittest.TestCase):
    """The model's calls worked by hand: values and statuses."""

    def test_calls_worked_by_hand(self):
        m = {"type": "matrix", "rows": 1, "cols": 2, "re": [1, 2]}
        cases = [
            ({"op": "append", "name": "M", "value": m}, 0, {"rows": 3, "re": [1, 2, 3, 4, 1, 2]}),
            ({"op": "append", "name": "m", "value": dict(m, cols=1, re=[1])}, 18, {}),
            ({"op": "append", "name": "m", "value": dict(m, im=[0, 1])}, 19, {}),
            ({"op": "append", "name": "m", "value": {"type": "string", "text": "x"}}, 17, {}),
            ({"op": "writesome", "name": "m", "index": 3, "value": m}, 0, {"re": [1, 2, 1, 2]}),
            ({"op": "writesome", "name": "m", "index": 4, "value": m}, 15, {}),
            ({"op": "writesome", "name": "m", "index": 0, "value": m}, 15, {}),
            ({"op": "writesome", "name": "s", "index": 2, "value": {"type": "string", "text": "XY"}}, 0,
             {"text": "aXYd"}),
            ({"op": "writesome", "name": "t", "index": 2, "value": {"type": "string", "text": "long"}}, 0,
             {"texts": ["p", "long"]}),
            ({"op": "append", "name": "t", "value": {"type": "strings", "rows": 1, "cols": 2, "texts": ["x", "y"]}},
             0, {"rows": 2, "texts": ["p", "q", "x", "y"]}),
            ({"op": "write", "name": "S", "value": m}, 11, {}),
            ({"op": "append", "name": "new", "value": m}, 0, {}),
            ({"op": "update", "name": "S", "value": m}, 0, {"type": "matrix"}),
            ({"op": "writesome", "name": "none", "index": 1, "value": m}, 8, {}),
        ]
        for call, status, changed in cases:
            variables = [dict(m, name="m", rows=2, re=[1, 2, 3, 4]), {"name": "s", "type": "string", "text": "abcd"},
                         {"name": "t", "type": "strings", "rows": 1, "cols": 2, "texts": ["p", "q"]}]
            before = [dict(v) for v in variables]
            self.assertEqual(mda.model_call(variables, call), status, call)
            k = mda.find(variables, call["name"])
            if status == 0 and k >= 0 and k < len(before):
                self.assertEqual({key: variables[k][key] for key in changed}, changed, call)
                self.assertEqual(variables[k]["name"], before[k]["name"])
            elif status == 0:
                self.assertEqual(variables[-1], dict(m, name="new"))
            else:
                self.assertEqual(variables, before, call)


ENTRY_OFFSET = 48

if __name__ == "__main__":
    unittest.main()
