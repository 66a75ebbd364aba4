// The built-in frame's out-of-line half: number conversions, argument
// reading and release, checked views of argument blocks, and result entries.
#include <cstring>

#include "kernel/builtins/builtins.h"
#include "kernel/platform/platform.h"
#include "kernel/values/values.h"

// Moves numbers, matrices and strings between stack entries (matdesc) and plain C++ values. On the
// way in, a value is read out as one number or exposed through a view that checks sizes against
// the entry's word count and then points into its block without copying. On the way out, a block
// from bi_alloc is filled, for strings by the two builders, and handed to an entry. The storage
// state in the flags decides ownership: STATE_TEMP marks a block that bi_replace_block may free
// and bi_own_block need not copy. Views must therefore be finished with before their entry is
// released or replaced.
int64_t bi_to_i64(double x) {
    if (x != x)
        return INT64_MIN;
    // INT64_MAX has no exact double, so the bound is 2^63 itself with >=; -2^63 is exact and may
    // reach the cast. Casting a value out of range would be undefined.
    if (x >= 9223372036854775808.0)
        return INT64_MAX;
    if (x < -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(x);
}

uint64_t bi_to_u64(double x) {
    if (x != x)
        return uint64_t{1} << 63;
    if (x >= 18446744073709551616.0)
        return UINT64_MAX;
    if (x >= 0.0)
        return static_cast<uint64_t>(x);
    // Negatives wrap through the signed conversion: -1.0 gives UINT64_MAX, and anything below
    // -2^63 gives 2^63, the same bits as for NaN.
    return static_cast<uint64_t>(bi_to_i64(x));
}

bool bi_plain_data(const matdesc *v) {
    if (v->flags & MD_TARGET_REF)
        return false;
    switch (md_type(v->flags)) {
    case TYPE_MATRIX:
    case TYPE_STRING:
    case TYPE_STRING_ARRAY:
    case TYPE_ARRAY:
        return v->data != nullptr && v->words >= 1;
    default:
        return false;
    }
}

// On failure neither the entry nor *out is touched. The first element is copied out before the
// release, which drops the block.
int bi_read_number(matdesc *v, double *out) {
    if (md_type(v->flags) == TYPE_SCALAR) {
        *out = v->scalar;
        return 0;
    }
    // Structures, sparse handles and the like hold pointers, not numbers.
    if (!bi_plain_data(v))
        return ERR_TYPE_OR_MISSING_ARGS;
    *out = v->data[0];
    bi_release(v);
    return 0;
}

int bi_scalar_as_matrix(matdesc *v) {
    if (md_type(v->flags) == TYPE_SCALAR)
        return scalar_to_matrix(v) != 0 ? ERR_NO_MEMORY : 0;
    // 0 does not prove a matrix: any other type that is not a target passes unchanged, so callers
    // still check the type.
    return bi_is_target(v) ? ERR_BAD_EXPRESSION : 0;
}

void bi_release(matdesc *v) {
    const uint32_t type = md_type(v->flags);
    // A procedure's flags hold counts where others hold the storage state,
    // and references name what they do not own.
    if (type == TYPE_SCALAR || type == TYPE_STRUCT_PTR || md_is_proc_kind(type) ||
        (v->flags & (MD_TARGET_REF | MD_INDEXED_REF)))
        return;
    release_temporary(v);
    // Type, rows and cols stay, but with no data and STATE_NONE a later bi_replace_block finds
    // nothing to free.
    v->data = nullptr;
    v->words = 0;
    v->flags = md_with_depth(md_with_state(v->flags, STATE_NONE), 0);
}

bool bi_matrix_view(const matdesc *v, bi_matrix *out) {
    uint64_t n, need;
    const bool cplx = (v->flags & MD_COMPLEX) != 0;
    // The signs are tested before the casts, since a negative dimension would become a huge
    // unsigned one. A complex 2 x 3 needs 12 words, with the imaginary part starting at word 6.
    if (v->rows < 1 || v->cols < 1 || v->data == nullptr || !bi_mul(uint64_t(v->rows), uint64_t(v->cols), &n) ||
        !bi_mul(n, cplx ? 2 : 1, &need) || need > v->words)
        return false;
    *out = {v->data, cplx ? v->data + n : nullptr, v->rows, v->cols, n};
    return true;
}

bool bi_strings_view(const matdesc *v, bi_strings *out) {
    uint64_t n, table;
    if (v->rows < 1 || v->cols < 1 || v->data == nullptr || !bi_mul(uint64_t(v->rows), uint64_t(v->cols), &n) ||
        !bi_mul(n, 2, &table) || table > v->words)
        return false;
    const auto *entries = reinterpret_cast<const sa_entry *>(v->data);
    const uint64_t pool_bytes = (v->words - table) * 8;
    for (uint64_t i = 0; i < n; ++i) {
        const sa_entry &e = entries[i];
        // Offset is tested first so that the subtraction cannot wrap, as offset + length could. In
        // a pool of 16 bytes, offset 12 allows length 4 but not 5. A length counts the NUL, hence
        // at least 1, which lets bi_texts_of subtract 1.
        if (e.length < 1 || e.offset > pool_bytes || e.length > pool_bytes - e.offset)
            return false;
    }
    *out = {entries, reinterpret_cast<const char *>(v->data + table), pool_bytes, v->rows, v->cols, n};
    return true;
}

bool bi_string_text(const matdesc *v, const char **text, uint64_t *length) {
    // The division keeps words * 8 from wrapping. The column count includes the NUL: 9 columns
    // need 2 words and give length 8.
    if (v->data == nullptr || v->cols < 1 || v->words > UINT64_MAX / 8 || uint64_t(v->cols) > v->words * 8)
        return false;
    *text = reinterpret_cast<const char *>(v->data);
    *length = uint64_t(v->cols) - 1;
    return true;
}

double *bi_alloc(uint64_t words) {
    if (words > SIZE_MAX / 16)
        return nullptr;
    // Zero words still get one, so null means failure only.
    return static_cast<double *>(plat_malloc(size_t(words ? words : 1) * sizeof(double)));
}

void bi_free(void *block) { plat_free(block); }

double *bi_copy_block(const matdesc *v) {
    double *copy = bi_alloc(v->words);
    if (copy != nullptr && v->words != 0)
        std::memcpy(copy, v->data, size_t(v->words) * sizeof(double));
    return copy;
}

// The former block is not freed, as it was not this entry's temporary; on failure the entry is
// unchanged.
int bi_own_block(matdesc *v) {
    if (md_state(v->flags) == STATE_TEMP)
        return 0;
    double *copy = bi_copy_block(v);
    if (copy == nullptr)
        return ERR_NO_MEMORY;
    v->data = copy;
    v->flags = md_with_depth(md_with_state(v->flags, STATE_TEMP), 0);
    return 0;
}

// Lays out two table words per text, then the pool. Texts of 3 and 5 characters take 4 + 6 = 10
// bytes, so 2 pool words and 6 in all, with entries {0, 4} and {4, 6}.
double *bi_build_strings(const bi_text *texts, uint64_t n, uint64_t *words) {
    uint64_t table, bytes = 0;
    if (!bi_mul(n, 2, &table))
        return nullptr;
    for (uint64_t i = 0; i < n; ++i)
        if (texts[i].chars > UINT64_MAX / 2 || __builtin_add_overflow(bytes, texts[i].chars + 1, &bytes))
            return nullptr;
    if (bytes > UINT64_MAX - 7)
        return nullptr;
    const uint64_t pool_words = (bytes + 7) / 8;
    uint64_t total;
    if (__builtin_add_overflow(table, pool_words, &total))
        return nullptr;
    double *block = bi_alloc(total);
    if (block == nullptr)
        return nullptr;
    auto *entries = reinterpret_cast<sa_entry *>(block);
    char *pool = reinterpret_cast<char *>(block + table);
    // Must precede the copying, because the last word may also hold text.
    if (pool_words != 0)
        block[total - 1] = 0.0;  // the padding behind the last text
    uint64_t at = 0;
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t length = texts[i].chars + 1;
        entries[i] = {at, length};
        if (texts[i].chars != 0)
            std::memcpy(pool + at, texts[i].bytes, size_t(texts[i].chars));
        pool[at + texts[i].chars] = '\0';
        at += length;
    }
    *words = total;
    return block;
}

// The caller frees the array. Lengths leave out the NUL, as bi_build_strings expects, which adds
// it again.
bi_text *bi_texts_of(const bi_strings &s) {
    if (s.n > SIZE_MAX / sizeof(bi_text))
        return nullptr;
    auto *texts = static_cast<bi_text *>(plat_malloc(size_t(s.n ? s.n : 1) * sizeof(bi_text)));
    if (texts == nullptr)
        return nullptr;
    for (uint64_t i = 0; i < s.n; ++i)
        texts[i] = {s.text(i), s.length(i) - 1};
    return texts;
}

double *bi_build_string(const char *bytes, uint64_t chars, uint64_t *words) {
    if (chars > UINT64_MAX - 8)
        return nullptr;
    // Always leaves room for the NUL: 7 characters fit one word, 8 take two.
    const uint64_t n = chars / 8 + 1;
    double *block = bi_alloc(n);
    if (block == nullptr)
        return nullptr;
    block[n - 1] = 0.0;
    if (chars != 0)
        std::memcpy(block, bytes, size_t(chars));
    reinterpret_cast<char *>(block)[chars] = '\0';
    *words = n;
    return block;
}

// Overwrites every field without freeing, so a block must be released first.
void bi_put_scalar(matdesc *entry, double x) {
    *entry = matdesc{};
    entry->scalar = x;
    entry->flags = FLAGS_STACK_SCALAR;
    entry->rows = entry->cols = 1;
}

void bi_put_block(matdesc *entry, uint32_t flags, double *block, uint64_t words, int64_t rows, int64_t cols) {
    make_block_value(entry, flags, block, words, rows, cols);
}

void bi_replace_block(matdesc *entry, double *block, uint64_t words, int64_t rows, int64_t cols) {
    // Needs the old flags, so it comes before they are rewritten. Passing the entry's own block is
    // allowed and just changes its shape.
    if (md_state(entry->flags) == STATE_TEMP && entry->data != nullptr && entry->data != block)
        plat_free(entry->data);
    entry->flags = md_with_depth(md_with_state(entry->flags & ~(MD_TARGET_REF | MD_INDEXED_REF), STATE_TEMP), 0);
    entry->data = block;
    entry->words = words;
    entry->rows = rows;
    entry->cols = cols;
}
