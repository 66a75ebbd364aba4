// Readable listings of code streams for test failure messages. Every read is
// checked against the buffer's end, so garbage gives a listing, not a crash.
#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kernel/executer/opcodes.h"
#include "tests/support/mxbuild/codes.h"
#include "tests/support/mxbuild/mxbuild.h"

namespace mxb {

namespace {

// A cursor over the stream whose reads return false when too few bytes are left. pos_ never passes
// size_, which keeps the subtraction in left() from wrapping. base_ matters only for alignment and
// must equal the base the code was built with.
class Reader {
public:
    Reader(const uint8_t *p, size_t size, size_t base) : p_(p), size_(size), base_(base) {}
    size_t pos() const { return pos_; }
    bool at_end() const { return pos_ >= size_; }
    size_t left() const { return size_ - pos_; }
    bool i32(int32_t &v) {
        if (left() < 4) return false;
        // Copied because a word in the byte buffer need not be aligned in memory for an int32_t.
        std::memcpy(&v, p_ + pos_, 4);
        pos_ += 4;
        return true;
    }
    bool align() {
        // The outer remainder turns a skip of 8 into 0. At position 4 the skip is 4, at position 8
        // it is (8 - 0) % 8 = 0.
        size_t skip = (8 - (base_ + pos_) % 8) % 8;
        if (left() < skip) return false;
        pos_ += skip;
        return true;
    }
    // Aligned 8-byte operand; `at` gets the operand's own position.
    bool i64(int64_t &v, size_t *at = nullptr) {
        if (!align() || left() < 8) return false;
        // Taken after the padding, since jump offsets count from the operand itself.
        if (at) *at = pos_;
        std::memcpy(&v, p_ + pos_, 8);
        pos_ += 8;
        return true;
    }
    bool skip(size_t n) {
        if (left() < n) return false;
        pos_ += n;
        return true;
    }
    const uint8_t *here() const { return p_ + pos_; }

private:
    const uint8_t *p_;
    size_t size_, base_, pos_ = 0;
};

// Declared apart from the definition because GCC does not take the attribute there. It lets the
// compiler check the arguments against the format string.
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...) {
    // Longer results are cut to 255 characters.
    char buf[256];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// MEMBER, MIXED and POINTER are the layouts that struct_path, struct_mixed_path and struct_pointer
// write. NONE means that no operand is read.
enum class Path { NONE, SIMPLE, MEMBER, MIXED, POINTER, REAL, INT, STRING };

// The inline layout of an operand opcode, by its kind and variant.
Path operand_layout(int opcode) {
    // The low byte is the kind and the rest the variant: 535 is 2 * 256 + 23, so kind 23, variant
    // 2.
    int kind = opcode & 0xff, variant = opcode >> 8;
    if (variant == 0 && kind == 3) return Path::REAL;
    if (variant == 0 && kind == 4) return Path::INT;
    if (variant == 0 && kind == 12) return Path::STRING;
    // Kinds 23, 24 and 27 change layout with the variant, so they are tested one by one, ahead of
    // the ranges. Their other variants end as NONE.
    if (kind == 23 && variant == 2) return Path::MEMBER;  // 535
    if ((kind == 23 || kind == 24) && variant == 0) return Path::POINTER;
    if ((kind == 24 || kind == 27) && variant == 2) return Path::POINTER;  // 536, 539
    if ((kind >= 19 && kind <= 22) || kind == 25 || kind == 26 || kind == 32 || kind == 33)
        return Path::MEMBER;
    if ((kind >= 28 && kind <= 31) || (kind >= 34 && kind <= 37)) return Path::MIXED;
    switch (kind) {
    case 2: case 6: case 7: case 8: case 9: case 10: case 13: case 14: case 15: case 17:
    case 18: case 38: case 39:
        return Path::SIMPLE;
    default:
        return Path::NONE;
    }
}

// Listing name through the opcode map, with the record words copied into an
// aligned buffer that holds everything the map may read.
std::string listing_name(int opcode, const uint8_t *after, size_t avail,
                         const std::vector<std::string> &sources) {
    // Starts as zeros, so a record shorter than the buffer is followed by zeros and a name cut off
    // by the end of the stream still ends in a NUL.
    int32_t words[(1024 + 16) / 4] = {};
    std::memcpy(words, after, std::min(avail, sizeof words));
    std::string file;
    // File numbers start at 1, so number 1 is sources[0]. Zero, a negative number or one past the
    // list leaves the name empty.
    if (opcode == code::FILE_RECORD && words[0] >= 1 && static_cast<size_t>(words[0]) <= sources.size())
        file = sources[words[0] - 1];
    char buffer[1024] = {};
    opcode_listing_name(opcode, words, file.c_str(), buffer);
    buffer[sizeof buffer - 1] = 0;
    // An opcode for which the map writes nothing is shown by number, such as <1205>.
    return buffer[0] ? buffer : fmt("<%d>", opcode);
}

}  // namespace

// Each turn reads one opcode, decodes its operands into ops, and adds the name last, since the
// name may depend on the record's words. A turn takes at least four bytes or stops, so the loop
// ends on any input. The first truncated record ends the listing, because the start of the next
// one is unknown.
std::string disassemble(const uint8_t *code, size_t size, size_t base,
                        const std::vector<std::string> &sources) {
    std::string out;
    Reader r(code, size, base);
    while (!r.at_end()) {
        size_t at = r.pos();
        int32_t opcode;
        if (!r.i32(opcode)) {
            out += fmt("%6zu  <truncated: %zu stray bytes>\n", at, r.left());
            break;
        }
        bool ok = true;
        std::string ops;
        int32_t a = 0, b = 0;
        int64_t q = 0;
        size_t qat = 0;
        // Bytes the listing name may look at: the record's operands only.
        size_t avail = r.left();
        // Prints the target as a position in the stream, which can be compared with the left
        // column: an operand at 8 that holds 16 gives "-> 24".
        auto jump = [&](const char *prefix) {
            ok = r.i64(q, &qat);
            if (ok) ops = fmt("%s-> %" PRId64, prefix, static_cast<int64_t>(qat) + q);
        };
        // Opcodes below the limit share layouts by kind and variant; those above are told apart by
        // number in the switch further down.
        if (opcode >= 0 && opcode < OPCODE_OPERAND_LIMIT) {
            switch (operand_layout(opcode)) {
            case Path::REAL: {
                double d;
                ok = r.i64(q);
                std::memcpy(&d, &q, 8);
                if (ok) ops = fmt(" %.17g", d);
                break;
            }
            case Path::INT:
                ok = r.i32(a);
                if (ok) ops = fmt(" %d", a);
                break;
            case Path::STRING: {
                int64_t words = 0, n = 0;
                // The word count is read only to get past it. The byte count decides how much to
                // take, and is checked against what is left before the text is built.
                ok = r.i64(words) && r.i64(n) && n >= 0 && static_cast<uint64_t>(n) <= r.left();
                if (ok) {
                    std::string text(reinterpret_cast<const char *>(r.here()), static_cast<size_t>(n));
                    if (!text.empty() && text.back() == 0) text.pop_back();
                    ops = " \"";
                    // Bytes outside printable ASCII are written as hexadecimal, a tab as \x09, so
                    // that a string cannot break the listing's lines.
                    for (unsigned char c : text) ops += (c >= 32 && c < 127) ? std::string(1, c) : fmt("\\x%02x", c);
                    ops += "\"";
                    r.skip(static_cast<size_t>(n));
                    // The last string may end at the end of the buffer without padding, so the
                    // skip is limited to the bytes left.
                    r.skip(std::min((4 - (r.pos() % 4)) % 4, r.left()));
                }
                break;
            }
            case Path::SIMPLE:
                ok = r.i64(q);
                if (ok) ops = fmt(" %" PRId64, q);
                break;
            case Path::MEMBER:
            case Path::MIXED: {
                bool mixed = operand_layout(opcode) == Path::MIXED;
                // The reads run in stream order: root, then the list count for MIXED only, then
                // the number of steps. The product is taken in 64 bits, so a huge count cannot
                // wrap and pass the check.
                ok = r.i64(q) && (!mixed || r.i32(b)) && r.i32(a) && a >= 0 &&
                     static_cast<uint64_t>(a) * 4 <= r.left();
                if (ok) {
                    ops = mixed ? fmt(" %" PRId64 " lists %d path", q, b) : fmt(" %" PRId64 " path", q);
                    for (int i = 0; i < a; ++i) {
                        int32_t s = 0;
                        r.i32(s);
                        ops += s == 0x8000 ? std::string(" [i]") : fmt(" %d", s);
                    }
                }
                break;
            }
            case Path::POINTER:
                ok = r.i64(q) && r.i32(a);
                if (ok) ops = fmt(" %" PRId64 " %d", q, a);
                break;
            case Path::NONE:
                break;
            }
        } else {
            switch (opcode) {
            case code::LINE_RECORD:
            case code::SRC_LINE:
            case code::VFOR:
            case code::CALL_PTR:
            case code::MULTI_ASSIGN:
            case code::SCREEN:
                ok = r.i32(a);
                // The line records leave ops empty, as their words go to listing_name instead.
                if (ok && opcode != code::LINE_RECORD && opcode != code::SRC_LINE) ops = fmt(" %d", a);
                break;
            case code::FILE_RECORD:
                ok = r.i32(a) && r.i32(b);
                break;
            case code::SRC_FILE:
                // n, n name bytes, n again, the opcode again.
                ok = r.i32(a) && a >= 0 && a <= 1024 && static_cast<uint64_t>(a) + 8 <= r.left();
                if (ok) {
                    // Gives the name lookup n and the name, but not the repeated n and opcode
                    // after them.
                    avail = static_cast<size_t>(a) + 4;
                    r.skip(static_cast<size_t>(a) + 8);
                }
                break;
            case code::PRINT:
            case code::LPRINT:
            case code::FORMAT:
                ok = r.i32(a) && r.i32(b);
                if (ok) ops = fmt(" control 0x%x value 0x%x", static_cast<uint32_t>(a), static_cast<uint32_t>(b));
                break;
            case code::GOTO:
            case code::GOSUB:
            case code::IF:
            case code::THREAD_BEGIN:
                jump(" ");
                break;
            case code::WHILE:
            case code::UNTIL:
                ok = r.i32(a);
                if (ok) jump(" ");
                break;
            case code::FOR_INIT:
                ok = r.i32(a);
                if (ok) {
                    jump("");
                    // jump() sets ops to the target alone, so the slot is put in front afterwards.
                    ops = fmt(" slot %d exit ", a) + ops;
                }
                break;
            case code::FOR:
            case code::ENDFOR:
            case code::FOR_BREAK:
                // The target is the exit offset inside the forinit record, so the number shown is
                // not the start of a listed line: a forinit at 0 is shown as 8.
                jump(" loop ");
                break;
            case code::LET:
            case code::MATRIX:
            case code::STRING: {
                int64_t rows = 0, cols = 0, words = 0;
                int32_t cx = 0, em = 0, ty = 0, spare = 0;
                // The reads follow the order in which Code::constant writes. The count is compared
                // with left() / 8, not multiplied by 8, so a huge value cannot overflow.
                ok = r.i64(rows) && r.i64(cols) && r.i32(cx) && r.i32(em) && r.i32(ty) && r.i32(spare) &&
                     r.i64(words) && words >= 0 && static_cast<uint64_t>(words) <= r.left() / 8;
                if (ok) {
                    ops = fmt(" %" PRId64 "x%" PRId64 " type %d%s%s words %" PRId64, rows, cols, ty,
                              (cx & 1) ? " complex" : "", (em & 1) ? " empty" : "", words);
                    r.skip(static_cast<size_t>(words) * 8);
                }
                break;
            }
            case code::ARG_ITEM:
            case code::ARG_ITEM_MOVE:
                ok = r.i64(q);
                if (ok) ops = fmt(" 0x%" PRIx64, static_cast<uint64_t>(q));
                break;
            case code::DLLCALL: {
                // slot, 8-aligned stamp, name length and name (to 4), flags,
                // count, 8-aligned records of 16 bytes.
                int32_t rc = 0, vf = 0, argc = 0;
                // The length counts the NUL, so it is at least 1, and the name is one byte
                // shorter.
                ok = r.i32(a) && r.i64(q) && r.i32(b) && b >= 1 && static_cast<uint64_t>(b) <= r.left();
                std::string name;
                if (ok) {
                    name.assign(reinterpret_cast<const char *>(r.here()), static_cast<size_t>(b) - 1);
                    ok = r.skip((static_cast<size_t>(b) + 3) / 4 * 4) && r.i32(rc) && r.i32(vf) && r.i32(argc) &&
                         argc >= 0 && r.align() && static_cast<uint64_t>(argc) * 16 <= r.left();
                }
                if (ok) {
                    r.skip(static_cast<size_t>(argc) * 16);
                    ops = fmt("%s%s %s(%d args) slot %d", rc ? " -r" : "", vf ? " -v" : "", name.c_str(), argc, a);
                }
                break;
            }
            case code::DLIBRARY:
                ok = r.i32(a) && r.i32(b) && a >= 0;
                // A huge count does no harm: each name takes at least four bytes for its length,
                // so the loop stops when the stream runs out.
                for (int32_t k = 0; ok && k < a; ++k) {
                    int32_t n = 0;
                    ok = r.i32(n) && n >= 0 && r.skip((static_cast<size_t>(n) + 3) / 4 * 4);
                }
                if (ok) ops = fmt(" mode %d, %d names", b, a);
                break;
            case code::ADDR_LOCAL_STRUCT:
            case code::ADDR_GLOBAL_STRUCT:
            case code::STRUCT_VIA_LOCAL_PTR:
                ok = r.i64(q) && r.i32(a);
                if (ok) ops = fmt(" %" PRId64 " %d", q, a);
                break;
            default:
                break;
            }
        }
        if (!ok) {
            // The byte count is what followed the opcode, not what was left when the failing read
            // was tried.
            out += fmt("%6zu  <truncated: opcode %d, %zu bytes left>\n", at, opcode, avail);
            break;
        }
        std::string name;
        // Only numbers in the opcode range reach the map. A bad word is listed as such, and
        // decoding goes on with the next four bytes.
        if (opcode >= OPCODE_MIN && opcode <= OPCODE_MAX)
            name = listing_name(opcode, code + at + 4, avail, sources);
        else
            name = fmt("<bad word %d>", opcode);
        out += fmt("%6zu  ", at) + name + ops + "\n";
    }
    return out;
}

}  // namespace mxb
