// The data-loop translator's statement analysis: what each statement of a
// loop reads, creates and assigns, and the name lists the generators use.
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kernel/loader/dataloop.h"

namespace {

// No quote mark here: dl_mask_strings turns a string's body into '!', which is a delimiter, so a
// literal such as "abc" reaches the parsers only as bare quote words, which they spot by w[0] ==
// '"'.
const char *const kExprDelims = "( .*+-/%!#$<>|[]~^'=,;\t\r\n)";
// Adds byte 1, which dl_mask_keywords writes over clause words and top-level commas, so that those
// split words too.
const char *const kCodeDelims = "( .*+-/%!#$<>|[]~^'=,;\t\r\n)\1";

// check_name refuses these as names. The comparison is exact, so it counts on the statement having
// been lower-cased first.
const char *const kKeywords[] = {"code",   "dataloop", "default", "delete", "drop",   "endata",
                                 "extern", "for",      "keep",    "lag",    "listwise", "make",
                                 "outtyp", "recode",   "select",  "vector", "with"};

// The starting content of st->reserved; dl_parse_extern appends the user's external names to the
// same list.
const char *const kReserved[] = {"x_in",   "x_out",  "x_name", "x_vname", "x_tname", "x_fpin",
                                 "x_fpout", "x_cv",  "x_keep", "x_drop",  "x_x",     "x_nrow",
                                 "x_ncol", "x_outtyp", "x_shft", "x_lvar", "x_lval",  "x_plag",
                                 "x_nlag", "x_i",    "x_iptr", "x_n",     "x_ptrim", "x_ntrim"};

// strtok over the work buffer, with a cursor of its own.
struct word_reader {
    char *pos;
    // Returned words point into the buffer itself, and the delimiter after each one is overwritten
    // with NUL. Anything that needs the original text, such as a search for a marker, must run
    // before the first call or read st->statement. Once the text is used up, further calls keep
    // returning null.
    char *next(const char *delims) {
        if (pos == nullptr) return nullptr;
        pos += std::strspn(pos, delims);
        if (*pos == '\0') {
            pos = nullptr;
            return nullptr;
        }
        char *word = pos;
        pos += std::strcspn(pos, delims);
        if (*pos != '\0') *pos++ = '\0';
        return word;
    }
};

bool starts_digit(const char *w) { return std::isdigit(static_cast<unsigned char>(w[0])) != 0; }

// Lower-cases the statement outside quotes and copies it to the work buffer.
void prepare(dataloop_state *st, bool mask) {
    // Lower-casing and masking keep the length, so an offset in work is also valid in statement.
    // add_variable depends on this to look behind a word.
    dl_lower_outside_quotes(st->statement);
    std::memcpy(st->work, st->statement, DL_BUFFER_USED);
    st->work[DL_BUFFER_USED] = '\0';
    if (mask) dl_mask_strings(st->work);
}

void report(dataloop_state *st, uint32_t number, const char *detail = nullptr) {
    dl_report_error(st, number, detail, st->source_name, st->line);
}

// The kind of the first entry that is neither blank nor '-', or 0.
char type_of(const dataloop_state *st, const char *name) {
    if (const std::vector<uint32_t> *at = st->variables.nocase(name))
        for (uint32_t i : *at)
            if (st->variables[i].kind != ' ' && st->variables[i].kind != '-') return st->variables[i].kind;
    return 0;
}

// Numbers, strings, procedure and external names: words that name no
// loop variable.
bool not_a_variable(const dataloop_state *st, const char *w) {
    // A string literal counts here through its quote mark alone, since its body has been masked
    // away.
    return starts_digit(w) || w[0] == '"' || dl_in_list(st->words, w) || dl_in_list(st->reserved, w);
}

bool skippable(const dataloop_state *st, const char *w) {
    return not_a_variable(st, w) || dl_in_list(st->variables, w);
}

// The statement's first word must be its keyword; otherwise reports error.
bool opens_with(dataloop_state *st, word_reader &r, const char *keyword, uint32_t error,
                const char *delims = " \t\r\n") {
    const char *first = r.next(delims);
    if (first != nullptr && std::strcmp(first, keyword) == 0) return true;
    report(st, error);
    return false;
}

// The names recode and lag take must not be numbers, procedures, externals
// or strings: first_error and the three numbers after it, in that order.
// Reports and returns false for those.
bool name_allowed(dataloop_state *st, const char *w, uint32_t first_error) {
    uint32_t error = 0;
    if (starts_digit(w))
        error = first_error;
    else if (dl_in_list(st->words, w))
        error = first_error + 1;
    else if (dl_in_list(st->reserved, w))
        error = first_error + 2;
    else if (w[0] == '"')
        error = first_error + 3;
    // The offending word goes along as the detail of the message.
    if (error != 0) report(st, error, w);
    return error == 0;
}

bool check_name(dataloop_state *st, const char *name) {
    // Longer names are rejected rather than cut, so two long names can't collapse into one entry.
    if (std::strlen(name) > DL_NAME_MAX) {
        report(st, ERR_INVALID_DATA, name);
        return false;
    }
    for (const char *k : kKeywords)
        if (std::strcmp(name, k) == 0) {
            report(st, ERR_RESERVED_WORD, name);
            return false;
        }
    return true;
}

// Appends a variable (or records a call) for a word of the work buffer.
void add_variable(dataloop_state *st, char kind, const char *word) {
    // The offset arithmetic below only has meaning for a pointer into work, so a word from
    // elsewhere is refused.
    if (word < st->work || word >= st->work + DL_BUFFER_USED) {
        report(st, ERR_TOKEN_VERIFY);
        return;
    }
    // The reader has already put a NUL after the word in work, so the character that followed it
    // is looked up in the untouched statement. For "y = sum (x)", sum starts at offset 4 and ends
    // at 7; skipping the blank from there finds '(' and marks a call.
    const size_t offset = static_cast<size_t>(word - st->work) + std::strlen(word);
    const char *after = st->statement + (offset < DL_BUFFER_USED ? offset : DL_BUFFER_USED);
    while (*after == ' ' || *after == '\t' || *after == '\r' || *after == '\n') ++after;
    // A called name goes into words, not variables, so later mentions are passed over by
    // not_a_variable. A name being created can't be a call, hence the error for '#' and '$'.
    if (*after == '(') {
        if (kind == '#' || kind == '$')
            report(st, ERR_PROC_DEF_NOT_ALLOWED, word);
        else
            dl_push(st, st->words, word, ' ');
        return;
    }
    // The kinds: '#' and '$' are numeric and character variables created by make, vector or code;
    // 'N' and 'S' come from recode or from a typed assignment to a name already listed; 'n' and
    // 's' from a typed assignment to a new name; '+' from an untyped assignment; '-' marks a name
    // that is read. One name may hold several entries.
    dl_push(st, st->variables, word, kind);
    // Creating a character variable forces output type 8, and an earlier choice of 2 or 4 is
    // reported as overridden.
    if (kind == '$') {
        if (st->output_type == 2 || st->output_type == 4) report(st, ERR_OUTTYP_OVERRIDE);
        st->output_type = 8;
    }
}

// Records the remaining words as read. A name already in variables under any kind is skipped, so
// this adds no second entry for it.
void add_further_words(dataloop_state *st, word_reader &r, const char *delims) {
    while (const char *w = r.next(delims))
        if (!skippable(st, w)) add_variable(st, '-', w);
}

// Filled by position in dl_parse_make, dl_parse_vector and dl_parse_code, so reordering the fields
// silently swaps their messages.
struct target_errors {
    uint32_t invalid, number, procedure, existing, external, string;
};

// Make, vector and code share one shape.
void parse_creating(dataloop_state *st, char kind, const char *keyword, const target_errors &e, bool code) {
    prepare(st, true);
    // Must follow string masking, otherwise a "for" inside a literal could be taken for a clause
    // word.
    if (code) dl_mask_keywords(st->work);
    word_reader r{st->work};
    // The type sign also ends the keyword, so "make #x" and "make# x" both give the first word
    // "make". The zeroed rest of the array terminates the set.
    char first_delims[8] = " \t\r\n";
    first_delims[4] = kind;
    if (!opens_with(st, r, keyword, e.invalid, first_delims)) return;
    const char *delims = code ? kCodeDelims : kExprDelims;
    const char *target = r.next(delims);
    if (target == nullptr) return;
    uint32_t error = 0;
    if (starts_digit(target))
        error = e.number;
    else if (dl_in_list(st->words, target))
        error = e.procedure;
    else if (dl_in_list(st->variables, target))
        error = e.existing;
    else if (dl_in_list(st->reserved, target))
        error = e.external;
    else if (target[0] == '"')
        error = e.string;
    if (error != 0) {
        report(st, error, target);
        return;
    }
    // add_variable returns nothing, so a changed error count is how a refused target is noticed.
    // Without this stop the target would still reach the keep list.
    const uint32_t errors = st->error_count;
    add_variable(st, kind, target);
    if (st->error_count != errors) return;
    // Created variables join the keep list in phase 1 only; a keep statement parsed later clears
    // the list and replaces them.
    if (st->phase == 1) dl_push(st, st->keep, target, kind);
    add_further_words(st, r, delims);
}

}  // namespace

namespace {

// Folds ASCII letters only, independent of the locale. Both the storing and the looking up in
// folded_ go through here, so the keys agree.
std::string folded_name(const char *name) {
    std::string out = name;
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Visits the variables named `name` in any case, in order, until visit
// returns true; true when it did.
template <class Visit> bool each_variable_nocase(const dataloop_state *st, const char *name, Visit visit) {
    const std::vector<uint32_t> *at = st->variables.nocase(name);
    if (at == nullptr) return false;
    for (uint32_t i : *at)
        if (visit(st->variables[i])) return true;
    return false;
}

}  // namespace

// Each entry's position is filed under its exact name and its folded name, and under dashed_ when
// its kind is '-'. Duplicates are accepted; callers that want unique names test dl_in_list first.
void dl_name_list::push_back(const dl_name_entry &e) {
    const uint32_t at = static_cast<uint32_t>(entries_.size());
    // Room first, so that a failure leaves the list and its indexes as they were.
    std::vector<uint32_t> &same = exact_[e.name];
    std::vector<uint32_t> &folded = folded_[folded_name(e.name)];
    same.reserve(same.size() + 1);
    folded.reserve(folded.size() + 1);
    if (e.kind == '-') dashed_.reserve(dashed_.size() + 1);
    // The last step that can throw. The index insertions after it use the room reserved above.
    entries_.push_back(e);
    same.push_back(at);
    folded.push_back(at);
    if (e.kind == '-') dashed_.push_back(at);
}

void dl_name_list::clear() {
    entries_.clear();
    exact_.clear();
    folded_.clear();
    dashed_.clear();
}

const std::vector<uint32_t> *dl_name_list::exact(const char *name) const {
    auto f = exact_.find(name);
    // push_back may leave an empty vector behind when it fails after creating the map slot, so an
    // empty one counts as not found.
    return f == exact_.end() || f->second.empty() ? nullptr : &f->second;
}

const std::vector<uint32_t> *dl_name_list::nocase(const char *name) const {
    auto f = folded_.find(folded_name(name));
    return f == folded_.end() || f->second.empty() ? nullptr : &f->second;
}

// Hands over the positions collected since the last call and leaves the list empty. They reflect
// the kind at the time of the push; dl_retype may have changed the entry since.
std::vector<uint32_t> dl_name_list::take_dashed() {
    std::vector<uint32_t> taken;
    taken.swap(dashed_);
    return taken;
}

// Removing entries shifts positions, so the list is cleared and rebuilt in order instead of
// patching the indexes. The rebuild also files every remaining '-' entry in dashed_ again,
// including those already taken.
void dl_name_list::remove_names_of(const dl_name_list &other) {
    std::vector<dl_name_entry> kept;
    kept.reserve(entries_.size());
    for (const dl_name_entry &e : entries_)
        if (!other.contains(e.name)) kept.push_back(e);
    clear();
    for (const dl_name_entry &e : kept) push_back(e);
}

bool dl_in_list(const dl_name_list &list, const char *name) { return list.contains(name); }

// Checks the name, then appends without looking for duplicates. A bad name or lack of memory is
// reported here, so callers may ignore the result.
bool dl_push(dataloop_state *st, dl_name_list &list, const char *name, char kind) {
    if (!check_name(st, name)) return false;
    dl_name_entry e{};
    std::strncpy(e.name, name, DL_NAME_MAX);
    e.kind = kind;
    try {
        list.push_back(e);
    } catch (const std::bad_alloc &) {
        report(st, ERR_NO_MEMORY);
        return false;
    }
    return true;
}

// True if any entry of the name, in any case, was made by make, vector or code, even when other
// entries carry different kinds.
bool dl_is_created(const dataloop_state *st, const char *name) {
    return each_variable_nocase(st, name, [](const dl_name_entry &e) { return e.kind == '#' || e.kind == '$'; });
}

// 'N' and 'S' count neither here nor in dl_is_created, so a name with only those kinds gets a '-'
// entry when a recode or an assignment reads it.
bool dl_is_seen(const dataloop_state *st, const char *name) {
    return each_variable_nocase(st, name, [](const dl_name_entry &e) {
        return e.kind == '-' || e.kind == '+' || e.kind == 'n' || e.kind == 's' || e.kind == ' ';
    });
}

// Changes every entry of the name in both lists, '-' entries included, so the kinds it had before
// are lost.
void dl_retype(dataloop_state *st, const char *name, char kind) {
    for (dl_name_list *list : {&st->variables, &st->keep})
        if (const std::vector<uint32_t> *at = list->nocase(name))
            for (uint32_t i : *at) (*list)[i].kind = kind;
}

// Also forgets the names added by extern statements, because they share this list.
void dl_reset_reserved(dataloop_state *st) {
    st->reserved.clear();
    for (const char *name : kReserved) dl_push(st, st->reserved, name, ' ');
}

void dl_lower_outside_quotes(char *text) {
    bool quoted = false;
    for (char *p = text; *p != '\0'; ++p) {
        if (*p == '"')
            quoted = !quoted;
        else if (!quoted && *p >= 'A' && *p <= 'Z')
            *p = static_cast<char>(*p - 'A' + 'a');
    }
}

void dl_mask_strings(char *text) {
    bool in_string = false, at = false;
    int block = 0;
    char prev = 0;
    for (char *p = text; *p != '\0'; ++p) {
        const char c = *p;
        const bool in_comment = at || block > 0;
        if (c == '"' && !in_comment && prev != '\\') {
            in_string = !in_string;
        } else if (in_string) {
            *p = '!';
        } else if (c == '@') {
            if (block == 0) at = !at;
        } else if (c == '*' && prev == '/' && !at) {
            ++block;
        } else if (c == '/' && prev == '*' && !at && block > 0) {
            --block;
        }
        // A second backslash resets prev, so in "a\\" the pair counts as one escaped backslash and
        // the quote after it still closes the string.
        prev = c == '\\' && prev == '\\' ? '\0' : c;
    }
}

// Writes byte 1 over the clause words and over commas outside strings, comments and parentheses,
// together with the blanks after such a comma. The comma in max(a,b) has depth 1 and stays. The
// length doesn't change, so offsets still match the statement.
void dl_mask_keywords(char *text) {
    auto bounding = [](char c) { return c == ' ' || c == ',' || c == ';' || c == '\n' || c == '\r'; };
    for (const char *word : {"with", "default", "for"}) {
        const size_t n = std::strlen(word);
        for (char *p = std::strstr(text, word); p != nullptr; p = std::strstr(p + 1, word)) {
            // Both neighbours must be separators, so the "for" in "format" is left alone.
            if (p > text && bounding(p[-1]) && bounding(p[n])) std::memset(p, 1, n);
        }
    }
    bool in_string = false, at = false;
    int block = 0, depth = 0;
    char prev = 0;
    for (char *p = text; *p != '\0'; ++p) {
        const char c = *p;
        const bool in_comment = at || block > 0;
        if (c == '"' && !in_comment && prev != '\\') {
            in_string = !in_string;
        } else if (!in_string && !in_comment && prev != '\\' && (c == '(' || c == ')')) {
            depth += c == '(' ? 1 : -1;
        } else if (c == '@' && !in_string && block == 0) {
            at = !at;
        } else if (c == '*' && prev == '/' && !in_string && !at) {
            ++block;
        } else if (c == '/' && prev == '*' && !in_string && !at && block > 0) {
            --block;
        } else if (c == ',' && !in_string && !in_comment && depth == 0) {
            *p = 1;
            while (p[1] == ' ' || p[1] == '\t' || p[1] == '\r' || p[1] == '\n') *++p = 1;
            // The inner loop has moved p to the last masked blank, so prev must describe that byte
            // and not the comma.
            prev = 1;
            continue;
        }
        prev = c == '\\' && prev == '\\' ? '\0' : c;
    }
}

// The result lives in st->upper and is overwritten by the next call, so copy it before asking for
// a second name. Names too long for the buffer are cut.
const char *dl_upper_name(dataloop_state *st, const char *name) {
    size_t i = 0;
    for (; i < sizeof st->upper - 1 && name[i] != '\0'; ++i) {
        const char c = name[i];
        st->upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    st->upper[i] = '\0';
    return st->upper;
}

void dl_parse_dataloop(dataloop_state *st) {
    // Copied without prepare, because lower-casing would alter the data set names.
    std::memcpy(st->work, st->statement, DL_BUFFER_USED);
    st->work[DL_BUFFER_USED] = '\0';
    word_reader r{st->work};
    const char *delims = " ;\t\r\n";
    // Skips the statement's keyword without checking it.
    r.next(delims);
    const char *input = r.next(delims);
    if (input != nullptr && std::strcmp(input, "-i") == 0) {
        st->interactive = 1;
        input = r.next(delims);
    }
    if (input == nullptr) {
        report(st, ERR_DATALOOP_NO_FILE);
        return;
    }
    const char *output = r.next(delims);
    if (output == nullptr) {
        report(st, ERR_DATALOOP_NO_FILE);
        return;
    }
    // Single backslashes are doubled so that the names survive as string
    // literals of the generated call.
    auto store = [](char *destination, const char *name) {
        size_t n = 0;
        // Leaves room for a doubled backslash and the terminator; a longer name is cut.
        for (const char *p = name; *p != '\0' && n + 2 < DL_DATASET_NAME; ++p) {
            if (*p == '\\') {
                destination[n++] = '\\';
                destination[n++] = '\\';
                // An already doubled backslash is consumed as a pair, so c:\tmp and c:\\tmp are
                // both stored as c:\\tmp.
                if (p[1] == '\\') ++p;
            } else {
                destination[n++] = *p;
            }
        }
        destination[n] = '\0';
    };
    store(st->input_name, input);
    store(st->output_name, output);
    // Compared after storing, so names that differ only in case or in doubled backslashes count as
    // the same file. Both names stay stored after the error.
    if (strcasecmp(st->input_name, st->output_name) == 0) report(st, ERR_NOT_OPEN_FOR_WRITE, st->output_name);
}

void dl_parse_make(dataloop_state *st, char kind) {
    parse_creating(st, kind, "make",
                   {ERR_MAKE_INVALID, ERR_MAKE_NUMBER, ERR_MAKE_PROC, ERR_MAKE_EXISTING, ERR_MAKE_EXTERNAL,
                    ERR_MAKE_STRING_CONST},
                   false);
}

void dl_parse_vector(dataloop_state *st, char kind) {
    parse_creating(st, kind, "vector",
                   {ERR_VECTOR_INVALID, ERR_VECTOR_NUMBER, ERR_VECTOR_PROC, ERR_VECTOR_EXISTING, ERR_VECTOR_EXTERNAL,
                    ERR_VECTOR_STRING_CONST},
                   false);
}

void dl_parse_code(dataloop_state *st, char kind) {
    parse_creating(st, kind, "code",
                   {ERR_CODE_INVALID, ERR_CODE_NUMBER, ERR_CODE_PROC, ERR_CODE_EXISTING, ERR_CODE_EXTERNAL,
                    ERR_CODE_STRING_CONST},
                   true);
}

void dl_parse_recode(dataloop_state *st, char kind) {
    const char k = kind == '#' ? 'N' : 'S';
    prepare(st, true);
    // Has to come before dl_mask_keywords, which would overwrite the word, and after string
    // masking, so that a literal containing it doesn't count.
    if (std::strstr(st->work, "default") != nullptr) {
        report(st, ERR_RECODE_DEFAULT);
        return;
    }
    dl_mask_keywords(st->work);
    word_reader r{st->work};
    char first_delims[8] = " \t\r\n";
    first_delims[4] = kind;
    if (!opens_with(st, r, "recode", ERR_RECODE_INVALID, first_delims)) return;
    const char *target = r.next(kCodeDelims);
    if (target == nullptr) return;
    if (!name_allowed(st, target, ERR_RECODE_NUMBER)) return;
    if (!dl_in_list(st->variables, target)) {
        // A target not seen before gets two entries, '-' as a variable that is read and 'N' or 'S'
        // for the recode itself.
        add_variable(st, '-', target);
        add_variable(st, k, target);
    } else if (dl_is_created(st, target)) {
        // A variable created in the loop takes the recode's type in all its entries, so '$' on a
        // numeric one turns it into a character variable.
        dl_retype(st, target, kind);
    } else {
        add_variable(st, k, target);
    }
    while (const char *w = r.next(kCodeDelims)) {
        if (not_a_variable(st, w)) continue;
        if (!dl_in_list(st->variables, w) || (!dl_is_created(st, w) && !dl_is_seen(st, w)))
            add_variable(st, '-', w);
    }
}

void dl_parse_keep(dataloop_state *st) {
    prepare(st, false);
    word_reader r{st->work};
    if (!opens_with(st, r, "keep", ERR_KEEP_INVALID)) return;
    // Each keep statement replaces the list, so only the last one counts, and names put there by
    // make, vector or code are dropped unless listed again.
    st->keep.clear();
    while (const char *w = r.next(" ,;\t\r\n")) {
        if (dl_in_list(st->keep, w)) continue;
        char kind = ' ';
        // Only the first entry with this exact name decides: a created variable passes on its
        // type, anything else is kept with a blank kind.
        for (const dl_name_entry &e : st->variables)
            if (std::strcmp(e.name, w) == 0) {
                if (e.kind == '#' || e.kind == '$') kind = e.kind;
                break;
            }
        dl_push(st, st->keep, w, kind);
    }
}

void dl_parse_drop(dataloop_state *st) {
    prepare(st, false);
    word_reader r{st->work};
    if (!opens_with(st, r, "drop", ERR_DROP_INVALID)) return;
    // In phase 2 each drop statement starts the list afresh; in other phases the names add up
    // across statements.
    if (st->phase == 2) st->drop.clear();
    while (const char *w = r.next(" ,;\t\r\n"))
        if (!dl_in_list(st->drop, w)) dl_push(st, st->drop, w, ' ');
}

void dl_parse_select(dataloop_state *st, bool select) {
    prepare(st, true);
    word_reader r{st->work};
    if (!opens_with(st, r, select ? "select" : "delete", select ? ERR_SELECT_INVALID : ERR_DELETE_INVALID)) return;
    // The condition only reads variables, so each new name is recorded as '-'.
    add_further_words(st, r, kExprDelims);
}

void dl_parse_extern(dataloop_state *st) {
    prepare(st, false);
    word_reader r{st->work};
    if (!opens_with(st, r, "extern", ERR_EXTERN_INVALID)) return;
    while (const char *w = r.next(kExprDelims)) {
        if (starts_digit(w)) {
            report(st, ERR_EXTERN_NUMBER, w);
            return;
        }
        // Naming a procedure is reported but doesn't end the statement, unlike the other errors
        // below. Names accepted before an error stay in the list.
        if (dl_in_list(st->words, w)) {
            report(st, ERR_PROCS_ALWAYS_EXTERNAL, w);
            continue;
        }
        if (dl_in_list(st->variables, w)) {
            report(st, ERR_EXTERN_ALREADY_LOCAL, w);
            return;
        }
        if (w[0] == '"') {
            report(st, ERR_STRING_CONST_EXTERNAL, w);
            return;
        }
        // From here on not_a_variable skips the name, so extern has to precede the first use;
        // after that the name is already a variable and is refused above.
        if (!dl_in_list(st->reserved, w)) dl_push(st, st->reserved, w, ' ');
    }
}

void dl_parse_outtyp(dataloop_state *st) {
    prepare(st, true);
    word_reader r{st->work};
    if (!opens_with(st, r, "outtyp", ERR_OUTTYP_INVALID)) return;
    const char *value = r.next(" ;\t\r\n");
    // A missing value becomes 0 and falls through to the value error.
    const long v = value != nullptr ? std::strtol(value, nullptr, 10) : 0;
    if (v == 2 || v == 4 || v == 8) {
        // Type 8 is never lowered: after "make $s" has set it, "outtyp 4" is reported and 8 stays.
        if (st->output_type == 8 && v != 8)
            report(st, ERR_OUTTYP_DEFAULTED);
        else
            st->output_type = static_cast<int32_t>(v);
    } else {
        report(st, ERR_OUTTYP_VALUE);
    }
}

void dl_parse_listwise(dataloop_state *st) {
    prepare(st, true);
    word_reader r{st->work};
    const char *first = r.next(" \t\r\n");
    if (first == nullptr || std::strcmp(first, "listwise") != 0) {
        report(st, ERR_LISTWISE_INVALID, first);
        return;
    }
    const char *w = r.next(" ;\t\r\n");
    // Without a further word the statement means read.
    if (w == nullptr || strcasecmp(w, "read") == 0)
        st->listwise_read = 1;
    else if (strcasecmp(w, "write") == 0)
        st->listwise_write = 1;
    else
        report(st, ERR_LISTWISE_INVALID, w);
}

void dl_parse_lag(dataloop_state *st) {
    prepare(st, true);
    word_reader r{st->work};
    if (!opens_with(st, r, "lag", ERR_LAG_INVALID)) return;
    // Each round takes three words, new name, source and lag. "lag x1 = x:1, y1 = y:2;" gives x1,
    // x, 1 and then y1, y, 2. The delimiter sets differ because ':' ends a source and ',' or ';'
    // ends a lag.
    while (const char *new_name = r.next(" =,\t\r\n")) {
        // A lone ';' ends the statement.
        if (std::strcmp(new_name, ";") == 0) break;
        if (!name_allowed(st, new_name, ERR_LAG_NUMBER)) return;
        const char *source = r.next(" =:\t\r\n");
        if (source == nullptr) {
            report(st, ERR_LAG_INVALID);
            return;
        }
        if (!name_allowed(st, source, ERR_LAG_NUMBER)) return;
        const char *lag = r.next(" ;:,\t\r\n");
        if (lag == nullptr) {
            report(st, ERR_LAG_INVALID);
            return;
        }
        const int32_t value = static_cast<int32_t>(std::strtol(lag, nullptr, 10));
        // Tested only after all three words are taken, so that continue resumes at the next new
        // name and not in the middle of this one.
        if (!check_name(st, new_name)) continue;
        dl_lag_entry entry{};
        std::strncpy(entry.name, new_name, DL_NAME_MAX);
        entry.lag = value;
        try {
            st->lags.push_back(entry);
        } catch (const std::bad_alloc &) {
            report(st, ERR_NO_MEMORY);
            return;
        }
        // The range widens over all lag statements; it is not reset here.
        if (value > st->max_lag) st->max_lag = value;
        if (value < st->min_lag) st->min_lag = value;
        // A pair is needed only when the lagged variable has another name. "x = x:1" stores a lag
        // entry alone.
        if (std::strcmp(new_name, source) != 0 && check_name(st, source)) {
            dl_lag_pair pair{};
            std::strncpy(pair.new_name, new_name, DL_NAME_MAX);
            std::strncpy(pair.source_name, source, DL_NAME_MAX);
            try {
                st->lag_pairs.push_back(pair);
            } catch (const std::bad_alloc &) {
                report(st, ERR_NO_MEMORY);
                return;
            }
        }
    }
}

// Returns the offset of the first '#', '$' or '=', or -1 if there is none. Errors give the same
// return value and show only through report.
int dl_parse_assignment(dataloop_state *st) {
    prepare(st, true);
    // Must run before the reader, which overwrites these very characters with NUL. String masking
    // keeps a sign inside a literal from being found.
    const size_t marker_at = std::strcspn(st->work, "#$=");
    const int marker_pos = st->work[marker_at] != '\0' ? static_cast<int>(marker_at) : -1;
    const char marker = marker_pos >= 0 ? st->work[marker_pos] : 0;
    word_reader r{st->work};
    const char *target = r.next(kExprDelims);
    if (target == nullptr) return marker_pos;
    if (dl_in_list(st->words, target)) {
        report(st, ERR_PROC_DEF_NOT_ALLOWED, target);
        return marker_pos;
    }
    if (starts_digit(target)) {
        report(st, ERR_DEFINE_NUMBER, target);
        return marker_pos;
    }
    if (target[0] == '"') {
        report(st, ERR_DEFINE_STRING, target);
        return marker_pos;
    }
    // The right-hand side is recorded before the target. For a new x, "x = x + 1" therefore yields
    // '-' and then '+', which shows the value is read as well as assigned; "x = 1" yields '+'
    // alone.
    while (const char *w = r.next(kExprDelims)) {
        if (not_a_variable(st, w)) continue;
        if (dl_in_list(st->variables, w) && (dl_is_created(st, w) || dl_is_seen(st, w))) continue;
        add_variable(st, '-', w);
    }
    if (dl_in_list(st->variables, target)) {
        // 0 means the name has only been read so far.
        const char type = type_of(st, target);
        if (dl_is_created(st, target)) {
            if (marker == '#' || marker == '$') dl_retype(st, target, marker);
        } else if (marker == '$') {
            // A sign on a known name changes its entries to 'S', or to 'N' in the branch below. A
            // name already typed with the same sign in lower case keeps its kind.
            if (type == 0 || type == '+' || type == 'n') dl_retype(st, target, 'S');
        } else if (marker == '#') {
            if (type == 0 || type == '+' || type == 's') dl_retype(st, target, 'N');
        } else if (type == 0) {
            add_variable(st, '+', target);
        }
    } else {
        // First mention of the name: lower-case kinds mean that nothing has read it before this
        // assignment.
        add_variable(st, marker == '#' ? 'n' : marker == '$' ? 's' : '+', target);
    }
    return marker_pos;
}

void dl_build_local_list(dataloop_state *st) {
    st->locals.clear();
    // Reduces the several entries a name may have to one, in order of first mention.
    for (const dl_name_entry &e : st->variables)
        if (!dl_in_list(st->locals, e.name)) dl_push(st, st->locals, e.name, ' ');
}

void dl_first_pass(dataloop_state *st, int kind) {
    switch (kind) {
    case DLK_MAKE_NUM: dl_parse_make(st, '#'); break;
    case DLK_MAKE_CHR: dl_parse_make(st, '$'); break;
    case DLK_VECTOR_NUM: dl_parse_vector(st, '#'); break;
    case DLK_VECTOR_CHR: dl_parse_vector(st, '$'); break;
    case DLK_CODE_NUM: dl_parse_code(st, '#'); break;
    case DLK_CODE_CHR: dl_parse_code(st, '$'); break;
    case DLK_RECODE_NUM: dl_parse_recode(st, '#'); break;
    case DLK_RECODE_CHR: dl_parse_recode(st, '$'); break;
    case DLK_KEEP: dl_parse_keep(st); break;
    case DLK_DROP: dl_parse_drop(st); break;
    case DLK_SELECT: dl_parse_select(st, true); break;
    case DLK_DELETE: dl_parse_select(st, false); break;
    case DLK_EXTERN: dl_parse_extern(st); break;
    case DLK_OUTTYP: dl_parse_outtyp(st); break;
    case DLK_LISTWISE: dl_parse_listwise(st); break;
    case DLK_LAG: dl_parse_lag(st); break;
    case DLK_PASS: break;
    // Any other kind is treated as an assignment. The marker position is not needed in this pass.
    default: dl_parse_assignment(st); break;
    }
}

void dl_dot_operator_words(char *text, size_t capacity) {
    auto word_char = [](char c) { return c == '_' || std::isalnum(static_cast<unsigned char>(c)) != 0; };
    for (const char *word : {"not", "and", "or", "xor", "eqv"}) {
        const size_t n = std::strlen(word);
        bool in_string = false;
        for (size_t i = 0; text[i] != '\0'; ++i) {
            if (text[i] == '"' && (i == 0 || text[i - 1] != '\\')) in_string = !in_string;
            if (in_string || std::strncmp(text + i, word, n) != 0) continue;
            // A preceding letter, digit or underscore means the word is part of a longer one, as
            // "or" is in "xor" or "color".
            if (i > 0 && (text[i - 1] == '.' || word_char(text[i - 1]))) continue;
            if (word_char(text[i + n])) continue;
            const size_t length = std::strlen(text);
            // The result needs length + 1 characters and a terminator. When that doesn't fit, the
            // work stops without a report, and dots already inserted remain.
            if (length + 2 > capacity) return;
            // The moved length includes the terminator.
            std::memmove(text + i + 1, text + i, length - i + 1);
            text[i] = '.';
            // With the loop's own step this lands three past the dot, which for "or", the shortest
            // word, is exactly the character after it; a larger step could jump over a quote or
            // the terminator.
            i += 2;
        }
    }
}
