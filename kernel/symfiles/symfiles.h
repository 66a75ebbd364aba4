// Symbol files and text number files: the save statement and datasave, the
// load statements, dataload and asciiload, the engine's number-text parser
// and its fast reader of plain number files, and the directory listings
// files, filesa and fileinfo.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel/include/matdesc.h"
#include "kernel/workspace/workspace.h"

// The number-text parser. It works in place on a writable NUL-terminated
// text (parse_number_token puts a NUL into it for one conversion and puts
// the byte back) and keeps no state between calls. Two settings of the
// workspace steer it: the missing-value character ('.' always counts too)
// and the imaginary-unit letter (either case).
struct numtext_settings {
    char missing;    // first character of the workspace's missing_text
    char imaginary;  // the workspace's complex_char
};
numtext_settings numtext_settings_of(const workspace_state *ws);

// Comments are "/*" ... "*/" (nested, at most 500 levels counted) and
// "@" ... "@"; an unclosed one runs to the end of the text.
char *skip_comments(char *text);
char *skip_space_and_comments(char *text);
// Also commas: the start of the next token, or the terminating NUL.
char *skip_separators(char *text);
// One token (a decimal number, the missing value or up to 8 characters of
// text): the position after it, or null when a token that starts like a
// number yields none (the output untouched).
char *parse_number_token(const numtext_settings &s, char *text, double *out);
// One element, real or complex (a pair "(re, im)" or a real part with a
// signed imaginary part; quoted texts, 0x, 0b and 0v literals): the
// position after it, or null for a bad element (outputs untouched). The
// complex flag is only ever set to 1.
char *parse_element_token(const numtext_settings &s, char *text, double *re, double *im, int *complex_flag);

// The fast reader of a text file of decimal numbers and words separated by
// white space, through a 64 KiB window: 0 with the target (its old block
// freed when it owned it) the N x 1 matrix read, or the empty matrix; 1 when
// the file cannot be opened or holds anything outside that subset (a
// comma, '+', a comment, a token longer than the window, ...): the target
// is then untouched and the caller reads the file with the general parser.
// -1 when memory ran out (target untouched).
int load_ascii_numbers(const workspace_state *ws, matdesc *target, const char *path);
// The general path: the whole text parsed element by element until its end
// or its first bad element. 0, or the error number (30).
int32_t parse_ascii_numbers(const numtext_settings &s, char *text, matdesc *target);

// The symbol file forms.
constexpr uint32_t SYMFILE_KIND_MATRIX = 0xABCDEF01;
constexpr uint32_t SYMFILE_KIND_STRING_ARRAY = 0xABCDEF03;
constexpr uint32_t SYMFILE_KIND_STRING = 0xABCDEF04;
constexpr uint32_t SYMFILE_MARK_MATRIX = 0xEECDCDCD;
constexpr uint32_t SYMFILE_MARK_STRING = 0xEECFCFCF;
constexpr uint32_t SYMFILE_MARK_PROC = 0xEECECECE;
constexpr size_t SYMFILE_HEADER_BYTES = 128;
// Reads one symbol file of any form as a statement of that load kind (5, 8,
// 9 procedures, 6 matrix, 13 string, 17 array) would: any_form when the
// name had an extension, dataload for the built-in's rules. 0 with a fresh
// temporary in out (a procedure's flags hold only its kind and counts), or
// the error number (14, 85, 439, 66, 302, 30); out is then untouched.
int32_t symbol_file_load(workspace_state *ws, const run_place *run, const char *path, uint32_t kind, bool any_form,
                         bool dataload, matdesc *out);

// The version a saved procedure carries.
constexpr int32_t SYMFILE_PROC_MAJOR = 11, SYMFILE_PROC_MINOR = 0, SYMFILE_PROC_PATCH = 22;
