// Assembler for the ".mxa" text form: one directive or instruction per line,
// translated through the program builder (the format is in README.md).
#include "tests/support/mxasm/assembler.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "kernel/include/matdesc.h"
#include "kernel/executer/opcodes.h"
#include "kernel/output/output.h"
#include "kernel/printing/printing.h"

namespace mxb {

namespace {

// Values in a text are written out element by element; this bounds the
// sizes before they are multiplied.
constexpr int64_t kMaxElements = 1000000;

// One word or quoted text of a line, with escapes already resolved. The flag keeps "12" in quotes
// from passing as a number and a quoted text from passing as an instruction.
struct Token {
    std::string text;
    bool quoted = false;
};

// What is open while code is written to one place. The main program and each procedure have their
// own, so the same label name may appear in both without a clash.
struct Stream {
    Code *code = nullptr;
    std::map<std::string, Label> labels;
    std::map<std::string, int> first_use;  // label -> line of its first use
    // Open loops, innermost last: forinit pushes, and for or endfor pops.
    std::vector<ForLoop> loops;
    std::set<std::string> bound;
};

// The assembler's own words. Every other word that starts with a dot is an
// operator (".*", ".==", ".and", ...), named in the opcode table.
const std::set<std::string> &directive_words() {
    static const std::set<std::string> words = {
        ".version", ".source", ".srcname", ".struct", ".member", ".endstruct",
        ".global",  ".proc",   ".param",   ".local",  ".endproc",
    };
    return words;
}

// The engine's name tables hold every name in lower case; the reference
// spells some in mixed case (getRow, cdfN, spEye). Words are matched in any
// case.
std::string lower(std::string s) {
    // tolower is undefined for negative values, which a plain char above 127 can be; hence the
    // cast to unsigned char first.
    for (char &ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", v);
    return b;
}

// Turns a text into a Program in two passes over its lines: the first declares the globals, the
// second sends each line to directive or instruction. Directives build prog_, the open structure
// and the open procedure; instructions append to the stream cur() picks. One object serves one
// text, because run moves the program out at the end.
class Assembler {
public:
    explicit Assembler(std::string source_dir) : source_dir_(std::move(source_dir)) {}
    Program run(const std::string &text);

private:
    // Reports the line in line_, so run has to set that before it tokenizes or handles a line.
    [[noreturn]] void fail(const std::string &msg) const { throw AsmError(line_, msg); }
    std::string source_path(const std::string &name) const;
    void check_format_record(const std::string &m, uint32_t control, uint32_t value) const;
    int32_t int32(const Token &t) const;
    uint32_t uint32(const Token &t) const;
    std::vector<Token> tokenize(const std::string &s) const;
    void directive(const std::vector<Token> &t);
    void instruction(const std::vector<Token> &t);
    void close_stream(Stream &s);

    void need(const std::vector<Token> &t, size_t lo, size_t hi) const;
    int64_t integer(const Token &t) const;
    double real(const Token &t) const;
    const std::string &quoted(const Token &t) const;
    int64_t global_operand(const Token &t) const;
    int32_t kind_of(const std::string &name) const;
    int32_t def_index(const std::string &name) const;
    Label label_ref(const Token &t);
    Value default_value(int32_t kind, int32_t def) const;

    std::string source_dir_;
    Program prog_;
    int line_ = 0;
    Stream main_;
    // Set between .proc and .endproc and null elsewhere. That is the switch by which cur() chooses
    // the procedure's stream over the main one.
    std::unique_ptr<Procedure> proc_;
    Stream proc_stream_;
    std::string proc_name_;
    int proc_kind_ = 0, proc_params_ = 0, proc_returns_ = 0;
    // Names as written in .source, in order; the position plus one is the number the file
    // instruction emits.
    std::vector<std::string> sources_;
    std::map<std::string, int32_t> defs_;
    // Members of each finished structure, found by the index that struct_def returned, so this
    // list has to grow in step with the program's definitions.
    std::vector<std::vector<Member>> def_members_;
    bool in_struct_ = false;
    std::string struct_name_;
    std::vector<Member> struct_members_;
    Stream &cur() { return proc_ ? proc_stream_ : main_; }
};

// Splits at blanks, tabs and carriage returns, so CRLF texts read the same. A quote also ends a
// word: x"y" gives the word x and the quoted text y. An empty result means a blank or comment
// line.
std::vector<Token> Assembler::tokenize(const std::string &s) const {
    std::vector<Token> out;
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == ';') {
            // A semicolon starts a comment only where a token could start: a;b is a single word,
            // and inside quotes it is ordinary text.
            break;
        } else if (c == '"') {
            Token t{"", true};
            ++i;
            for (;;) {
                if (i >= s.size()) fail("unterminated string");
                char d = s[i++];
                if (d == '"') break;
                if (d != '\\') {
                    t.text += d;
                    continue;
                }
                if (i >= s.size()) fail("unterminated string");
                char e = s[i++];
                switch (e) {
                case 'n': t.text += '\n'; break;
                case 't': t.text += '\t'; break;
                // Appended as a single char, so the NUL becomes part of the text and does not end
                // it.
                case '0': t.text += '\0'; break;
                case '\\': t.text += '\\'; break;
                case '"': t.text += '"'; break;
                default: fail(std::string("unknown escape \\") + e);
                }
            }
            out.push_back(t);
        } else {
            size_t j = i;
            while (j < s.size() && s[j] != ' ' && s[j] != '\t' && s[j] != '\r' && s[j] != '"') ++j;
            out.push_back({s.substr(i, j - i), false});
            i = j;
        }
    }
    return out;
}

// Operand counts leave out the word itself. The list must not be empty, or the unsigned
// subtraction would wrap around.
void Assembler::need(const std::vector<Token> &t, size_t lo, size_t hi) const {
    if (t.size() - 1 < lo || t.size() - 1 > hi) {
        if (lo == hi) fail("'" + t[0].text + "' takes " + std::to_string(lo) + " operand(s)");
        fail("'" + t[0].text + "' takes " + std::to_string(lo) + " to " + std::to_string(hi) + " operands");
    }
}

int64_t Assembler::integer(const Token &t) const {
    if (t.quoted || t.text.empty()) fail("expected a number, found '" + t.text + "'");
    char *end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number fail.
    errno = 0;
    // Decimal, or hexadecimal after 0x; never octal.
    const char *p = t.text.c_str();
    bool neg = *p == '-';
    // neg serves as the index of the first digit, 0 or 1. So -0x10 is read in base 16 as -16,
    // while 010 is read in base 10 as 10.
    bool hex = p[neg] == '0' && (p[neg + 1] == 'x' || p[neg + 1] == 'X');
    long long v = std::strtoll(p, &end, hex ? 16 : 10);
    // Everything must be consumed. This also catches a lone minus sign, where strtoll converts
    // nothing and leaves end at the start.
    if (*end != 0 || errno == ERANGE) fail("expected an integer, found '" + t.text + "'");
    return v;
}

// Accepts what strtod does, including exponents, inf and nan. The range is not checked, so 1e999
// becomes infinity.
double Assembler::real(const Token &t) const {
    if (t.quoted || t.text.empty()) fail("expected a number, found '" + t.text + "'");
    char *end = nullptr;
    double v = std::strtod(t.text.c_str(), &end);
    if (*end != 0) fail("expected a number, found '" + t.text + "'");
    return v;
}

// A word of the code: a number that fits 32 bits, signed or not.
int32_t Assembler::int32(const Token &t) const {
    const int64_t v = integer(t);
    if (v < INT32_MIN || v > INT32_MAX) fail("'" + t.text + "' does not fit a 32-bit word");
    return static_cast<int32_t>(v);
}

// Takes both spellings of a bit pattern: -1 and 0xffffffff give the same word. int32 refuses the
// second, since it lies above INT32_MAX.
uint32_t Assembler::uint32(const Token &t) const {
    const int64_t v = integer(t);
    if (v < INT32_MIN || v > UINT32_MAX) fail("'" + t.text + "' does not fit a 32-bit word");
    return static_cast<uint32_t>(v);
}

// The result refers into the token, so it is valid only while the token list lives.
const std::string &Assembler::quoted(const Token &t) const {
    if (!t.quoted) fail("expected a quoted text, found '" + t.text + "'");
    return t.text;
}

// A global's name gives its item offset; a number is taken as it stands.
int64_t Assembler::global_operand(const Token &t) const {
    // A leading digit or minus sign means a number. Quoting the operand forces the lookup by name,
    // even for a name that starts with a digit.
    if (!t.quoted && !t.text.empty() && (std::isdigit(static_cast<unsigned char>(t.text[0])) || t.text[0] == '-'))
        return integer(t);
    int64_t item = prog_.item_of(t.text);
    if (item < 0) fail("unknown global '" + t.text + "'");
    return item;
}

// Kind names are matched exactly as written, unlike instruction and directive words, which are put
// in lower case first.
int32_t Assembler::kind_of(const std::string &name) const {
    static const std::map<std::string, int32_t> kinds = {
        {"matrix", TYPE_MATRIX}, {"string", TYPE_STRING}, {"strings", TYPE_STRING_ARRAY},
        {"scalar", TYPE_SCALAR}, {"array", TYPE_ARRAY},   {"struct", TYPE_STRUCT},
        {"structptr", TYPE_STRUCT_PTR}, {"keyword", TYPE_KEYWORD}, {"proc", TYPE_PROC},
        {"fn", TYPE_FN},
    };
    auto it = kinds.find(name);
    if (it == kinds.end()) fail("unknown kind '" + name + "'");
    return it->second;
}

// A structure enters defs_ at its .endstruct, so a member can name only structures finished
// earlier and never its own. That also guarantees that the recursion in default_value ends.
int32_t Assembler::def_index(const std::string &name) const {
    auto it = defs_.find(name);
    if (it == defs_.end()) fail("unknown structure '" + name + "'");
    return it->second;
}

// Creates the label on first mention, so jumps may go forward. The line is kept for close_stream,
// which reports a label that is never placed at the line that first used it.
Label Assembler::label_ref(const Token &t) {
    if (t.quoted || t.text.empty()) fail("expected a label");
    Stream &s = cur();
    auto it = s.labels.find(t.text);
    if (it == s.labels.end()) {
        it = s.labels.emplace(t.text, s.code->label()).first;
        s.first_use.emplace(t.text, line_);
    }
    return it->second;
}

// The value a structure member starts with, as the default instance has it.
Value Assembler::default_value(int32_t kind, int32_t def) const {
    switch (kind) {
    case TYPE_MATRIX: return Value::empty_matrix();
    case TYPE_STRING: return Value::string("");
    case TYPE_STRING_ARRAY: return Value::string_array(1, 1, {""});
    case TYPE_SCALAR: return Value::scalar_value(0.0);
    case TYPE_ARRAY: return Value::array({1}, {0.0});
    // Builds the nested instance member by member; def is an index into def_members_, and at()
    // throws if it is out of range.
    case TYPE_STRUCT: {
        std::vector<Value> members;
        for (const Member &m : def_members_.at(def)) members.push_back(default_value(m.kind, m.definition));
        return Value::structure(def, 1, 1, {members});
    }
    // Reached for structure pointers and procedure kinds. Declaring such a member is accepted; the
    // failure comes when a .global asks for an instance of the structure.
    default: fail("structure member kind " + std::to_string(kind) + " has no default value");
    }
}

// A relative source name is stored under the source directory, when one
// is given, so that a debugger finds the file from any working directory.
std::string Assembler::source_path(const std::string &name) const {
    if (source_dir_.empty() || name.empty() || name[0] == '/') return name;
    return source_dir_.back() == '/' ? source_dir_ + name : source_dir_ + "/" + name;
}

// A format change record changes fields of the format words it selects; a
// record that would change nothing, or sets VALUE bits no field takes, is
// refused rather than silently ignored at run time.
void Assembler::check_format_record(const std::string &m, uint32_t control, uint32_t value) const {
    const uint32_t known = FR_CONVERSION | FR_LEFT | FR_SEPARATOR | FR_ROW_SEPARATOR | FR_AFTER_ROWS |
                           FR_ONE_ROW_TOO | FR_OPERANDS | FR_FLUSH | FR_NUMBERS | FR_STRINGS |
                           FR_STRING_ARRAYS | FR_STRING_AS_ARRAY;
    // At least one of these three must be selected, as they say which format words the record
    // changes. The single exception is a print whose CONTROL is nothing but the flush bit.
    const uint32_t words = FR_NUMBERS | FR_STRINGS | FR_STRING_ARRAYS;
    const bool print = m == "print";
    if (print && control == 0 && value == 0) return;  // print as the format words stand
    if (control & ~known) fail("'" + m + "': CONTROL bits " + hex(control & ~known) + " mean nothing");
    if (print && (control & FR_OPERANDS))
        fail("'print': CONTROL bit 0x40 (width and precision operands) belongs to format");
    // A print's flush bit acts on the statement itself, whatever the words.
    const bool print_flush = print && (control & FR_FLUSH) != 0;
    if ((control & words) == 0 && !(print_flush && control == FR_FLUSH))
        fail("'" + m + "': CONTROL " + hex(control) +
             " selects no format word (0x100 numbers, 0x200 strings, 0x400 string arrays)");
    // The bits VALUE may set: what the engine's own copy takes from a VALUE
    // of all ones.
    uint32_t taken[3] = {0, 0, 0};
    format_record_apply(taken, control, 0xffffffffu, print);
    // The union over the three words: a VALUE bit passes if at least one selected word takes it.
    // For a print the flush bit is added by hand, because it may come without a selected word.
    const uint32_t used = taken[0] | taken[1] | taken[2] | (print_flush ? uint32_t(PF_FLUSH) : 0u);
    // A format that only takes width and precision operands changes no field from VALUE, yet it
    // still has an effect and is let through.
    if (used == 0 && (control & FR_OPERANDS) == 0)
        fail("'" + m + "': CONTROL " + hex(control) + " selects no field to change");
    if (value & ~used)
        fail("'" + m + "': VALUE bits " + hex(value & ~used) + " are not copied by CONTROL " + hex(control));
}

// Runs at .endproc for a procedure and after the last line for the main code, once no further
// label can appear. A label that is placed but never used is fine.
void Assembler::close_stream(Stream &s) {
    if (!s.loops.empty()) fail("for loop not closed");
    // The map is ordered by name, so with several undefined labels the alphabetically first is
    // reported, at its own line and not at line_.
    for (const auto &[name, use] : s.first_use)
        if (!s.bound.count(name)) throw AsmError(use, "label '" + name + "' is never defined");
}

// Handles a line whose first word is in directive_words. That word is matched in any case, but
// names and kinds in the operands keep their spelling.
void Assembler::directive(const std::vector<Token> &t) {
    const std::string d = lower(t[0].text);
    if (in_struct_ && d != ".member" && d != ".endstruct") fail("'" + d + "' inside .struct");
    if (d == ".version") {
        need(t, 3, 3);
        prog_.version(static_cast<int32_t>(integer(t[1])), static_cast<int32_t>(integer(t[2])),
                      static_cast<int32_t>(integer(t[3])));
    } else if (d == ".source") {
        need(t, 1, 1);
        // The name is kept as written, so that the file instruction can be given the same text,
        // while the program stores it under the source directory.
        sources_.push_back(quoted(t[1]));
        prog_.used_source(source_path(quoted(t[1])));
    } else if (d == ".srcname") {
        need(t, 1, 1);
        prog_.source_name(quoted(t[1]));
    } else if (d == ".struct") {
        need(t, 1, 1);
        if (defs_.count(t[1].text)) fail("structure '" + t[1].text + "' defined twice");
        in_struct_ = true;
        struct_name_ = t[1].text;
        struct_members_.clear();
    } else if (d == ".member") {
        if (!in_struct_) fail(".member outside .struct");
        need(t, 2, 3);
        Member m{t[1].text, kind_of(t[2].text), 0};
        if (m.kind == TYPE_STRUCT || m.kind == TYPE_STRUCT_PTR) {
            if (t.size() != 4) fail("a structure member names its definition");
            m.definition = def_index(t[3].text);
        } else if (t.size() != 3) {
            fail("only structure members name a definition");
        }
        struct_members_.push_back(m);
    } else if (d == ".endstruct") {
        if (!in_struct_) fail(".endstruct without .struct");
        need(t, 0, 0);
        // The structure becomes known here, all at once: its index for def_index and its members
        // for default_value.
        int32_t idx = prog_.struct_def(struct_name_, struct_members_);
        defs_[struct_name_] = idx;
        def_members_.push_back(struct_members_);
        in_struct_ = false;
    } else if (d == ".global") {
        if (t.size() < 2) fail(".global needs a name");
        // The first pass over the text has declared the name, so this finds the item even when
        // code further up already referred to it.
        int64_t item = prog_.item_of(t[1].text);
        if (t.size() == 2) return;  // uninitialised
        const std::string &k = t[2].text;
        std::vector<Token> rest(t.begin() + 3, t.end());
        Value v;
        if (k == "scalar") {
            if (rest.size() != 1) fail("scalar takes one value");
            v = Value::scalar_value(real(rest[0]));
        } else if (k == "matrix" || k == "complex") {
            if (rest.size() < 2) fail(k + " needs rows and columns");
            int64_t r = integer(rest[0]), c = integer(rest[1]);
            // Each size is bounded before the product is formed, so the product is at most 10^12
            // and cannot overflow 64 bits.
            if (r < 0 || c < 0 || r > kMaxElements || c > kMaxElements || r * c > kMaxElements)
                fail("bad matrix size");
            // A complex matrix lists all real parts and then all imaginary parts: "complex 1 2 1 2
            // 3 4" has n = 2 and want = 4, and gives 1+3i and 2+4i.
            size_t n = static_cast<size_t>(r * c), want = k == "complex" ? 2 * n : n;
            if (rest.size() - 2 != want) fail(k + " " + std::to_string(r) + "x" + std::to_string(c) + " needs " +
                                              std::to_string(want) + " values");
            std::vector<double> vals;
            for (size_t i = 2; i < rest.size(); ++i) vals.push_back(real(rest[i]));
            if (k == "matrix")
                v = Value::matrix(r, c, vals);
            else
                v = Value::complex_matrix(r, c, {vals.begin(), vals.begin() + n}, {vals.begin() + n, vals.end()});
        } else if (k == "empty") {
            if (!rest.empty()) fail("empty takes no values");
            v = Value::empty_matrix();
        } else if (k == "sparse") {
            if (!rest.empty()) fail("sparse takes no values");
            v = Value::sparse();
        } else if (k == "string") {
            if (rest.size() != 1) fail("string takes one quoted text");
            v = Value::string(quoted(rest[0]));
        } else if (k == "strings") {
            if (rest.size() < 2) fail("strings needs rows and columns");
            int64_t r = integer(rest[0]), c = integer(rest[1]);
            // The number of texts on the line limits the product here, since rows times columns
            // must equal it exactly.
            if (r < 0 || c < 0 || r > kMaxElements || c > kMaxElements ||
                static_cast<uint64_t>(r * c) != rest.size() - 2)
                fail("strings: rows x columns does not match the texts given");
            std::vector<std::string> texts;
            for (size_t i = 2; i < rest.size(); ++i) texts.push_back(quoted(rest[i]));
            v = Value::string_array(r, c, texts);
        } else if (k == "array") {
            std::vector<int64_t> dims;
            size_t i = 0;
            // Dimensions run up to a colon standing as its own word: "array 2 3 : 1 2 3 4 5 6"
            // gives dims 2, 3 and six values. The second loop starts with ++i to step over the
            // colon.
            for (; i < rest.size() && rest[i].text != ":"; ++i) dims.push_back(integer(rest[i]));
            if (i == rest.size()) fail("array: dimensions and values are separated by ':'");
            std::vector<double> vals;
            for (++i; i < rest.size(); ++i) vals.push_back(real(rest[i]));
            v = Value::array(dims, vals);
        } else if (k == "struct") {
            if (rest.size() != 1) fail("struct takes a structure name");
            v = default_value(TYPE_STRUCT, def_index(rest[0].text));
        } else if (k == "proc" || k == "fn" || k == "keyword") {
            // Gives the global a procedure's kind and counts without a body; .proc is the form
            // that supplies code.
            if (rest.size() != 2) fail(k + " takes a parameter count and a return count");
            v = Value::declared_procedure(kind_of(k), static_cast<int>(integer(rest[0])),
                                          static_cast<int>(integer(rest[1])));
        } else {
            fail("unknown value kind '" + k + "'");
        }
        prog_.define(item, v);
    } else if (d == ".proc") {
        if (proc_) fail(".proc inside .proc");
        need(t, 4, 4);
        proc_name_ = t[1].text;
        proc_kind_ = kind_of(t[2].text);
        // kind_of also knows data kinds such as matrix, which cannot carry code.
        if (!md_is_proc_kind(static_cast<uint32_t>(proc_kind_))) fail("procedure kind must be proc, fn or keyword");
        proc_params_ = static_cast<int>(integer(t[3]));
        proc_returns_ = static_cast<int>(integer(t[4]));
        proc_ = std::make_unique<Procedure>();
        // A fresh stream drops the labels and loops of the previous procedure. Its code pointer is
        // null until the next line, so it must be set before an instruction arrives.
        proc_stream_ = Stream{};
        proc_stream_.code = &proc_->code;
    } else if (d == ".param" || d == ".local") {
        if (!proc_) fail(d + " outside .proc");
        need(t, 1, 3);
        // Without a kind the variable stays untyped, with kind 0; naming one sets typed as well.
        Var var{t[1].text, 0, false, 0};
        if (t.size() >= 3) {
            var.kind = kind_of(t[2].text);
            var.typed = true;
            if (var.kind == TYPE_STRUCT || var.kind == TYPE_STRUCT_PTR) {
                if (t.size() != 4) fail("a structure variable names its definition");
                var.definition = def_index(t[3].text);
            } else if (t.size() == 4) {
                fail("only structure variables name a definition");
            }
        }
        (d == ".param" ? proc_->params : proc_->locals).push_back(var);
    } else if (d == ".endproc") {
        if (!proc_) fail(".endproc without .proc");
        need(t, 0, 0);
        // Checked before the value is built, so a procedure with an open loop or an undefined
        // label never gets into the program.
        close_stream(proc_stream_);
        prog_.define(prog_.item_of(proc_name_),
                     Value::procedure_value(proc_kind_, proc_params_, proc_returns_, *proc_));
        // cur() returns the main stream again from here on.
        proc_.reset();
    } else {
        fail("unknown directive '" + d + "'");
    }
}

// Appends one instruction to the current stream. Words with operands or special encoding are tried
// first; whatever remains is looked up by name in the engine's opcode table and takes no operand.
void Assembler::instruction(const std::vector<Token> &t) {
    if (in_struct_) fail("instruction inside .struct");
    Stream &s = cur();
    Code &c = *s.code;
    const std::string m = lower(t[0].text);
    // Words followed by one item operand. The operand is resolved by global_operand, which knows
    // only globals, so locals and arguments are written as numbers.
    static const std::map<std::string, int> simple_operands = {
        {"push.global", 6},     {"push.gstring", 13},    {"push.local", 7},    {"push.lstring", 10},
        {"push.arg", 14},       {"indexed.global", 262}, {"indexed.local", 263}, {"target.global", 518},
        {"target.local", 519},  {"itarget.global", 774}, {"itarget.local", 775}, {"frame.proc", 8},
        {"frame.fn", 9},
        {"push.gsparse", OPC_push_global_sparse},   {"push.lsparse", OPC_push_local_sparse},
        {"target.gsparse", OPC_tgt_global_sparse},  {"target.lsparse", OPC_tgt_local_sparse},
    };
    if (auto it = simple_operands.find(m); it != simple_operands.end()) {
        need(t, 1, 1);
        c.operand(it->second, global_operand(t[1]));
    } else if (m == "operand") {
        need(t, 2, 2);
        c.operand(int32(t[1]), global_operand(t[2]));
    } else if (m == "dllcall") {
        // dllcall "name" G...: a foreign call whose arguments are globals.
        if (t.size() < 2) fail("'dllcall' takes a quoted name and globals");
        std::vector<Code::DllArg> args;
        // The 6 is the code that push.global has in the table above: each argument is marked as a
        // global.
        for (size_t k = 2; k < t.size(); ++k) args.push_back(Code::DllArg{6, global_operand(t[k])});
        c.dllcall(quoted(t[1]), args);
    } else if (m == "line") {
        need(t, 1, 1);
        c.line(int32(t[1]));
    } else if (m == "file") {
        need(t, 2, 2);
        int32_t number = 0;
        if (t[1].quoted) {
            // Finds the first .source with this text and emits its position counted from 1, so 0
            // can mean not found. The .source line must stand above this one.
            for (size_t i = 0; i < sources_.size() && !number; ++i)
                if (sources_[i] == t[1].text) number = static_cast<int32_t>(i + 1);
            if (!number) fail("\"" + t[1].text + "\" is not in the .source list");
        } else {
            number = int32(t[1]);
        }
        c.file(number, int32(t[2]));
    } else if (m == "srcline") {
        need(t, 1, 1);
        c.src_line(int32(t[1]));
    } else if (m == "srcfile") {
        need(t, 1, 1);
        c.src_file(source_path(quoted(t[1])));
    } else if (m == "push.int") {
        need(t, 1, 1);
        int64_t v = integer(t[1]);
        // Signed values only: 0xffffffff is refused here, whereas the word instruction takes it.
        if (v < INT32_MIN || v > INT32_MAX) fail("push.int takes a 32-bit integer");
        c.push_int(static_cast<int32_t>(v));
    } else if (m == "push.real") {
        need(t, 1, 1);
        c.push_real(real(t[1]));
    } else if (m == "push.str") {
        need(t, 1, 1);
        c.push_string(quoted(t[1]));
    } else if (m == "print" || m == "format") {
        need(t, m == "print" ? 0 : 2, 2);
        // need lets print have 0 to 2 operands, so a single one has to be refused separately; the
        // lines below read t[2] whenever t[1] exists.
        if (t.size() == 2) fail("'" + m + "' takes no operand or a control and a value word");
        const uint32_t control = t.size() > 1 ? uint32(t[1]) : 0;
        const uint32_t value = t.size() > 1 ? uint32(t[2]) : 0;
        check_format_record(m, control, value);
        m == "print" ? c.print(control, value) : c.format(control, value);
    } else if (m == "if" || m == "goto" || m == "gosub" || m == "while" || m == "until" || m == "threadbegin") {
        need(t, 1, 1);
        // Resolved once for all six words; the label may still be unplaced, in which case the
        // stream's code fills in the jump when run binds it.
        Label l = label_ref(t[1]);
        if (m == "threadbegin") c.thread_begin(l);
        if (m == "if") c.if_(l);
        if (m == "goto") c.goto_(l);
        if (m == "gosub") c.gosub(l);
        if (m == "while") c.while_(l);
        if (m == "until") c.until(l);
    } else if (m == "forinit") {
        need(t, 2, 2);
        // The open loop is kept so that the matching for, endfor or forbreak can refer back to it.
        s.loops.push_back(c.for_init(int32(t[1]), label_ref(t[2])));
    } else if (m == "for" || m == "endfor" || m == "forbreak") {
        need(t, 0, 0);
        if (s.loops.empty()) fail("'" + m + "' without an open forinit");
        // A copy, because pop_back below destroys the element. forbreak leaves the loop open, so a
        // body may contain several; for and endfor both close the innermost one.
        ForLoop loop = s.loops.back();
        if (m == "forbreak") {
            c.for_break(loop);
        } else {
            s.loops.pop_back();
            m == "for" ? c.for_test(loop) : c.endfor(loop);
        }
    } else if (m == "vfor") {
        need(t, 1, 1);
        c.vfor(int32(t[1]));
    } else if (m == "return" || m == "call.proc" || m == "call.fn" || m == "call.keyword" || m == "retp" ||
               m == "fnret" || m == "end" || m == "eoc") {
        need(t, 0, 0);
        if (m == "return") c.return_();
        if (m == "call.proc") c.call_proc();
        if (m == "call.fn") c.call_fn();
        if (m == "call.keyword") c.call_keyword();
        if (m == "retp") c.retp();
        if (m == "fnret") c.fn_return();
        if (m == "end") c.end();
        if (m == "eoc") c.end_of_code();
    } else if (m == "multiassign") {
        // { t1, ..., tN } = : the N targets, then the N values above them.
        need(t, 1, 1);
        const int32_t n = int32(t[1]);
        if (n < 1) fail("'multiassign' takes a count of at least 1");
        c.op(OPC_op_multi_assign);
        // The count follows the opcode as a word of its own, so the two must stay together and in
        // this order.
        c.word(n);
    } else if (m == "bytes") {
        // A text as raw bytes, NUL-padded to N (show's name pattern).
        need(t, 2, 2);
        const std::string &text = quoted(t[1]);
        const int64_t n = integer(t[2]);
        // The comparison is signed, so a negative size fails too and the cast below is sound. With
        // size 8 the text "ab" becomes two characters and six NULs.
        if (n < static_cast<int64_t>(text.size()) || n > 4096)
            fail("'bytes': \"" + text + "\" does not fit " + t[2].text + " bytes");
        if (n % 4 != 0) fail("'bytes' takes a multiple of 4 bytes: the code is a stream of 32-bit words");
        std::vector<uint8_t> b(static_cast<size_t>(n), 0);
        std::copy(text.begin(), text.end(), b.begin());
        c.raw(b.data(), b.size());
    } else if (m == "op") {
        need(t, 1, 1);
        c.op(int32(t[1]));
    } else if (m == "word") {
        need(t, 1, 1);
        // Read as unsigned first so that masks such as 0xffffffff can be written; the bits are
        // kept in the cast.
        c.word(static_cast<int32_t>(uint32(t[1])));
    } else if (m == "quad") {
        need(t, 1, 1);
        c.i64(integer(t[1]));
    } else if (m == "item") {
        need(t, 1, 1);
        // The same width as quad, but a global's name is accepted and replaced by its item offset.
        c.i64(global_operand(t[1]));
    } else if (m == "align") {
        need(t, 0, 0);
        c.align8();
    } else {
        // The name first: a misspelt instruction with an operand is unknown,
        // not an instruction that takes none.
        const int code = opcode_by_name(m.c_str());
        // A dot word gets this far when it is not one of the assembler's own; if it is no operator
        // either, it is reported as a directive.
        if (code < 0 && m[0] == '.') fail("unknown directive '" + t[0].text + "'");
        if (code < 0) fail("unknown instruction '" + t[0].text + "'");
        need(t, 0, 0);
        c.op(code);
    }
}

// Assembles the whole text or throws AsmError. Both passes tokenize every line, so a malformed
// string far down is reported before an unknown instruction near the top.
Program Assembler::run(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);

    // Globals get their items in order of declaration, so that code may name
    // a procedure or variable declared further down.
    for (size_t i = 0; i < lines.size(); ++i) {
        // Lines count from 1 in messages; set before tokenize, which may already fail.
        line_ = static_cast<int>(i + 1);
        std::vector<Token> t = tokenize(lines[i]);
        if (t.size() >= 2 && (lower(t[0].text) == ".global" || lower(t[0].text) == ".proc")) {
            if (t[1].quoted) fail("a global's name is not quoted");
            try {
                // BuildError carries no line of the text, so it is turned into an AsmError for the
                // current one, as in the second pass.
                prog_.declare(t[1].text);
            } catch (const BuildError &e) {
                fail(e.what());
            }
        }
    }

    // Needed before the second pass: instructions outside a procedure are written through this
    // pointer.
    main_.code = &prog_.main();
    for (size_t i = 0; i < lines.size(); ++i) {
        line_ = static_cast<int>(i + 1);
        std::vector<Token> t = tokenize(lines[i]);
        if (t.empty()) continue;
        try {
            // A label: "name:" alone or before an instruction.
            if (!t[0].quoted && t[0].text.size() > 1 && t[0].text.back() == ':') {
                // A colon alone does not count as a label, because the name must have at least one
                // character before it.
                std::string name = t[0].text.substr(0, t[0].text.size() - 1);
                Stream &s = cur();
                auto it = s.labels.find(name);
                if (it == s.labels.end()) it = s.labels.emplace(name, s.code->label()).first;
                // bound is separate from labels because a forward jump creates the label before it
                // is placed; only a second placing in the same stream is an error.
                if (!s.bound.insert(name).second) fail("label '" + name + "' defined twice");
                s.code->bind(it->second);
                // With the label gone, the rest of the line is handled like any other, so "top:
                // print" places the label and then emits the print.
                t.erase(t.begin());
                if (t.empty()) continue;
            }
            if (t[0].quoted) fail("expected an instruction, found a quoted text");
            // The choice goes by the word list and not by the leading dot, since operators such as
            // .* start with one as well.
            if (directive_words().count(lower(t[0].text)))
                directive(t);
            else
                instruction(t);
        } catch (const BuildError &e) {
            fail(e.what());
        }
    }
    // Whatever is still open at the end is reported at the last line of the text.
    line_ = static_cast<int>(lines.size());
    if (in_struct_) fail(".struct without .endstruct");
    if (proc_) fail(".proc without .endproc");
    close_stream(main_);
    // A member is not moved implicitly on return, so without std::move the program would be
    // copied.
    return std::move(prog_);
}

}  // namespace

// Uses a new Assembler each time, so no labels, structures or sources carry over from one text to
// the next.
Program assemble(const std::string &text, const std::string &source_dir) {
    Assembler a(source_dir);
    return a.run(text);
}

}  // namespace mxb
