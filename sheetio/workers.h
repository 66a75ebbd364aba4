// Private to the library: the workers behind its exports, one attempt each.
// Statuses as the exports report them; blocks returned come from malloc and
// belong to the caller.
#pragma once

#include "sheetio/sheetio.h"

namespace sheetio {

// `data` is rows x cols doubles row by row; rows 1..65536, cols 1..256.
Status write_matrix_range(const char *file, const char *range, int32_t sheet, const double *data, int32_t rows,
                          int32_t cols, const double *vls, int32_t nvls);
// rows x cols doubles row by row, or null; rows and cols are set only on success.
double *read_matrix_range(const char *file, const char *range, int32_t sheet, int32_t &rows, int32_t &cols,
                          Status &status, const double *vls, int32_t nvls);
// `strings` is string-array data: rows x cols entries {offset, length}, then the pool.
Status write_string_array_range(const char *file, const char *range, int32_t sheet, const void *strings, int32_t rows,
                                int32_t cols, const TextSpecials &specials);
// A string-array block, or null.
void *read_string_array_range(const char *file, const char *range, int32_t sheet, int32_t &rows, int32_t &cols,
                              Status &status, const TextSpecials &specials);
// `status` is written only on failure.
void read_sheet_count(const char *file, int32_t &count, Status &status);
// Rows and columns from A1 to the sheet's last used cell.
void read_sheet_size(const char *file, int32_t sheet, int32_t &rows, int32_t &cols, Status &status);
// One kind per column of the measured area for one row (below 1: the
// first): 0 a text, 2 a date, 1 anything else; a row beyond the area is
// refused.
double *read_row_types(const char *file, int32_t sheet, int32_t row, Status &status);
// The 1-based index of the sheet of that name; SS_E_NOTFOUND when none has it.
Status read_sheet_index(const char *file, const char *sheet_name, int32_t &index);

}  // namespace sheetio
