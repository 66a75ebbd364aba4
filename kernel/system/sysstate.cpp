// `sysstate`, the one numbered entry to the engine's settings that have no
// statement of their own, and the run's trace and trap words (`trace`,
// `trap`, `trapchk`).
#include <cmath>
#include <cstring>

#include "kernel/executer/exec.h"
#include "kernel/output/output.h"
#include "kernel/platform/platform.h"
#include "kernel/system/system.h"
#include "kernel/system/system_internal.h"
#include "kernel/values/values.h"
#include "kernel/workspace/workspace.h"

namespace {

// The second argument of sysstate: a number (its elements, real parts
// only), a string (its characters) or neither.
struct new_value {
    // With both flags false (a type other than scalar, matrix or string) the text settings answer
    // with a type error, while the numeric ones see a missing first element.
    bool number = false;
    bool text = false;
    int64_t rows = 0;
    int64_t cols = 0;
    // The number of elements that may be read. It stays 0 for an empty matrix or one whose block
    // is too short, even though rows and cols keep the dimensions the record claims, so shape
    // checks must test count as well.
    int64_t count = 0;
    const double *elements = nullptr;  // null for a scalar
    double scalar = 0;
    // Borrowed from the argument's own block, as elements is, so a new_value must not be used once
    // that argument has been released.
    const char *chars = nullptr;
    size_t length = 0;

    double at(int64_t i) const {
        // An index past the end yields a missing value instead of reading beyond the block; with
        // elements null the sole valid index is 0, which gives scalar.
        if (i >= count) return bits_to_double(MISSING_BITS);
        return elements != nullptr ? elements[i] : scalar;
    }
    // y: the first element; a missing value when there is none, so that
    // "y >= 0" and the like fail and a setting is only read.
    double first() const { return at(0); }
};

new_value read_new_value(const matdesc &v) {
    new_value y;
    const uint32_t type = md_type(v.flags);
    if (type == TYPE_SCALAR) {
        y.number = true;
        y.rows = y.cols = y.count = 1;
        y.scalar = v.scalar;
    } else if (type == TYPE_MATRIX) {
        y.number = true;
        y.rows = v.rows;
        y.cols = v.cols;
        // The division test comes first so that rows x cols cannot overflow in the comparison with
        // words. A 3 x 2 matrix with 5 words fails that comparison and keeps count 0.
        if ((v.flags & MD_EMPTY) == 0 && v.data != nullptr && v.rows > 0 && v.cols > 0 && v.rows <= INT64_MAX / v.cols &&
            static_cast<uint64_t>(v.rows * v.cols) <= v.words) {
            y.count = v.rows * v.cols;
            y.elements = v.data;
        }
    } else if (type == TYPE_STRING) {
        y.text = true;
        y.chars = reinterpret_cast<const char *>(v.data);
        y.length = sys::string_length(v);
        // The text ends at its first NUL, so a stored length of 5 with a NUL at index 2 gives
        // length 2. The settings below are C strings and could not hold more.
        if (y.chars != nullptr) y.length = strnlen(y.chars, y.length);
    }
    return y;
}

// The integer part as a 32-bit setting; NaNs give 0, values beyond the
// range its nearest end.
int32_t int_part(double x) {
    // The range tests must precede the cast, because converting an out-of-range double to an
    // integer is undefined. -3.7 gives -3 and 1e12 gives INT32_MAX.
    if (std::isnan(x)) return 0;
    if (x >= 2147483647.0) return INT32_MAX;
    if (x <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(x);
}

// The low 32 bits of the integer part; 0 for what has none.
uint32_t low_bits(double x) {
    // Written as a negation so that a NaN, which fails the comparison, gives 0 too. The bound lies
    // just below 2^63, which keeps the cast to int64_t defined. 4294967301 gives 5, and -1 gives
    // 0xFFFFFFFF.
    if (!(std::fabs(x) < 9.2e18)) return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(x)));
}

int number_result(matdesc *out, double x) { return sys::make_matrix(out, &x, 1, 1); }

// Directory settings (trailing separator added) and other texts.
int path_case(matdesc *out, char *setting, const new_value &y, bool add_separator) {
    // The old text is taken before anything is written, so the program gets the previous setting
    // and a failed allocation changes nothing. A numeric y therefore just reads.
    if (sys::make_string(out, setting) != 0) return ERR_NO_MEMORY;
    if (y.number) return 0;
    if (!y.text) return ERR_TYPE_OR_MISSING_ARGS;
    const size_t n = y.length;
    // "/tmp" becomes "/tmp/", while "/tmp/" and the empty text stay as they are. The added
    // separator counts against the limit below, which leaves one byte of the WS_PATH_MAX buffer
    // for the NUL.
    const bool separator = add_separator && n > 0 && y.chars[n - 1] != '/' && y.chars[n - 1] != '\\';
    // Refused rather than cut: a cut path names another directory.
    if (n + (separator ? 1 : 0) > WS_PATH_MAX - 1) return ERR_ARG_OUT_OF_RANGE;
    if (n > 0) std::memcpy(setting, y.chars, n);
    if (separator) setting[n] = '/';
    setting[n + (separator ? 1 : 0)] = '\0';
    return 0;
}

// Unlike the fixed buffers of path_case, this setting is a heap string owned by the workspace, so
// it has no length limit and gets no separator.
int source_path_case(workspace_state *ws, matdesc *out, const new_value &y) {
    if (sys::make_string(out, ws->src_path != nullptr ? ws->src_path : "") != 0) return ERR_NO_MEMORY;
    if (y.number) return 0;
    if (!y.text) return ERR_TYPE_OR_MISSING_ARGS;
    auto *copy = static_cast<char *>(plat_malloc(y.length + 1));
    if (copy == nullptr) return ERR_NO_MEMORY;
    if (y.length > 0) std::memcpy(copy, y.chars, y.length);
    copy[y.length] = '\0';
    // The old string is freed after its replacement is complete; an earlier return leaves the
    // setting valid and unchanged.
    plat_free(ws->src_path);
    ws->src_path = copy;
    return 0;
}

// The prefix is read and set through the error log's own functions, with a local buffer between
// them. The text is passed on as given, without an added separator.
int errlog_case(workspace_state *ws, matdesc *out, const new_value &y) {
    char prefix[WS_PATH_MAX];
    errlog_get_prefix(ws, prefix);
    if (sys::make_string(out, prefix) != 0) return ERR_NO_MEMORY;
    if (y.number) return 0;
    if (!y.text) return ERR_TYPE_OR_MISSING_ARGS;
    if (y.length > WS_PATH_MAX - 1) return ERR_ARG_OUT_OF_RANGE;
    std::memcpy(prefix, y.chars, y.length);
    prefix[y.length] = '\0';
    return errlog_set_prefix(ws, prefix);
}

// Printer and output widths: 0 reads, 1 to 256 set.
int width_case(matdesc *out, int32_t *width, const new_value &y) {
    // A text or an empty matrix has a missing first element, which is neither 0 nor within 1 to
    // 256 and so ends in the range error. 80.9 sets 80, but 0.5 is refused.
    if (number_result(out, *width) != 0) return ERR_NO_MEMORY;
    const double v = y.first();
    if (v == 0) return 0;
    if (!(v >= 1 && v <= 256)) return ERR_ARG_OUT_OF_RANGE;
    *width = static_cast<int32_t>(v);
    return 0;
}

// Tolerances: y >= 0 sets each of the given values.
int tolerance_case(matdesc *out, double *first, double *second, const new_value &y) {
    // The value reported is that of first, even when second holds a different one. A negative or
    // missing y fails the test below and leaves both alone.
    if (number_result(out, *first) != 0) return ERR_NO_MEMORY;
    const double v = y.first();
    if (v >= 0) {
        *first = v;
        if (second != nullptr) *second = v;
    }
    return 0;
}

// The fields of a print format word in sysstate's order: position and
// width of each.
struct format_field {
    int shift;
    int bits;
};
// {7, 3} stands for bits 7 to 9, read as (word >> 7) & 7. The last entry, bit 14, is out of bit
// order, and bit 15 belongs to no field. The order here is the order of rows the program sees.
constexpr format_field format_fields[11] = {
    {0, 4}, {4, 1}, {5, 1}, {6, 1}, {7, 3}, {10, 2}, {12, 1}, {13, 1}, {16, 8}, {24, 8}, {14, 1},
};

int print_format_case(workspace_state *ws, matdesc *out, const new_value &y) {
    uint32_t &word = ws->print_format[PF_NUMBERS];
    double fields[11];
    for (int i = 0; i < 11; ++i)
        fields[i] = static_cast<double>((word >> format_fields[i].shift) & ((1u << format_fields[i].bits) - 1));
    if (sys::make_matrix(out, fields, 11, 1) != 0) return ERR_NO_MEMORY;
    // A non-number reads, more than one column is an error, and a column of other than 11 rows
    // reads as well; a scalar 0 is thus a plain query.
    if (!y.number) return 0;
    if (y.cols != 1) return ERR_COLUMNS_MISMATCH;
    if (y.rows != 11 || y.count != 11) return 0;
    // The new word is built aside and stored once. Bits outside the table, such as bit 15, carry
    // over, and a value too large for its field loses its high bits: 17 in the 4-bit field becomes
    // 1.
    uint32_t changed = word;
    for (int i = 0; i < 11; ++i) {
        const uint32_t mask = ((1u << format_fields[i].bits) - 1) << format_fields[i].shift;
        changed = (changed & ~mask) | ((low_bits(y.at(i)) << format_fields[i].shift) & mask);
    }
    word = changed;
    return 0;
}

// The mode is not stored but derived from the pair of results: 0 is eq 0 and ne 1, 1 is eq 1 and
// ne 0, 2 is both 0. A value of y other than these three modes changes nothing.
int missing_mode_case(workspace_state *ws, matdesc *out, const new_value &y) {
    const double eq = ws->missing_eq_result, ne = ws->missing_ne_result;
    const double mode = (eq == 1 && ne == 0) ? 1 : (eq == 0 && ne == 0) ? 2 : 0;
    if (number_result(out, mode) != 0) return ERR_NO_MEMORY;
    const double v = y.first();
    if (v == 0) ws->missing_eq_result = 0, ws->missing_ne_result = 1;
    if (v == 1) ws->missing_eq_result = 1, ws->missing_ne_result = 0;
    if (v == 2) ws->missing_eq_result = 0, ws->missing_ne_result = 0;
    return 0;
}

// The lock covers both the read and the change, so a thread that takes it too cannot see a mixture
// of old and new words.
int generator_case(workspace_state *ws, matdesc *out, const new_value &y) {
    std::lock_guard<std::mutex> hold(ws->rnd_lock);
    const double state[3] = {double(ws->rnd_seed), double(ws->rnd_mult), double(ws->rnd_inc)};
    if (sys::make_matrix(out, state, 3, 1) != 0) return ERR_NO_MEMORY;
    // Setting takes all three values; with fewer, nothing changes.
    if (!y.number || y.count < 3 || y.first() == 0) return 0;
    // The three values are checked before the first is stored, so a missing or infinite one cannot
    // leave the generator half changed.
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(y.at(i))) return 0;
    ws->rnd_seed = low_bits(y.at(0));
    ws->rnd_mult = low_bits(y.at(1));
    ws->rnd_inc = low_bits(y.at(2));
    return 0;
}

int block_sizes_case(workspace_state *ws, matdesc *out, const new_value &y) {
    const double sizes[3] = {double(ws->mul_params[0]), double(ws->mul_params[1]), double(ws->mul_params[2])};
    if (sys::make_matrix(out, sizes, 3, 1) != 0) return ERR_NO_MEMORY;
    if (!y.number || y.rows != 3 || y.cols != 1 || y.count != 3) return 0;
    // Integer parts are kept as given, 0 too (the multiply kernels take it
    // as 1); only what the setting cannot hold, a missing or infinite value
    // or one beyond 32 bits, is refused.
    for (int i = 0; i < 3; ++i)
        if (!(y.at(i) > -2147483649.0 && y.at(i) < 2147483648.0)) return ERR_ARG_OUT_OF_RANGE;
    // The bounds above are open and one unit wider than the 32-bit range because the cast drops
    // the fraction: -2147483648.5 passes and is stored as -2147483648.
    for (int i = 0; i < 3; ++i) ws->mul_params[i] = static_cast<int64_t>(y.at(i));
    return 0;
}

// Stands for a case number that does not fit 32 bits or is missing; it matches no label and so
// reaches the default.
constexpr int32_t NO_CASE = INT32_MIN;
// Shared by the dispatcher and intr_sysstate, which must agree on when the second record is filled
// and stays on the stack.
constexpr int32_t TWO_RESULTS_CASE = 18;

// Dispatches one case: the value before the change into *out (and, for the
// two-result case, *second), the change made from y. 0, or the error.
int sysstate_case(run_ctx &ctx, int32_t number, const new_value &y, matdesc *out, matdesc *second) {
    workspace_state *ws = ctx.ws;
    exec_state *es = ctx.es;
    // Missing for a text or an empty matrix, so the comparisons on v below fail and those cases
    // just report.
    const double v = y.first();
    switch (number) {
    case 1: {
        static constexpr double version[8] = {11, 0, 22, 1, 9, 1, 0, 0};
        return sys::make_matrix(out, version, 8, 1);
    }
    case 2: {
        char home[HOME_DIR_MAX];
        get_home_dir(home);
        return sys::make_string(out, home);
    }
    case 3: return path_case(out, ws->loadexe_path, y, true);
    case 4: return path_case(out, ws->save_path, y, true);
    case 5: return path_case(out, ws->loadm_path, y, true);
    case 6: return path_case(out, ws->loadp_path, y, true);
    case 7: return path_case(out, ws->loads_path, y, true);
    case 8:
        if (number_result(out, ws->complex_numbers) != 0) return ERR_NO_MEMORY;
        // Two separate tests instead of an else: a negative or missing v matches neither and keeps
        // the setting.
        if (v == 0) ws->complex_numbers = 0;
        if (v > 0) ws->complex_numbers = 1;
        return 0;
    case 9:
        // A NUL setting is returned as a text of length 0, not as one NUL character.
        if (sys::make_string(out, &ws->complex_char, ws->complex_char != '\0' ? 1 : 0) != 0) return ERR_NO_MEMORY;
        if (y.text && y.length >= 2) return ERR_IMAGINARY_CHAR;
        if (y.text && y.length == 1) ws->complex_char = y.chars[0];
        return 0;
    case 10: return width_case(out, &ws->lpwidth, y);
    case 11: return width_case(out, &es->outfile.width, y);
    case 12: return number_result(out, 64);
    case 13: return tolerance_case(out, &es->crout_tol, nullptr, y);
    case 14: return tolerance_case(out, &es->chol_tol, nullptr, y);
    case 15:
        if (number_result(out, ws->screen) != 0) return ERR_NO_MEMORY;
        // The test lets infinity through, and int_part turns it into INT32_MAX.
        if (v >= 0) ws->screen = int_part(v);
        return 0;
    case TWO_RESULTS_CASE:
        if (number_result(out, es->outfile.handle != 0 ? 1 : 0) != 0) return ERR_NO_MEMORY;
        // The length is bounded by the array, so a name that fills it without a NUL is not read
        // past its end. If this second text fails, the caller releases the number already made.
        return sys::make_string(second, es->outfile.name, strnlen(es->outfile.name, sizeof es->outfile.name));
    case 19: return print_format_case(ws, out, y);
    case 20: {
        // Mode 0 gives (0, 0), mode 1 gives (1, 1) and other modes give (1, 0). y is ignored.
        const double switches[2] = {ws->autoload_mode != 0 ? 1.0 : 0.0, ws->autoload_mode == 1 ? 1.0 : 0.0};
        return sys::make_matrix(out, switches, 2, 1);
    }
    case 21: return tolerance_case(out, &es->complex_tol, nullptr, y);
    case 22: return source_path_case(ws, out, y);
    case 23:
        if (number_result(out, ws->counts_search_limit) != 0) return ERR_NO_MEMORY;
        // Unlike the settings that need v >= 0, a negative number is stored here; a missing or
        // infinite one is not.
        if (std::isfinite(v)) ws->counts_search_limit = int_part(v);
        return 0;
    case 24: return path_case(out, ws->dlib_path, y, true);
    case 25: return path_case(out, ws->tmp_path, y, true);
    case 26: return number_result(out, 0);
    case 27: return missing_mode_case(ws, out, y);
    case 28: return generator_case(ws, out, y);
    case 30:
        if (number_result(out, ws->year_base != 0 ? 1 : 0) != 0) return ERR_NO_MEMORY;
        if (v == 0) ws->year_base = 0;
        if (v > 0 && std::isfinite(v)) ws->year_base = 1900;
        return 0;
    case 31:
        if (number_result(out, ws->coreleft_val) != 0) return ERR_NO_MEMORY;
        // Rounds halves up: 2.5 is stored as 3, and 0.3 as 0.
        if (v > 0) ws->coreleft_val = std::floor(v + 0.5);
        return 0;
    // Cases 32 to 34 report the workspace's tolerance and set it together with the running
    // program's copy; cases 13, 14 and 21 touch the copy alone.
    case 32: return tolerance_case(out, &ws->crout_tol, &es->crout_tol, y);
    case 33: return tolerance_case(out, &ws->chol_tol, &es->chol_tol, y);
    case 34: return tolerance_case(out, &ws->complex_tol, &es->complex_tol, y);
    case 35: return errlog_case(ws, out, y);
    case 38: return block_sizes_case(ws, out, y);
    case 39: return tolerance_case(out, &es->fixed_tol, nullptr, y);
    case 40: make_stack_scalar(out, 64); return 0;
    // An unassigned number, such as 16 or 29, is not an error: the program gets the scalar -1.
    default: make_stack_scalar(out, -1); return 0;
    }
}

// A flag-word argument: a scalar's value or the first data word of any
// other value, its integer part's low 32 bits.
int32_t flag_argument(const matdesc &v) {
    if (md_type(v.flags) == TYPE_SCALAR) return static_cast<int32_t>(low_bits(v.scalar));
    // References and procedure values are excluded because their records do not own a data block
    // to read a word from; they count as 0.
    if (sys::is_reference(v) || md_is_proc_kind(md_type(v.flags)) || v.data == nullptr || v.words < 1) return 0;
    double x;
    std::memcpy(&x, v.data, sizeof x);
    return static_cast<int32_t>(low_bits(x));
}

// One argument replaces the word, two change just the bits the mask selects. Whatever the count,
// the arguments are discarded and the frame's bottom is returned.
int32_t set_flag_word(run_ctx &ctx, int32_t top, int32_t *word) {
    const int32_t count = top - ctx.es->current_frame->stack_bottom;
    if (count == 1) {
        *word = flag_argument(ctx.stack[top]);
    } else if (count == 2) {
        // With value 5, mask 3 and an old word of 12, the result is (5 & 3) | (12 & ~3) = 1 | 12 =
        // 13.
        const uint32_t v = static_cast<uint32_t>(flag_argument(ctx.stack[top - 1]));
        const uint32_t m = static_cast<uint32_t>(flag_argument(ctx.stack[top]));
        *word = static_cast<int32_t>((v & m) | (static_cast<uint32_t>(*word) & ~m));
    } else {
        // The error is reported and the word stays as it was, but control still reaches the
        // discard below.
        report_run_error(ctx.ws, ctx.es, ERR_BAD_EXPRESSION, nullptr);
    }
    return sys::discard_arguments(ctx, top);
}

}  // namespace

// Takes the case number and the new value from the top two stack slots and leaves one result in
// the lower slot, or two for TWO_RESULTS_CASE. The operands stay untouched until the case has
// succeeded, so an error can still unwind them.
int32_t intr_sysstate(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 2)) return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    matdesc &case_arg = ctx.stack[top - 1];
    matdesc &y_arg = ctx.stack[top];
    if (sys::is_reference(case_arg) || sys::is_reference(y_arg))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    if (!sys::is_number(case_arg)) return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    double c = case_arg.scalar;
    if (md_type(case_arg.flags) == TYPE_MATRIX) {
        if (case_arg.rows != 1 || case_arg.cols != 1 || (case_arg.flags & MD_EMPTY) != 0 ||
            case_arg.data == nullptr || case_arg.words < 1)
            return raise_runtime_error(ctx.stack, top, ERR_NOT_SCALAR);
        c = case_arg.data[0];
    }
    // 8.9 selects case 8. A NaN fails both comparisons below and becomes NO_CASE.
    c = std::trunc(c);
    const int32_t number = (c >= -2147483648.0 && c <= 2147483647.0) ? static_cast<int32_t>(c) : NO_CASE;

    // The results are built in separate records because the new_value still points into y_arg's
    // block while the case runs.
    matdesc result{}, second{};
    if (const int n = sysstate_case(ctx, number, read_new_value(y_arg), &result, &second); n != 0) {
        // A case can fail after its result was made, as a refused width does, so both records are
        // released; one that is still zeroed has no block, and its release does nothing.
        release_temporary(&result);
        release_temporary(&second);
        return raise_runtime_error(ctx.stack, top, n);
    }
    // Remembered before the release, which clears the data pointer; it is needed to recognise a
    // second operand that shares the block.
    const void *case_block = md_type(case_arg.flags) == TYPE_SCALAR ? nullptr : case_arg.data;
    release_temporary(&case_arg);
    case_arg = result;
    if (md_type(y_arg.flags) != TYPE_SCALAR && case_block != nullptr && y_arg.data == case_block)
        y_arg.data = nullptr;  // one block, already freed
    release_temporary(&y_arg);
    if (number == TWO_RESULTS_CASE) {
        y_arg = second;
        return top;
    }
    // The vacated slot is zeroed so that no stale pointer remains above the new top.
    y_arg = matdesc{};
    return top - 1;
}

int32_t stmt_trace(run_ctx &ctx, int32_t top) { return set_flag_word(ctx, top, &ctx.es->trace_flags); }
int32_t stmt_trap(run_ctx &ctx, int32_t top) { return set_flag_word(ctx, top, &ctx.es->trap_flags); }

int32_t intr_trapchk(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 1)) return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    matdesc &v = ctx.stack[top];
    if (sys::is_reference(v)) return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    double m;
    if (md_type(v.flags) == TYPE_SCALAR)
        m = v.scalar;
    else if (md_type(v.flags) == TYPE_MATRIX)
        m = (v.data != nullptr && v.words >= 1) ? v.data[0] : 0.0;
    else
        return raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
    // A mask of -1 becomes 64 one bits and so returns the whole word; a missing or huge mask gives
    // 0.
    const uint64_t mask = std::fabs(m) < 9.2e18 ? static_cast<uint64_t>(static_cast<int64_t>(m)) : 0;
    // Going through uint32_t prevents sign extension: with bit 31 set, the result holds 2147483648
    // and not a value with the upper 32 bits filled.
    const uint64_t word = static_cast<uint32_t>(ctx.es->trap_flags);
    // The mask has been read by now; the slot is freed before the scalar overwrites its data
    // pointer.
    release_temporary(&v);
    make_stack_scalar(&v, static_cast<double>(word & mask));
    return top;
}
