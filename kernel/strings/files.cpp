// Files and memory: renamefile (never over an existing file), deletefile,
// getf (a whole file as a string) and coreleft.
#include "kernel/platform/platform.h"
#include "kernel/strings/strings_internal.h"

namespace {

// A name argument's text with '\' taken as '/'. false for a name of
// FILE_PATH_MAX characters or more, which a cut copy could turn into the
// name of another file.
bool name_of(const matdesc *v, const char *text, uint64_t n, char out[FILE_PATH_MAX]) {
    // The limit includes the terminator: a name of FILE_PATH_MAX - 1 characters is the longest
    // that still leaves room for the '\0' at out[n].
    if (n >= FILE_PATH_MAX)
        return false;
    if (text != nullptr) {
        std::memcpy(out, text, size_t(n));
        out[n] = '\0';
    } else {
        // A null text means the name is not held as a string: intr_getf passes one for a scalar or
        // matrix name, and the characters then come from the record itself.
        copy_name_arg(out, v);
    }
    for (char *p = out; *p != '\0'; ++p)
        if (*p == '\\')
            *p = '/';
    return true;
}

bool string_name(const matdesc *v, char out[FILE_PATH_MAX]) {
    const char *text;
    uint64_t n;
    // strnlen ends the name at its first zero byte, so the length limit is applied to the name
    // proper and not to what follows an embedded zero.
    return bi_string_text(v, &text, &n) && name_of(v, text, strnlen(text, size_t(n)), out);
}

}  // namespace

int32_t intr_renamefile(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 2))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *from = &ctx.stack[top - 1], *to = &ctx.stack[top];
    if (md_type(from->flags) != TYPE_STRING || md_type(to->flags) != TYPE_STRING)
        return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
    char a[FILE_PATH_MAX], b[FILE_PATH_MAX];
    if (!string_name(from, a) || !string_name(to, b))
        return bi_fail(ctx, top, ERR_INVALID_FILENAME);
    // Both names are local copies by now, so the records can be released. A failed rename is no
    // run-time error: its status becomes the result.
    const int status = plat_rename_noreplace(a, b);
    bi_release(to);
    bi_release(from);
    bi_put_scalar(from, double(status));
    return top - 1;
}

int32_t intr_deletefile(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 1))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top];
    char name[FILE_PATH_MAX];
    const uint32_t t = md_type(x->flags);
    if (t == TYPE_STRING) {
        if (!string_name(x, name))
            return bi_fail(ctx, top, ERR_INVALID_FILENAME);
        // The error code is read straight after the failed call, before another platform call
        // could replace it.
        const int status = plat_remove(name) ? 0 : plat_last_error();
        bi_release(x);
        bi_put_scalar(x, double(status));
        return top;
    }
    bi_strings s;
    if (t != TYPE_STRING_ARRAY || !bi_strings_view(x, &s))
        return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
    // Every name is checked before the first file goes.
    for (uint64_t i = 0; i < s.n; ++i)
        if (s.length(i) > FILE_PATH_MAX)
            return bi_fail(ctx, top, ERR_INVALID_FILENAME);
    const int e = str_numbers_of(x, s, [&](uint64_t i, double *v) {
        // length(i) counts the terminator, so the check above leaves at most FILE_PATH_MAX - 1
        // characters. name_of cannot refuse that, which is why its result is not tested.
        name_of(x, s.text(i), strnlen(s.text(i), size_t(s.length(i) - 1)), name);
        *v = plat_remove(name) ? 0.0 : double(plat_last_error());
        return 0;
    });
    return e != 0 ? bi_fail(ctx, top, e) : top;
}

int32_t intr_getf(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 2))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *nv = &ctx.stack[top - 1], *mv = &ctx.stack[top];
    const uint32_t nt = md_type(nv->flags), mt = md_type(mv->flags);
    if ((nt != TYPE_SCALAR && nt != TYPE_MATRIX && nt != TYPE_STRING) || (nt != TYPE_SCALAR && bi_is_target(nv)) ||
        (mt != TYPE_SCALAR && mt != TYPE_MATRIX))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    double mode_value;
    if (bi_read_number(mv, &mode_value) != 0)
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    const int64_t mode = bi_to_i64(mode_value);
    if (mode != 0 && mode != 1)
        return bi_fail(ctx, top, ERR_GETF_MODE);
    char name[FILE_PATH_MAX];
    if (nt == TYPE_STRING ? !string_name(nv, name) : !name_of(nv, nullptr, 0, name))
        return bi_fail(ctx, top, ERR_INVALID_FILENAME);
    const int32_t h = file_table_open(ctx.ws, ctx.es, name, 0);
    if (h < 0)
        return str_report_fail(ctx, top, ERR_FILE_NOT_FOUND, name);
    // The size, then the whole file; a failed seek or a short read is a
    // file that cannot be read.
    const int64_t size = file_table_seek(ctx.ws, h, 0, 2);
    // Finding the size left the position at the end of the file, so it must go back to 0 before
    // the read. From the open on, each early exit has to close h itself.
    if (size < 0 || file_table_seek(ctx.ws, h, 0, 0) != 0) {
        file_table_close(ctx.ws, ctx.es, h);
        return str_report_fail(ctx, top, ERR_FILE_NOT_FOUND, name);
    }
    if (uint64_t(size) > (uint64_t(1) << 46)) {
        file_table_close(ctx.ws, ctx.es, h);
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    }
    // The extra word leaves room for the terminator: 7 bytes take 1 word with one byte spare, 8
    // bytes take 2 words, and an empty file still gets 1.
    const uint64_t words = uint64_t(size) / 8 + 1;
    double *block = bi_alloc(words);
    if (block == nullptr) {
        file_table_close(ctx.ws, ctx.es, h);
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    }
    char *bytes = reinterpret_cast<char *>(block);
    int64_t got = 0;
    // One read may deliver less than was asked for, so reading goes on until size bytes are in. An
    // early end or an error leaves got short, which is caught after the close.
    while (got < size) {
        const int64_t k = file_table_read(ctx.ws, h, bytes + got, size - got);
        if (k <= 0)
            break;
        got += k;
    }
    file_table_close(ctx.ws, ctx.es, h);
    if (got != size) {
        // The block belongs to no stack record yet, so it has to be freed here.
        bi_free(block);
        return str_report_fail(ctx, top, ERR_FILE_NOT_FOUND, name);
    }
    uint64_t length = uint64_t(size);
    // Mode 0 ends the text before the first 0x1A byte; mode 1 keeps each byte of the file.
    if (mode == 0) {
        const void *stop = length != 0 ? std::memchr(bytes, 0x1A, size_t(length)) : nullptr;
        if (stop != nullptr)
            length = uint64_t(static_cast<const char *>(stop) - bytes);
    }
    // Zeros fill the last kept word and terminate the text. With 20 bytes read and 0x1A at offset
    // 10, words is 3 but keep is 2, and bytes 10 to 15 are cleared.
    const uint64_t keep = length / 8 + 1;
    std::memset(bytes + length, 0, size_t(keep * 8 - length));
    bi_release(nv);
    bi_put_block(nv, TYPE_STRING, block, keep, 1, int64_t(length + 1));
    return top - 1;
}

// Takes no argument and pushes its result, so it needs a free slot above top and returns top + 1.
int32_t intr_coreleft(run_ctx &ctx, int32_t top) {
    if (!bi_has_room(ctx, top))
        return bi_fail(ctx, top, ERR_EXEC_STACK_DEEP);
    double *block = bi_alloc(1);
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    block[0] = ctx.ws->coreleft_val;
    ctx.stack[top + 1] = matdesc{};
    bi_put_block(&ctx.stack[top + 1], TYPE_MATRIX, block, 1, 1, 1);
    return top + 1;
}
