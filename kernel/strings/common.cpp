// The growing buffers, text lists and small conversions the string built-ins
// share.
#include <cstdarg>
#include <cstdio>

#include "kernel/operators/operators.h"
#include "kernel/platform/platform.h"
#include "kernel/strings/strings_internal.h"

namespace {

// Beyond any heap a machine has: larger needs are refused without asking.
constexpr uint64_t STR_BUFFER_MAX = uint64_t(1) << 48;

}  // namespace

str_buffer::~str_buffer() { plat_free(bytes_); }

// Makes room for more bytes behind the text. A failure is sticky: the text is freed and a null
// bytes_ with capacity_ at UINT64_MAX marks the buffer, so later reservations fail at once while
// the mark stands.
bool str_buffer::reserve(uint64_t more) {
    if (bytes_ == nullptr && capacity_ == UINT64_MAX)
        return false;
    uint64_t need;
    if (__builtin_add_overflow(size_, more, &need) || need > STR_BUFFER_MAX) {
        plat_free(bytes_);
        bytes_ = nullptr;
        size_ = 0;
        capacity_ = UINT64_MAX;
        return false;
    }
    if (need <= capacity_)
        return true;
    // Doubling keeps appends cheap; a reservation larger than that is
    // taken as asked.
    uint64_t cap = capacity_ == 0 ? 64 : capacity_ * 2;
    if (cap > STR_BUFFER_MAX)
        cap = STR_BUFFER_MAX;
    // With 64 bytes held, a need of 70 gives 128, while a need of 500 gives exactly 500.
    if (cap < need)
        cap = need;
    char *grown = static_cast<char *>(plat_realloc(bytes_, size_t(cap)));
    if (grown == nullptr) {
        plat_free(bytes_);
        bytes_ = nullptr;
        size_ = 0;
        capacity_ = UINT64_MAX;
        return false;
    }
    bytes_ = grown;
    capacity_ = cap;
    return true;
}

// Returns the start of n new bytes for the caller to fill. The NUL written behind them is not
// counted in size_, so the next append overwrites it. The pointer holds only until the buffer
// grows again.
char *str_buffer::extend(uint64_t n) {
    if (!reserve(n + 1))
        return nullptr;
    char *at = bytes_ + size_;
    size_ += n;
    bytes_[size_] = '\0';
    return at;
}

bool str_buffer::append(const char *bytes, uint64_t n) {
    char *at = extend(n);
    // An append of no bytes still goes through extend, so even an empty text ends up with a block
    // and a NUL.
    if (at != nullptr && n != 0)
        std::memcpy(at, bytes, size_t(n));
    return at != nullptr;
}

bool str_buffer::append_fill(char c, uint64_t n) {
    char *at = extend(n);
    if (at != nullptr && n != 0)
        std::memset(at, c, size_t(n));
    return at != nullptr;
}

bool str_buffer::appendf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass uses up args, so the writing pass needs its own copy.
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    bool ok = n >= 0 && reserve(uint64_t(n) + 1);
    if (ok) {
        std::vsnprintf(bytes_ + size_, size_t(n) + 1, format, again);
        size_ += uint64_t(n);
    }
    va_end(again);
    return ok;
}

bool str_list::reserve(uint64_t texts, uint64_t bytes) {
    uint64_t span_bytes;
    // A span takes 16 bytes, an offset and a length. The extra byte in each buffer is for the NUL
    // that extend writes, so adds within the reservation move neither block.
    return bi_mul(texts, 16, &span_bytes) && bytes < UINT64_MAX && spans.reserve(span_bytes + 1) &&
           pool.reserve(bytes + 1);
}

bool str_list::add(const char *bytes, uint64_t n) {
    // The offset is taken before the append and stored instead of a pointer, because the pool may
    // move as it grows. Adding "ab" and then "cde" stores {0, 2} and {2, 3}.
    const uint64_t span[2] = {pool.size(), n};
    return pool.append(bytes, n) && spans.append(reinterpret_cast<const char *>(span), sizeof span);
}

// Requires width >= n, since the unsigned difference would wrap otherwise.
bool str_list::add_padded(const char *bytes, uint64_t n, uint64_t width) {
    const uint64_t span[2] = {pool.size(), width};
    return pool.append(bytes, n) && pool.append_fill(' ', width - n) &&
           spans.append(reinterpret_cast<const char *>(span), sizeof span);
}

int str_list::put(matdesc *entry, int64_t rows, int64_t cols) const {
    const uint64_t n = count();
    bi_text *texts = static_cast<bi_text *>(plat_malloc(size_t(n ? n : 1) * sizeof(bi_text)));
    if (texts == nullptr)
        return ERR_NO_MEMORY;
    const auto *span = reinterpret_cast<const uint64_t *>(spans.data());
    // Pointers into the pool are formed only here, when no more texts are added.
    for (uint64_t i = 0; i < n; ++i)
        texts[i] = {pool.data() + span[2 * i], span[2 * i + 1]};
    uint64_t words;
    double *block = bi_build_strings(texts, n, &words);
    plat_free(texts);
    if (block == nullptr)
        return ERR_NO_MEMORY;
    // The old value goes only once the new block exists, so a failed build leaves entry as it was.
    bi_release(entry);
    bi_put_block(entry, TYPE_STRING_ARRAY, block, words, rows, cols);
    return 0;
}

int str_put_string(matdesc *entry, const char *bytes, uint64_t n) {
    uint64_t words;
    double *block = bi_build_string(bytes, n, &words);
    if (block == nullptr)
        return ERR_NO_MEMORY;
    // Released after the build because bytes may lie in entry's own block, as they do for
    // intr_cvtos. The column count includes the NUL.
    bi_release(entry);
    bi_put_block(entry, TYPE_STRING, block, words, 1, int64_t(n + 1));
    return 0;
}

int str_as_string_array(matdesc *v) {
    const uint32_t t = md_type(v->flags);
    if (t == TYPE_STRING_ARRAY)
        return 0;
    if (t != TYPE_STRING)
        return ERR_TYPE_MISMATCH;
    const char *text;
    uint64_t n;
    if (!bi_string_text(v, &text, &n))
        return ERR_TYPE_MISMATCH;
    const bi_text one{text, n};
    uint64_t words;
    double *block = bi_build_strings(&one, 1, &words);
    if (block == nullptr)
        return ERR_NO_MEMORY;
    bi_release(v);
    bi_put_block(v, TYPE_STRING_ARRAY, block, words, 1, 1);
    return 0;
}

int str_drop_zero_imag(run_ctx &ctx, matdesc *v) {
    if (!(v->flags & MD_COMPLEX))
        return 0;
    // The tolerance is zero for this one call and is put back whether or not it succeeds.
    const double old = set_complex_tolerance(ctx.es, 0.0);
    const int real = drop_zero_imag(ctx.es, v);
    set_complex_tolerance(ctx.es, old);
    return real ? 0 : ERR_COMPLEX_MATRIX_UNSUPPORTED;
}

int32_t str_report_fail(run_ctx &ctx, int32_t top, int32_t number, const char *operand) {
    // The error is reported here with its operand, so bi_fail gets 0 in place of a number.
    report_run_error(ctx.ws, ctx.es, number, operand);
    return bi_fail(ctx, top, 0);
}

int str_read_number(matdesc *v, double *out) {
    const uint32_t t = md_type(v->flags);
    if ((t != TYPE_SCALAR && t != TYPE_MATRIX) || bi_read_number(v, out) != 0)
        return ERR_TYPE_MISMATCH;
    return 0;
}
