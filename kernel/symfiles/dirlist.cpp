// The directory listings files, filesa and fileinfo: the names in a
// directory that match a wildcard pattern, with attribute words and file
// status as the listings report them.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/base/base.h"
#include "kernel/files/files.h"
#include "kernel/platform/platform.h"
#include "kernel/symfiles/symfiles_internal.h"
#include "kernel/values/values.h"

namespace {

// Attribute bits of a match.
enum : uint32_t { ATTR_READ_ONLY = 0x01, ATTR_HIDDEN = 0x02, ATTR_DIRECTORY = 0x10, ATTR_ARCHIVE = 0x20 };
// Selects 0x10, 0x04, 0x02 and 0x01 from the caller's mask. ATTR_ARCHIVE is left out because
// intr_files adds it in any case.
constexpr uint32_t FILES_MASK_BITS = 0x17;
// The width of a fileinfo row; the columns that intr_fileinfo does not fill stay 0.
constexpr int STATUS_COLUMNS = 13;

struct match {
    std::string name;
    uint32_t attributes = 0;
    // Meaningful only when has_details is true.
    plat_file_details details{};
    bool has_details = false;
};

// The pattern split into its directory part (with its '/') and its file
// part.
struct pattern_parts {
    std::string dir;
    std::string file;
};

pattern_parts split_pattern(const char *pattern) {
    const char *file = path_file_part(pattern);
    return {std::string(pattern, size_t(file - pattern)), std::string(file)};
}

// A name against the file part: wildcards without regard to case, and a
// pattern ending in ".*" also matches the name without any point.
bool name_matches(const std::string &pattern, const std::string &name) {
    if (plat_name_matches(pattern.c_str(), name.c_str()))
        return true;
    // For "*.*" the last two characters are dropped and the name is tried against "*", so that
    // "makefile" matches too.
    const size_t n = pattern.size();
    if (n >= 2 && pattern.compare(n - 2, 2, ".*") == 0 && name.find('.') == std::string::npos)
        return plat_name_matches(pattern.substr(0, n - 2).c_str(), name.c_str());
    return false;
}

// Builds the attribute word from the file status. A writable regular file gives 0x20, and a
// directory named ".git" that its owner cannot write gives 0x10 + 0x02 + 0x01 = 0x13. A writable
// entry that is neither regular nor a directory, with no leading point, gives 0.
uint32_t attributes_of(const std::string &name, const plat_file_details &d) {
    uint32_t a = 0;
    if (d.directory)
        a |= ATTR_DIRECTORY;
    if (d.regular)
        a |= ATTR_ARCHIVE;
    if (!d.owner_writable)
        a |= ATTR_READ_ONLY;
    if (!name.empty() && name[0] == '.')
        a |= ATTR_HIDDEN;
    return a;
}

// Every match of the pattern, in name order; only the first when the file
// part is "." or "..". False when memory ran out.
bool list_matches(const char *pattern, bool want_details, std::vector<match> *out) {
    const pattern_parts parts = split_pattern(pattern);
    const bool single = parts.file == "." || parts.file == "..";
    try {
        plat_dir *dir = plat_dir_open(parts.dir.empty() ? "." : parts.dir.c_str());
        // A directory that cannot be opened counts as one without matches, not as an error.
        if (dir == nullptr)
            return true;
        char name[1024];
        std::vector<std::string> names;
        while (plat_dir_next(dir, name, sizeof name))
            if (name_matches(parts.file, name))
                names.emplace_back(name);
        plat_dir_close(dir);
        // The directory gives its names in no dependable order. Sorting them first also decides
        // which name is taken when only one is wanted.
        std::sort(names.begin(), names.end());
        for (const std::string &n : names) {
            match m;
            m.name = n;
            // For "." and ".." the status is asked of the pattern itself; otherwise dir already
            // ends in its '/' and the name is simply appended.
            const std::string status_path = single ? std::string(pattern) : parts.dir + n;
            m.has_details = plat_file_details_of(status_path.c_str(), &m.details);
            // With want_details a name without status is dropped, so that each match has valid
            // details. Otherwise it is kept with attribute word 0.
            if (want_details && !m.has_details)
                continue;
            m.attributes = m.has_details ? attributes_of(n, m.details) : 0;
            out->push_back(std::move(m));
            if (single)
                break;
        }
    } catch (...) {
        return false;
    }
    return true;
}

// Names as the listings return them: the empty string, a string, or an
// N x 1 string array. 0, or 30.
int32_t names_value(const std::vector<match> &matches, matdesc *out) {
    const uint64_t n = matches.size();
    *out = matdesc{};
    if (n <= 1) {
        const std::string text = n == 0 ? std::string() : matches[0].name;
        // One byte for the closing NUL, rounded up to whole words: "readme.txt" has 10 characters,
        // so (10 + 8) / 8 gives 2 words. No match gives one zeroed word, the empty string.
        const uint64_t words = (text.size() + 1 + 7) / 8;
        char *block = static_cast<char *>(plat_calloc(size_t(words), 8));
        if (block == nullptr)
            return ERR_NO_MEMORY;
        std::memcpy(block, text.data(), text.size());
        make_block_value(out, TYPE_STRING, reinterpret_cast<double *>(block), words, 1, int64_t(text.size() + 1));
        return 0;
    }
    uint64_t pool = 0;
    for (const match &m : matches)
        pool += m.name.size() + 1;
    // Two words of entry for each name, then the pool of all names with their NULs. For "a" and
    // "bc" the pool is 2 + 3 = 5 bytes, so the block has 4 + 1 = 5 words.
    const uint64_t words = 2 * n + (pool + 7) / 8;
    auto *block = static_cast<uint8_t *>(plat_calloc(size_t(words), 8));
    if (block == nullptr)
        return ERR_NO_MEMORY;
    uint64_t at = 0;
    for (uint64_t i = 0; i < n; ++i) {
        const std::string &name = matches[i].name;
        // The offset counts from the start of the pool, not of the block, and the length includes
        // the NUL. "a" and "bc" get the entries {0, 2} and {2, 3}.
        const sa_entry e{at, name.size() + 1};
        std::memcpy(block + 16 * i, &e, sizeof e);
        std::memcpy(block + 16 * n + at, name.c_str(), name.size() + 1);
        at += name.size() + 1;
    }
    make_block_value(out, TYPE_STRING_ARRAY, reinterpret_cast<double *>(block), words, int64_t(n), 1);
    return 0;
}

// A real rows x cols matrix of new, zeroed elements; null when memory is
// short.
double *new_matrix(matdesc *out, uint64_t rows, uint64_t cols) {
    // The callers rely on the zeroes: intr_files for the bytes behind short names, intr_fileinfo
    // for the columns it leaves alone. Row i starts at element cols * i.
    auto *block = static_cast<double *>(plat_calloc(size_t(rows * cols), sizeof(double)));
    if (block == nullptr)
        return nullptr;
    make_block_value(out, TYPE_MATRIX, block, rows * cols, int64_t(rows), int64_t(cols));
    return block;
}

// The pattern of filesa and fileinfo: a string, or the characters of a
// real matrix's first element. 0 or the error number.
int32_t pattern_operand(const matdesc &e, char out[FILE_PATH_MAX]) {
    if ((e.flags & MD_TARGET_REF) != 0)
        return ERR_BAD_EXPRESSION;
    const uint32_t type = md_type(e.flags);
    if (type == TYPE_SCALAR) {
        // The eight bytes of the number are the characters of the pattern. A pattern of full
        // length has no NUL of its own, so one is set behind it.
        std::memcpy(out, &e.scalar, 8);
        out[8] = '\0';
    } else if (type == TYPE_STRING) {
        copy_name_arg(out, &e);
    } else if (type == TYPE_MATRIX) {
        if ((e.flags & MD_EMPTY) != 0)
            return ERR_EMPTY_MATRIX;
        if ((e.flags & MD_COMPLEX) != 0)
            return ERR_MUST_BE_REAL;
        if (e.data == nullptr || e.words == 0)
            return ERR_EMPTY_MATRIX;
        std::memcpy(out, e.data, 8);
        out[8] = '\0';
    } else {
        return ERR_TYPE_OR_MISSING_ARGS;
    }
    backslashes_to_slashes(out);
    return 0;
}

}  // namespace

// The mask lies on top and the pattern below it. The result takes the pattern's place, so the
// stack shrinks by one entry.
int32_t intr_files(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 2))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    matdesc &mask_entry = ctx.stack[top];
    double mask_value = 0;
    if (md_type(mask_entry.flags) == TYPE_SCALAR)
        mask_value = mask_entry.scalar;
    else if (mask_entry.data != nullptr && mask_entry.words > 0 && (mask_entry.flags & MD_TARGET_REF) == 0)
        mask_value = mask_entry.data[0];
    // A negative mask, a NaN or one of 2^32 and more counts as 0, which also keeps the conversion
    // in range. Fractions are cut off, so 16.7 acts as 16.
    const uint32_t mask = mask_value >= 0 && mask_value < 4294967296.0 ? uint32_t(int64_t(mask_value)) : 0;
    // Regular files are wanted whatever the mask says. Mask 16 gives 0x30, which adds directories
    // to them.
    const uint32_t wanted = (mask & FILES_MASK_BITS) | ATTR_ARCHIVE;
    matdesc &pattern_entry = ctx.stack[top - 1];
    char pattern[FILE_PATH_MAX];
    if (md_type(pattern_entry.flags) == TYPE_SCALAR) {
        std::memcpy(pattern, &pattern_entry.scalar, 8);
        pattern[8] = '\0';
    } else if ((pattern_entry.flags & MD_TARGET_REF) != 0) {
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    } else {
        copy_name_arg(pattern, &pattern_entry);
    }
    backslashes_to_slashes(pattern);
    std::vector<match> matches;
    if (!list_matches(pattern, false, &matches))
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    // Names of the 8.3 form only, with an attribute the mask asks for.
    std::vector<std::pair<std::string, std::string>> rows;
    try {
        for (const match &m : matches) {
            // A name with attribute word 0 passes under every mask. A plain directory has 0x10 and
            // passes only when the mask asks for it.
            if (m.attributes != 0 && (m.attributes & wanted) == 0)
                continue;
            const size_t point = m.name.rfind('.');
            // A leading point does not start an extension, so ".git" is all base. "a.tar.gz"
            // splits at its last point into "a.tar" and ".gz".
            const bool split = point != std::string::npos && point != 0;
            const std::string base = split ? m.name.substr(0, point) : m.name;
            const std::string ext = split ? m.name.substr(point) : std::string();
            // The extension is counted with its point, so "notes.html" is left out. The limits
            // also make sure that each part fits into the eight bytes of one element.
            if (base.size() > 8 || ext.size() > 4)
                continue;
            rows.emplace_back(base, ext);
        }
    } catch (...) {
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    }
    matdesc result{};
    if (rows.empty()) {
        make_stack_scalar(&result, 0);
    } else {
        double *data = new_matrix(&result, rows.size(), 2);
        if (data == nullptr)
            return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
        for (size_t i = 0; i < rows.size(); ++i) {
            std::memcpy(&data[2 * i], rows[i].first.data(), rows[i].first.size());
            std::memcpy(&data[2 * i + 1], rows[i].second.data(), rows[i].second.size());
        }
    }
    // The operands are released only now that the result is complete; every error return above
    // leaves them on the stack as they were.
    release_temporary(&ctx.stack[top]);
    ctx.stack[top] = matdesc{};
    release_temporary(&ctx.stack[top - 1]);
    ctx.stack[top - 1] = result;
    return top - 1;
}

int32_t intr_filesa(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 1))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    char pattern[FILE_PATH_MAX];
    if (const int32_t s = pattern_operand(ctx.stack[top], pattern); s != 0)
        return raise_runtime_error(ctx.stack, top, s);
    std::vector<match> matches;
    if (!list_matches(pattern, false, &matches))
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    matdesc names{};
    if (names_value(matches, &names) != 0)
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    release_temporary(&ctx.stack[top]);
    ctx.stack[top] = names;
    return top;
}

int32_t intr_fileinfo(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 1))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    char pattern[FILE_PATH_MAX];
    if (const int32_t s = pattern_operand(ctx.stack[top], pattern); s != 0)
        return raise_runtime_error(ctx.stack, top, s);
    // One operand is replaced by two results, so a further stack entry is needed. It is checked
    // and cleared before any work is done.
    if (top + 1 >= ctx.ws->maxlocals)
        return raise_runtime_error(ctx.stack, top, ERR_EXEC_STACK_DEEP);
    ctx.stack[top + 1] = matdesc{};
    std::vector<match> matches;
    // Asks for matches with status only. Names and status rows are both built from this vector, so
    // row i belongs to name i.
    if (!list_matches(pattern, true, &matches))
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    matdesc names{}, status{};
    if (matches.empty()) {
        make_stack_scalar(&status, 0);
    } else {
        double *data = new_matrix(&status, matches.size(), STATUS_COLUMNS);
        if (data == nullptr)
            return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
        for (size_t i = 0; i < matches.size(); ++i) {
            const plat_file_details &d = matches[i].details;
            double *row = data + STATUS_COLUMNS * i;
            row[0] = double(d.device);
            row[2] = double(d.mode);
            row[3] = double(d.links);
            row[7] = double(d.size);
            row[8] = double(d.atime);
            row[9] = double(d.mtime);
            row[10] = double(d.ctime);
        }
    }
    if (names_value(matches, &names) != 0) {
        // The status matrix is not on the stack yet, so this is the last place that can free its
        // block.
        plat_free(status.data);
        return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
    }
    release_temporary(&ctx.stack[top]);
    ctx.stack[top] = names;
    ctx.stack[top + 1] = status;
    return top + 1;
}
