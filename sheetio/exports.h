// The ten exports of "sheetio.so", as programs call them through dllcall:
// every argument is a pointer (numbers are doubles, truncated toward zero
// where a count or index is meant), the result a 32-bit COM-style status
// (0, 0x80070057 a bad argument, 0x8007000E out of memory, 0x80070002 no
// such sheet, 0x80004005 the call lock could not be had, else the workbook
// layer's status), which `err`, when given, also receives as a double.
// Blocks handed out through an output slot (8 bytes of the caller's
// variable) come from malloc and belong to the caller.
#pragma once

#include <cstdint>

extern "C" {

// Writes rows x cols doubles (row by row) into the range, growing a one-cell
// range text to that size, and saves the workbook (a new one when the file
// is not there, sheets added up to `sheet`); `vls` holds `nvls`
// replacement values. A range that holds part of an array formula (not all
// of it) fails with 0x800A03EC and nothing is saved; the other cells of a
// shared formula keep their formulas.
int32_t sswritem(double *debug, const char *file, const char *range,
                 double *sheet, const double *data, double *rows, double *cols,
                 double *err, const double *vls, double *nvls);
// Reads the range (a one-cell range text reaches to the last used cell)
// into a new block of rows x cols doubles, row by row, in `data_out`.
int32_t ssreadm(double *debug, const char *file, const char *range,
                double *sheet, double *data_out, double *rows_out,
                double *cols_out, double *err, const double *vls, double *nvls);
// The number of sheets of the workbook.
int32_t ssInfoGetSheetCount(double *debug, const char *file, double *count_out,
                            double *err);
// The rows and columns from A1 to the sheet's last used cell.
int32_t ssInfoGetSheetSize(double *debug, const char *file, double *sheet,
                           double *rows_out, double *cols_out, double *err);
// A new block of one double per column of that area: the kind of the
// cell in `row` (below 1: the first), 0 a text, 2 a date, 1 anything else.
int32_t ssInfoGetSheetTypes(double *debug, const char *file, double *sheet,
                            double *row, double *types_out, double *err);
// The string-array forms of sswritem and ssreadm: `strings` and the block
// of ssreadsa are string-array data; `vls` is one text when `nvls` is 1,
// else string-array data of `nvls` elements, whose tenth is a date format
// for the writer (a text that parses with it as a date up to the year
// 9999 is written as a date, any other text as a literal text).
int32_t sswritesa(double *debug, const char *file, const char *range,
                  double *sheet, const void *strings, double *rows,
                  double *cols, double *err, const void *vls, double *nvls);
int32_t ssreadsa(double *debug, const char *file, const char *range,
                 double *sheet, double *strings_out, double *rows_out,
                 double *cols_out, double *err, const void *vls, double *nvls);
// sswritesa of one text into one cell.
int32_t sswrites(double *debug, const char *file, const char *range,
                 double *sheet, const char *text, double *err);
// The 1-based number of the sheet of that name, into `index_out`
// (0x80070002 when no sheet has it); no `err`, one attempt.
int32_t ssGetPageNumber(const char *file, const char *sheet_name,
                        double *index_out);
// A range text into `range_out`: one cell ("B3") when `n` is 1, else two
// ("B3:D5") from the pairs `row` and `col`. `range_out` must hold at least
// 32 bytes; columns run from 1 to 256.
int32_t ssMakeRange(double *row, double *col, double *n, char *range_out,
                    double *length_out, double *err);
}
