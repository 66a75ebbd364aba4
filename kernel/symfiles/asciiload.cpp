// Text files of numbers: the fast reader of plain decimal files through a
// 64 KiB window, and the general path that parses the whole text.
#include <cstring>
#include <memory>

#include "kernel/base/base.h"
#include "kernel/files/files.h"
#include "kernel/platform/platform.h"
#include "kernel/symfiles/symfiles_internal.h"
#include "kernel/values/values.h"

namespace {

// The buffer in window is one byte longer than this, because refill() sets a NUL behind the text
// it has read.
constexpr size_t WINDOW = 65536;
constexpr size_t GROWTH = 65536;  // elements
// A number closer than this to the window's end is first moved to its front.
constexpr size_t NUMBER_ROOM = 80;
// The general path grows its blocks by this many elements.
constexpr size_t TEXT_GROWTH = 500;

// The unread text runs from cursor to end(), and refill() leaves a NUL at end(). A NUL found there
// means the window is used up, while one before it comes from the file itself. The cursor points
// into the object's own buffer, so a copied window would go on reading the old one.
struct window {
    char text[WINDOW + 1];
    size_t length = 0;
    char *cursor = text;
    bool more = true;
    plat_file *file = nullptr;

    char *end() { return text + length; }
    // Moves the unread text to the front and reads behind it.
    void refill() {
        const size_t keep = length - size_t(cursor - text);
        std::memmove(text, cursor, keep);
        length = keep;
        cursor = text;
        if (more) {
            const size_t want = WINDOW - keep;
            // Nothing is read when the unread text already fills the window, and more then stays
            // as it was. A file of exactly 65536 bytes needs a second read, which gets 0 bytes,
            // before more turns false.
            const size_t got = want == 0 ? 0 : plat_file_read(file, text + keep, want);
            length += got;
            if (got < want)
                more = false;
        }
        text[length] = '\0';
    }
};

struct growing_result {
    double *data = nullptr;
    size_t count = 0;
    size_t capacity = 0;
    ~growing_result() { plat_free(data); }
    bool add(double v) {
        if (count == capacity) {
            // The new pointer is tested before data is replaced, so after a failure the destructor
            // still has the old block to free.
            void *grown = plat_realloc(data, (capacity + GROWTH) * sizeof(double));
            if (grown == nullptr)
                return false;
            data = static_cast<double *>(grown);
            capacity += GROWTH;
        }
        data[count++] = v;
        return true;
    }
};

enum class token { value, give_up };

bool ends_word(char c) { return c == ' ' || c == ',' || c == '\t' || c == '\n' || c == '\r' || c == '\0'; }

// The character after the cursor, the window refilled first when the cursor
// stands on its last character.
char next_char(window &w) {
    // The refill moves the last character to the front and puts the next one behind it, so
    // pointers taken into the window earlier no longer hold. At the end of the file the closing
    // NUL is returned, which the callers count as a separator.
    if (w.cursor + 1 == w.end() && w.more)
        w.refill();
    return w.cursor[1];
}

// Scans from the cursor to the first character stop accepts; when the scan
// reaches the window's end with more to come the token moves to the front
// and is scanned again. False for a token longer than the window.
template <class Stop>
bool scan_token(window &w, Stop stop, char **end) {
    for (;;) {
        char *p = w.cursor;
        // The stop test has to accept NUL, or the scan would run past the end of the text.
        while (!stop(*p))
            ++p;
        if (p < w.end() || !w.more) {
            *end = p;
            return true;
        }
        // The token already starts at the front of a full window, so a refill could bring no more
        // of it.
        if (w.cursor == w.text)
            return false;
        w.refill();
    }
}

token read_text_word(const numtext_settings &s, window &w, double *out) {
    const char c = *w.cursor;
    // The caller sends only letters and '_' here, so this matters when the missing character is a
    // letter. If it is 'm', a lone "m" is a missing value but "max" is a word.
    if (c == '.' || c == s.missing) {
        const char next = next_char(w);
        if (next == ' ' || next == ',' || next == '\t' || next == '\n' || next == '\r' || next == '\0') {
            *out = bits_to_double(MISSING_BITS);
            ++w.cursor;
            return token::value;
        }
    }
    char *end;
    if (!scan_token(w, ends_word, &end))
        return token::give_up;
    // The characters become the bytes of the element: "abc" is stored as three letters and five
    // zero bytes, and a longer word is cut after eight.
    char chars[8] = {};
    const size_t n = size_t(end - w.cursor);
    std::memcpy(chars, w.cursor, n < 8 ? n : 8);
    std::memcpy(out, chars, 8);
    w.cursor = end;
    return token::value;
}

token read_text_number(const numtext_settings &s, window &w, double *out) {
    if (w.more && size_t(w.text + WINDOW - w.cursor) < NUMBER_ROOM)
        w.refill();
    const char c = *w.cursor;
    if (c == '.' || c == s.missing) {
        const char next = next_char(w);
        // A point followed by a digit, as in ".5", falls through to the number code. For a missing
        // value the cursor passes only the one character and leaves the next unread.
        if (next == ' ' || next == ',' || next == '\r' || next == '\t' || next == '\n' || next == '}' ||
            next == 'I' || next == '\0') {
            *out = bits_to_double(MISSING_BITS);
            ++w.cursor;
            return token::value;
        }
    }
    char *end;
    // The scan is needed for its effect on the window: the whole token must be present before
    // decimal_prefix reads it.
    if (!scan_token(w, [](char ch) { return ch == '\0' || numtext_space(ch); }, &end))
        return token::give_up;
    const size_t n = decimal_prefix(w.cursor, true);
    if (n == 0)
        return token::give_up;
    *out = convert_decimal(w.cursor, n);
    // Only the accepted prefix is consumed, so whatever follows it directly is taken as the next
    // token.
    w.cursor += n;
    return token::value;
}

// Hands the elements over to the target; false when memory ran out (the
// target then untouched).
bool give_result(matdesc *target, growing_result &r) {
    if (r.count == 0) {
        matdesc empty;
        if (!make_empty_value(&empty))
            return false;
        release_temporary(target);
        *target = empty;
        return true;
    }
    release_temporary(target);
    // Gives back the unused capacity. If that fails, the larger block is handed over as it is.
    void *cut = plat_realloc(r.data, r.count * sizeof(double));
    if (cut != nullptr)
        r.data = static_cast<double *>(cut);
    make_block_value(target, TYPE_MATRIX, r.data, r.count, int64_t(r.count), 1);
    // The target owns the block now; without this the destructor of r would free it as well.
    r.data = nullptr;
    return true;
}

}  // namespace

bool make_empty_value(matdesc *value) {
    auto *block = static_cast<double *>(plat_malloc(sizeof(double)));
    if (block == nullptr)
        return false;
    block[0] = bits_to_double(EMPTY_MARKER_BITS);
    make_block_value(value, uint32_t{TYPE_MATRIX} | MD_EMPTY, block, 1, 1, 1);
    return true;
}

// Returns 0 when the target holds the result, 1 when the file cannot be opened or needs the
// general path, and -1 when memory is short. The target is changed only on 0, so the caller may
// start again on the same file.
int load_ascii_numbers(const workspace_state *ws, matdesc *target, const char *path) {
    const numtext_settings s = numtext_settings_of(ws);
    std::unique_ptr<window> w(new (std::nothrow) window);
    if (w == nullptr)
        return -1;
    w->file = plat_file_open(path, "rb");
    if (w->file == nullptr)
        return 1;
    struct closer {
        plat_file *f;
        ~closer() { plat_file_close(f); }
    } close_it{w->file};
    w->refill();
    growing_result r;
    for (;;) {
        while (numtext_space(*w->cursor))
            ++w->cursor;
        if (*w->cursor == '\0') {
            if (w->cursor < w->end())
                return 1;  // a NUL byte in the file is no text of this subset
            if (!w->more)
                break;
            // The cursor stands at the end here, so nothing is kept and a whole new window is
            // read.
            w->refill();
            continue;
        }
        const char c = *w->cursor;
        double v;
        token t;
        if ((c >= '0' && c <= '9') || c == '.' || c == '-')
            t = read_text_number(s, *w, &v);
        else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')
            t = read_text_word(s, *w, &v);
        else
            return 1;
        if (t == token::give_up)
            return 1;
        if (!r.add(v))
            return -1;
    }
    return give_result(target, r) ? 0 : -1;
}

int32_t parse_ascii_numbers(const numtext_settings &s, char *text, matdesc *target) {
    double *re = nullptr, *im = nullptr;
    size_t count = 0, capacity = 0;
    int complex_flag = 0;
    // Holds the addresses of the two pointers, not their values, so that it frees the blocks as
    // they stand on return, after any growth and after im has come into use.
    struct blocks {
        double **re, **im;
        ~blocks() {
            plat_free(*re);
            plat_free(*im);
        }
    } own{&re, &im};
    char *p = skip_separators(text);
    while (*p != '\0') {
        double x = 0, y = 0;
        const int was_complex = complex_flag;
        char *next = parse_element_token(s, p, &x, &y, &complex_flag);
        // A token that cannot be parsed ends the reading without an error, and the elements before
        // it are kept.
        if (next == nullptr)
            break;
        if (count == capacity) {
            const size_t grown = capacity + TEXT_GROWTH;
            void *a = plat_realloc(re, grown * sizeof(double));
            if (a == nullptr)
                return ERR_NO_MEMORY;
            // Stored at once, so that own frees the grown block if growing im fails. The capacity
            // is raised only after both blocks have the new size.
            re = static_cast<double *>(a);
            if (im != nullptr) {
                void *b = plat_realloc(im, grown * sizeof(double));
                if (b == nullptr)
                    return ERR_NO_MEMORY;
                im = static_cast<double *>(b);
            }
            capacity = grown;
        }
        // The first complex element brings the imaginary block into being. Its zeroes serve the
        // elements before it: if the third is the first complex one, im[0] and im[1] stay 0.
        if (complex_flag && !was_complex) {
            im = static_cast<double *>(plat_calloc(capacity, sizeof(double)));
            if (im == nullptr)
                return ERR_NO_MEMORY;
        }
        re[count] = x;
        if (im != nullptr)
            im[count] = y;
        ++count;
        p = skip_separators(next);
    }
    if (count == 0) {
        matdesc empty;
        if (!make_empty_value(&empty))
            return ERR_NO_MEMORY;
        release_temporary(target);
        *target = empty;
        return 0;
    }
    // A single real number becomes a scalar here, whereas the fast path hands over a block of one
    // element.
    if (count == 1 && im == nullptr) {
        release_temporary(target);
        make_stack_scalar(target, re[0]);
        return 0;
    }
    // A complex result holds all real parts and then all imaginary parts: three elements take six
    // words, with the imaginary parts from index 3.
    const size_t words = im != nullptr ? 2 * count : count;
    auto *data = static_cast<double *>(plat_malloc(words * sizeof(double)));
    if (data == nullptr)
        return ERR_NO_MEMORY;
    release_temporary(target);
    std::memcpy(data, re, count * sizeof(double));
    if (im != nullptr)
        std::memcpy(data + count, im, count * sizeof(double));
    make_block_value(target, TYPE_MATRIX | (im != nullptr ? uint32_t{MD_COMPLEX} : 0), data, words, int64_t(count), 1);
    return 0;
}

// On success the caller owns *text and frees it with plat_free; on an error *text is not set.
int32_t read_text_file(workspace_state *ws, const run_place *run, const char *path, char **text) {
    const int32_t h = file_table_open(ws, run, path, 0);
    if (h < 0)
        return ERR_FILE_NOT_FOUND;
    const int64_t size = file_table_seek(ws, h, 0, 2);
    int32_t status = 0;
    char *block = nullptr;
    if (size < 0 || file_table_seek(ws, h, 0, 0) != 0) {
        status = ERR_CORRUPT;
    } else if (uint64_t(size) >= SIZE_MAX / 2 || (block = static_cast<char *>(plat_malloc(size_t(size) + 1))) == nullptr) {
        status = ERR_NO_MEMORY;
    } else if (file_table_read(ws, h, block, size) != size) {
        status = ERR_CORRUPT;
    }
    file_table_close(ws, run, h);
    if (status != 0) {
        plat_free(block);
        return status;
    }
    block[size] = '\0';
    *text = block;
    return 0;
}

int32_t load_text_numbers(workspace_state *ws, const run_place *run, matdesc *target, const char *path) {
    // A file that could not be opened also gives 1, and read_text_file then supplies the error
    // number for it.
    const int fast = load_ascii_numbers(ws, target, path);
    if (fast == 0)
        return 0;
    if (fast < 0)
        return ERR_NO_MEMORY;
    char *text = nullptr;
    if (const int32_t status = read_text_file(ws, run, path, &text); status != 0)
        return status;
    const int32_t status = parse_ascii_numbers(numtext_settings_of(ws), text, target);
    plat_free(text);
    return status;
}
