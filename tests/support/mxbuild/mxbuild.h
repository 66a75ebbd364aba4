// The program builder: writes code streams and ".mxc" program files for the
// engine's tests (the system has no compiler). Test tooling only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/mxbuild/layout.h"

namespace mxb {

// Every misuse of the builder (unknown opcode name, unbound label, name too
// long, ...) throws this.
struct BuildError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Label {
    int id = -1;
};

// The exit-offset word of a for-loop start; the loop-end and break opcodes
// jump relative to it.
struct ForLoop {
    size_t offset_pos = 0;
};

// A code stream. Positions are byte offsets from the start of the code;
// `base` is where the code starts inside its block (0 for main code, 32 for a
// procedure), and 8-byte operands are aligned relative to the block start.
class Code {
public:
    explicit Code(size_t base = 0) : base_(base) {}

    size_t base() const { return base_; }
    size_t pos() const { return bytes_.size(); }
    // The finished bytes; throws when a used label is unbound.
    const std::vector<uint8_t> &bytes() const;

    // Raw words and operands.
    void word(int32_t w);
    void u32(uint32_t w);
    void align8();  // zero padding up to the next 8-byte boundary of the block
    void i64(int64_t v);  // aligned
    void f64(double v);   // aligned
    void raw(const void *data, size_t n);

    // Opcodes without inline operands.
    void op(int opcode);
    void op(const std::string &table_name);  // through opcode_by_name

    // Records.
    void line(int32_t line);                     // 1228
    void file(int32_t number, int32_t line);     // 1227
    void src_line(int32_t line);                 // 1225
    void src_file(const std::string &name);      // 1226

    // Operand pushes (opcodes below 1024).
    void push_int(int32_t v);                    // 4
    void push_real(double v);                    // 3
    void push_string(const std::string &text);   // 12
    // Any operand opcode whose operand is one aligned 8-byte word (item
    // offset or local index): plain kinds and their +256/+512/+768 forms.
    void operand(int opcode, int64_t value);
    void push_global(int64_t item, int kind = 6) { operand(kind, item); }
    void push_local(int64_t index, int kind = 7) { operand(kind, index); }
    void indexed_global(int64_t item, int kind = 6) { operand(256 + kind, item); }
    void indexed_local(int64_t index, int kind = 7) { operand(256 + kind, index); }
    void target_global(int64_t item, int kind = 6) { operand(512 + kind, item); }
    void target_local(int64_t index, int kind = 7) { operand(512 + kind, index); }
    void indexed_target_global(int64_t item, int kind = 6) { operand(768 + kind, item); }
    void indexed_target_local(int64_t index, int kind = 7) { operand(768 + kind, index); }
    // Structure paths: member form {i64 root, i32 m, m steps}; mixed form
    // {i64 root, i32 c, i32 n, n steps}; pointer form {i64, i32}.
    void struct_path(int opcode, int64_t root, const std::vector<int32_t> &members);
    void struct_mixed_path(int opcode, int64_t root, int32_t index_lists,
                           const std::vector<int32_t> &steps);
    void struct_pointer(int opcode, int64_t operand, int32_t word);

    // Statements with a format change record.
    void print(uint32_t control = 0, uint32_t value = 0);   // 1205
    void format(uint32_t control, uint32_t value);          // 1260
    // An inline constant (let 1140, matrix 1558, string 1559).
    void constant(int opcode, int64_t rows, int64_t cols, bool complex, bool empty,
                  int32_t type, const std::vector<uint64_t> &words);

    // Control flow. Jump offsets count from their own offset word.
    Label label();
    void bind(Label l);
    void goto_(Label target);                   // 1241
    void gosub(Label target);                   // 1179
    void return_();                             // 1180
    void if_(Label when_false);                 // 1181
    void while_(Label exit);                    // 1240
    void until(Label exit);                     // 1215
    ForLoop for_init(int32_t slot, Label exit); // 1544
    void for_test(ForLoop loop);                // 1545
    void endfor(ForLoop loop);                  // 1547
    void for_break(ForLoop loop);               // 1548
    void vfor(int32_t slot);                    // 1546
    void thread_begin(Label past_body);         // 1750
    // loopnextindex over the operands on the stack: back to `top` until the
    // index wraps (1627).
    void loopnextindex(Label top);

    // Calls.
    void frame_proc(int64_t item);  // 8
    void frame_fn(int64_t item);    // 9
    void call_proc();               // 1357
    void call_fn();                 // 1173
    void call_keyword();            // 1429
    void retp();                    // 1358
    void fn_return();               // 1161
    void end();                     // 1258
    void end_of_code();             // 1361

    // Foreign calls. An argument names a variable: kind 6 or 13 with a
    // global's item offset, kind 7 with a local's index. The records are
    // written last argument first; the cache slot and stamp are the words
    // a statement carries before it was ever resolved unless given. The
    // name is written as it is with its NUL (no length check, so that
    // tests can write the ones the engine refuses).
    struct DllArg {
        int32_t kind;
        int64_t operand;
    };
    void dllcall(const std::string &name, const std::vector<DllArg> &args, bool return_check = false,
                 bool vector_form = false, int32_t slot = -1, uint64_t stamp = 0);  // 1514
    // dlibrary: mode 0 replace, 1 list, 2 add, 3 unload; names without NUL.
    void dlibrary(int32_t mode, const std::vector<std::string> &names = {});  // 1515

private:
    void align4();
    void jump(int opcode, Label target, bool unused_word);
    void offset_to(Label target);
    void patch_i64(size_t at, int64_t v);

    size_t base_;
    std::vector<uint8_t> bytes_;
    std::vector<long> label_pos_;  // -1 while unbound
    struct Fixup {
        size_t at;
        int label;
    };
    std::vector<Fixup> fixups_;
};

// Variable descriptor of a procedure block.
struct Var {
    std::string name;
    int32_t kind = 0;        // declared type code (typed only)
    bool typed = false;
    int32_t definition = 0;  // structure definition for kinds 19 and 23
};

struct Procedure {
    std::vector<Var> params;
    std::vector<Var> locals;
    Code code{layout::PROC_CODE_START};
    // The block: head, code, descriptors, padded to whole words.
    std::vector<uint8_t> block(int32_t major, int32_t minor, int32_t patch) const;
};

// A value to store in a global or a structure member.
struct Value {
    uint32_t flags = 0;  // type code and complex/empty bits; storage state added on placement
    uint8_t scalar[8] = {};
    int64_t rows = 0;
    int64_t cols = 0;
    std::vector<uint8_t> payload;  // words x 8 bytes (not used for structures)
    // Structures: definition index and rows x cols x members member values.
    int32_t definition = 0;
    std::vector<Value> members;
    bool procedure = false;

    uint32_t type() const { return flags & 0x7f; }

    static Value scalar_value(double v);
    static Value matrix(int64_t rows, int64_t cols, const std::vector<double> &values);
    static Value complex_matrix(int64_t rows, int64_t cols, const std::vector<double> &re,
                                const std::vector<double> &im);
    static Value empty_matrix();
    static Value string(const std::string &text);
    static Value string_array(int64_t rows, int64_t cols, const std::vector<std::string> &texts);
    static Value array(const std::vector<int64_t> &dims, const std::vector<double> &values,
                       const std::vector<double> &imag = {});
    // rows x cols instances, each a list of member values in definition order.
    static Value structure(int32_t definition, int64_t rows, int64_t cols,
                           std::vector<std::vector<Value>> instances);
    static Value uninitialised();
    // A sparse variable: stored uninitialised, as every sparse item is.
    static Value sparse();
    static Value declared_procedure(int kind, int nparams, int nreturns);
    static Value procedure_value(int kind, int nparams, int nreturns, const Procedure &proc,
                                 int32_t major = layout::VERSION_MAJOR,
                                 int32_t minor = layout::VERSION_MINOR,
                                 int32_t patch = layout::VERSION_PATCH);
};

struct Member {
    std::string name;
    int32_t kind = 6;
    int32_t definition = 0;  // nested definition for kind 19
};

// Knobs that spoil a clean image for negative tests. Each changes only the
// bytes it names.
struct Corruption {
    bool checksum = false;        // checksum field + 1
    bool byte_order = false;      // byte-order flag -1
    bool bit_order = false;       // bit-order flag -1
    std::optional<uint32_t> kind;            // kind word
    std::optional<int32_t> major;            // header major version
    std::optional<size_t> truncate;          // keep only this many bytes
    // {record number from 0, L}: the length word of that used-source record.
    std::optional<std::pair<size_t, int32_t>> used_source_length;
    bool unsorted_names = false;  // swap the first two name entries
};

class Program {
public:
    // Globals in item order; each call returns the item offset (56 x k).
    int64_t global(const std::string &name, const Value &v);
    // A global whose value comes later (forward and recursive references).
    int64_t declare(const std::string &name);
    void define(int64_t item, const Value &v);
    // The item offset of a global, or -1.
    int64_t item_of(const std::string &name) const;

    int64_t scalar(const std::string &n, double v) { return global(n, Value::scalar_value(v)); }
    int64_t uninitialised(const std::string &n) { return global(n, Value::uninitialised()); }

    int32_t struct_def(const std::string &name, const std::vector<Member> &members);
    void used_source(const std::string &name) { used_sources_.push_back(name); }
    void source_name(const std::string &name, bool with_nul = true);
    void version(int32_t major, int32_t minor, int32_t patch);

    Code &main() { return main_; }

    std::vector<uint8_t> image(const Corruption &c = {}) const;
    void write(const std::string &path, const Corruption &c = {}) const;

    // Where the last image put its sections (for tests and the knobs).
    struct Offsets {
        size_t names = 0, items = 0, code = 0, defs = 0, payloads = 0, source_name = 0,
               used_sources = 0, end = 0;
    };
    Offsets offsets() const;

private:
    struct Global {
        std::string name;
        Value value;
    };
    struct Def {
        std::string name;
        std::vector<Member> members;
    };
    void place_value(std::vector<uint8_t> &out, size_t record_at, const Value &v) const;
    std::vector<uint8_t> build(Offsets &o) const;

    std::vector<Global> globals_;
    std::vector<Def> defs_;
    std::vector<std::string> used_sources_;
    std::optional<std::vector<uint8_t>> source_name_;
    int32_t major_ = layout::VERSION_MAJOR, minor_ = layout::VERSION_MINOR,
            patch_ = layout::VERSION_PATCH;
    Code main_{0};
};

// One instruction per line: byte offset, listing name, decoded operands; jump
// targets as absolute offsets. `base` is the code's start in its block;
// `sources` names file numbers 1, 2, ... for file records. Never reads past
// `size`: a truncated instruction is listed as such and ends the listing.
std::string disassemble(const uint8_t *code, size_t size, size_t base = 0,
                        const std::vector<std::string> &sources = {});
inline std::string disassemble(const std::vector<uint8_t> &code, size_t base = 0,
                               const std::vector<std::string> &sources = {}) {
    return disassemble(code.data(), code.size(), base, sources);
}

}  // namespace mxb
