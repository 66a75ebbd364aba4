// The library's ten exports, called by programs through dllcall: every
// argument a pointer, a 32-bit status returned and, where the export has
// one, also written into `err` as a double. All but ssMakeRange start the
// keeper, hold the call lock for the whole call, check their arguments and
// run their worker up to three times.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

#include "sheetio/exports.h"
#include "sheetio/workers.h"

using namespace sheetio;
using namespace sheetio::wb;

namespace {

constexpr int ATTEMPTS = 3;
// Room that programs give ssMakeRange's text: it never writes more.
constexpr size_t RANGE_TEXT_SIZE = 32;
constexpr int32_t RANGE_COLS_MAX = 256;

// A number argument as a 32-bit integer, truncated toward zero; one that
// has none (NaN, an infinity, 2^31 or more in size) reads as INT32_MIN.
int32_t whole(const double *v) {
    const double t = std::trunc(*v);
    if (!(t >= -2147483648.0 && t <= 2147483647.0)) return INT32_MIN;
    return int32_t(t);
}

void set_err(double *err, Status status) {
    if (err != nullptr) *err = double(status);
}

void set_number(double *out, double v) {
    if (out != nullptr) *out = v;
}

// An output slot: the 8 bytes of the caller's variable receive the address.
void set_slot(double *slot, const void *block) {
    if (slot != nullptr) std::memcpy(slot, &block, sizeof block);
}

// A read's block goes to the caller's slot, with its size when asked;
// after a failure the block is freed and the caller gets nothing and zeros.
void hand_out(Status status, void *block, double *slot, int32_t rows = 0, int32_t cols = 0,
              double *rows_out = nullptr, double *cols_out = nullptr) {
    if (failed(status)) {
        std::free(block);
        block = nullptr;
        rows = cols = 0;
    }
    set_slot(slot, block);
    set_number(rows_out, rows);
    set_number(cols_out, cols);
}

// Which failed attempts the log receives.
enum class Logging { Positive, NonZero };

bool logs(double debug, Logging when) { return when == Logging::NonZero ? debug != 0 : debug > 0; }

// One attempt; an exception (out of memory above all) never leaves it.
Status guarded(const std::function<Status()> &attempt) {
    try {
        return attempt();
    } catch (const std::bad_alloc &) {
        return SS_E_OUTOFMEMORY;
    } catch (...) {
        return SS_E_FAIL;
    }
}

// The call protocol: keeper, call lock, the export's own checks (`early`
// is their status, or SS_OK), up to three attempts with a log line for each
// failed one when `debug` asks for it, `err`, release. `attempted` tells
// whether the attempts ran, so that the export writes its outputs.
Status protocol(const char *name, double debug, Logging when, double *err, Status early,
                const std::function<Status()> &attempt, bool *attempted = nullptr) {
    if (attempted != nullptr) *attempted = false;
    ensure_keeper_thread();
    // A lock that cannot be had is a failure like any other, not a success.
    if (!acquire_call_mutex()) {
        set_err(err, SS_E_FAIL);
        return SS_E_FAIL;
    }
    if (attempted != nullptr) *attempted = !failed(early);
    Status status = early;
    if (!failed(early)) {
        for (int k = 1; k <= ATTEMPTS; ++k) {
            status = guarded(attempt);
            if (!failed(status)) break;
            if (logs(debug, when)) {
                char line[128];
                std::snprintf(line, sizeof line, "%s failed (%x) - attempt %d", name, unsigned(status), k);
                append_log_line(line);
            }
        }
    }
    set_err(err, status);
    release_call_mutex();
    return status;
}

}  // namespace

#define SHEETIO_EXPORT extern "C" __attribute__((visibility("default")))

SHEETIO_EXPORT int32_t sswritem(double *debug, const char *file, const char *range, double *sheet, const double *data,
                                double *rows, double *cols, double *err, const double *vls, double *nvls) {
    const bool ok = debug != nullptr && sheet != nullptr && rows != nullptr && cols != nullptr && nvls != nullptr &&
                    whole(nvls) >= 0 && (whole(nvls) == 0 || vls != nullptr);
    return protocol("sswritem", ok ? *debug : 0, Logging::NonZero, err, ok ? SS_OK : SS_E_INVALIDARG, [&] {
        return write_matrix_range(file, range, whole(sheet), data, whole(rows), whole(cols), vls, whole(nvls));
    });
}

SHEETIO_EXPORT int32_t ssreadm(double *debug, const char *file, const char *range, double *sheet, double *data_out,
                               double *rows_out, double *cols_out, double *err, const double *vls, double *nvls) {
    const bool ok = debug != nullptr && sheet != nullptr && nvls != nullptr && data_out != nullptr &&
                    whole(nvls) >= 0 && (whole(nvls) == 0 || vls != nullptr);
    int32_t rows = 0, cols = 0;
    double *block = nullptr;
    bool ran;
    const Status status = protocol(
        "ssreadm", ok ? *debug : 0, Logging::Positive, err, ok ? SS_OK : SS_E_INVALIDARG,
        [&] {
            Status s = SS_OK;
            block = read_matrix_range(file, range, whole(sheet), rows, cols, s, vls, whole(nvls));
            return s;
        },
        &ran);
    if (!ran) return status;
    hand_out(status, block, data_out, rows, cols, rows_out, cols_out);
    return status;
}

SHEETIO_EXPORT int32_t ssInfoGetSheetCount(double *debug, const char *file, double *count_out, double *err) {
    const bool ok = debug != nullptr && file != nullptr && count_out != nullptr;
    int32_t count = 0;
    bool ran;
    const Status status = protocol(
        "ssInfoGetSheetCount", ok ? *debug : 0, Logging::Positive, err, ok ? SS_OK : SS_E_INVALIDARG,
        [&] {
            Status s = SS_OK;
            read_sheet_count(file, count, s);
            return s;
        },
        &ran);
    if (!ran) return status;
    set_number(count_out, failed(status) ? 0 : count);
    return status;
}

SHEETIO_EXPORT int32_t ssInfoGetSheetSize(double *debug, const char *file, double *sheet, double *rows_out,
                                          double *cols_out, double *err) {
    const bool ok = debug != nullptr && sheet != nullptr;
    int32_t rows = 0, cols = 0;
    bool ran;
    const Status status = protocol(
        "ssInfoGetSheetSize", ok ? *debug : 0, Logging::Positive, err, ok ? SS_OK : SS_E_INVALIDARG,
        [&] {
            Status s = SS_OK;
            read_sheet_size(file, whole(sheet), rows, cols, s);
            return s;
        },
        &ran);
    if (!ran) return status;
    set_number(rows_out, failed(status) ? 0 : rows);
    set_number(cols_out, failed(status) ? 0 : cols);
    return status;
}

SHEETIO_EXPORT int32_t ssInfoGetSheetTypes(double *debug, const char *file, double *sheet, double *row,
                                           double *types_out, double *err) {
    const bool ok = debug != nullptr && sheet != nullptr && row != nullptr && types_out != nullptr;
    double *block = nullptr;
    bool ran;
    const Status status = protocol(
        "ssInfoGetSheetTypes", ok ? *debug : 0, Logging::Positive, err, ok ? SS_OK : SS_E_INVALIDARG,
        [&] {
            Status s = SS_OK;
            block = read_row_types(file, whole(sheet), whole(row), s);
            return s;
        },
        &ran);
    if (!ran) return status;
    hand_out(status, block, types_out);
    return status;
}

namespace {

Status write_strings(const char *name, double *debug, const char *file, const char *range, double *sheet,
                     const void *strings, int32_t rows, int32_t cols, double *err, const TextSpecials &specials,
                     Status early) {
    return protocol(name, debug != nullptr ? *debug : 0, Logging::Positive, err, early,
                    [&] { return write_string_array_range(file, range, whole(sheet), strings, rows, cols, specials); });
}

}  // namespace

SHEETIO_EXPORT int32_t sswritesa(double *debug, const char *file, const char *range, double *sheet, const void *strings,
                                 double *rows, double *cols, double *err, const void *vls, double *nvls) {
    const bool ok = debug != nullptr && sheet != nullptr && rows != nullptr && cols != nullptr && nvls != nullptr &&
                    whole(nvls) >= 0 && (whole(nvls) == 0 || vls != nullptr);
    if (!ok) return write_strings("sswritesa", debug, file, range, sheet, strings, 0, 0, err, {}, SS_E_INVALIDARG);
    return write_strings("sswritesa", debug, file, range, sheet, strings, whole(rows), whole(cols), err,
                         TextSpecials{vls, whole(nvls)}, SS_OK);
}

SHEETIO_EXPORT int32_t ssreadsa(double *debug, const char *file, const char *range, double *sheet, double *strings_out,
                                double *rows_out, double *cols_out, double *err, const void *vls, double *nvls) {
    const bool ok = debug != nullptr && sheet != nullptr && nvls != nullptr && strings_out != nullptr &&
                    whole(nvls) >= 0 && (whole(nvls) == 0 || vls != nullptr);
    int32_t rows = 0, cols = 0;
    void *block = nullptr;
    bool ran;
    const TextSpecials specials{vls, ok ? whole(nvls) : 0};
    const Status status = protocol(
        "ssreadsa", ok ? *debug : 0, Logging::Positive, err, ok ? SS_OK : SS_E_INVALIDARG,
        [&] {
            Status s = SS_OK;
            block = read_string_array_range(file, range, whole(sheet), rows, cols, s, specials);
            return s;
        },
        &ran);
    if (!ran) return status;
    hand_out(status, block, strings_out, rows, cols, rows_out, cols_out);
    return status;
}

SHEETIO_EXPORT int32_t sswrites(double *debug, const char *file, const char *range, double *sheet, const char *text,
                                double *err) {
    const bool ok = debug != nullptr && sheet != nullptr && text != nullptr;
    if (!ok) return write_strings("sswritesa", debug, file, range, sheet, nullptr, 0, 0, err, {}, SS_E_INVALIDARG);
    // The text as a one-element string array: the entry {0, n + 1}, then the text.
    const size_t n = std::strlen(text);
    auto *one = static_cast<unsigned char *>(std::malloc(n + 17));
    Status status;
    if (one == nullptr) {
        status = write_strings("sswritesa", debug, file, range, sheet, nullptr, 0, 0, err, {}, SS_E_OUTOFMEMORY);
    } else {
        const uint64_t entry[2] = {0, n + 1};
        std::memcpy(one, entry, sizeof entry);
        std::memcpy(one + 16, text, n + 1);
        status = write_strings("sswritesa", debug, file, range, sheet, one, 1, 1, err, {}, SS_OK);
    }
    std::free(one);
    return status;
}

SHEETIO_EXPORT int32_t ssGetPageNumber(const char *file, const char *sheet_name, double *index_out) {
    ensure_keeper_thread();
    if (!acquire_call_mutex()) return SS_E_FAIL;
    Status status = SS_E_INVALIDARG;
    if (file != nullptr && *file != '\0' && sheet_name != nullptr && *sheet_name != '\0' && index_out != nullptr) {
        int32_t index = 0;
        status = guarded([&] { return read_sheet_index(file, sheet_name, index); });
        if (!failed(status)) *index_out = index;
    }
    release_call_mutex();
    return status;
}

SHEETIO_EXPORT int32_t ssMakeRange(double *row, double *col, double *n, char *range_out, double *length_out,
                                   double *err) {
    if (row == nullptr || col == nullptr || n == nullptr || range_out == nullptr || length_out == nullptr) {
        set_err(err, SS_E_INVALIDARG);
        return SS_E_INVALIDARG;
    }
    const bool pair = whole(n) != 1;
    const int32_t c1 = whole(&col[0]);
    const int32_t c2 = pair ? whole(&col[1]) : 1;
    if (c1 < 1 || c1 > RANGE_COLS_MAX || c2 < 1 || c2 > RANGE_COLS_MAX) {
        set_err(err, SS_E_INVALIDARG);
        return SS_E_INVALIDARG;
    }
    // At most "IV-2147483648:IV-2147483648" and its NUL: 28 bytes.
    char text[RANGE_TEXT_SIZE];
    int length;
    if (pair)
        length = std::snprintf(text, sizeof text, "%s%d:%s%d", column_letters(c1).c_str(), whole(&row[0]),
                               column_letters(c2).c_str(), whole(&row[1]));
    else
        length = std::snprintf(text, sizeof text, "%s%d", column_letters(c1).c_str(), whole(&row[0]));
    std::memcpy(range_out, text, size_t(length) + 1);
    *length_out = length;
    return SS_OK;
}
