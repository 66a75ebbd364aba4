// Parameter-vector structures: a structure of named parameters (matrices,
// symmetric matrices, arrays, each possibly with only some elements free)
// and the one packed column of all their free values. The built-ins read
// and write such structures; none creates one.
#include <cmath>
#include <cstring>

#include "kernel/arrays/arrays.h"
#include "kernel/arrays/arrays_internal.h"
#include "kernel/platform/platform.h"
#include "kernel/values/values.h"

namespace {

// Reads, checks and rewrites parameter structures. skeleton finds the top-level members,
// check_param turns one parameter into a share with validated elements, and walk runs that check
// over the parameters in order while handing out consecutive positions in the packed vector.
// share_position maps a position inside a share to an element, so packing, unpacking and naming
// agree on the order. The pv and share views borrow pointers into the structure: they end with its
// release and have to be rebuilt after it is copied. The vector and name calls first run walk with
// an empty visitor, so invalid structures are refused before output begins.
constexpr double PV_NOT_FOUND_CODE = 99;
// Marks an offsets record in its word 0. pvoffsets writes it and both pvnumoffsets and check_param
// test it, as an integer bit pattern rather than as a double.
constexpr int64_t OFFSETS_TAG = 6;

// The skeleton: members 1 to 5 of the structure and the n parameters.
struct pv {
    strucdesc *s;
    struct_member *top;        // the first instance's members
    // The total of the free values over all parameters, and so the length of the packed vector.
    double np;
    const matdesc *type;       // n x 1, or empty
    const strucdesc *obj;      // n x 1 structure array
    const matdesc *table;      // null when the selection does not need it
    const matdesc *names;
    int64_t n;
};

bool empty_value(const matdesc *v) {
    return (v->flags & MD_EMPTY) != 0 || v->data == nullptr || v->rows < 1 || v->cols < 1;
}

// Checks what a built-in uses of the skeleton: 0 or 508.
int skeleton(matdesc *v, pv *p, bool need_table, bool need_names) {
    auto *s = reinterpret_cast<strucdesc *>(v);
    p->s = s;
    p->top = struct_instance(v, 0);
    // Each lookup passes a position, a kind and a name, so the first five members are expected in
    // this order; further members are accepted.
    const int32_t mc = s->member_count;
    if (p->top == nullptr || mc < 5)
        return ERR_STRUCT_ARG_MISMATCH;
    struct_member *np = struct_member_match(p->top, mc, 0, TYPE_SCALAR, "np");
    struct_member *type = struct_member_match(p->top, mc, 1, TYPE_MATRIX, "type");
    struct_member *obj = struct_member_match(p->top, mc, 2, TYPE_STRUCT, "obj");
    struct_member *table = struct_member_match(p->top, mc, 3, TYPE_MATRIX, "table");
    struct_member *names = struct_member_match(p->top, mc, 4, TYPE_STRING_ARRAY, "names");
    if (np == nullptr || type == nullptr || obj == nullptr || (need_table && table == nullptr) ||
        (need_names && names == nullptr))
        return ERR_STRUCT_ARG_MISMATCH;
    // np may sit in the record as a scalar or in the first element of a block; with no block it
    // reads as 0, which the vector calls report as not initialized.
    p->np = md_type(np->value.flags) == TYPE_SCALAR ? np->value.scalar
                                                    : (np->value.data != nullptr ? np->value.data[0] : 0.0);
    p->type = &type->value;
    p->obj = reinterpret_cast<const strucdesc *>(&obj->value);
    p->table = table != nullptr ? &table->value : nullptr;
    p->names = names != nullptr ? &names->value : nullptr;
    p->n = empty_value(p->type) ? 0 : p->type->rows;
    return 0;
}

// The members m, a and fpoff of parameter i: 0, or 508.
struct param {
    // All three have to be present in a parameter, although its type decides which are read: m for
    // types 1 to 4, a for 5 and 6, fpoff for 2, 4 and 6.
    matdesc *m, *a, *fpoff;
};
int param_members(const pv &p, int64_t i, param *out) {
    struct_member *inst = struct_instance(reinterpret_cast<const matdesc *>(p.obj), i);
    const int32_t mc = p.obj->member_count;
    if (inst == nullptr || mc < 3)
        return ERR_STRUCT_ARG_MISMATCH;
    struct_member *m = struct_member_match(inst, mc, 0, TYPE_MATRIX, "m");
    struct_member *a = struct_member_match(inst, mc, 1, TYPE_ARRAY, "a");
    struct_member *f = struct_member_match(inst, mc, 2, TYPE_MATRIX, "fpoff");
    if (m == nullptr || a == nullptr || f == nullptr)
        return ERR_STRUCT_ARG_MISMATCH;
    *out = {&m->value, &a->value, &f->value};
    return 0;
}

// The record's words are 64-bit integers kept in the slots of a double block, so the bits are
// copied out, not converted. The caller has to know that i is below words.
int64_t record_word(const matdesc *r, uint64_t i) {
    int64_t w;
    std::memcpy(&w, &r->data[i], 8);
    return w;
}

// One parameter as the walks see it: its type, its values (the matrix's or
// the array's elements) with their shape, and its share of the vector.
struct share {
    int type;
    double *x;       // the elements
    int64_t rows, cols;  // of m (types 1 to 4)
    const bi_array *arr;
    bi_array array;
    const matdesc *rec;  // the offsets record, null when no free elements
    uint64_t k;          // free elements of types 2, 4 and 6
    uint64_t size;       // the share
};

// The parameter check of parameter i: 0, 152, 58 or 504. `strict` adds
// the checks of pvtest (a real m, a real offsets record).
int check_param(const pv &p, int64_t i, share *sh, bool strict) {
    param pm;
    if (int e = param_members(p, i, &pm))
        return e;
    const double t = p.type->data[i];
    if (!(t >= 1.0 && t <= 6.0 && t == std::trunc(t)))
        return ERR_INVALID_MEMBER;
    sh->type = int(t);
    sh->rec = nullptr;
    sh->k = 0;
    if (sh->type <= 4) {
        bi_matrix mv;
        if (md_type(pm.m->flags) != TYPE_MATRIX || empty_value(pm.m) || !bi_matrix_view(pm.m, &mv))
            return ERR_NOT_INITIALIZED;
        if (strict && mv.im != nullptr)
            return ERR_INVALID_MEMBER;
        if ((sh->type == 3 || sh->type == 4) && mv.rows != mv.cols)
            return ERR_INVALID_MEMBER;
        sh->x = mv.re;
        sh->rows = mv.rows;
        sh->cols = mv.cols;
    } else {
        if (!bi_array_view(pm.a, &sh->array) || sh->array.n == 0)
            return ERR_INVALID_MEMBER;
        sh->x = sh->array.re;
        sh->rows = sh->cols = 0;
    }
    const uint64_t whole = sh->type <= 4 ? uint64_t(sh->rows) * uint64_t(sh->cols) : sh->array.n;
    switch (sh->type) {
    case 1:
    case 5:
        sh->size = whole;
        return 0;
    case 3:
        // The lower triangle with its diagonal: a 3x3 matrix has 3 * 4 / 2 = 6 free values.
        sh->size = uint64_t(sh->rows) * uint64_t(sh->rows + 1) / 2;
        return 0;
    default:
        break;
    }
    // Types 2, 4 and 6: the offsets record, when there is one.
    const matdesc *r = pm.fpoff;
    // Without a record nothing is free: the parameter is valid, takes no room in the vector and
    // keeps its fixed values.
    if (empty_value(r)) {
        sh->size = 0;
        return 0;
    }
    // The word count is tested ahead of the reads of words 0 to 2, since the three header words
    // have to exist. After them come one offset per element for types 2 and 6, or a row and column
    // pair for type 4.
    if ((strict && (r->flags & MD_COMPLEX)) || r->cols != 1 || r->words < 3 || r->rows < (sh->type == 4 ? 3 : 2) ||
        record_word(r, 0) != OFFSETS_TAG)
        return ERR_INVALID_MEMBER;
    // Example for a 3x3 type 4 parameter: the words 6, 2, 2, 1, 0, 2, 2 free the elements (2,1)
    // and (3,3), since the stored pairs count from 0.
    const int64_t rows = record_word(r, 1), cols = record_word(r, 2);
    if (cols != (sh->type == 4 ? 2 : 1) || rows < 0)
        return ERR_INVALID_MEMBER;
    const uint64_t k = uint64_t(rows), entries = sh->type == 4 ? 2 * k : k;
    // A symmetric matrix has no more independent elements than its lower triangle, so a longer
    // record is refused.
    const uint64_t most = sh->type == 4 ? uint64_t(sh->rows) * uint64_t(sh->rows + 1) / 2 : whole;
    if (k > most || r->words - 3 < entries || uint64_t(r->rows) - 3 < entries)
        return ERR_INVALID_MEMBER;
    // Each offset is tested here once, which lets share_position and the copies that follow index
    // x without tests of their own.
    for (uint64_t j = 0; j < k; ++j) {
        if (sh->type == 4) {
            const int64_t row = record_word(r, 3 + 2 * j), col = record_word(r, 4 + 2 * j);
            if (row < 0 || row >= sh->rows || col < 0 || col > row)
                return ERR_INDEX_OUT_OF_RANGE;
        } else {
            const int64_t at = record_word(r, 3 + j);
            if (at < 0 || uint64_t(at) >= whole)
                return ERR_INDEX_OUT_OF_RANGE;
        }
    }
    sh->rec = r;
    sh->k = k;
    sh->size = k;
    return 0;
}

// Walks every parameter with the check, the shares adding up to np: 0 or
// the error. `visit(share, first position)` sees each parameter.
template <class Visit>
int walk(const pv &p, bool strict, Visit visit) {
    const double np = p.np;
    if (!(np >= 1.0 && np <= 9007199254740992.0 && np == std::trunc(np)))
        return ERR_INVALID_MEMBER;
    // left counts down what np still allows and at is the next free position. Shares of 4 and 6
    // with np 10 are visited at 0 and 4 and leave 0; np 9 or 11 is an error.
    uint64_t left = uint64_t(np), at = 0;
    for (int64_t i = 0; i < p.n; ++i) {
        share sh;
        if (int e = check_param(p, i, &sh, strict))
            return e;
        if (sh.size > left)
            return ERR_INVALID_MEMBER;
        // The visitor runs before later parameters are checked, so one with lasting effects needs
        // a full check pass first.
        if (int e = visit(sh, at))
            return e;
        left -= sh.size;
        at += sh.size;
    }
    return left == 0 ? 0 : ERR_INVALID_MEMBER;
}

// The element of the share's j-th value, as an offset into x, and for the
// symmetric types the mirror's offset (the same when on the diagonal).
void share_position(const share &sh, uint64_t j, uint64_t *at, uint64_t *mirror, int64_t *row, int64_t *col) {
    // Types 1 and 5 take every element in storage order, types 2 and 6 the listed offsets, and
    // types 3 and 4 a lower triangle element with its mirror. Row and column count from 0 and are
    // meant for matrices; arrays get 0 for both.
    switch (sh.type) {
    case 1:
    case 5:
        *at = *mirror = j;
        *row = sh.cols ? int64_t(j) / sh.cols : 0;
        *col = sh.cols ? int64_t(j) % sh.cols : 0;
        return;
    case 2:
    case 6:
        *at = *mirror = uint64_t(record_word(sh.rec, 3 + j));
        *row = sh.cols ? int64_t(*at) / sh.cols : 0;
        *col = sh.cols ? int64_t(*at) % sh.cols : 0;
        return;
    case 3: {
        // (1,1), (2,1), (2,2), (3,1), ...: row r holds r + 1 values.
        int64_t r = int64_t((std::sqrt(8.0 * double(j) + 1.0) - 1.0) / 2.0);
        // The square root gives r to within rounding, and the two loops settle it. For j = 4 it
        // gives 2, and row 2 starts at 3, so c is 1: element (3,2), at offset 7 of a 3x3 matrix
        // with its mirror at 5.
        while (uint64_t(r) * uint64_t(r + 1) / 2 > j)
            --r;
        while (uint64_t(r + 1) * uint64_t(r + 2) / 2 <= j)
            ++r;
        const int64_t c = int64_t(j - uint64_t(r) * uint64_t(r + 1) / 2);
        *row = r;
        *col = c;
        *at = uint64_t(r * sh.cols + c);
        *mirror = uint64_t(c * sh.cols + r);
        return;
    }
    default: {
        *row = record_word(sh.rec, 3 + 2 * j);
        *col = record_word(sh.rec, 4 + 2 * j);
        *at = uint64_t(*row * sh.cols + *col);
        *mirror = uint64_t(*col * sh.cols + *row);
        return;
    }
    }
}

int common_args(run_ctx &ctx, int32_t top, int count, pv *p, bool need_table, bool need_names) {
    if (!bi_has_args(ctx, top, count))
        return ERR_BAD_EXPRESSION;
    matdesc *v = &ctx.stack[top - count + 1];
    if (bi_is_target(v))
        return ERR_BAD_EXPRESSION;
    if (md_type(v->flags) != TYPE_STRUCT)
        return ERR_TYPE_OR_MISSING_ARGS;
    return skeleton(v, p, need_table, need_names);
}

// The obj rows against type's: 47.
int obj_rows(const pv &p) { return p.n != 0 && p.obj->rows != p.n ? ERR_ROWS_MISMATCH : 0; }

// Selecting a parameter by number or name: 0 with *pos (0-based) or -1 for
// not found, or the error.
int select(const pv &p, matdesc *arg, int64_t *pos) {
    *pos = -1;
    const uint32_t t = md_type(arg->flags);
    if (t == TYPE_SCALAR || (t == TYPE_MATRIX && !bi_is_target(arg))) {
        double x;
        if (t == TYPE_SCALAR) {
            x = arg->scalar;
        } else {
            if (arg->data == nullptr || arg->words < 1)
                return ERR_TYPE_OR_MISSING_ARGS;
            x = arg->data[0];
        }
        // A NaN differs from itself and is refused here as not an integer.
        if (x != std::trunc(x))
            return ERR_NUMERIC_NOT_INTEGER;
        if (!(x >= 1.0))
            return ERR_ARG_OUT_OF_RANGE;
        if (p.n == 0)
            return 0;
        if (p.table == nullptr)
            return ERR_STRUCT_ARG_MISMATCH;
        const matdesc *tb = p.table;
        if (empty_value(tb) || double(tb->rows) < x || uint64_t(tb->rows) > tb->words)
            return 0;
        // table maps a parameter's number to its 1-based row: with the entries 2, missing, 1,
        // number 3 selects the first parameter and number 2 finds none.
        const double e = tb->data[uint64_t(x) - 1];
        if (is_missing_value(e))
            return 0;
        if (!(e >= 1.0 && e <= double(p.n) && e == std::trunc(e)))
            return ERR_INVALID_MEMBER;
        *pos = int64_t(e) - 1;
        return 0;
    }
    if (t == TYPE_STRING && !bi_is_target(arg)) {
        if (p.n == 0)
            return 0;
        if (p.names == nullptr)
            return ERR_STRUCT_ARG_MISMATCH;
        bi_strings names;
        const char *text;
        uint64_t length;
        if (!bi_strings_view(p.names, &names) || names.rows != p.n || names.cols != 1)
            return ERR_INVALID_MEMBER;
        if (!bi_string_text(arg, &text, &length))
            return ERR_TYPE_OR_MISSING_ARGS;
        // A stored length counts one byte more than the text, hence the + 1. Case is ignored, the
        // first match wins, and a text with a zero byte inside matches nothing.
        for (uint64_t i = 0; i < names.n; ++i)
            if (names.length(i) == length + 1 && names_equal_nocase(names.text(i), text, length))
                if (std::memchr(text, 0, length) == nullptr) {
                    *pos = int64_t(i);
                    return 0;
                }
        return 0;
    }
    return ERR_TYPE_OR_MISSING_ARGS;
}

void put_not_found(matdesc *entry) {
    // The result is a missing value that carries code 99, so a caller can tell a failed lookup
    // from a missing value with another code.
    bi_release(entry);
    bi_put_scalar(entry, bits_to_double(error_value_bits(uint32_t(PV_NOT_FOUND_CODE))));
}

// The frame of the calls on one parameter (the structure, then its number
// or name): 0 with the parameter's position in *pos, or -1 with the
// not-found value already the result; else the error.
int named_param(run_ctx &ctx, int32_t top, pv *p, int64_t *pos) {
    if (int e = common_args(ctx, top, 2, p, false, false))
        return e;
    if (int e = obj_rows(*p))
        return e;
    matdesc *v = &ctx.stack[top - 1], *arg = &ctx.stack[top];
    if (int e = select(*p, arg, pos))
        return e;
    // On a miss both arguments are used up and the result lies at top - 1, so the caller has to
    // return at once and not touch p, which pointed into the released structure.
    if (*pos < 0) {
        bi_release(arg);
        put_not_found(v);
    }
    return 0;
}

// A growing pool of texts and their offsets for pvgetparnames.
struct name_pool {
    // Owned by the pool and freed on each way out of the caller, the error returns included.
    char *bytes = nullptr;
    uint64_t used = 0, room = 0;
    ~name_pool() { plat_free(bytes); }
    bool add(const char *text, uint64_t n) {
        // The room starts at 32768 bytes and doubles until the text and one spare byte fit. When
        // the reallocation fails, the old buffer is still held and is freed by the destructor.
        if (used + n + 1 > room) {
            uint64_t want = room ? room : 32768;
            while (want < used + n + 1)
                want *= 2;
            char *grown = static_cast<char *>(plat_realloc(bytes, size_t(want)));
            if (grown == nullptr)
                return false;
            bytes = grown;
            room = want;
        }
        std::memcpy(bytes + used, text, size_t(n));
        used += n;
        return true;
    }
    bool add_number(int64_t v, char end) {
        char text[32];
        int n = 0;
        // Negates without overflow: the lowest 64-bit value has no positive counterpart in
        // int64_t.
        uint64_t u = v < 0 ? uint64_t(-(v + 1)) + 1 : uint64_t(v);
        char digits[24];
        int d = 0;
        do {
            digits[d++] = char('0' + u % 10);
            u /= 10;
        } while (u != 0);
        if (v < 0)
            text[n++] = '-';
        while (d > 0)
            text[n++] = digits[--d];
        text[n++] = end;
        return add(text, uint64_t(n));
    }
};

}  // namespace

int32_t intr_pvoffsets(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 1) || bi_is_target(&ctx.stack[top]))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top];
    double scalar_value;
    const double *values;
    int64_t rows, cols;
    if (md_type(x->flags) == TYPE_SCALAR) {
        scalar_value = x->scalar;
        values = &scalar_value;
        rows = cols = 1;
    } else {
        bi_matrix m;
        if (md_type(x->flags) != TYPE_MATRIX || !bi_matrix_view(x, &m))
            return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
        values = m.re;
        rows = m.rows;
        cols = m.cols;
    }
    // A 2x1 argument with 5 and 7 becomes the five words 6, 2, 1, 5, 7. Whether the offsets suit a
    // parameter is tested later, by check_param.
    const uint64_t k = uint64_t(rows) * uint64_t(cols), words = 3 + k;
    double *block = bi_alloc(words);
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    auto put = [&](uint64_t i, int64_t w) { std::memcpy(&block[i], &w, 8); };
    put(0, OFFSETS_TAG);
    put(1, rows);
    put(2, cols);
    // Each offset truncated to a 32-bit integer and widened.
    for (uint64_t i = 0; i < k; ++i) {
        // Values outside the 32-bit range stop at its ends: 3e9 is stored as 2147483647.
        const int64_t v = bi_to_i64(values[i]);
        put(3 + i, int64_t(int32_t(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v)));
    }
    bi_release(x);
    bi_put_block(x, TYPE_MATRIX, block, words, int64_t(words), 1);
    return top;
}

int32_t intr_pvnumoffsets(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 1) || bi_is_target(&ctx.stack[top]))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top];
    // The tag tells an offsets record from an ordinary matrix, and the size test comes first so
    // that the header words exist.
    if (md_type(x->flags) != TYPE_MATRIX || x->data == nullptr || x->words < 3 || record_word(x, 0) != OFFSETS_TAG)
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    const double rows = double(record_word(x, 1));
    bi_release(x);
    bi_put_scalar(x, rows);
    return top;
}

int32_t intr_pvunpack(run_ctx &ctx, int32_t top) {
    pv p;
    int64_t pos;
    if (int e = named_param(ctx, top, &p, &pos))
        return bi_fail(ctx, top, e);
    if (pos < 0)
        return top - 1;
    matdesc *v = &ctx.stack[top - 1], *arg = &ctx.stack[top];
    param pm;
    if (int e = param_members(p, pos, &pm))
        return bi_fail(ctx, top, e);
    const double t = p.type->data[pos];
    // check_param is not run here, so the type is tested before it chooses between m and a; free
    // elements play no part, and the whole value is returned.
    if (!(t >= 1.0 && t <= 6.0 && t == std::trunc(t)))
        return bi_fail(ctx, top, ERR_INVALID_MEMBER);
    const matdesc *src = t <= 4.0 ? pm.m : pm.a;
    if (t <= 4.0 && empty_value(src))
        return bi_fail(ctx, top, ERR_NOT_INITIALIZED);
    double *block = bi_copy_block(src);
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    // src lies inside the structure, so its flags and shape are saved before the releases below.
    const matdesc copy = *src;
    bi_release(arg);
    bi_release(v);
    bi_put_block(v, copy.flags, block, copy.words, copy.rows, copy.cols);
    return top - 1;
}

int32_t intr_pvgetparvector(run_ctx &ctx, int32_t top) {
    pv p;
    if (int e = common_args(ctx, top, 1, &p, false, false))
        return bi_fail(ctx, top, e);
    if (p.np == 0.0 || p.n == 0)
        return bi_fail(ctx, top, ERR_NOT_INITIALIZED);
    if (int e = obj_rows(p))
        return bi_fail(ctx, top, e);
    for (int64_t i = 0; i < p.n; ++i) {
        param pm;
        if (int e = param_members(p, i, &pm))
            return bi_fail(ctx, top, e);
    }
    if (int e = walk(p, false, [](const share &, uint64_t) { return 0; }))
        return bi_fail(ctx, top, e);
    const uint64_t np = uint64_t(p.np);
    double *out = bi_alloc(np);
    if (out == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    // Nothing has changed since the checking pass, so the result of this one is not tested.
    walk(p, false, [&](const share &sh, uint64_t at) {
        for (uint64_t j = 0; j < sh.size; ++j) {
            uint64_t x, mirror;
            int64_t r, c;
            share_position(sh, j, &x, &mirror, &r, &c);
            // A bit copy keeps the code inside a missing value.
            std::memcpy(&out[at + j], &sh.x[x], 8);
        }
        return 0;
    });
    matdesc *v = &ctx.stack[top];
    bi_release(v);
    bi_put_block(v, TYPE_MATRIX, out, np, int64_t(np), 1);
    return top;
}

int32_t intr_pvputparvector(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 2))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *v = &ctx.stack[top - 1], *vec = &ctx.stack[top];
    if (bi_is_target(v))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    if (md_type(v->flags) != TYPE_STRUCT)
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    pv p;
    if (int e = skeleton(v, &p, false, false))
        return bi_fail(ctx, top, e);
    if (p.np == 0.0)
        return bi_fail(ctx, top, ERR_NOT_INITIALIZED);
    const double *values;
    uint64_t count;
    if (md_type(vec->flags) == TYPE_SCALAR) {
        if (p.np != 1.0)
            return bi_fail(ctx, top, ERR_ROWS_MISMATCH);
        values = &vec->scalar;
        count = 1;
    } else {
        bi_matrix m;
        if (md_type(vec->flags) != TYPE_MATRIX || bi_is_target(vec) || !bi_matrix_view(vec, &m))
            return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
        if (m.cols != 1)
            return bi_fail(ctx, top, ERR_NOT_COLUMN_VECTOR);
        if (double(m.rows) != p.np)
            return bi_fail(ctx, top, ERR_ROWS_MISMATCH);
        // Borrowed from the vector, which therefore stays on the stack until the values are
        // written.
        values = m.re;
        count = m.n;
    }
    (void)count;
    // The structure is changed in a copy of its own.
    if (md_state(v->flags) != STATE_TEMP) {
        if (struct_value_copy(v) != 0)
            return bi_fail(ctx, top, ERR_NO_MEMORY);
        if (int e = skeleton(v, &p, false, false))
            return bi_fail(ctx, top, e);
    }
    if (p.n == 0)
        return bi_fail(ctx, top, ERR_NOT_INITIALIZED);
    if (int e = obj_rows(p))
        return bi_fail(ctx, top, e);
    for (int64_t i = 0; i < p.n; ++i) {
        param pm;
        if (int e = param_members(p, i, &pm))
            return bi_fail(ctx, top, e);
    }
    // A failure after the first write would leave the structure half changed, so everything is
    // checked before anything is stored.
    if (int e = walk(p, false, [](const share &, uint64_t) { return 0; }))
        return bi_fail(ctx, top, e);
    walk(p, false, [&](const share &sh, uint64_t at) {
        for (uint64_t j = 0; j < sh.size; ++j) {
            uint64_t x, mirror;
            int64_t r, c;
            share_position(sh, j, &x, &mirror, &r, &c);
            // Both halves of a symmetric matrix are written; for the other types and on the
            // diagonal mirror equals x and the second copy repeats the first.
            std::memcpy(&sh.x[x], &values[at + j], 8);
            std::memcpy(&sh.x[mirror], &values[at + j], 8);
        }
        return 0;
    });
    bi_release(vec);
    return top - 1;
}

int32_t intr_pvgetparnames(run_ctx &ctx, int32_t top) {
    pv p;
    if (int e = common_args(ctx, top, 1, &p, false, true))
        return bi_fail(ctx, top, e);
    if (p.np == 0.0 || p.n == 0)
        return bi_fail(ctx, top, ERR_NOT_INITIALIZED);
    bi_strings names;
    if (!bi_strings_view(p.names, &names) || names.rows != p.n || names.cols != 1)
        return bi_fail(ctx, top, ERR_INVALID_MEMBER);
    if (int e = obj_rows(p))
        return bi_fail(ctx, top, e);
    if (int e = walk(p, false, [](const share &, uint64_t) { return 0; }))
        return bi_fail(ctx, top, e);
    const uint64_t np = uint64_t(p.np);
    // One 64-bit end position per name. Offsets are kept in place of pointers because the pool may
    // move when it grows.
    uint64_t *ends = static_cast<uint64_t *>(static_cast<void *>(bi_alloc(np)));
    if (ends == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    name_pool pool;
    int64_t index = 0;
    uint64_t written = 0;
    // Names of any length: each is built straight into the growing pool.
    const int failed = walk(p, false, [&](const share &sh, uint64_t) {
        const char *name = names.text(uint64_t(index));
        const uint64_t len = names.length(uint64_t(index)) - 1;
        // Advances for a parameter without free elements too, so that names stay in step with the
        // walk.
        ++index;
        for (uint64_t j = 0; j < sh.size; ++j) {
            uint64_t x, mirror;
            int64_t r, c;
            share_position(sh, j, &x, &mirror, &r, &c);
            if (!pool.add(name, len) || !pool.add("[", 1))
                return int(ERR_NO_MEMORY);
            // Subscripts are printed from 1: value j = 2 of a full 2x2 matrix b is named b[2,1].
            if (sh.type <= 4) {
                if (!pool.add_number(r + 1, ',') || !pool.add_number(c + 1, ']'))
                    return int(ERR_NO_MEMORY);
            } else {
                // The subscripts of element x, the last dimension fastest.
                const bi_array &a = sh.array;
                for (int64_t d = 0; d < a.k; ++d) {
                    // With orders 2, 3, 4, element 17 gives 17 / 12 % 2 = 1, 17 / 4 % 3 = 1 and 17
                    // % 4 = 1, so the subscripts are [2,2,2].
                    const uint64_t sub = (x / nd_tail(a, d)) % a.dim(d);
                    if (!pool.add_number(int64_t(sub) + 1, d + 1 == a.k ? ']' : ','))
                        return int(ERR_NO_MEMORY);
                }
            }
            ends[written++] = pool.used;
        }
        return 0;
    });
    if (failed != 0) {
        bi_free(ends);
        return bi_fail(ctx, top, failed);
    }
    // Built after the walk, when the pool no longer moves; a text takes two words, its start and
    // its length.
    bi_text *texts = static_cast<bi_text *>(static_cast<void *>(bi_alloc(2 * np)));
    if (texts == nullptr) {
        bi_free(ends);
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    }
    for (uint64_t i = 0; i < np; ++i) {
        const uint64_t from = i == 0 ? 0 : ends[i - 1];
        texts[i] = {pool.bytes + from, ends[i] - from};
    }
    uint64_t words;
    double *block = bi_build_strings(texts, np, &words);
    bi_free(texts);
    bi_free(ends);
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    matdesc *v = &ctx.stack[top];
    bi_release(v);
    bi_put_block(v, TYPE_STRING_ARRAY, block, words, int64_t(np), 1);
    return top;
}

int32_t intr_pvgetindex(run_ctx &ctx, int32_t top) {
    pv p;
    int64_t pos;
    if (int e = named_param(ctx, top, &p, &pos))
        return bi_fail(ctx, top, e);
    if (pos < 0)
        return top - 1;
    matdesc *v = &ctx.stack[top - 1], *arg = &ctx.stack[top];
    uint64_t before = 0, size = 0;
    // Adds the shares in front of the parameter, so an error in an earlier one is reported as
    // well; later ones are not looked at.
    for (int64_t i = 0; i <= pos; ++i) {
        share sh;
        if (int e = check_param(p, i, &sh, false))
            return bi_fail(ctx, top, e == ERR_INDEX_OUT_OF_RANGE ? ERR_INVALID_MEMBER : e);
        if (i < pos)
            before += sh.size;
        else
            size = sh.size;
    }
    const double a = 1.0 + double(before);
    if (size == 0) {
        bi_release(arg);
        bi_release(v);
        bi_put_scalar(v, bits_to_double(MISSING_BITS));
        return top - 1;
    }
    // walk is not used here, so the last position is compared with np directly.
    if (a + double(size) - 1.0 > p.np)
        return bi_fail(ctx, top, ERR_INVALID_MEMBER);
    if (size == 1) {
        bi_release(arg);
        bi_release(v);
        bi_put_scalar(v, a);
        return top - 1;
    }
    // With a share of 4 in front and a size of 3, the result is 5, 6, 7.
    double *block = bi_alloc(size);
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    for (uint64_t j = 0; j < size; ++j)
        block[j] = a + double(j);
    bi_release(arg);
    bi_release(v);
    bi_put_block(v, TYPE_MATRIX, block, size, int64_t(size), 1);
    return top - 1;
}

int32_t intr_pvtest(run_ctx &ctx, int32_t top) {
    pv p;
    if (int e = common_args(ctx, top, 1, &p, true, true))
        return bi_fail(ctx, top, e);
    // Collects the checks into one answer, which becomes 0 for a sound structure and 1 for any
    // failure. A value that lacks the skeleton never gets here: it raises an error.
    auto valid = [&]() -> bool {
        if (!(p.np != 0.0 && p.np == std::trunc(p.np)))
            return false;
        if (p.n == 0 || (p.type->flags & MD_COMPLEX) || p.type->cols != 1 || p.obj->scol != 1 || p.obj->rows != p.n)
            return false;
        const matdesc *tb = p.table;
        // An empty table is accepted, as are missing entries, provided they carry the not-found
        // code.
        if (!empty_value(tb)) {
            if ((tb->flags & MD_COMPLEX) || tb->cols != 1 || uint64_t(tb->rows) > tb->words)
                return false;
            for (int64_t i = 0; i < tb->rows; ++i) {
                const double e = tb->data[i];
                if (is_missing_value(e)) {
                    if ((double_to_bits(e) & 0xFFFFFFFFu) != uint64_t(PV_NOT_FOUND_CODE))
                        return false;
                } else if (!(e >= 1.0 && e <= double(p.n) && e == std::trunc(e))) {
                    return false;
                }
            }
        }
        bi_strings names;
        if (!bi_strings_view(p.names, &names) || names.rows != p.n || names.cols != 1)
            return false;
        for (uint64_t i = 0; i < names.n; ++i) {
            // A length of 1 is an empty name, since lengths count one byte beyond the text.
            if (names.length(i) <= 1)
                return false;
            // Compared with all earlier names, ignoring case, because select stops at its first
            // match and could not reach a duplicate.
            for (uint64_t j = 0; j < i; ++j)
                if (names.length(i) == names.length(j) &&
                    names_equal_nocase(names.text(i), names.text(j), names.length(i)))
                    return false;
        }
        return walk(p, true, [](const share &, uint64_t) { return 0; }) == 0;
    };
    const double result = valid() ? 0.0 : 1.0;
    matdesc *v = &ctx.stack[top];
    bi_release(v);
    bi_put_scalar(v, result);
    return top;
}
