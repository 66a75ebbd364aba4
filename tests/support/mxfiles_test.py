#!/usr/bin/env python3
"""Tests of mxfiles.py: sizes and bytes worked out by hand from the file
layouts, and files written then decoded in every form and byte order."""

import os
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mxfiles  # noqa: E402


def columns(n, prefix="X"):
    return [["%s%d" % (prefix, i + 1), 1] for i in range(n)]


class Sizes(unittest.TestCase):
    def test_header_sizes(self):
        # 128 + 33 x 5 = 293, up to 296; 128 + 33 x 8 = 392 exactly;
        # 128 + 9 x 5 = 173, up to 176.
        self.assertEqual(mxfiles.header_size("v96", 5), 296)
        self.assertEqual(mxfiles.header_size("v96", 8), 392)
        self.assertEqual(mxfiles.header_size("v92", 5), 176)
        files = mxfiles.build({"form": "v96", "columns": columns(5)})
        self.assertEqual(len(files[""]), 296)
        files = mxfiles.build({"form": "v92", "columns": columns(5)})
        self.assertEqual(len(files[""]), 176)

    def test_three_float_columns_and_no_rows_make_232_bytes(self):
        # NUMVAR 3 A with OUTTYP F: 128 + 99 = 227, up to 232.
        files = mxfiles.build({"size": 4, "columns": columns(3, "A")})
        self.assertEqual(len(files[""]), 232)


class Bytes(unittest.TestCase):
    def test_v96_head_and_header_little_endian(self):
        data = mxfiles.build({"size": 4, "columns": [["AGE", 1], ["name", 0]], "rows": [[1.5, "ab"]]})[""]
        self.assertEqual(data[:20], bytes.fromhex("ffffffff00000000ffffffff00000000ffffffff"))
        self.assertEqual(data[20:40], bytes.fromhex("00000000" "00000000" "02efcdab" "01000000" "00000000"))
        # 1, 1004, 4, 0, 2, 2, 1, 0, header size 128 + 66 = 194 -> 200, 0,
        # one row, two columns.
        words = struct.unpack("<12I", data[40:88])
        self.assertEqual(words, (1, 1004, 4, 0, 2, 2, 1, 0, 200, 0, 1, 2))
        self.assertEqual(data[88:128], bytes(40))
        self.assertEqual(data[128:131], b"AGE")
        self.assertEqual(data[160:164], b"name")
        self.assertEqual(data[192:194], b"\x01\x00")
        self.assertEqual(data[194:200], bytes(6))
        # 1.5 as a float is 0x3FC00000; "ab" stays two bytes and NULs.
        self.assertEqual(data[200:208], bytes.fromhex("0000c03f") + b"ab\0\0")

    def test_big_endian_words_and_elements(self):
        data = mxfiles.build({"order": "big", "size": 4, "columns": [["A", 1], ["b", 0]],
                              "rows": [[1.5, "ab"], [None, None]]})[""]
        self.assertEqual(data[20:24], bytes.fromhex("ffffffff"))
        self.assertEqual(data[28:32], bytes.fromhex("abcdef02"))
        self.assertEqual(data[80:88], bytes.fromhex("00000002" "00000002"))
        body = data[200:]
        # Numbers reversed, characters as they are, a missing value reversed
        # in both kinds of column.
        self.assertEqual(body, bytes.fromhex("3fc00000") + b"ab\0\0" + bytes.fromhex("7ffffff8" "7ffffff8"))

    def test_v92_header(self):
        data = mxfiles.build({"form": "v92", "order": "big", "size": 2, "columns": columns(2),
                              "rows": [[1, -2]]})[""]
        self.assertEqual(data[:40], bytes.fromhex("00000000" "eecacaca" "00000003" "00000001" "00000001"
                                                  "00000001" "00000002" "00000000" "00000002" "00000098"))
        self.assertEqual(data[128:136], b"X1\0\0\0\0\0\0")
        self.assertEqual(len(data), 152 + 4)
        self.assertEqual(data[152:], bytes.fromhex("0001" "fffe"))

    def test_two_byte_elements_round_and_mark_what_does_not_fit(self):
        cases = [(1.5, 2), (2.5, 3), (-1.5, -1), (32767.4, 32767), (32767.6, -32768), (40000, -32768),
                 (-32767.5, -32767), (-32768, -32768), (float("inf"), -32768), (None, -32768)]
        for value, stored in cases:
            with self.subTest(value=value):
                self.assertEqual(mxfiles.encode_element(value, 2, True, "little"), struct.pack("<h", stored))

    def test_character_elements_in_the_other_byte_order(self):
        # A 2-byte -32768 is reversed on the way out; eight letters stay.
        self.assertEqual(mxfiles.encode_element({"bits": "8000"}, 2, False, "big"), bytes.fromhex("8000"))
        self.assertEqual(mxfiles.encode_element("abcdefgh", 8, False, "big"), b"abcdefgh")
        self.assertEqual(mxfiles.encode_element(None, 8, False, "big"), bytes.fromhex("7fffffff00000000"))

    def test_oldest_form_headers(self):
        files = mxfiles.build({"form": "old16", "size": 4, "columns": [["AGE", 1], ["name", 0]],
                               "rows": [[1, "xy"]]})
        dht = files[".dht"]
        self.assertEqual(dht[:2], bytes.fromhex("dada"))
        self.assertEqual(struct.unpack("<H", dht[6:8])[0], 2)
        self.assertEqual(struct.unpack("<H", dht[12:14])[0], 4)
        self.assertEqual(dht[128:144], b"AGE\0\0\0\0\0name\0\0\0\0")
        self.assertEqual(files[""], bytes.fromhex("0000803f") + b"xy\0\0")
        files = mxfiles.build({"form": "old32", "size": 8, "complex": True, "columns": columns(1), "rows": []})
        dht = files[".dht"]
        self.assertEqual(dht[:4], bytes.fromhex("daee0800"))
        self.assertEqual(struct.unpack("<I", dht[8:12])[0], 1)
        self.assertEqual(struct.unpack("<H", dht[28:30])[0], 4)


class RoundTrip(unittest.TestCase):
    def test_every_form_order_and_size(self):
        rows = [[1.5, "ab", None], [-3, "", 7]]
        cols = [["N1", 1], ["c2", 0], ["N3", 1]]
        missing = {2: "-32768", 4: "nan:7ffffff8", 8: "."}
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "t.dat")
            for form in ("v96", "v92", "old16", "old32"):
                for order in ("little",) if form.startswith("old") else ("little", "big"):
                    for size in (2, 4, 8):
                        for complex_ in (False, True):
                            def num(x):
                                text = str(int(x)) if size == 2 else repr(float(x))
                                return text + ("|" + num_zero() if complex_ else "")

                            def num_zero():
                                return "0" if size == 2 else "0.0"

                            def chars(t):
                                return '"%s"' % t + ('|""' if complex_ else "")

                            with self.subTest(form=form, order=order, size=size, complex=complex_):
                                mxfiles.write({"form": form, "order": order, "size": size, "complex": complex_,
                                               "columns": cols, "rows": rows}, path)
                                text = mxfiles.decode(path)
                                first = "2" if size == 2 else "1.5"
                                if complex_:
                                    first += "|" + num_zero()
                                gap = "|" + num_zero() if complex_ else ""
                                self.assertIn("form %s\n" % form, text)
                                self.assertIn("order %s\n" % order, text)
                                self.assertIn("names N1|c2|N3\ntypes 1 0 1\n", text)
                                self.assertIn("rows 2\n", text)
                                self.assertIn("row %s %s %s%s\n" % (first, chars("ab"), missing[size], gap), text)
                                self.assertIn("row %s %s %s\n" % (num(-3), chars(""), num(7)), text)
                                self.assertIn("rest 0\n", text)


class SymbolFiles(unittest.TestCase):
    def decoded(self, desc):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "x.fmt")
            with open(path, "wb") as f:
                f.write(mxfiles.build_symbol(desc))
            return mxfiles.decode_symbol(path)

    def test_string_array_by_hand(self):
        # 2 x 1 {"ab", ""}: dimension words 2 and 1 at 128, records {0, 3}
        # and {3, 1} at 136, one pool word; a word count of (16 + 8) / 8.
        b = mxfiles.build_symbol({"value": {"type": "string_array", "rows": 2, "cols": 1, "texts": ["ab", ""]}})
        self.assertEqual(len(b), 160)
        self.assertEqual(struct.unpack_from("<I", b, 48)[0], 3)
        self.assertEqual(struct.unpack_from("<2I", b, 128), (2, 1))
        self.assertEqual(struct.unpack_from("<4I", b, 136), (0, 3, 3, 1))
        self.assertEqual(b[152:160], b"ab\0\0\0\0\0\0")

    def test_matrix_layouts_by_hand(self):
        # 1 x 5: one dimension word, four zero bytes, elements at 136.
        b = mxfiles.build_symbol({"value": {"type": "matrix", "rows": 1, "cols": 5, "re": [1, 2, 3, 4, 5]}})
        self.assertEqual(len(b), 136 + 40)
        self.assertEqual(struct.unpack_from("<2I", b, 128), (5, 0))
        self.assertEqual(struct.unpack_from("<d", b, 136)[0], 1.0)
        # v92, other byte order: the mark's bytes reversed.
        b = mxfiles.build_symbol({"form": "v92", "order": "big", "value": {"type": "matrix", "rows": 1, "cols": 1, "re": [2]}})
        self.assertEqual(b[4:8], bytes([0xEE, 0xCD, 0xCD, 0xCD]))
        self.assertEqual(struct.unpack_from(">d", b, 128)[0], 2.0)

    def test_every_form_decodes_what_it_wrote(self):
        for form in ("v96", "v92"):
            for order in ("little", "big"):
                text = self.decoded({"form": form, "order": order, "value": {
                    "type": "matrix", "rows": 2, "cols": 2, "re": [1, 2, None, 4], "im": [5, 6, 7, 8]}})
                self.assertIn("re 1.0 2.0 . 4.0\n", text)
                self.assertIn("im 5.0 6.0 7.0 8.0\n", text)
                self.assertIn("order %s\n" % order, text)
                text = self.decoded({"form": form, "order": order, "value": {"type": "string", "text": "abcdefgh"}})
                self.assertIn("text 'abcdefgh'\n", text)


if __name__ == "__main__":
    unittest.main()
