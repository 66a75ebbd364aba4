"""openpyxl, the independent reader and writer of workbooks for the sheetio
tests: makes fixture workbooks and lists what a workbook holds.

  oxl.py fixture OUT       three sheets of every cell kind (see make_fixture)
  oxl.py fixture_shared OUT  the fixture with a shared formula on its third sheet
                           too, of the same group id as the first sheet's
  oxl.py fixture1904 OUT   a workbook in the 1904 date system
  oxl.py cells FILE        every cell: sheet lines, then "ref<TAB>kind<TAB>value"
  oxl.py entries FILE      every archive entry: "name<TAB>sha256 of its bytes"
  oxl.py write FILE        a workbook of one sheet from "ref<TAB>kind<TAB>value" lines on stdin
"""
import datetime
import hashlib
import re
import sys
import zipfile

import openpyxl
from openpyxl.styles import Font

MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
ERRORS = ["#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A"]


def rewrite(path, change):
    """Rewrites the archive at path with change(name, bytes) -> bytes or None (dropped)."""
    with zipfile.ZipFile(path) as z:
        entries = [(i, z.read(i.filename)) for i in z.infolist()]
    extra = change(None, None) or []
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for info, data in entries:
            data = change(info.filename, data)
            if data is not None:
                z.writestr(info.filename, data)
        for name, data in extra:
            z.writestr(name, data)


def make_fixture(out):
    wb = openpyxl.Workbook()
    data = wb.active
    data.title = "Data"
    data["A1"] = 1.5
    data["B1"] = "shared text"
    data["C1"] = "inline text"
    data["D1"] = True
    data["E1"] = False
    data["F1"] = "rich"
    for i, e in enumerate(ERRORS):
        data.cell(row=2, column=i + 1, value=e)
    data["A3"] = datetime.datetime(2012, 2, 6, 19, 30, 35)
    data["B3"] = "=1+1"
    data["C3"] = 42
    data["C3"].font = Font(bold=True)
    data["D3"] = -0.25
    data["F3"] = "=A1*2"
    data["F4"] = "=A2*2"
    wb.create_sheet("Empty")
    sparse = wb.create_sheet("Sparse")
    sparse["B2"] = 7
    sparse["D5"] = "end"
    wb.save(out)

    # openpyxl writes texts inline and formulas without cached values: the
    # file is finished by hand with what other producers write.
    sst = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
           '<sst xmlns="%s" count="2" uniqueCount="2"><si><t>shared text</t></si>'
           '<si><r><t>Gr</t></r><r><rPr><b/></rPr><t xml:space="preserve">\u00fc\u00dfe _x0009_tab</t></r>'
           '<rPh sb="0" eb="1"><t>phonetic</t></rPh></si></sst>' % MAIN_NS).encode()
    calc = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<calcChain xmlns="%s"><c r="B3" i="1"/><c r="F3"/><c r="F4"/></calcChain>' % MAIN_NS).encode()

    def change(name, data):
        if name is None:
            return [("xl/sharedStrings.xml", sst), ("xl/calcChain.xml", calc)]
        if name == "xl/worksheets/sheet1.xml":
            text = data.decode()
            text = text.replace('<c r="B1" t="inlineStr"><is><t>shared text</t></is></c>', '<c r="B1" t="s"><v>0</v></c>')
            text = text.replace('<c r="F1" t="inlineStr"><is><t>rich</t></is></c>', '<c r="F1" t="s"><v>1</v></c>')
            text = text.replace("<f>1+1</f><v></v>", "<f>1+1</f><v>2</v>")
            text = text.replace("<f>A1*2</f><v></v>", '<f t="shared" ref="F3:F4" si="0">A1*2</f><v>3</v>')
            text = text.replace("<f>A2*2</f><v></v>", '<f t="shared" si="0"/><v>4</v>')
            assert text.count('t="s"') == 2 and "<v>2</v>" in text and 'si="0"/>' in text, text
            return text.encode()
        if name == "xl/_rels/workbook.xml.rels":
            text = data.decode().replace(
                "</Relationships>",
                '<Relationship Id="rIdS" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>'
                '<Relationship Id="rIdC" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/calcChain" Target="calcChain.xml"/>'
                "</Relationships>")
            return text.encode()
        if name == "[Content_Types].xml":
            text = data.decode().replace(
                "</Types>",
                '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
                '<Override PartName="/xl/calcChain.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml"/>'
                "</Types>")
            return text.encode()
        return data

    rewrite(out, change)


def make_fixture_shared(out):
    make_fixture(out)

    def change(name, data):
        if name == "xl/worksheets/sheet3.xml":
            text = data.decode().replace(
                '<c r="B2" t="n"><v>7</v></c></row>',
                '<c r="B2" t="n"><v>7</v></c><c r="C2"><f t="shared" ref="C2:C3" si="0">B2*2</f><v>14</v></c></row>'
                '<row r="3"><c r="C3"><f t="shared" si="0"/><v>0</v></c></row>')
            assert 'si="0"/>' in text, text
            return text.encode()
        return data

    rewrite(out, change)


def make_fixture1904(out):
    wb = openpyxl.Workbook()
    wb.epoch = openpyxl.utils.datetime.CALENDAR_MAC_1904
    ws = wb.active
    ws["A1"] = datetime.datetime(2012, 2, 6)
    ws["A2"] = 3
    wb.save(out)


def kind_and_value(cell):
    v = cell.value
    if v is None:
        return None
    if cell.data_type == "e":
        return "error", str(v)
    if isinstance(v, bool):
        return "boolean", "TRUE" if v else "FALSE"
    if isinstance(v, datetime.datetime):
        return "date", v.isoformat(sep=" ")
    if isinstance(v, (int, float)):
        return "number", repr(float(v))
    if isinstance(v, str) and cell.data_type == "f":
        return "formula", v
    return "text", str(v)


def list_cells(path):
    wb = openpyxl.load_workbook(path)
    for ws in wb.worksheets:
        print("sheet\t%s" % ws.title)
        for row in ws.iter_rows():
            for cell in row:
                kv = kind_and_value(cell)
                if kv is not None:
                    print("%s\t%s\t%s" % (cell.coordinate, kv[0], kv[1].replace("\t", "\\t")))


def list_entries(path):
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            print("%s\t%s" % (info.filename, hashlib.sha256(z.read(info.filename)).hexdigest()))


def write_cells(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    for line in sys.stdin.read().splitlines():
        ref, kind, value = line.split("\t")
        if kind == "number":
            ws[ref] = float(value)
        elif kind == "date":
            ws[ref] = datetime.datetime.fromisoformat(value)
        elif kind == "boolean":
            ws[ref] = value == "TRUE"
        else:
            ws[ref] = value
    wb.save(path)


if __name__ == "__main__":
    command, path = sys.argv[1], sys.argv[2]
    {"fixture": make_fixture, "fixture_shared": make_fixture_shared, "fixture1904": make_fixture1904, "cells": list_cells,
     "entries": list_entries, "write": write_cells}[command](path)
