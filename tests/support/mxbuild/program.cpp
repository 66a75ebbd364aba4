// Values, procedure blocks and ".mxc" images.
#include <algorithm>
#include <cstring>
#include <fstream>

#include "kernel/include/matdesc.h"
#include "tests/support/mxbuild/mxbuild.h"

namespace mxb {

namespace {

using namespace layout;

// Writes the low n bytes of v, lowest first, whatever the host's byte order. It overwrites and
// does not grow the vector, so out must already reach at + n.
void put_at(std::vector<uint8_t> &out, size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void put_le(std::vector<uint8_t> &out, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_f64(std::vector<uint8_t> &out, double d) { put_le(out, double_to_bits(d), 8); }

// Alignment counts from the start of the vector, so it holds for the file or block only because
// out begins where that file or block begins.
void pad_to(std::vector<uint8_t> &out, size_t align) {
    while (out.size() % align != 0) out.push_back(0);
}

// Longer names are cut at the field size. Nothing is written after a shorter name, so the callers
// zero the record first; a name that fills the field has no NUL inside it.
void put_name(std::vector<uint8_t> &out, size_t at, const std::string &name, size_t field) {
    std::memcpy(out.data() + at, name.data(), std::min(name.size(), field));
}

// Payload size in whole words, refusing counts that do not fit.
int64_t words_of(const Value &v) {
    // A structure's count covers its member array only. The members' own payloads are counted in
    // their own records.
    if (v.type() == TYPE_STRUCT)
        return static_cast<int64_t>(v.members.size() * STRUCT_MEMBER_WORDS);
    return static_cast<int64_t>(v.payload.size() / 8);
}

void check_dims(int64_t rows, int64_t cols, size_t have, const char *what) {
    // The division comes before the product so that the product cannot overflow: 3 x 2 against 5
    // values stops at 3 > 5 / 2. Negative sizes are refused first, because the casts would turn
    // them into huge unsigned numbers.
    if (rows < 0 || cols < 0 || (cols > 0 && static_cast<uint64_t>(rows) > have / static_cast<uint64_t>(cols)) ||
        static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols) != have)
        throw BuildError(std::string(what) + ": rows x cols does not match the values given");
}

// The end of a name counts as 0, so a name sorts before any longer name it begins: "ab" before
// "abc". "Ab" and "aB" compare equal, which is also what makes two globals duplicates.
int fold_compare(const std::string &a, const std::string &b) {
    for (size_t i = 0; i < NAME_LENGTH; ++i) {
        int ca = i < a.size() ? fold_name_char(static_cast<unsigned char>(a[i])) : 0;
        int cb = i < b.size() ? fold_name_char(static_cast<unsigned char>(b[i])) : 0;
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
    return 0;
}

}  // namespace

Value Value::scalar_value(double d) {
    Value v;
    // The number sits in the record's first 8 bytes. Rows, cols and payload stay empty, and the
    // flags constant is used whole, so placement adds no state to it.
    v.flags = FLAGS_STACK_SCALAR;
    uint64_t bits = double_to_bits(d);
    std::memcpy(v.scalar, &bits, 8);
    return v;
}

Value Value::matrix(int64_t rows, int64_t cols, const std::vector<double> &values) {
    check_dims(rows, cols, values.size(), "matrix");
    Value v;
    v.flags = TYPE_MATRIX;
    v.rows = rows;
    v.cols = cols;
    for (double d : values) put_f64(v.payload, d);
    return v;
}

Value Value::complex_matrix(int64_t rows, int64_t cols, const std::vector<double> &re,
                            const std::vector<double> &im) {
    check_dims(rows, cols, re.size(), "complex matrix");
    check_dims(rows, cols, im.size(), "complex matrix");
    // The payload is the whole real part followed by the whole imaginary part, not interleaved
    // pairs: a 2 x 2 value has 8 words.
    Value v = matrix(rows, cols, re);
    v.flags |= MD_COMPLEX;
    for (double d : im) put_f64(v.payload, d);
    return v;
}

Value Value::empty_matrix() {
    Value v;
    v.flags = uint32_t{TYPE_MATRIX} | MD_EMPTY;
    // An empty matrix is not a 0 x 0 one: it is 1 x 1 with the empty flag set and a single marker
    // word as its payload.
    v.rows = v.cols = 1;
    put_le(v.payload, EMPTY_MARKER_BITS, 8);
    return v;
}

Value Value::string(const std::string &text) {
    Value v;
    v.flags = TYPE_STRING;
    v.rows = 1;
    // The column count includes the NUL but not the padding: "abc" has cols 4 and 8 payload bytes,
    // and an 8-character text has cols 9 and 16 bytes.
    v.cols = static_cast<int64_t>(text.size() + 1);
    v.payload.assign(text.begin(), text.end());
    v.payload.push_back(0);
    pad_to(v.payload, 8);
    return v;
}

Value Value::string_array(int64_t rows, int64_t cols, const std::vector<std::string> &texts) {
    check_dims(rows, cols, texts.size(), "string array");
    Value v;
    v.flags = TYPE_STRING_ARRAY;
    v.rows = rows;
    v.cols = cols;
    // Entries {offset in the pool, length with the NUL}, then the packed pool.
    uint64_t offset = 0;
    // Offsets count from the start of the pool, not of the payload. For {"ab", "c"} the entries
    // are {0, 3} and {3, 2}; the 5 pool bytes are padded to 8, so the payload is 40 bytes.
    for (const std::string &t : texts) {
        put_le(v.payload, offset, 8);
        put_le(v.payload, t.size() + 1, 8);
        offset += t.size() + 1;
    }
    for (const std::string &t : texts) {
        v.payload.insert(v.payload.end(), t.begin(), t.end());
        v.payload.push_back(0);
    }
    pad_to(v.payload, 8);
    return v;
}

Value Value::array(const std::vector<int64_t> &dims, const std::vector<double> &values,
                   const std::vector<double> &imag) {
    if (dims.empty()) throw BuildError("array: no dimensions");
    uint64_t n = 1;
    for (int64_t d : dims) {
        // Dividing first keeps n no larger than the number of values, so the multiplication below
        // cannot wrap around.
        if (d < 0 || (d > 0 && n > values.size() / static_cast<uint64_t>(d)))
            throw BuildError("array: dimensions do not match the values given");
        n *= static_cast<uint64_t>(d);
    }
    if (n != values.size() || (!imag.empty() && imag.size() != n))
        throw BuildError("array: dimensions do not match the values given");
    Value v;
    v.flags = uint32_t{TYPE_ARRAY} | (imag.empty() ? 0u : uint32_t{MD_COMPLEX});
    // Here rows holds the number of dimensions. The sizes themselves lead the payload as doubles,
    // then come the values and any imaginary parts: a real 2 x 3 array has 2 + 6 = 8 words.
    v.rows = static_cast<int64_t>(dims.size());
    v.cols = ARRAY_COLS;
    for (int64_t d : dims) put_f64(v.payload, static_cast<double>(d));
    for (double d : values) put_f64(v.payload, d);
    for (double d : imag) put_f64(v.payload, d);
    return v;
}

Value Value::structure(int32_t definition, int64_t rows, int64_t cols,
                       std::vector<std::vector<Value>> instances) {
    if (rows < 0 || cols < 0 ||
        (cols > 0 && static_cast<uint64_t>(rows) > instances.size() / static_cast<uint64_t>(cols)) ||
        static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols) != instances.size())
        throw BuildError("structure: rows x cols does not match the instances given");
    Value v;
    v.flags = TYPE_STRUCT;
    v.rows = rows;
    v.cols = cols;
    v.definition = definition;
    // The first instance sets the member count for the rest. Members are laid out instance after
    // instance, so place_value can find a member's description from its index modulo that count.
    size_t count = instances.empty() ? 0 : instances[0].size();
    for (auto &inst : instances) {
        if (inst.size() != count) throw BuildError("structure: instances differ in member count");
        for (Value &m : inst) v.members.push_back(std::move(m));
    }
    // A structure uses the record's first 8 bytes for two 32-bit words, the definition index and
    // the member count. With no instances the count is 0.
    int32_t header[2] = {definition, static_cast<int32_t>(count)};
    std::memcpy(v.scalar, header, 8);
    return v;
}

// Typed as a matrix but 0 x 0 and without payload, so its data offset stays 0 when it is placed.
Value Value::uninitialised() {
    Value v;
    v.flags = TYPE_MATRIX;
    return v;
}

Value Value::sparse() {
    Value v;
    v.flags = TYPE_SPARSE;
    return v;
}

Value Value::declared_procedure(int kind, int nparams, int nreturns) {
    if (!md_is_proc_kind(static_cast<uint32_t>(kind)))
        throw BuildError("procedure kind must be 5, 8 or 9");
    if (nparams < 0 || nparams > 1023 || nreturns < 0 || nreturns > 1023)
        throw BuildError("procedure counts must fit in 10 bits");
    Value v;
    // This mark keeps build from adding a storage state, which would overwrite bits of the counts
    // packed into the flags.
    v.procedure = true;
    v.flags = md_proc_flags(kind, nparams, nreturns);
    v.rows = v.cols = PROC_DECLARED_DIM;
    return v;
}

Value Value::procedure_value(int kind, int nparams, int nreturns, const Procedure &proc,
                             int32_t major, int32_t minor, int32_t patch) {
    // The cast makes a negative count huge, so it fails this comparison. declared_procedure then
    // checks the kind and the 10-bit limits before the dimensions and payload are filled in.
    if (proc.params.size() != static_cast<size_t>(nparams))
        throw BuildError("procedure: parameter descriptors differ from the parameter count");
    Value v = declared_procedure(kind, nparams, nreturns);
    v.rows = v.cols = PROC_DEFINED_DIM;
    v.payload = proc.block(major, minor, patch);
    return v;
}

std::vector<uint8_t> Procedure::block(int32_t major, int32_t minor, int32_t patch) const {
    const std::vector<uint8_t> &c = code.bytes();
    std::vector<uint8_t> out;
    put_le(out, static_cast<uint32_t>(PROC_BLOCK_MARKER), 4);
    put_le(out, static_cast<uint32_t>(major), 4);
    put_le(out, static_cast<uint32_t>(minor), 4);
    put_le(out, static_cast<uint32_t>(patch), 4);
    put_le(out, locals.size(), 4);
    // The second count is the total, parameters included, while the one before it covers locals
    // only. Six 4-byte words and the 8-byte offset below make the 32-byte head, so the code lands
    // at PROC_CODE_START.
    put_le(out, params.size() + locals.size(), 4);
    // Worked out before the code is appended, so it must agree with the padding below: 10 bytes of
    // code end at 42, and both give 48.
    size_t vars_at = (PROC_CODE_START + c.size() + 7) / 8 * 8;
    put_le(out, vars_at, 8);
    out.insert(out.end(), c.begin(), c.end());
    pad_to(out, 8);
    auto put_var = [&](const Var &var) {
        if (var.name.size() > NAME_LENGTH) throw BuildError("variable name longer than 32: " + var.name);
        size_t at = out.size();
        out.resize(at + VAR_DESC_SIZE, 0);
        put_name(out, at, var.name, NAME_LENGTH);
        put_at(out, at + VAR_DESC_STRUCT_DEF, static_cast<uint32_t>(var.definition), 4);
        put_at(out, at + VAR_DESC_TYPE, static_cast<uint32_t>(var.kind), 4);
        put_at(out, at + VAR_DESC_TYPED, var.typed ? 1 : 0, 4);
    };
    // Parameters must come first, since the head holds no separate count for them. Each descriptor
    // is 56 bytes, so the block stays a whole number of words.
    for (const Var &var : params) put_var(var);
    for (const Var &var : locals) put_var(var);
    return out;
}

int64_t Program::global(const std::string &name, const Value &v) {
    int64_t item = declare(name);
    define(item, v);
    return item;
}

int64_t Program::declare(const std::string &name) {
    if (name.empty() || name.size() > NAME_LENGTH)
        throw BuildError("global name must have 1 to 32 characters: '" + name + "'");
    // Duplicates are judged by the folded name, so "Foo" and "foo" clash. Otherwise the sorted
    // name table would hold two entries that its order cannot tell apart.
    for (const Global &g : globals_)
        if (fold_compare(g.name, name) == 0) throw BuildError("global '" + name + "' declared twice");
    globals_.push_back({name, Value::uninitialised()});
    // Item numbers start at 1: the first global gets 56 and the second 112. The offset is final at
    // once, so code can use it before define supplies the value; until then the global is an
    // uninitialised matrix.
    return static_cast<int64_t>(globals_.size() * ITEM_SIZE);
}

void Program::define(int64_t item, const Value &v) {
    // Only offsets handed out by declare pass. 112 is the second global, index 112 / 56 - 1 = 1.
    // Defining an item again replaces its value.
    if (item <= 0 || item % ITEM_SIZE != 0 || static_cast<size_t>(item / ITEM_SIZE) > globals_.size())
        throw BuildError("define: no global at item offset " + std::to_string(item));
    globals_[item / ITEM_SIZE - 1].value = v;
}

int64_t Program::item_of(const std::string &name) const {
    for (size_t i = 0; i < globals_.size(); ++i)
        if (fold_compare(globals_[i].name, name) == 0) return static_cast<int64_t>((i + 1) * ITEM_SIZE);
    return -1;
}

int32_t Program::struct_def(const std::string &name, const std::vector<Member> &members) {
    if (name.empty() || name.size() > NAME_LENGTH) throw BuildError("structure name must have 1 to 32 characters");
    for (const Member &m : members)
        if (m.name.empty() || m.name.size() > 35) throw BuildError("member name must have 1 to 35 characters");
    defs_.push_back({name, members});
    // Definitions are numbered from 0 in call order. Value::structure takes this index, and build
    // writes it into the definition's record.
    return static_cast<int32_t>(defs_.size() - 1);
}

void Program::source_name(const std::string &name, bool with_nul) {
    std::vector<uint8_t> bytes(name.begin(), name.end());
    if (with_nul) bytes.push_back(0);
    // The limit applies to the stored bytes, so with the NUL a name may have at most 1023
    // characters.
    if (bytes.empty() || bytes.size() > SOURCE_NAME_MAX) throw BuildError("stored source name must have 1 to 1024 bytes");
    source_name_ = bytes;
}

void Program::version(int32_t major, int32_t minor, int32_t patch) {
    major_ = major;
    minor_ = minor;
    patch_ = patch;
}

// Writes the 48-byte record of `v` at `record_at` and appends its payload
// (for structures the member array and then each member's payload, depth
// first); the record's data field gets the payload's offset.
void Program::place_value(std::vector<uint8_t> &out, size_t record_at, const Value &v) const {
    // The flags word at record offset 8 is left to the caller, because globals and structure
    // members get different storage states. Positions are kept as indexes, not pointers, since
    // appending payloads can reallocate the vector.
    int64_t words = words_of(v);
    std::memcpy(out.data() + record_at, v.scalar, 8);
    put_at(out, record_at + 16, static_cast<uint64_t>(words), 8);
    put_at(out, record_at + 32, static_cast<uint64_t>(v.rows), 8);
    put_at(out, record_at + 40, static_cast<uint64_t>(v.cols), 8);
    if (v.type() == TYPE_SCALAR) return;
    if (v.type() == TYPE_STRUCT) {
        if (v.definition < 0 || static_cast<size_t>(v.definition) >= defs_.size())
            throw BuildError("structure value names definition " + std::to_string(v.definition) +
                             " which does not exist");
        const Def &def = defs_[v.definition];
        // The flat member list must hold exactly one full set per element: with 2 members in the
        // definition, a 1 x 3 value needs 6.
        if (def.members.empty() || v.members.size() % def.members.size() != 0 ||
            v.members.size() / def.members.size() != static_cast<size_t>(v.rows * v.cols))
            throw BuildError("structure value does not match definition " + def.name);
        if (v.members.empty()) return;
        size_t array_at = out.size();
        put_at(out, record_at + 24, array_at, 8);
        // The whole member array is reserved before any member is placed, so it stays contiguous
        // and payloads follow it. Two members in an array at 1000 have entries at 1000 and 1088,
        // and the first payload goes to 1176.
        out.resize(array_at + v.members.size() * STRUCT_MEMBER_SIZE, 0);
        for (size_t i = 0; i < v.members.size(); ++i) {
            const Member &md = def.members[i % def.members.size()];
            const Value &mv = v.members[i];
            size_t at = array_at + i * STRUCT_MEMBER_SIZE;
            if (static_cast<int32_t>(mv.type()) != md.kind)
                throw BuildError("member " + md.name + " of " + def.name + " has the wrong type");
            put_at(out, at, static_cast<uint32_t>(md.kind), 4);
            put_name(out, at + 4, md.name, 35);
            // A scalar's flags already include its state, so nothing is added. The other states
            // are ORed in, which relies on the member's flags carrying no state bits yet.
            uint32_t state = mv.type() == TYPE_SCALAR   ? 0
                             : mv.type() == TYPE_STRUCT ? STATE_BITS_BORROWED
                                                        : STATE_BITS_TEMP;
            // The member's 48-byte value record starts at 40, after the kind and the name, and its
            // flags word is 8 bytes into that record.
            put_at(out, at + 40 + 8, mv.flags | state, 4);
            place_value(out, at + 40, mv);
        }
        return;
    }
    if (v.payload.empty()) return;
    // The offset must be taken before the append. Payloads made by the Value functions are whole
    // words, so the next one starts aligned without padding here.
    put_at(out, record_at + 24, out.size(), 8);
    out.insert(out.end(), v.payload.begin(), v.payload.end());
}

std::vector<uint8_t> Program::build(Offsets &o) const {
    const std::vector<uint8_t> &code = main_.bytes();
    size_t n = globals_.size();
    // The fixed part starts zeroed, which leaves the reserved words and both order flags at 0.
    // Section offsets are filled in at the end, once the sections have been placed.
    std::vector<uint8_t> out(FIXED_SIZE, 0);

    for (int i = 0; i < 5; ++i) put_at(out, 4 * i, static_cast<uint32_t>(HEAD_MARKERS[i]), 4);
    put_at(out, HEAD_KIND, KIND_PROGRAM, 4);
    put_at(out, HEAD_VERSION, HEAD_VERSION_WORD, 4);
    put_at(out, HDR_MAJOR, static_cast<uint32_t>(major_), 4);
    put_at(out, HDR_MINOR, static_cast<uint32_t>(minor_), 4);
    put_at(out, HDR_PATCH, static_cast<uint32_t>(patch_), 4);
    put_at(out, HDR_NSYMS, n, 4);

    // Name table, sorted; each entry names its item by creation order.
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    // Only the name entries are sorted; items stay in creation order, so offsets already written
    // into code remain valid. With "b" created before "a", the table lists "a" with item 112, then
    // "b" with 56.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return fold_compare(globals_[a].name, globals_[b].name) < 0;
    });
    o.names = out.size();
    out.resize(o.names + n * NAME_ENTRY_SIZE, 0);
    for (size_t k = 0; k < n; ++k) {
        size_t at = o.names + k * NAME_ENTRY_SIZE;
        put_name(out, at, globals_[order[k]].name, NAME_LENGTH);
        put_at(out, at + NAME_ITEM_OFFSET, (order[k] + 1) * ITEM_SIZE, 8);
    }
    o.items = out.size();
    // Items are only reserved here. They are filled in after the definitions, when the payload
    // offsets they hold become known.
    out.resize(o.items + n * ITEM_SIZE, 0);

    o.code = out.size();
    out.insert(out.end(), code.begin(), code.end());
    pad_to(out, SECTION_ALIGN);

    o.defs = out.size();
    out.resize(o.defs + defs_.size() * STRUCT_DEF_SIZE, 0);
    for (size_t d = 0; d < defs_.size(); ++d) {
        size_t at = o.defs + d * STRUCT_DEF_SIZE;
        put_at(out, at, defs_[d].members.size(), 4);
        put_at(out, at + 4, d, 4);
        put_name(out, at + 8, defs_[d].name, NAME_LENGTH);
        // The current end of the image is where this definition's members are about to go.
        // Descriptors are 44 bytes and packed across definitions, so padding is needed only once,
        // after the last one.
        put_at(out, at + 48, out.size(), 8);
        for (const Member &m : defs_[d].members) {
            size_t mat = out.size();
            out.resize(mat + MEMBER_DESC_SIZE, 0);
            put_at(out, mat, static_cast<uint32_t>(m.kind), 4);
            put_at(out, mat + 4, static_cast<uint32_t>(m.definition), 4);
            put_name(out, mat + 8, m.name, 35);
        }
    }
    pad_to(out, SECTION_ALIGN);

    o.payloads = out.size();
    for (size_t i = 0; i < n; ++i) {
        const Value &v = globals_[i].value;
        size_t at = o.items + i * ITEM_SIZE;
        // The type code is stored twice, here as the item's kind and again in the low bits of the
        // flags word.
        put_at(out, at, static_cast<uint16_t>(v.type()), 2);
        uint32_t flags = v.flags;
        if (!v.procedure && v.type() != TYPE_SCALAR) flags = md_with_state(flags, STATE_BORROWED);
        put_at(out, at + ITEM_VALUE + 8, flags, 4);
        place_value(out, at + ITEM_VALUE, v);
    }
    pad_to(out, SECTION_ALIGN);

    o.source_name = 0;
    if (source_name_) {
        o.source_name = out.size();
        out.insert(out.end(), source_name_->begin(), source_name_->end());
        put_at(out, HDR_SRCNAME, o.source_name, 4);
        put_at(out, HDR_SRCNAME_LEN, source_name_->size(), 4);
        pad_to(out, SECTION_ALIGN);
    }

    o.used_sources = 0;
    if (!used_sources_.empty()) {
        o.used_sources = out.size();
        // The list is a count, then packed records of a length that includes the NUL, and the
        // text: "ab" takes 4 + 3 = 7 bytes. image() walks the records by the same arithmetic.
        put_le(out, used_sources_.size(), 4);
        for (const std::string &s : used_sources_) {
            if (s.size() + 1 > USED_SOURCE_MAX) throw BuildError("used source name too long: " + s);
            put_le(out, s.size() + 1, 4);
            out.insert(out.end(), s.begin(), s.end());
            out.push_back(0);
        }
        put_at(out, HDR_USED_SOURCES, o.used_sources, 4);
    }
    o.end = out.size();
    // Section offsets are stored in 4 bytes and put_at drops higher bits without complaint, so a
    // larger image has to be refused.
    if (o.end > 0x7fffffff) throw BuildError("program image exceeds 2 GB");

    // An empty section is written as offset 0 in the header, although the Offsets result still
    // gives the place where it would start. The code length leaves out the padding.
    put_at(out, HDR_NAMES, n ? o.names : 0, 4);
    put_at(out, HDR_ITEMS, n ? o.items : 0, 4);
    put_at(out, HDR_CODE_LEN, code.size(), 4);
    put_at(out, HDR_CODE, code.empty() ? 0 : o.code, 4);
    put_at(out, HDR_NDEFS, defs_.size(), 4);
    put_at(out, HDR_DEFS, defs_.empty() ? 0 : o.defs, 4);

    // Checksum: every byte of the code and of the n name entries, unsigned.
    uint32_t sum = 0;
    // Summed from the code itself, so its padding is left out, and from the finished name table.
    // Bytes count as 0 to 255: 0xff and 0x02 add 257. The sum wraps at 32 bits.
    for (uint8_t b : code) sum += b;
    for (size_t i = o.names; i < o.names + n * NAME_ENTRY_SIZE; ++i) sum += out[i];
    put_at(out, HDR_CHECKSUM, sum, 4);
    return out;
}

// Runs a full build and drops the bytes, so it reflects the program's present contents and throws
// whatever image() would throw while building.
Program::Offsets Program::offsets() const {
    Offsets o;
    build(o);
    return o;
}

std::vector<uint8_t> Program::image(const Corruption &c) const {
    Offsets o;
    // The knobs work on a finished image and the checksum is not recomputed. The kind and major
    // version lie outside the summed bytes, so changing them leaves the checksum matching.
    std::vector<uint8_t> out = build(o);
    auto word_at = [&](size_t at) {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w |= static_cast<uint32_t>(out[at + i]) << (8 * i);
        return w;
    };
    if (c.checksum) put_at(out, HDR_CHECKSUM, word_at(HDR_CHECKSUM) + 1, 4);
    if (c.byte_order) put_at(out, HEAD_BYTE_ORDER, 0xffffffffu, 4);
    if (c.bit_order) put_at(out, HEAD_BIT_ORDER, 0xffffffffu, 4);
    if (c.kind) put_at(out, HEAD_KIND, *c.kind, 4);
    if (c.major) put_at(out, HDR_MAJOR, static_cast<uint32_t>(*c.major), 4);
    if (c.used_source_length) {
        auto [record, length] = *c.used_source_length;
        if (record >= used_sources_.size()) throw BuildError("no such used-source record");
        size_t at = o.used_sources + 4;
        // Steps over the count word, then over each earlier record. With "ab" and "c", the length
        // of record 1 is at 4 + 7 = 11 bytes into the list. Only the length word changes; the text
        // stays.
        for (size_t r = 0; r < record; ++r) at += 4 + used_sources_[r].size() + 1;
        put_at(out, at, static_cast<uint32_t>(length), 4);
    }
    if (c.unsorted_names) {
        // Swapping two entries keeps the checksum: it is a plain byte sum.
        if (globals_.size() < 2) throw BuildError("unsorted names need two globals");
        // Whole entries move, item offsets included, so each name still leads to its own item and
        // only the order is broken.
        std::swap_ranges(out.begin() + o.names, out.begin() + o.names + NAME_ENTRY_SIZE,
                         out.begin() + o.names + NAME_ENTRY_SIZE);
    }
    // Truncation comes last because the other knobs write at positions that a shortened image
    // might no longer have. A limit at or above the image size changes nothing.
    if (c.truncate && *c.truncate < out.size()) out.resize(*c.truncate);
    return out;
}

void Program::write(const std::string &path, const Corruption &c) const {
    // The image is built before the file is opened, so a BuildError from the builder leaves an
    // existing file at that path untouched.
    std::vector<uint8_t> bytes = image(c);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw BuildError("cannot open '" + path + "' for writing");
    f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw BuildError("cannot write '" + path + "'");
}

}  // namespace mxb
