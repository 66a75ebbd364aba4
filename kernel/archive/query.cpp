// The directory queries: a variable's position, name, orders, type and
// complex flag, and the names and types of all variables, answered from
// the directory (and, for an array's orders, its order words).
#include <cstring>

#include "kernel/archive/archive.h"
#include "kernel/archive/archive_internal.h"
#include "kernel/archive/handlers_internal.h"
#include "kernel/base/base.h"

namespace {

// The language numbers arrays and structures apart from the value records.
constexpr double LANGUAGE_TYPE_ARRAY = 21;
constexpr double LANGUAGE_TYPE_STRUCT = 17;

// The language's type number of a stored type code.
double language_type(int32_t type) {
    switch (type) {
    case ARCHIVE_ARRAY: return LANGUAGE_TYPE_ARRAY;
    case ARCHIVE_MATRIX: return TYPE_MATRIX;
    case ARCHIVE_STRING: return TYPE_STRING;
    case ARCHIVE_STRING_ARRAY: return TYPE_STRING_ARRAY;
    case ARCHIVE_SPARSE: return TYPE_SPARSE;
    case ARCHIVE_STRUCT: return LANGUAGE_TYPE_STRUCT;
    // A type code outside the list gives -1 as its answer and does not fail the query.
    default: return -1;
    }
}

// A temporary column of n zeroed words: MDA_OK or -ERR_NO_MEMORY.
int new_column(matdesc *result, int64_t n) {
    // On failure the result is left untouched, so callers can pass it on to archive_read_finish
    // together with the status.
    auto *block = static_cast<double *>(plat_calloc(size_t(n), 8));
    if (block == nullptr)
        return -ERR_NO_MEMORY;
    make_block_value(result, TYPE_MATRIX, block, uint64_t(n), n, 1);
    return MDA_OK;
}

// A by-name query whose answer is one number: answer(archive, entry) gives
// it when the entry is found; any other status is the result's error code.
template <class Answer>
int32_t scalar_query(run_ctx &ctx, int32_t top, Answer answer) {
    archive_file a;
    const archive_entry *entry = nullptr;
    int32_t raised = 0;
    const int status = archive_name_query(ctx, top, &a, &entry, &raised);
    // A nonzero raised means the run-time error is already reported, so it is returned at once. A
    // negative status without it, such as -ERR_NO_MEMORY, still goes through archive_read_finish.
    if (status < 0 && raised != 0)
        return raised;
    matdesc result{};
    if (status == MDA_OK)
        make_stack_scalar(&result, answer(a, *entry));
    return archive_read_finish(ctx, top, 2, &a, status, &result);
}

// The one-operand queries over the whole directory.
int list_query(run_ctx &ctx, int32_t top, archive_file *a, int32_t *raised) {
    // The operand checks come before the archive is opened, so when raised is set there is nothing
    // to finish and the caller returns directly. Later failures come back as a status alone, with
    // raised still 0.
    if (!have_operands(ctx, top, 1)) {
        *raised = raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
        return -1;
    }
    if (!archive_is_string(ctx.stack[top])) {
        *raised = raise_runtime_error(ctx.stack, top, ERR_TYPE_OR_MISSING_ARGS);
        return -1;
    }
    int status = archive_open_read(&ctx.stack[top], a);
    if (status == MDA_OK)
        status = archive_read_directory(a);
    return status;
}

// The stored name up to its NUL, at most the 80 bytes of the field.
size_t name_length(const archive_entry &e) {
    // The search is bounded because a name that fills the field has no NUL behind it.
    const void *nul = std::memchr(e.name, 0, ARCHIVE_NAME_SIZE);
    return nul != nullptr ? size_t(static_cast<const char *>(nul) - e.name) : ARCHIVE_NAME_SIZE;
}

}  // namespace

int32_t intr_mdagetindex(run_ctx &ctx, int32_t top) {
    return scalar_query(ctx, top, [](const archive_file &a, const archive_entry &e) {
        // The entry is an element of the directory array, so its distance from the start gives the
        // position, counted from 1: the third entry answers 2 + 1 = 3. This needs the entry by
        // reference; a copy would have no place in the array.
        return double(&e - a.entries + 1);
    });
}

int32_t intr_mdagettype(run_ctx &ctx, int32_t top) {
    return scalar_query(ctx, top, [](const archive_file &, const archive_entry &e) { return language_type(e.type); });
}

int32_t intr_mdaiscplx(run_ctx &ctx, int32_t top) {
    return scalar_query(ctx, top, [](const archive_file &, const archive_entry &e) {
        // For a structure the same field holds the number of definitions, so it is read as a flag
        // only for the numeric types. The others answer 0.
        const bool flagged = e.type == ARCHIVE_ARRAY || e.type == ARCHIVE_MATRIX || e.type == ARCHIVE_SPARSE;
        return flagged ? double(e.complex_or_defs) : 0.0;
    });
}

int32_t intr_mdagetorders(run_ctx &ctx, int32_t top) {
    archive_file a;
    const archive_entry *entry = nullptr;
    int32_t raised = 0;
    int status = archive_name_query(ctx, top, &a, &entry, &raised);
    if (status < 0 && raised != 0)
        return raised;
    // The entry is checked before its orders size a column and its offset is used to read from the
    // file.
    if (status == MDA_OK)
        status = archive_check_entry(&a, entry);
    matdesc result{};
    if (status != MDA_OK)
        return archive_read_finish(ctx, top, 2, &a, status, &result);
    switch (entry->type) {
    // The stored column count includes the closing NUL, so 6 columns answer a length of 5.
    case ARCHIVE_STRING: make_stack_scalar(&result, double(entry->cols - 1)); break;
    case ARCHIVE_MATRIX:
    case ARCHIVE_STRING_ARRAY:
    case ARCHIVE_SPARSE:
    case ARCHIVE_STRUCT:
        status = new_column(&result, 2);
        if (status == MDA_OK)
            result.data[0] = double(entry->rows), result.data[1] = double(entry->cols);
        break;
    default:
        if (entry->type == ARCHIVE_ARRAY && entry->size > 0) {
            status = new_column(&result, entry->dims);
            // An array's orders are the first words of its payload, at the entry's offset past the
            // header. Only those words are read, not the elements.
            if (status == MDA_OK)
                status = archive_read_at(&a, a.header_size + entry->offset, result.data, 8 * int64_t(entry->dims));
            // The words arrive in the file's byte order and have to be turned before they are used
            // as numbers.
            if (status == MDA_OK && a.swapped)
                swap_words8(result.data, entry->dims);
            break;
        }
        // An empty array, or a kind no writer stores: the empty matrix.
        status = new_column(&result, 1);
        if (status == MDA_OK) {
            // The empty matrix still owns a block of one word; the flag marks it as empty and the
            // word holds the marker.
            result.flags |= MD_EMPTY;
            result.data[0] = bits_to_double(EMPTY_MARKER_BITS);
        }
        break;
    }
    return archive_read_finish(ctx, top, 2, &a, status, &result);
}

int32_t intr_mdagetname(run_ctx &ctx, int32_t top) {
    double position;
    int32_t raised = 0;
    if (!archive_two_operands(ctx, top, &position, &raised))
        return raised;
    archive_file a;
    archive_entry entry;
    matdesc result{};
    // An archive without variables has no position either: 8, not 10.
    int status = archive_open_read(&ctx.stack[top - 1], &a);
    // Only the entry at the given position is read, into a local copy, without loading the whole
    // directory.
    if (status == MDA_OK)
        status = archive_read_entry(&a, archive_position(position), &entry);
    if (status == MDA_OK) {
        const size_t n = name_length(entry);
        // Whole words for the name and its NUL: 7 characters need 8 bytes and 1 word, 8 characters
        // need 9 bytes and 2 words. The zeroed block supplies the NUL and the padding.
        const size_t words = (n + 1 + 7) / 8;
        auto *block = static_cast<char *>(plat_calloc(words, 8));
        if (block == nullptr) {
            status = -ERR_NO_MEMORY;
        } else {
            std::memcpy(block, entry.name, n);
            make_block_value(&result, TYPE_STRING, reinterpret_cast<double *>(block), words, 1, int64_t(n + 1));
        }
    }
    return archive_read_finish(ctx, top, 2, &a, status, &result);
}

int32_t intr_mdagetnames(run_ctx &ctx, int32_t top) {
    archive_file a;
    int32_t raised = 0;
    int status = list_query(ctx, top, &a, &raised);
    if (status < 0 && raised != 0)
        return raised;
    matdesc result{};
    if (status == MDA_OK) {
        const int64_t n = a.count;
        uint64_t pool = 0;
        // The first pass measures the text, the second below fills it in; both use name_length, so
        // the pool is exactly as long as the copies need.
        for (int64_t k = 0; k < n; ++k)
            pool += name_length(a.entries[k]) + 1;
        // Two words of record for each name, then the text rounded up to whole words. The names ab
        // and xyz need 3 + 4 = 7 bytes of text, so 4 + 1 = 5 words.
        const uint64_t words = 2 * uint64_t(n) + (pool + 7) / 8;
        auto *block = static_cast<double *>(plat_calloc(size_t(words), 8));
        if (block == nullptr) {
            status = -ERR_NO_MEMORY;
        } else {
            auto *records = reinterpret_cast<sa_entry *>(block);
            char *text = reinterpret_cast<char *>(block + 2 * n);
            uint64_t at = 0;
            for (int64_t k = 0; k < n; ++k) {
                const size_t length = name_length(a.entries[k]);
                // Offsets count from the start of the text, and lengths include the NUL, which the
                // zeroed block already holds. For ab and xyz the records are {0, 3} and {3, 4}.
                records[k] = sa_entry{at, length + 1};
                std::memcpy(text + at, a.entries[k].name, length);
                at += length + 1;
            }
            make_block_value(&result, TYPE_STRING_ARRAY, block, words, n, 1);
        }
    }
    return archive_read_finish(ctx, top, 1, &a, status, &result);
}

int32_t intr_mdagettypes(run_ctx &ctx, int32_t top) {
    archive_file a;
    int32_t raised = 0;
    int status = list_query(ctx, top, &a, &raised);
    if (status < 0 && raised != 0)
        return raised;
    matdesc result{};
    // One row for each variable in directory order, the same order as the names from
    // intr_mdagetnames, so the two results match row by row.
    if (status == MDA_OK)
        status = new_column(&result, a.count);
    if (status == MDA_OK)
        for (int64_t k = 0; k < a.count; ++k)
            result.data[k] = language_type(a.entries[k].type);
    return archive_read_finish(ctx, top, 1, &a, status, &result);
}
