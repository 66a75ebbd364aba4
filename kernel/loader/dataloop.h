// Internals of the data-loop translator: its state, the statement reader and
// text writer, the first-pass parsers and the code generators.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "kernel/loader/loader.h"

constexpr int DL_BUFFER_SIZE = 81891;  // each of the three text buffers
constexpr int DL_BUFFER_USED = 81871;  // of which this much holds text
constexpr int DL_NAME_MAX = 32;
constexpr int DL_MAX_RECORDS = 3;
constexpr int DL_DATASET_NAME = 1024;

// Reader codes.
enum : int {
    DL_END = 1,
    DL_PIECE = 0,
    DL_STATEMENT = 10,
    DL_COMMENT_PIECE = 20,
};

// Statement kinds.
enum : int {
    DLK_OTHER = 0,
    DLK_DATALOOP = 1,
    DLK_ENDATA = 2,
    DLK_MAKE_NUM = 3,
    DLK_MAKE_CHR = 4,
    DLK_KEEP = 5,
    DLK_DROP = 6,
    DLK_SELECT = 7,
    DLK_DELETE = 8,
    DLK_EXTERN = 9,
    DLK_PASS = 10,
    DLK_OUTTYP = 11,
    DLK_VECTOR_NUM = 12,
    DLK_VECTOR_CHR = 13,
    DLK_CODE_NUM = 14,
    DLK_CODE_CHR = 15,
    DLK_RECODE_NUM = 16,
    DLK_RECODE_CHR = 17,
    DLK_LISTWISE = 18,
    DLK_LAG = 19,
};

// A name with its kind character (' ' = nothing pending).
struct dl_name_entry {
    char name[DL_NAME_MAX + 1];
    char kind;
};

// Names in the order they were added, with hashed indexes by the exact name
// and by the name in lower case, so that a lookup costs the same however
// many statements a loop has. Entries may change their kind in place, never
// their name.
class dl_name_list {
public:
    using iterator = std::vector<dl_name_entry>::iterator;
    using const_iterator = std::vector<dl_name_entry>::const_iterator;
    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    dl_name_entry &operator[](size_t i) { return entries_[i]; }
    const dl_name_entry &operator[](size_t i) const { return entries_[i]; }

    // May throw std::bad_alloc, as the containers do.
    void push_back(const dl_name_entry &e);
    void clear();
    bool contains(const char *name) const { return exact_.count(name) != 0; }
    // Positions of the entries whose name equals `name` exactly, or without
    // regard to ASCII case, in order; null when there are none.
    const std::vector<uint32_t> *exact(const char *name) const;
    const std::vector<uint32_t> *nocase(const char *name) const;
    // Drops every entry whose name another list holds.
    void remove_names_of(const dl_name_list &other);
    // Positions of the entries added with kind '-' since the last call, in
    // order. Nothing gives an entry that kind afterwards, so an entry whose
    // kind has changed since need not be looked at again.
    std::vector<uint32_t> take_dashed();

private:
    std::vector<dl_name_entry> entries_;
    std::unordered_map<std::string, std::vector<uint32_t>> exact_;
    std::unordered_map<std::string, std::vector<uint32_t>> folded_;
    std::vector<uint32_t> dashed_;
};

struct dl_lag_entry {
    char name[36];
    int32_t lag;
};

struct dl_lag_pair {
    char new_name[34];
    char source_name[34];
};

// Statement-end tracker of the reader.
struct dl_end_tracker {
    bool at_comment;
    bool in_string;
    int32_t paren;
    int32_t block;
    int32_t brace;
    char prev;
    char awaited;
};

// Comment tracker of the reader (for statements longer than a buffer).
struct dl_comment_tracker {
    bool at_comment;
    bool in_string;
    int32_t depth;
    char prev;
};

struct dataloop_state {
    dl_error_record *records;
    int32_t record_count;
    char source_name[LOADER_PATH_MAX];
    const char *user_text[4];
    char *statement;
    char *work;
    char *scratch;
    dl_name_list variables;
    dl_name_list locals;
    dl_name_list words;
    dl_name_list keep;
    dl_name_list drop;
    dl_name_list reserved;
    std::vector<dl_lag_entry> lags;
    std::vector<dl_lag_pair> lag_pairs;
    int32_t interactive;
    int32_t loop_number;
    int32_t phase;
    int32_t line;
    int32_t loop_line;  // the line of the current loop's dataloop statement
    int32_t directives;
    int32_t output_type;
    int32_t listwise_read;
    int32_t listwise_write;
    int32_t max_lag;
    int32_t min_lag;
    uint32_t error_count;
    char input_name[DL_DATASET_NAME];
    char output_name[DL_DATASET_NAME];
    plat_file *source;
    plat_file *target;
    plat_file *temp;
    char temp_path[PATH_BUFFER];  // the temporary file's name while it exists
    // Reader state. Kept per translation rather than per process, so a
    // translation never inherits a tracker left half-way by another.
    dl_end_tracker end_tracker;
    dl_comment_tracker comment_tracker;
    bool pending_comment;
    // Pieces of a split statement still to come, each ended by a byte 1.
    std::string queued;
    int carry;           // a character read past a full comment piece, or -1
    bool directive_written;  // for the current run of comment pieces
    char upper[36];      // dl_upper_name's result
};

void dl_report_error(dataloop_state *st, uint32_t number, const char *detail, const char *file, int32_t line);
int dl_classify_statement(dataloop_state *st);

// Reading and writing.
int dl_read_statement(dataloop_state *st, plat_file *file, char *buffer);
void dl_strip_comments(char *buffer);
void dl_split_statements(dataloop_state *st);
int dl_write_text(dataloop_state *st, plat_file *file, const char *text);
void dl_write_wrapped(dataloop_state *st, plat_file *file, const char *line);
// A line through dl_write_wrapped when it is 80 characters or longer.
void dl_write_line(dataloop_state *st, plat_file *file, const char *text);
void dl_reset_trackers(dataloop_state *st);

// First pass.
void dl_parse_dataloop(dataloop_state *st);
void dl_parse_make(dataloop_state *st, char kind);
void dl_parse_vector(dataloop_state *st, char kind);
void dl_parse_code(dataloop_state *st, char kind);
void dl_parse_recode(dataloop_state *st, char kind);
void dl_parse_keep(dataloop_state *st);
void dl_parse_drop(dataloop_state *st);
void dl_parse_select(dataloop_state *st, bool select);
void dl_parse_extern(dataloop_state *st);
void dl_parse_outtyp(dataloop_state *st);
void dl_parse_listwise(dataloop_state *st);
void dl_parse_lag(dataloop_state *st);
// Returns the position of the type marker in the statement, or -1.
int dl_parse_assignment(dataloop_state *st);
void dl_build_local_list(dataloop_state *st);
void dl_reset_reserved(dataloop_state *st);
// Runs the first-pass parser of a kind.
void dl_first_pass(dataloop_state *st, int kind);

// List helpers.
bool dl_in_list(const dl_name_list &list, const char *name);
bool dl_push(dataloop_state *st, dl_name_list &list, const char *name, char kind);
bool dl_is_created(const dataloop_state *st, const char *name);
bool dl_is_seen(const dataloop_state *st, const char *name);
void dl_retype(dataloop_state *st, const char *name, char kind);

// Text helpers.
void dl_lower_outside_quotes(char *text);
void dl_mask_strings(char *text);
void dl_mask_keywords(char *text);
const char *dl_upper_name(dataloop_state *st, const char *name);
void dl_dot_operator_words(char *text, size_t capacity);

// Generators.
void dl_emit_call(dataloop_state *st);
void dl_emit_loop_procedure(dataloop_state *st);
void dl_emit_loop_end(dataloop_state *st);
void dl_emit_write_back(dataloop_state *st);
void dl_emit_append(dataloop_state *st);
void dl_second_pass(dataloop_state *st, int kind);
