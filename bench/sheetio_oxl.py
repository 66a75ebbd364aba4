"""openpyxl's side of sheetio_bench: the same 10^5 x 10 matrix written in
write-only mode and read in read-only mode.

  sheetio_oxl.py write FILE ROWS COLS
  sheetio_oxl.py read FILE
"""
import sys

import openpyxl


def write(path, rows, cols):
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("Sheet1")
    for i in range(rows):
        ws.append([i * cols + j + 0.5 for j in range(cols)])
    wb.save(path)


def read(path):
    wb = openpyxl.load_workbook(path, read_only=True)
    total = 0.0
    for row in wb.worksheets[0].iter_rows(values_only=True):
        for v in row:
            total += v
    print(total)


if __name__ == "__main__":
    if sys.argv[1] == "write":
        write(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    else:
        read(sys.argv[2])
