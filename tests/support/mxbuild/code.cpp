// Code streams: words, aligned operands, records, pushes and jumps with
// back-patched labels.
#include <cstring>

#include "kernel/executer/opcodes.h"
#include "tests/support/mxbuild/codes.h"
#include "tests/support/mxbuild/mxbuild.h"

namespace mxb {

namespace {

// Writes the low n bytes of v, lowest first, whatever the host's byte order. For example 1205
// (0x4b5) with n = 4 gives b5 04 00 00.
void put_le(std::vector<uint8_t> &out, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

// Fixups stay in the list after their label is bound, so this checks each forward jump made so
// far. A label that was created but never jumped to is no error.
const std::vector<uint8_t> &Code::bytes() const {
    for (const Fixup &f : fixups_)
        if (label_pos_[f.label] < 0)
            throw BuildError("label " + std::to_string(f.label) + " used but never bound");
    return bytes_;
}

void Code::word(int32_t w) { put_le(bytes_, static_cast<uint32_t>(w), 4); }
void Code::u32(uint32_t w) { put_le(bytes_, w, 4); }

// The alignment counts from base_ plus the bytes written, not from the start of bytes_. With base_
// 4 and 8 bytes written the position is 12, so four zeros are added to reach 16.
void Code::align8() {
    while ((base_ + bytes_.size()) % layout::OPERAND_ALIGN != 0) bytes_.push_back(0);
}

// Aligns first, so callers need not pad before an operand. Reader::i64 in the disassembler skips
// the same padding.
void Code::i64(int64_t v) {
    align8();
    put_le(bytes_, static_cast<uint64_t>(v), 8);
}

void Code::f64(double v) {
    uint64_t bits;
    // Copies the bit pattern instead of converting the number, so negative zero and NaN payloads
    // survive.
    std::memcpy(&bits, &v, 8);
    i64(static_cast<int64_t>(bits));
}

void Code::raw(const void *data, size_t n) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    bytes_.insert(bytes_.end(), p, p + n);
}

void Code::op(int opcode) {
    if (opcode < OPCODE_MIN || opcode > OPCODE_MAX)
        throw BuildError("opcode " + std::to_string(opcode) + " out of range");
    word(opcode);
}

// A name is only looked up here; the number found still passes the range check of the other op().
void Code::op(const std::string &table_name) {
    int code = opcode_by_name(table_name.c_str());
    if (code < 0) throw BuildError("no opcode named '" + table_name + "'");
    op(code);
}

void Code::line(int32_t l) {
    word(code::LINE_RECORD);
    word(l);
}

void Code::file(int32_t number, int32_t l) {
    word(code::FILE_RECORD);
    word(number);
    word(l);
}

void Code::src_line(int32_t l) {
    word(code::SRC_LINE);
    word(l);
}

void Code::src_file(const std::string &name) {
    // n counts the name and its NUL, rounded up to whole words.
    size_t n = (name.size() + 1 + 3) / 4 * 4;
    // For "x.src" n is (5 + 4) / 4 * 4 = 8. The limit applies to this rounded length, not to the
    // name's own.
    if (n > layout::SOURCE_NAME_MAX) throw BuildError("source file name too long");
    word(code::SRC_FILE);
    word(static_cast<int32_t>(n));
    raw(name.data(), name.size());
    // n is at least one more than the name's size, so one zero or more follows: three after
    // "x.src", four after a name of four characters.
    bytes_.insert(bytes_.end(), n - name.size(), 0);
    word(static_cast<int32_t>(n));
    word(code::SRC_FILE);
}

void Code::push_int(int32_t v) {
    word(code::PUSH_INT);
    word(v);
}

void Code::push_real(double v) {
    word(code::PUSH_REAL);
    f64(v);
}

void Code::push_string(const std::string &text) {
    // i64 words, i64 byte count (with the NUL), the bytes, padding to 4.
    size_t n = text.size() + 1;
    word(code::PUSH_STRING);
    // The first count is in 8-byte words, rounded up, but the text is padded only to 4. Eight
    // characters give n = 9 and a count of 2, while 12 bytes follow, so a reader must step by the
    // byte count.
    i64(static_cast<int64_t>((n + 7) / 8));
    i64(static_cast<int64_t>(n));
    raw(text.data(), text.size());
    bytes_.push_back(0);
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
}

// Only for opcodes below OPCODE_OPERAND_LIMIT, the range that the disassembler decodes by kind and
// variant.
void Code::operand(int opcode, int64_t value) {
    if (opcode < OPCODE_MIN || opcode >= OPCODE_OPERAND_LIMIT)
        throw BuildError("operand opcode " + std::to_string(opcode) + " out of range");
    word(opcode);
    i64(value);
}

void Code::struct_path(int opcode, int64_t root, const std::vector<int32_t> &members) {
    word(opcode);
    i64(root);
    word(static_cast<int32_t>(members.size()));
    for (int32_t m : members) word(m);
}

// Unlike struct_path, this has the number of index lists ahead of the step count. The disassembler
// shows a step of 0x8000 as [i].
void Code::struct_mixed_path(int opcode, int64_t root, int32_t index_lists,
                             const std::vector<int32_t> &steps) {
    word(opcode);
    i64(root);
    word(index_lists);
    word(static_cast<int32_t>(steps.size()));
    for (int32_t s : steps) word(s);
}

void Code::struct_pointer(int opcode, int64_t operand, int32_t w) {
    word(opcode);
    i64(operand);
    word(w);
}

void Code::print(uint32_t control, uint32_t value) {
    word(code::PRINT);
    u32(control);
    u32(value);
}

void Code::format(uint32_t control, uint32_t value) {
    word(code::FORMAT);
    u32(control);
    u32(value);
}

void Code::constant(int opcode, int64_t rows, int64_t cols, bool complex, bool empty, int32_t type,
                    const std::vector<uint64_t> &words) {
    word(opcode);
    i64(rows);
    i64(cols);
    word(complex ? 1 : 0);
    word(empty ? 1 : 0);
    word(type);
    // Fills the group to four 32-bit words, so the count after it starts on an 8-byte boundary
    // without padding.
    word(0);
    i64(static_cast<int64_t>(words.size()));
    // The count before has just ended on an aligned position, so these 8-byte values can follow
    // with no alignment step.
    for (uint64_t w : words) put_le(bytes_, w, 8);
}

// The id is an index into label_pos_, where -1 means not bound yet.
Label Code::label() {
    label_pos_.push_back(-1);
    return Label{static_cast<int>(label_pos_.size() - 1)};
}

void Code::bind(Label l) {
    if (l.id < 0 || static_cast<size_t>(l.id) >= label_pos_.size())
        throw BuildError("bind of a label from another code stream");
    if (label_pos_[l.id] >= 0) throw BuildError("label bound twice");
    label_pos_[l.id] = static_cast<long>(bytes_.size());
    // Offsets count from the operand's own position, not from the opcode. With base_ 0, a goto at
    // 0 has its operand at 8; if a push_int fills 16 to 24 and the label is bound there, the
    // operand becomes 24 - 8 = 16.
    for (const Fixup &f : fixups_)
        if (f.label == l.id) patch_i64(f.at, label_pos_[l.id] - static_cast<long>(f.at));
}

void Code::patch_i64(size_t at, int64_t v) {
    for (int i = 0; i < 8; ++i) bytes_[at + i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
}

void Code::offset_to(Label target) {
    if (target.id < 0 || static_cast<size_t>(target.id) >= label_pos_.size())
        throw BuildError("jump to a label from another code stream");
    // Must come before the position is taken. Otherwise the i64 below would add padding, and both
    // the offset and the fixup would refer to the padding instead of the operand.
    align8();
    size_t at = bytes_.size();
    long dest = label_pos_[target.id];
    i64(dest >= 0 ? dest - static_cast<long>(at) : 0);
    if (dest < 0) fixups_.push_back({at, target.id});
}

// WHILE and UNTIL carry an extra word between the opcode and the offset, which the disassembler
// reads past.
void Code::jump(int opcode, Label target, bool unused_word) {
    word(opcode);
    if (unused_word) word(layout::LOOP_UNUSED_WORD);
    offset_to(target);
}

void Code::goto_(Label t) { jump(code::GOTO, t, false); }
void Code::gosub(Label t) { jump(code::GOSUB, t, false); }
void Code::return_() { word(code::RETURN); }
void Code::if_(Label t) { jump(code::IF, t, false); }
void Code::while_(Label t) { jump(code::WHILE, t, true); }
void Code::until(Label t) { jump(code::UNTIL, t, true); }
void Code::thread_begin(Label t) { jump(code::THREAD_BEGIN, t, false); }
void Code::loopnextindex(Label t) { jump(OPC_stmt_loopnextindex, t, false); }

void Code::align4() {
    while ((base_ + bytes_.size()) % 4 != 0) bytes_.push_back(0);
}

void Code::dllcall(const std::string &name, const std::vector<DllArg> &args, bool return_check, bool vector_form,
                   int32_t slot, uint64_t stamp) {
    word(code::DLLCALL);
    word(slot);
    i64(static_cast<int64_t>(stamp));
    // The length includes the NUL, and so do the bytes copied from c_str(). The lengths in
    // dlibrary count the characters alone.
    word(static_cast<int32_t>(name.size() + 1));
    raw(name.c_str(), name.size() + 1);
    align4();
    word(return_check ? 1 : 0);
    word(vector_form ? 1 : 0);
    word(static_cast<int32_t>(args.size()));
    // Runs even without arguments, because the disassembler aligns here before it looks at the
    // count of records.
    align8();
    for (auto a = args.rbegin(); a != args.rend(); ++a) {
        word(a->kind);
        // Fills the first half of the 16-byte record, so the operand lands on an 8-byte boundary.
        word(0);
        i64(a->operand);
    }
}

void Code::dlibrary(int32_t mode, const std::vector<std::string> &names) {
    word(code::DLIBRARY);
    word(static_cast<int32_t>(names.size()));
    word(mode);
    for (const std::string &n : names) {
        word(static_cast<int32_t>(n.size()));
        raw(n.data(), n.size());
        align4();
    }
}

ForLoop Code::for_init(int32_t slot, Label exit) {
    word(code::FOR_INIT);
    word(slot);
    // Aligned before the position is saved, so that loop.offset_pos is the exit offset itself and
    // not the padding in front of it.
    align8();
    ForLoop loop{bytes_.size()};
    offset_to(exit);
    return loop;
}

// The loop-end and break opcodes point at the loop start's exit-offset word.
void Code::for_test(ForLoop loop) {
    word(code::FOR);
    align8();
    i64(static_cast<int64_t>(loop.offset_pos) - static_cast<int64_t>(bytes_.size()));
}

void Code::endfor(ForLoop loop) {
    word(code::ENDFOR);
    // Needed before the subtraction, which uses the operand's final position. With base_ 0, a loop
    // start at 0 has its exit offset at 8; after one vfor, endfor is at 24, its operand at 32, and
    // the value is 8 - 32 = -24.
    align8();
    i64(static_cast<int64_t>(loop.offset_pos) - static_cast<int64_t>(bytes_.size()));
}

// Takes no label: the way out leads through the exit offset that for_init reserved, so a break can
// be written before the exit is bound.
void Code::for_break(ForLoop loop) {
    word(code::FOR_BREAK);
    align8();
    i64(static_cast<int64_t>(loop.offset_pos) - static_cast<int64_t>(bytes_.size()));
}

void Code::vfor(int32_t slot) {
    word(code::VFOR);
    word(slot);
}

void Code::frame_proc(int64_t item) { operand(code::FRAME_PROC, item); }
void Code::frame_fn(int64_t item) { operand(code::FRAME_FN, item); }
void Code::call_proc() { word(code::CALL_PROC); }
void Code::call_fn() { word(code::CALL_FN); }
void Code::call_keyword() { word(code::CALL_KEYWORD); }
void Code::retp() { word(code::RETP); }
void Code::fn_return() { word(code::FN_RETURN); }
void Code::end() { word(code::END); }
void Code::end_of_code() { word(code::END_OF_CODE); }

}  // namespace mxb
