// Stored sparse matrices and structures: mdareadsparse on payloads that
// mda.py writes at versions 7, 8 and 9 in both byte orders, compared field
// by field and densified with what mda.py prints; corrupt payloads; the
// structure readers mdareadstruct and mdagetstructtype; the matching and
// resolution of stored definitions; and structure files (savestruct,
// loadstruct).

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kernel/archive/stored.h"
#include "kernel/output/output.h"
#include "kernel/sparse/sparse_internal.h"
#include "kernel/values/values.h"
#include "tests/archive/ar_fixture.h"
#include "tests/support/fail_calls.h"

namespace {

using namespace ar_test;
namespace fs = std::filesystem;

// A double as Python's repr prints it (the shortest text that reads back).
std::string py(double x) {
    // Whole numbers below 1e16 get one decimal, so 3 becomes "3.0" and -2 becomes "-2.0". Python's
    // repr switches to an exponent at 1e16, and from there the loop below takes over.
    if (x == std::trunc(x) && std::fabs(x) < 1e16) {
        char b[64];
        std::snprintf(b, sizeof b, "%.1f", x);
        return b;
    }
    // The precision grows until the text reads back to the same bits' value: 0.1 stops at p = 1,
    // 0.25 at p = 2. Seventeen significant digits are enough for any finite double, and an
    // infinity reads back at once.
    for (int p = 1; p <= 17; ++p) {
        char b[64];
        std::snprintf(b, sizeof b, "%.*g", p, x);
        if (std::strtod(b, nullptr) == x)
            return b;
    }
    // Left for a NaN, which compares unequal to itself and so passes neither test above.
    return "?";
}

// The list is spelled as Python prints one, with ", " between the numbers, because the result is
// compared character by character with mda.py's output: {1, 2, 3, 4} gives "[1, 2, 3, 4]".
std::string words(const uint64_t *w, uint64_t n) {
    std::string s = "[";
    for (uint64_t k = 0; k < n; ++k)
        s += (k > 0 ? ", " : "") + std::to_string(w[k]);
    return s + "]";
}

// A handle in mda.py's decoded form: every field, every row at its full
// capacity, the diagonal and the auxiliary arrays, then the matrix it
// stands for as the library walks it.
std::string handle_text(const sparse_matrix *h) {
    // The text must equal mda.py's to the last space. When either side gains a field or changes
    // its spacing, the other has to follow, or the comparison in SparseEveryVersionAndOrder fails
    // for matrices that were read correctly.
    std::ostringstream o;
    // This decides how a row is read further down: complex rows are spvec_z with re and im arrays,
    // real rows are spvec with a single values array.
    const bool complex = spm_is_complex(h);
    // The handle does not keep the payload's leading mask word, so it is rebuilt from what is
    // present: 2 for the row store, plus 4 for a diagonal, plus 8 for the auxiliary arrays. A
    // matrix with all three prints 14.
    const uint32_t mask = 2 | (h->diag != nullptr ? 4 : 0) | (h->aux_row_array != nullptr ? 8 : 0);
    // The six flag values are bits 0, 1 and 2 of the flags word, the kind, the complex flag, and
    // the three-bit field that starts at bit 7.
    o << "  sparse " << h->rows << "x" << h->cols << " mask=" << mask << " state=" << h->state << " flags=["
      << (h->flags & 1) << ", " << ((h->flags >> 1) & 1) << ", " << ((h->flags >> 2) & 1) << ", " << spm_kind(h)
      << ", " << (complex ? 1 : 0) << ", " << ((h->flags >> 7) & 7) << "] words=" << words(h->reserved, 4)
      << " min=" << h->diag_len << " diag_nonzeros=" << h->diag_nonzeros << "\n";
    const spm_rows *st = h->row_store;
    o << "  store rows=" << st->nrows << " dim=" << st->row_dim << " total=" << st->total << "\n";
    // Cells are printed up to the capacity, not the length, so that what lies past the length is
    // compared too. Row 2 of the "raw" case has length 1 and capacity 2 and prints both (1,7.0)
    // and (0,99.0).
    for (uint64_t i = 0; i < st->nrows; ++i) {
        uint64_t dim, cap, len;
        std::string cells;
        if (complex) {
            const spvec_z *v = spm_row_z(st, i);
            dim = v->dim, cap = v->capacity, len = v->length;
            for (uint64_t k = 0; k < cap; ++k)
                cells += (k > 0 ? " (" : "(") + std::to_string(v->indices[k]) + "," + py(v->re[k]) + "|" + py(v->im[k]) + ")";
        } else {
            const spvec *v = spm_row(st, i);
            dim = v->dim, cap = v->capacity, len = v->length;
            for (uint64_t k = 0; k < cap; ++k)
                cells += (k > 0 ? " (" : "(") + std::to_string(v->indices[k]) + "," + py(v->values[k]) + ")";
        }
        o << "  row " << i << " dim=" << dim << " length=" << len << ": " << cells << "\n";
    }
    if (h->diag != nullptr) {
        o << "  diag";
        // The number of doubles depends on the kind as well as on diag_len: the 2x3 "cplx0" case
        // has 4 for a diagonal length of 2, the Hermitian 3x3 case has 3 for a length of 3.
        for (uint64_t k = 0; k < spm_diag_doubles(h, h->diag_len); ++k)
            o << " " << py(h->diag[k]);
        o << "\n";
    }
    if (h->aux_row_array != nullptr) {
        // Both auxiliary arrays are one word longer than the dimension they belong to, so a 3x3
        // matrix prints four words for each.
        o << "  index rows " << words(h->aux_row_array, h->rows + 1) << "\n";
        o << "  index cols " << words(h->aux_col_array, h->cols + 1) << "\n";
    }
    // The dense copy is row-major, element (i, j) at i * cols + j. The second vector takes its
    // size from the first, which works because declarators are initialized from left to right.
    std::vector<double> re(h->rows * h->cols, 0.0), im(re.size(), 0.0);
    // Values are added, not assigned, so an element that the walk delivered twice would show up as
    // a wrong sum instead of going unnoticed.
    spm_walk(h, [&](uint64_t i, uint64_t j, double a, double b, int) {
        re[i * h->cols + j] += a;
        im[i * h->cols + j] += b;
        return true;
    });
    // A real matrix prints one block of "dense" lines; a complex one prints all its real rows
    // first and then all its imaginary rows.
    for (int part = 0; part < (complex ? 2 : 1); ++part)
        for (uint64_t i = 0; i < h->rows; ++i) {
            o << (part == 0 ? "  dense" : "  dense im");
            for (uint64_t j = 0; j < h->cols; ++j)
                o << " " << py((part == 0 ? re : im)[i * h->cols + j]);
            o << "\n";
        }
    return o.str();
}

// The status an error-code value holds, or -1.
int64_t code_of(double x) {
    // An error code is a double whose upper 32 bits equal MISSING_HIGH and whose lower 32 bits are
    // the status. An ordinary number such as 26.0 has other upper bits and gives -1, so plain
    // numeric statuses are compared as scalars and not through this function.
    const uint64_t bits = double_to_bits(x);
    return (bits >> 32) == MISSING_HIGH ? int64_t(bits & 0xFFFFFFFF) : -1;
}

// The status of a 1x1 sparse error result: its one stored element's.
int64_t sparse_status(const matdesc *v) {
    // These tests have to come before sparse_handle: a missing global, a value of another type or
    // an empty sparse matrix is turned away here, before a handle is asked for.
    if (v == nullptr || md_type(v->flags) != TYPE_SPARSE || (v->flags & MD_EMPTY) != 0 || v->rows != 1 || v->cols != 1)
        return -1;
    const sparse_matrix *h = sparse_handle(v);
    // With one stored element in a single row, values[0] below is sure to be that element. A
    // genuine 1x1 matrix gets this far as well, and code_of then returns -1 for its ordinary
    // value.
    if (h->state != SPM_STATE_VALID || h->row_store->total != 1)
        return -1;
    return code_of(spm_row(h->row_store, 0)->values[0]);
}

// Binary mode keeps the bytes unaltered, which matters because callers patch them at fixed offsets
// and compare whole files. A file that cannot be opened comes back as an empty string.
std::string read_bytes(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Any earlier content is discarded, so a shorter text leaves no tail of the previous file behind.
void write_bytes(const std::string &file, const std::string &bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Overwrites sizeof(T) bytes in place; the string must already reach at + sizeof(T). Callers name
// T explicitly because a bare literal such as 2 would be deduced as int and change 4 bytes of an
// 8-byte field. The copy goes through memcpy since offsets such as 132 + 80 need not suit T's
// alignment, and it uses the host's byte order.
template <class T>
void put(std::string &bytes, size_t at, T v) {
    std::memcpy(bytes.data() + at, &v, sizeof v);
}

// T appears in the result alone, so it cannot be deduced and has to be written at the call. The
// same reach and byte order rules hold as for put.
template <class T>
T get(const std::string &bytes, size_t at) {
    T v;
    std::memcpy(&v, bytes.data() + at, sizeof v);
    return v;
}

// Offsets in a little-endian archive of mda.py: its first payload and its
// first directory entry's byte size.
constexpr size_t PAYLOAD = 128;
// The 8-byte number at offset 96 is the directory's position counted from PAYLOAD. Entries are 144
// bytes long with the size at byte 56. If that number were 400, entry 0's size would be at 128 +
// 400 + 56 = 584 and entry 1's at 728. Tests also reach neighbouring fields from here, such as the
// entry's rows at 32 bytes before it.
size_t entry_size_at(const std::string &bytes, int k = 0) {
    return size_t(PAYLOAD + get<int64_t>(bytes, 96)) + 144 * size_t(k) + 56;
}

// The sparse payloads of the tests, as mda.py descriptions (without name
// and version).
const std::vector<std::pair<std::string, std::string>> SPARSE_CASES = {
    {"real", R"("type": "sparse", "rows": 3, "cols": 4, "entries": [[0, 1, 1.5], [2, 0, -2], [2, 3, 4]])"},
    // Explicit zeros and the order of a row as stored, a row of capacity 0,
    // a row shorter than its capacity, the reserved words and the
    // auxiliary arrays.
    {"raw", R"("type": "sparse", "rows": 3, "cols": 3, "reserved": [1, 2, 3, 4],
        "store_rows": [{"cells": [[2, 0], [0, 5], [1, -1]]}, {"cells": []},
                       {"cells": [[1, 7], [0, 99]], "length": 1}],
        "aux": [[9, 8, 7, 6], [1, 2, 3, 4]])"},
    // Complex of kind 0 with a diagonal of twice min(rows, cols) doubles
    // (a general matrix keeps but does not use it).
    {"cplx0", R"("type": "sparse", "rows": 2, "cols": 3, "complex": true, "diag": [1, 2, 3, 4],
        "entries": [[0, 2, [1, -1]], [1, 0, [0.5, 2]]])"},
    // Complex Hermitian (kind 5): a real diagonal of min(rows, cols).
    {"herm", R"("type": "sparse", "rows": 3, "cols": 3, "complex": true, "kind": 5, "diag": [1, 2, 3],
        "diag_nonzeros": 3, "entries": [[0, 1, [1, 2]], [0, 2, [0, -3]]])"},
    // Symmetric real with its diagonal.
    {"sym", R"("type": "sparse", "rows": 2, "cols": 2, "kind": 2, "diag": [4, 0], "diag_nonzeros": 1,
        "entries": [[0, 1, 6]])"},
    {"empty", R"("type": "sparse", "empty": true)"},
};

// The definitions of define_pair and of the structure-file tests, made in
// the program too (in the same order), so that it can build values of them.
void declare_pair(Script &s) {
    // The nested definition is made first because the outer one needs its number. It gets 0 and
    // "outer" gets 1, the same numbers define_pair gives them in the workspace, which is why the
    // tests write pair_outer(1, 0).
    const int32_t inner = s.p.struct_def("Inner", {{"a", TYPE_SCALAR}, {"m", TYPE_MATRIX}});
    // Program images hold no sparse member: a matrix stands for it there.
    s.p.struct_def("outer", {{"in", TYPE_STRUCT, inner}, {"names", TYPE_STRING_ARRAY}, {"sp", TYPE_MATRIX}, {"x", TYPE_SCALAR}});
}
void declare_files(Script &s, bool reversed) {
    // "reversed" moves only "unused" to the front; inner still precedes outer, which refers to it.
    // Without it inner, outer and unused are 0, 1 and 2; with it they are 1, 2 and 0.
    if (reversed)
        s.p.struct_def("unused", {{"u", TYPE_MATRIX}});
    const int32_t inner = s.p.struct_def("inner", {{"a", TYPE_SCALAR}, {"t", TYPE_STRING}});
    s.p.struct_def("outer", {{"in", TYPE_STRUCT, inner}, {"names", TYPE_STRING_ARRAY}, {"arr", TYPE_ARRAY}, {"m", TYPE_MATRIX}});
    if (!reversed)
        s.p.struct_def("unused", {{"u", TYPE_MATRIX}});
}

// Structure values of the workspace definitions the tests make, by index.
Value pair_inner(int32_t def) {
    // One instance, with its members in the order in which the definition lists them. The value is
    // only a starting value of the right definition for a global that a reader then replaces.
    return Value::structure(def, 1, 1, {{Value::scalar_value(0), Value::matrix(1, 1, {0})}});
}
Value pair_outer(int32_t def, int32_t inner) {
    // The third member is a matrix because the program's own definition declares sp that way,
    // although the workspace's definition has a sparse member there.
    return Value::structure(def, 1, 1, {{pair_inner(inner), Value::string_array(1, 1, {""}), Value::matrix(1, 1, {0}),
                                         Value::scalar_value(0)}});
}
Value file_inner(int32_t def) {
    return Value::structure(def, 1, 1, {{Value::scalar_value(0), Value::string("")}});
}
Value file_outer(int32_t def, int32_t inner) {
    // The members follow declare_files: in, names, arr, m. Both definition numbers are parameters
    // because they change with the order in which the definitions were declared.
    return Value::structure(def, 1, 1, {{file_inner(inner), Value::string_array(1, 1, {""}), Value::array({1}, {0}),
                                         Value::matrix(1, 1, {0})}});
}

class Stored : public Archives {
protected:
    // The decoded lines of each variable of an archive, by name.
    std::map<std::string, std::string> decoded(const std::string &file) {
        // EXPECT lets the test go on after a failed decoding, with mda.py's message in the report;
        // the caller then fails when it looks up a name that is absent from the map.
        Decoded d = decode(file);
        EXPECT_TRUE(d.ok) << d.text;
        return d.values;
    }
    const matdesc *global(const std::string &name) const { return loaded->global(name.c_str()); }
    // What a Python program prints for one argument.
    std::string run_mda_python(const std::string &program, const std::string &argument) {
        // The script is written into the test's directory under one fixed name, so a second call
        // in the same test replaces the first program.
        const std::string script = path("probe.py");
        host_test::write_file(script, program + "\n");
        return run_command(std::string(MOXEL_TEST_PYTHON) + " " + script + " " + argument);
    }
    // {a, b} = built-in(args): a a structure global that starts as `start`
    // (a structure takes only a value of its own definition), b a number.
    void set2(Script &s, const std::string &a, const Value &start, const std::string &b, int opcode,
              const std::vector<Arg> &args) {
        // The global is declared just the first time its name is used, so a test may declare it
        // itself beforehand with another value.
        if (s.p.item_of(a) < 0)
            s.global(a, start);
        // Both item numbers are fetched before any code of the statement is emitted.
        const int64_t x = s.item(a), y = s.item(b);
        // Advancing the line first gives this statement a source line of its own.
        s.c.file(1, ++s.line);
        // Emission order matters: the two targets go first, a before b, then the arguments, the
        // built-in and the multiple assignment. The order of the targets decides that the
        // structure lands in a and the status in b.
        s.c.struct_path(512 + 19, x, {});  // the whole structure global as target
        s.c.target_global(y);
        for (const Arg &arg : args)
            arg(s.p, s.c);
        s.c.op(opcode);
        s.c.op(OPC_op_multi_assign);
        // The operand of the multiple assignment is the number of targets pushed above, so it must
        // change with them.
        s.c.word(2);
    }
};

TEST_F(Stored, SparseEveryVersionAndOrder) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const char *order : {"little", "big"})
        for (int version : {7, 8, 9}) {
            // Each of the six archives (two byte orders, three versions) holds all the sparse
            // cases as variables, and the version is set on each variable rather than on the file.
            std::string vars;
            for (const auto &[name, body] : SPARSE_CASES)
                vars += std::string(vars.empty() ? "" : ", ") + R"({"name": ")" + name + R"(", "version": )" +
                        std::to_string(version) + ", " + body + "}";
            files.push_back({path(std::string(order) + std::to_string(version) + ".mda"),
                             std::string(R"({"order": ")") + order + R"(", "variables": [)" + vars + "]}"});
        }
    write_archives(files);
    for (const auto &[file, description] : files) {
        SCOPED_TRACE(file);
        // The expected text comes from mda.py decoding the file it wrote, so the library's reader
        // is checked against a separate implementation and not against itself.
        const std::map<std::string, std::string> want = decoded(file);
        Script s;
        // The last argument declares the target global as sparse. All cases are read by one
        // program, one statement per case.
        for (const auto &[name, body] : SPARSE_CASES)
            s.set(name, OPC_intr_mdareadsparse, {str(file), str(name)}, TYPE_SPARSE);
        ASSERT_EQ(run(s), 0) << errors();
        for (const auto &[name, body] : SPARSE_CASES) {
            const matdesc *v = global(name);
            ASSERT_NE(v, nullptr);
            ASSERT_EQ(md_type(v->flags), uint32_t{TYPE_SPARSE}) << name;
            // An empty sparse matrix is checked by its descriptor alone and skipped here, before
            // the handle is fetched and its fields are read.
            if (name == "empty") {
                EXPECT_TRUE(is_empty_sparse(v));
                continue;
            }
            const sparse_matrix *h = sparse_handle(v);
            // The descriptor repeats the handle's dimensions and complex flag. The two copies are
            // filled separately from the text comparison below, so they are checked for agreement
            // here.
            EXPECT_EQ(v->rows, int64_t(h->rows));
            EXPECT_EQ(v->cols, int64_t(h->cols));
            EXPECT_EQ((v->flags & MD_COMPLEX) != 0, spm_is_complex(h));
            // The decoded text after its "var" line's fields.
            const std::string &text = want.at(name);
            // mda.py's first line describes the variable and has no counterpart in the handle.
            // Cutting after the first newline leaves exactly the lines handle_text produces.
            EXPECT_EQ(handle_text(h), text.substr(text.find('\n') + 1)) << name;
        }
        // Closes this program before the next archive's program is run.
        finish();
    }
}

TEST_F(Stored, SparseStatusesAsSparseResults) {
    const std::string file = path("a.mda"), none = path("none.mda"), text = path("text.mda");
    // The first archive has one dense and one sparse variable; the second is described without
    // variables, and a lookup in it gives status 10 instead of the 8 for a name that is not found.
    write_archives({{file, R"({"variables": [{"name": "m", "type": "matrix", "rows": 1, "cols": 1, "re": [1]},
                                {"name": "sp", "type": "sparse", "rows": 1, "cols": 1, "entries": [[0, 0, 2]]}]})"},
                    {none, "{}"}});
    // The text is longer than the 128 bytes that precede an archive's first payload, so it is its
    // content and not a short length that leads to status 5.
    write_bytes(text, std::string(200, 'x'));
    Script s;
    s.set("e1", OPC_intr_mdareadsparse, {str(""), str("sp")}, TYPE_SPARSE);
    s.set("e5", OPC_intr_mdareadsparse, {str(text), str("sp")}, TYPE_SPARSE);
    s.set("e8", OPC_intr_mdareadsparse, {str(file), str("nothing")}, TYPE_SPARSE);
    // An 80-character name is treated like any other name that is not in the archive: status 8,
    // not a raised error.
    s.set("e8long", OPC_intr_mdareadsparse, {str(file), str(std::string(80, 's'))}, TYPE_SPARSE);
    s.set("e10", OPC_intr_mdareadsparse, {str(none), str("sp")}, TYPE_SPARSE);
    s.set("e2", OPC_intr_mdareadsparse, {str(path("missing.mda")), str("sp")}, TYPE_SPARSE);
    // The run itself succeeds with 0, because these failures are delivered as 1x1 sparse values
    // holding an error code.
    ASSERT_EQ(run(s), 0) << errors();
    for (const auto &[name, status] : std::vector<std::pair<std::string, int>>{
             {"e1", 1}, {"e5", 5}, {"e8", 8}, {"e8long", 8}, {"e10", 10}, {"e2", 2}})
        EXPECT_EQ(sparse_status(global(name)), status) << name;
    finish();
    // A dense variable is a type mismatch, raised.
    Script t;
    t.set("x", OPC_intr_mdareadsparse, {str(file), str("m")}, TYPE_SPARSE);
    // Here the run ends with 1 and the message is in the error text, in contrast to the statuses
    // above, which leave the program running.
    EXPECT_EQ(run(t), 1);
    EXPECT_NE(errors().find("M0071"), std::string::npos) << errors();
}

// Each corruption of a lower-triangular payload with its diagonal and
// auxiliary arrays, little-endian at version 8: the status mdareadsparse
// gives.
TEST_F(Stored, CorruptSparsePayloads) {
    const std::string base = path("base.mda");
    // The rows have capacities 2, 1 and 0, and the offsets below depend on them: moving a cell or
    // changing a row's capacity shifts everything that follows in the payload.
    write_archive(R"({"variables": [{"name": "sp", "type": "sparse", "rows": 3, "cols": 3, "kind": 3,
        "diag": [1, 2, 3], "aux": [[1, 2, 3, 4], [4, 5, 6, 7]],
        "store_rows": [{"cells": [[2, 1], [1, 5]]}, {"cells": [[0, 3]]}, {"cells": []}]}]})", base);
    const std::string good = read_bytes(base);
    // The payload begins with a 4-byte mask, followed by a 96-byte handle, a 32-byte row store
    // head and the rows. That puts the handle at 132, the store at 228 and row 0 at 260.
    const size_t p = PAYLOAD, h = p + 4, store = h + 96, row0 = store + 32;
    // Each case changes one thing in a fresh copy of the good archive. Status 0 stands for a
    // matrix that reads normally.
    struct Case {
        std::string what;
        std::function<void(std::string &)> patch;
        int status;
    };
    // The patches find the directory entry's rows at 32 bytes and its columns at 24 bytes before
    // this field.
    const size_t size_at = entry_size_at(good);
    const int64_t full = get<int64_t>(good, size_at);
    // Row 0 has a 40-byte head with dim at 0, capacity at 8 and length at 16, then two 8-byte
    // values, then its column indices; so its first index is at row0 + 40 + 16, and 3 is one past
    // the last of three columns. The auxiliary arrays take 2 * 4 * 8 = 64 bytes at the end, so
    // cutting 64 + 4 bytes ends inside the last diagonal double. Damage up to the rows gives 4; a
    // short diagonal or auxiliary array gives 3.
    const std::vector<Case> cases = {
        {"as written", [](std::string &) {}, 0},
        {"state 0", [&](std::string &b) { put<uint32_t>(b, h, 0); }, 4},
        {"state 5", [&](std::string &b) { put<uint32_t>(b, h, 5); }, 4},
        {"handle says complex", [&](std::string &b) { put<uint32_t>(b, h + 20, 1); }, 4},
        {"row store without rows", [&](std::string &b) { put<uint32_t>(b, p, 1 | 4 | 8); }, 4},
        {"no row store", [&](std::string &b) { put<uint32_t>(b, p, 4 | 8); }, 4},
        {"lower kind without diagonal", [&](std::string &b) { put<uint32_t>(b, p, 2); }, 4},
        {"min field", [&](std::string &b) { put<uint64_t>(b, h + 80, 2); }, 4},
        {"store rows", [&](std::string &b) { put<uint64_t>(b, store, 1); }, 4},
        {"store row dim", [&](std::string &b) { put<uint64_t>(b, store + 8, 4); }, 4},
        {"store total", [&](std::string &b) { put<uint64_t>(b, store + 16, 2); }, 4},
        {"row wider than the columns", [&](std::string &b) { put<uint64_t>(b, row0, 4); }, 4},
        {"row longer than its capacity", [&](std::string &b) { put<uint64_t>(b, row0 + 16, 3); }, 4},
        {"capacity beyond the payload", [&](std::string &b) { put<uint64_t>(b, row0 + 8, uint64_t(1) << 60); }, 4},
        {"column index outside", [&](std::string &b) { put<uint64_t>(b, row0 + 40 + 16, 3); }, 4},
        {"rows beyond the payload", [&](std::string &b) { put<uint64_t>(b, h + 32, UINT64_MAX); }, 4},
        {"entry rows differ", [&](std::string &b) { put<int64_t>(b, size_at - 32, 2); }, 4},
        {"not square",
         [&](std::string &b) {
             put<uint32_t>(b, p, 2 | 4);  // no auxiliary arrays, whose size the columns set
             // The columns become 4 in the directory entry, the handle and the row store together.
             // If one of them stayed at 3, the reader could refuse the payload for that
             // disagreement and the case would say nothing about the square shape.
             put<int64_t>(b, size_at - 24, 4), put<uint64_t>(b, h + 40, 4), put<uint64_t>(b, store + 8, 4);
         },
         4},
        {"cut in the rows", [&](std::string &b) { put<int64_t>(b, size_at, 4 + 96 + 32 + 40 + 8); }, 4},
        {"cut in the diagonal", [&](std::string &b) { put<int64_t>(b, size_at, full - 8 * 8 - 4); }, 3},
        {"cut in the auxiliary arrays", [&](std::string &b) { put<int64_t>(b, size_at, full - 8); }, 3},
    };
    Script s;
    // Every case gets its own file and its own global, so one program run covers them all and the
    // results are matched by number afterwards.
    for (size_t k = 0; k < cases.size(); ++k) {
        std::string bytes = good;
        cases[k].patch(bytes);
        const std::string f = path("c" + std::to_string(k) + ".mda");
        write_bytes(f, bytes);
        s.set("r" + std::to_string(k), OPC_intr_mdareadsparse, {str(f), str("sp")}, TYPE_SPARSE);
    }
    // The payload cut at every byte.
    for (int64_t n = 1; n < full; ++n) {
        // Only the size in the directory entry shrinks; the file keeps its full length. The reader
        // therefore has to stop at the stated size even though more bytes follow.
        std::string bytes = good;
        put<int64_t>(bytes, size_at, n);
        const std::string f = path("cut" + std::to_string(n) + ".mda");
        write_bytes(f, bytes);
        s.set("cut" + std::to_string(n), OPC_intr_mdareadsparse, {str(f), str("sp")}, TYPE_SPARSE);
    }
    // A return of 0 shows that none of the damaged payloads raised an error or ended the program
    // early.
    ASSERT_EQ(run(s), 0) << errors();
    for (size_t k = 0; k < cases.size(); ++k) {
        const matdesc *v = global("r" + std::to_string(k));
        // The intact matrix is checked by its rows, since sparse_status returns -1 for a 3x3
        // matrix.
        if (cases[k].status == 0)
            EXPECT_EQ(v->rows, 3) << cases[k].what;
        else
            EXPECT_EQ(sparse_status(v), cases[k].status) << cases[k].what;
    }
    for (int64_t n = 1; n < full; ++n) {
        // Either status is accepted because it depends on where the cut falls, in the rows and
        // before or in the arrays after them. What is ruled out is a cut payload that reads as a
        // matrix.
        const int64_t st = sparse_status(global("cut" + std::to_string(n)));
        EXPECT_TRUE(st == 3 || st == 4) << n << ": " << st;
    }
}

// Workspace definitions "Inner" and "outer" in the reading order, and an
// archive whose stored table numbers them the other way round.
void define_pair(workspace_state *ws) {
    const struct_member_desc inner[] = {{TYPE_SCALAR, 0, "a"}, {TYPE_MATRIX, 0, "m"}};
    // struct_def_add returns 0 for success, not the new definition's number: the second call below
    // must also return 0, although "outer" becomes definition 1.
    ASSERT_EQ(struct_def_add(ws, "Inner", 2, inner), 0);
    // The nested index 0 of "in" is Inner, added just above. Unlike the program's declaration, sp
    // is sparse here, as it is in the stored table.
    const struct_member_desc outer[] = {{TYPE_STRUCT, 0, "in"}, {TYPE_STRING_ARRAY, 0, "names"},
                                        {TYPE_SPARSE, 0, "sp"}, {TYPE_SCALAR, 0, "x"}};
    ASSERT_EQ(struct_def_add(ws, "outer", 4, outer), 0);
}

// In the stored table OUTER is 0 and inner is 1, the opposite of the workspace, and the names
// differ in letter case as well. A reader that copied stored numbers without translating them
// would give the value the wrong definitions. The member "in" is a 2x3 array whose six instances
// hold different numbers, so a mix-up of instances is visible.
const char *STRUCT_VARIABLE = R"({"name": "v", "type": "struct", "version": 7,
    "defs": [["OUTER", 0, [[19, 1, "in"], [15, 0, "names"], [38, 0, "sp"], [16, 0, "x"]]],
             ["inner", 1, [[16, 0, "a"], [6, 0, "m"]]]],
    "value": {"def": 0, "rows": 1, "cols": 1, "members": [[
        {"name": "in", "kind": 19, "value": {"def": 1, "rows": 2, "cols": 3, "members": [
            [{"name": "a", "kind": 16, "scalar": 1}, {"name": "m", "kind": 6, "value": {"rows": 1, "cols": 2, "re": [1, 2]}}],
            [{"name": "a", "kind": 16, "scalar": 2}, {"name": "m", "kind": 6, "value": {"rows": 1, "cols": 1, "re": [3]}}],
            [{"name": "a", "kind": 16, "scalar": 3}, {"name": "m", "kind": 6, "value": {"rows": 1, "cols": 1, "re": [4]}}],
            [{"name": "a", "kind": 16, "scalar": 4}, {"name": "m", "kind": 6, "value": {"rows": 1, "cols": 1, "re": [5]}}],
            [{"name": "a", "kind": 16, "scalar": 5}, {"name": "m", "kind": 6, "value": {"rows": 1, "cols": 1, "re": [6]}}],
            [{"name": "a", "kind": 16, "scalar": 6.5}, {"name": "m", "kind": 6, "value": {"rows": 2, "cols": 1, "re": [7, 8]}}]]}},
        {"name": "names", "kind": 15, "value": {"rows": 2, "cols": 1, "texts": ["first", "second"]}},
        {"name": "sp", "kind": 38, "value": {"empty": true}},
        {"name": "x", "kind": 16, "scalar": -0.25}]]}})";

TEST_F(Stored, StructureVariablesBothOrders) {
    const std::string little = path("s.mda"), big = path("s-big.mda");
    // The text already ends with the closing bracket and brace, so each description needs just its
    // opening; the big-endian one adds the byte order there.
    const std::string vars = std::string(R"("variables": [)") + STRUCT_VARIABLE +
                             R"(, {"name": "m", "type": "matrix", "rows": 1, "cols": 1, "re": [1]}]})";
    write_archives({{little, "{" + vars}, {big, R"({"order": "big", )" + vars}});
    for (const std::string &f : {little, big}) {
        SCOPED_TRACE(f);
        Script s;
        declare_pair(s);
        // The variable is asked for as "V" and the type as "OUTER", while the archive has "v" and
        // the workspace "outer", so both lookups must ignore letter case.
        set2(s, "v", pair_outer(1, 0), "st", OPC_intr_mdareadstruct, {str(f), str("V"), str("OUTER")});
        s.set("type", OPC_intr_mdagetstructtype, {str(f), str("v")});
        // The variable m is a matrix. The type query answers with an error code of 17 instead of
        // raising an error.
        s.set("type17", OPC_intr_mdagetstructtype, {str(f), str("m")});
        // The variable v exists but is an OUTER, so asking for an Inner is a mismatch between two
        // definitions that are both known.
        set2(s, "d", pair_inner(0), "st26", OPC_intr_mdareadstruct, {str(f), str("v"), str("Inner")});
        set2(s, "d2", pair_inner(0), "st2", OPC_intr_mdareadstruct, {str(path("missing.mda")), str("v"), str("Inner")});
        ASSERT_EQ(run(s, define_pair), 0) << errors();
        // The status is a plain number here, read from the scalar directly.
        EXPECT_EQ(global("st")->scalar, 0);
        // Structure descriptors are reached through the same global lookup as matrices, so the
        // type flag is tested before the structure's own fields are relied on.
        const auto *v = reinterpret_cast<const strucdesc *>(global("v"));
        ASSERT_EQ(md_type(v->flags), uint32_t{TYPE_STRUCT});
        EXPECT_EQ(v->def_index, 1);  // the reading workspace's "outer"
        EXPECT_EQ(v->member_count, 4);
        const auto *in = reinterpret_cast<const strucdesc *>(&v->gsep[0].value);
        EXPECT_EQ(in->def_index, 0);  // its "Inner"
        EXPECT_EQ(in->rows, 2);
        EXPECT_EQ(in->scol, 3);
        // Six instances of two members make 12 member records.
        ASSERT_EQ(in->words, 12 * STRUCT_MEMBER_WORDS);
        // Records run instance by instance, member j of instance k at 2 * k + j. So record 10 is
        // "a" of the last instance (6.5), record 11 its "m" (7, 8), and record 3 is "m" of the
        // second instance, which holds 3.
        EXPECT_EQ(in->gsep[10].value.scalar, 6.5);
        EXPECT_EQ(in->gsep[11].value.rows, 2);
        EXPECT_EQ(in->gsep[11].value.data[1], 8);
        EXPECT_EQ(in->gsep[3].value.data[0], 3);
        // The version-7 string array, widened to 16-byte records.
        const matdesc &names = v->gsep[1].value;
        ASSERT_EQ(md_type(names.flags), uint32_t{TYPE_STRING_ARRAY});
        const auto *records = reinterpret_cast<const sa_entry *>(names.data);
        // Offsets count from the end of the records. "first" and its terminating zero take 6
        // bytes, so the second text starts at 6.
        EXPECT_EQ(records[1].offset, 6u);
        // The 32 skips the two 16-byte records that stand in front of the texts.
        EXPECT_STREQ(reinterpret_cast<const char *>(names.data) + 32 + records[1].offset, "second");
        EXPECT_TRUE(is_empty_sparse(&v->gsep[2].value));
        EXPECT_EQ(v->gsep[3].value.scalar, -0.25);
        const matdesc *type = global("type");
        ASSERT_EQ(md_type(type->flags), uint32_t{TYPE_STRING});
        // The answer is the name as the archive stores it, not the workspace's spelling "outer".
        EXPECT_STREQ(reinterpret_cast<const char *>(type->data), "OUTER");
        EXPECT_EQ(code_of(global("type17")->scalar), 17);
        // A mismatch and a missing archive: a default instance and the status.
        EXPECT_EQ(global("st26")->scalar, 26);
        EXPECT_EQ(reinterpret_cast<const strucdesc *>(global("d"))->def_index, 0);
        EXPECT_EQ(global("st2")->scalar, 2);
        EXPECT_EQ(reinterpret_cast<const strucdesc *>(global("d2"))->def_index, 0);
        finish();
    }
}

TEST_F(Stored, StructureErrorsRaised) {
    const std::string f = path("s.mda");
    write_archive(std::string(R"({"variables": [)") + STRUCT_VARIABLE +
                      R"(, {"name": "m", "type": "matrix", "rows": 1, "cols": 1, "re": [1]}]})",
                  f);
    // 507 for an undefined type, also before a missing archive is noticed;
    // 71 for a variable that is not a structure.
    const std::vector<std::tuple<std::string, std::string, std::string, const char *>> cases = {
        {f, "v", "nothing", "M0507"}, {path("missing.mda"), "v", "nothing", "M0507"}, {f, "m", "outer", "M0071"}};
    for (const auto &[file, name, type, error] : cases) {
        Script s;
        declare_pair(s);
        set2(s, "v", pair_outer(1, 0), "st", OPC_intr_mdareadstruct, {str(file), str(name), str(type)});
        // These errors end the run with 1, unlike the mismatch status 26 and the missing archive
        // status 2, which are assigned and let the program continue.
        EXPECT_EQ(run(s, define_pair), 1);
        EXPECT_NE(errors().find(error), std::string::npos) << errors();
        finish();
    }
}

TEST_F(Stored, CorruptStructurePayloads) {
    const std::string base = path("base.mda");
    write_archive(std::string(R"({"variables": [)") + STRUCT_VARIABLE + "]}", base);
    const std::string good = read_bytes(base);
    const size_t size_at = entry_size_at(good);
    const int64_t full = get<int64_t>(good, size_at);
    // The stored table has two 44-byte definitions and six 44-byte member descriptors (four of
    // OUTER, two of inner), then a 56-byte summary, then the member records. This gives members at
    // 216, the summary at 480 and the records at 536. Adding a definition or member to
    // STRUCT_VARIABLE moves all of them.
    const size_t p = PAYLOAD, members = p + 2 * 44, summary = members + 6 * 44, records = summary + 56;
    struct Case {
        std::string what;
        std::function<void(std::string &)> patch;
        int status;
    };
    // Outer member records are 96 bytes apart, so records + 96 is "names". An index that leads to
    // no definition or to a different one gives 26; counts, kinds, sizes and offsets that
    // contradict the table or the payload give 4. A member descriptor of definition 0 that names
    // definition 0 would nest without end and also gives 4.
    const std::vector<Case> cases = {
        {"as written", [](std::string &) {}, 0},
        {"summary index outside the table", [&](std::string &b) { put<int32_t>(b, summary + 16, 2); }, 26},
        {"summary index negative", [&](std::string &b) { put<int32_t>(b, summary + 16, -1); }, 26},
        {"nested index outside the table", [&](std::string &b) { put<int32_t>(b, members + 4, 5); }, 26},
        {"a definition holding itself", [&](std::string &b) { put<int32_t>(b, members + 4, 0); }, 4},
        {"summary member count", [&](std::string &b) { put<int32_t>(b, summary + 20, 3); }, 4},
        {"definition member count", [&](std::string &b) { put<int32_t>(b, p, 1 << 30); }, 4},
        {"definition count", [&](std::string &b) { put<int32_t>(b, size_at - 44, 1 << 30); }, 4},
        {"value rows", [&](std::string &b) { put<int64_t>(b, summary + 40, int64_t(1) << 40); }, 4},
        {"nested member count", [&](std::string &b) { put<int32_t>(b, records + 60, 3); }, 4},
        {"nested definition index", [&](std::string &b) { put<int32_t>(b, records + 56, 0); }, 26},
        {"member kind", [&](std::string &b) { put<int32_t>(b, records + 96 + 36, 6); }, 4},
        {"payload offset", [&](std::string &b) { put<int64_t>(b, records + 96 + 72, full); }, 4},
        {"word count", [&](std::string &b) { put<uint64_t>(b, records + 96 + 64, uint64_t(1) << 61); }, 4},
    };
    Script s;
    declare_pair(s);
    for (size_t k = 0; k < cases.size(); ++k) {
        std::string bytes = good;
        cases[k].patch(bytes);
        const std::string f = path("c" + std::to_string(k) + ".mda");
        write_bytes(f, bytes);
        // The target begins as a valid outer and has to be one still after a failed read, which
        // the type check after the run looks at.
        set2(s, "v" + std::to_string(k), pair_outer(1, 0), "r" + std::to_string(k), OPC_intr_mdareadstruct, {str(f), str("v"), str("outer")});
    }
    // As with the sparse payloads, only the directory's size is reduced; here a size of 0 is
    // included.
    for (int64_t n = 0; n < full; ++n) {
        std::string bytes = good;
        put<int64_t>(bytes, size_at, n);
        const std::string f = path("cut" + std::to_string(n) + ".mda");
        write_bytes(f, bytes);
        set2(s, "cv" + std::to_string(n), pair_outer(1, 0), "cut" + std::to_string(n), OPC_intr_mdareadstruct,
             {str(f), str("v"), str("outer")});
    }
    ASSERT_EQ(run(s, define_pair), 0) << errors();
    for (size_t k = 0; k < cases.size(); ++k) {
        EXPECT_EQ(global("r" + std::to_string(k))->scalar, cases[k].status) << cases[k].what;
        // Holds for the failing cases too: the target is a structure whatever the status says, so
        // a program can go on using it.
        EXPECT_EQ(md_type(global("v" + std::to_string(k))->flags), uint32_t{TYPE_STRUCT}) << cases[k].what;
    }
    for (int64_t n = 0; n < full; ++n)
        EXPECT_EQ(global("cut" + std::to_string(n))->scalar, 4) << n;
}

// A stored table built in memory: {name, members}, each member {kind,
// nested index, name}.
struct Def {
    std::string name;
    std::vector<struct_member_desc> members;
};
void fill(stored_defs *t, const std::vector<Def> &defs) {
    // Builds the table directly, without an archive, so that matching and resolution can be tried
    // on layouts chosen freely.
    t->count = int32_t(defs.size());
    // The zeroed memory supplies the terminator of each name, since strncpy below copies at most
    // one byte less than the field and does not add one when the name fills it.
    t->defs = static_cast<struct_def *>(plat_calloc(defs.size(), sizeof(struct_def)));
    for (size_t d = 0; d < defs.size(); ++d) {
        struct_def &def = t->defs[d];
        // At first the index is the definition's own position. Matching and resolution overwrite
        // it with the workspace's number, and the tests read that translation back from here.
        def.index = int32_t(d);
        def.member_count = int32_t(defs[d].members.size());
        std::strncpy(def.name, defs[d].name.c_str(), sizeof def.name - 1);
        def.members = static_cast<struct_member_desc *>(plat_malloc(defs[d].members.size() * sizeof(struct_member_desc)));
        // The descriptors are copied because the callers pass temporary vectors, which are gone
        // once the call's statement ends.
        std::memcpy(def.members, defs[d].members.data(), defs[d].members.size() * sizeof(struct_member_desc));
    }
}

// The context is the string the test passed in. Messages are appended, so an exact comparison also
// catches a message given twice; the test clears the string before it is used again.
int messages(void *context, const char *from, const char *to) {
    *static_cast<std::string *>(context) += std::string("Renaming structure definition ") + from + " to " + to + "\n";
    return 0;
}

TEST_F(Stored, DefinitionMatchingAndResolution) {
    // An empty program is loaded just to have a workspace; the definitions are then added by
    // direct calls.
    Script s;
    load(s);
    workspace_state *w = ws();
    const struct_member_desc point[] = {{TYPE_SCALAR, 0, "x"}, {TYPE_SCALAR, 0, "y"}};
    ASSERT_EQ(struct_def_add(w, "pt", 2, point), 0);
    const struct_member_desc line[] = {{TYPE_STRUCT, 0, "from"}, {TYPE_MATRIX, 0, "w"}};
    // "pt" is definition 0 and "line" is 1, which is what the nested index 0 in "from" refers to.
    ASSERT_EQ(struct_def_add(w, "line", 2, line), 0);
    {
        // Letter case alone matches, at every depth; the translation is
        // recorded in the stored table.
        stored_defs t;
        fill(&t, {{"LINE", {{TYPE_STRUCT, 1, "FROM"}, {TYPE_MATRIX, 0, "W"}}}, {"Pt", {{TYPE_SCALAR, 0, "X"}, {TYPE_SCALAR, 0, "y"}}}});
        // Compares workspace definition 1 with stored definition 0; 0 means they match. Stored
        // numbers 0 and 1 translate to 1 and 0, so an untranslated index would be noticed.
        EXPECT_EQ(compare_struct_definitions(w, 1, &t, 0), 0);
        EXPECT_EQ(t.defs[0].index, 1);
        EXPECT_EQ(t.defs[1].index, 0);
    }
    {
        // One nested member kind different: no match.
        stored_defs t;
        fill(&t, {{"line", {{TYPE_STRUCT, 1, "from"}, {TYPE_MATRIX, 0, "w"}}}, {"pt", {{TYPE_SCALAR, 0, "x"}, {TYPE_MATRIX, 0, "y"}}}});
        // The outer definitions agree by themselves; the difference lies in "y", a matrix in the
        // stored pt and a scalar in the workspace's. The comparison therefore has to descend into
        // nested definitions.
        EXPECT_EQ(compare_struct_definitions(w, 1, &t, 0), 1);
    }
    {
        // A clash: the stored pt of another layout, nested in a new
        // definition, becomes pt_1 before the outer one is added, and the
        // outer one names it.
        stored_defs t;
        fill(&t, {{"seg", {{TYPE_STRUCT, 1, "a"}, {TYPE_STRUCT, 1, "b"}}}, {"pt", {{TYPE_MATRIX, 0, "x"}}}});
        std::string said;
        EXPECT_EQ(resolve_struct_definition(w, &t, 0, true, messages, &said), MDA_OK);
        // One message, although "seg" holds pt twice: the second member uses the translation found
        // for the first.
        EXPECT_EQ(said, "Renaming structure definition pt to pt_1\n");
        const int32_t pt1 = struct_def_find(w, "pt_1"), seg = struct_def_find(w, "seg");
        ASSERT_GE(pt1, 0);
        ASSERT_GE(seg, 0);
        EXPECT_EQ(t.defs[1].index, pt1);
        EXPECT_EQ(t.defs[0].index, seg);
        // The added definition must carry workspace numbers. The stored index 1 would have pointed
        // both members at "line".
        EXPECT_EQ(w->struct_defs[seg].members[0].definition, pt1);
        EXPECT_EQ(w->struct_defs[seg].members[1].definition, pt1);
        // The same table again takes what is there: pt_1 again, with the
        // message, and seg; nothing is added.
        stored_defs again;
        fill(&again, {{"seg", {{TYPE_STRUCT, 1, "a"}, {TYPE_STRUCT, 1, "b"}}}, {"pt", {{TYPE_MATRIX, 0, "x"}}}});
        said.clear();
        const int32_t count = w->struct_def_count;
        EXPECT_EQ(resolve_struct_definition(w, &again, 0, true, messages, &said), MDA_OK);
        EXPECT_EQ(said, "Renaming structure definition pt to pt_1\n");
        // Reading the same file repeatedly must not fill the workspace with copies, so the count
        // stays as it was.
        EXPECT_EQ(w->struct_def_count, count);
        EXPECT_EQ(again.defs[0].index, seg);
    }
    {
        // Without renaming, a clash is 27.
        stored_defs t;
        fill(&t, {{"pt", {{TYPE_STRING, 0, "x"}}}});
        EXPECT_EQ(resolve_struct_definition(w, &t, 0, false, nullptr, nullptr), MDA_NO_DEFINITION);
    }
    {
        // pt_1 to pt_9 all taken by other layouts: 27.
        const struct_member_desc other[] = {{TYPE_ARRAY, 0, "z"}};
        // pt_1 exists already from the clash block above, so this loop starts at 2 and the blocks
        // have to stay in this order.
        for (int k = 2; k <= 9; ++k)
            ASSERT_EQ(struct_def_add(w, ("pt_" + std::to_string(k)).c_str(), 1, other), 0);
        stored_defs t;
        fill(&t, {{"pt", {{TYPE_STRING, 0, "x"}}}});
        EXPECT_EQ(resolve_struct_definition(w, &t, 0, true, nullptr, nullptr), MDA_NO_DEFINITION);
    }
    {
        // A 31-character name that clashes cannot be renamed.
        const std::string name(31, 'q');
        // The workspace's definition has two scalar members and the stored one a single string, so
        // the names clash. A suffix such as "_1" would lengthen the name to 33 characters.
        ASSERT_EQ(struct_def_add(w, name.c_str(), 2, point), 0);
        stored_defs t;
        fill(&t, {{name, {{TYPE_STRING, 0, "x"}}}});
        EXPECT_EQ(resolve_struct_definition(w, &t, 0, true, nullptr, nullptr), MDA_NO_DEFINITION);
    }
    finish();
}

// Structure files.
class StructFiles : public Stored {
protected:
    // Adds the workspace's definitions in the order declare_files uses for the program. The two
    // must be kept alike, because the structure values in the program carry these numbers.
    static void defs_in_order(workspace_state *ws, bool reversed) {
        const struct_member_desc inner[] = {{TYPE_SCALAR, 0, "a"}, {TYPE_STRING, 0, "t"}};
        const struct_member_desc unused[] = {{TYPE_MATRIX, 0, "u"}};
        if (reversed) {
            ASSERT_EQ(struct_def_add(ws, "unused", 1, unused), 0);
        }
        ASSERT_EQ(struct_def_add(ws, "inner", 2, inner), 0);
        // The number is looked up rather than written out, since it is 0 or 1 depending on whether
        // "unused" came first.
        const int32_t i = struct_def_find(ws, "inner");
        const struct_member_desc outer[] = {{TYPE_STRUCT, i, "in"}, {TYPE_STRING_ARRAY, 0, "names"},
                                            {TYPE_ARRAY, 0, "arr"}, {TYPE_MATRIX, 0, "m"}};
        ASSERT_EQ(struct_def_add(ws, "outer", 4, outer), 0);
        if (!reversed) {
            ASSERT_EQ(struct_def_add(ws, "unused", 1, unused), 0);
        }
    }
    // A 2x3 array of "outer" as the program builder writes it; inner and
    // outer are the image's definition numbers, which the loader keeps.
    static Value sample() {
        // Instance k carries its number in each member: k + 0.5 and "tk" inside, "ak" in the
        // names, k as the array's last element and in the matrix. An instance stored in the wrong
        // place or partly mixed with another is thus found.
        std::vector<std::vector<Value>> instances;
        for (int k = 0; k < 6; ++k)
            instances.push_back({Value::structure(0, 1, 1, {{Value::scalar_value(k + 0.5), Value::string("t" + std::to_string(k))}}),
                                 Value::string_array(1, 2, {"a" + std::to_string(k), "bb"}),
                                 Value::array({1, 2, 2}, {1, 2, 3, double(k)}), Value::matrix(1, 1, {double(k)})});
        return Value::structure(1, 2, 3, instances);
    }
};

TEST_F(StructFiles, NamesAndMissingFiles) {
    struct Case {
        std::string given, written;
    };
    // The extension is added unless the name already ends in it, in either letter case. Another
    // extension is kept and extended, and a final dot counts as part of the name, giving
    // "end..fsr".
    const std::vector<Case> cases = {{"pts", "pts.fsr"}, {"pts.FSR", "pts.FSR"}, {"pts.dat", "pts.dat.fsr"}, {"end.", "end..fsr"}};
    Script s;
    declare_files(s, false);
    s.global("x", Value::structure(0, 1, 1, {{Value::scalar_value(2), Value::string("hi")}}));
    int k = 0;
    // The saves are emitted before the loads because "back" reads the file that the first of them
    // writes.
    for (const Case &c : cases)
        s.set("w" + std::to_string(k++), OPC_intr_savestruct, {var("x"), str(path(c.given))});
    s.set("nodir", OPC_intr_savestruct, {var("x"), str(path("no/such/dir/f"))});
    // The type is given as "INNER" and still found: the result is status 1 for the absent file,
    // not the raised error for an undefined type.
    set2(s, "missing", file_inner(0), "smissing", OPC_intr_loadstruct, {str(path("absent")), str("INNER")});
    set2(s, "back", file_inner(0), "sback", OPC_intr_loadstruct, {str(path("pts")), str("inner")});
    auto prepare = [](workspace_state *ws) { defs_in_order(ws, false); };
    ASSERT_EQ(run(s, prepare), 0) << errors();
    k = 0;
    for (const Case &c : cases) {
        EXPECT_EQ(number(("w" + std::to_string(k++)).c_str()), 0) << c.given;
        EXPECT_TRUE(fs::exists(path(c.written))) << c.written;
    }
    // A directory that does not exist is reported as a status and does not end the program.
    EXPECT_EQ(number("nodir"), 1);
    EXPECT_EQ(number("smissing"), 1);
    // A failed load still leaves an instance of the requested definition in the target.
    EXPECT_EQ(reinterpret_cast<const strucdesc *>(global("missing"))->def_index, 0);
    EXPECT_EQ(number("sback"), 0);
    const auto *back = reinterpret_cast<const strucdesc *>(global("back"));
    EXPECT_EQ(back->gsep[0].value.scalar, 2);
    EXPECT_STREQ(reinterpret_cast<const char *>(back->gsep[1].value.data), "hi");
    // The global that was saved is unchanged.
    const auto *x = reinterpret_cast<const strucdesc *>(global("x"));
    EXPECT_STREQ(reinterpret_cast<const char *>(x->gsep[1].value.data), "hi");
    // No temporary file is left beside them.
    for (const auto &e : fs::directory_iterator(dir.str()))
        EXPECT_EQ(e.path().filename().string().find(".savestruct"), std::string::npos) << e.path();
    finish();
    // Raised: 1020 characters (13), the empty name (277), an undefined type
    // (507, before any file is looked at).
    const std::vector<std::tuple<int, std::vector<Arg>, const char *>> raised = {
        {OPC_intr_savestruct, {var("x"), str(std::string(1020, 'n'))}, "M0013"},
        {OPC_intr_savestruct, {var("x"), str("")}, "M0277"},
        {OPC_intr_loadstruct, {str(std::string(1020, 'n')), str("inner")}, "M0013"},
        {OPC_intr_loadstruct, {str(path("pts")), str("nothing")}, "M0507"},
    };
    for (const auto &[opcode, args, error] : raised) {
        Script t;
        declare_files(t, false);
        t.global("x", Value::structure(0, 1, 1, {{Value::scalar_value(2), Value::string("hi")}}));
        // savestruct has one result and can use a plain assignment; loadstruct has two, a
        // structure and a status, and needs set2.
        if (opcode == OPC_intr_savestruct)
            t.set("r", opcode, args);
        else
            set2(t, "r", file_inner(0), "q", opcode, args);
        EXPECT_EQ(run(t, prepare), 1);
        EXPECT_NE(errors().find(error), std::string::npos) << errors();
        finish();
    }
    // 1019 characters are accepted (the name is only too long for the system).
    Script u;
    declare_files(u, false);
    u.global("x", Value::structure(0, 1, 1, {{Value::scalar_value(2), Value::string("hi")}}));
    u.set("r", OPC_intr_savestruct, {var("x"), str(std::string(1019, 'n'))});
    EXPECT_EQ(run(u, prepare), 0) << errors();
    // The run succeeds, so the length check let the name pass, and the system's refusal to create
    // the file comes back as status 1.
    EXPECT_EQ(number("r"), 1);
}

TEST_F(StructFiles, RoundTripAcrossDefinitionOrders) {
    const std::string file = path("arr.fsr");
    Script s;
    declare_files(s, false);
    s.global("x", sample());
    s.set("w", OPC_intr_savestruct, {var("x"), str(file)});
    ASSERT_EQ(run(s, [](workspace_state *ws) { defs_in_order(ws, false); }), 0) << errors();
    ASSERT_EQ(number("w"), 0);
    finish();
    // Head and header as the file format has them, decoded independently.
    const std::string fields = run_mda_python(
        "import struct, sys\n"
        "b = open(sys.argv[1], 'rb').read()\n"
        "print(struct.unpack('<10i', b[:40]), struct.unpack('<8i', b[40:72]), b[72:128] == bytes(56),\n"
        "      [struct.unpack('<ii', b[128 + 56 * k:136 + 56 * k]) + (b[136 + 56 * k:176 + 56 * k].split(b'\\0')[0].decode(),)\n"
        "       for k in range(3)])",
        file);
    // The header shows the 2x3 shape, 3 definitions and the table's start at 128. The table holds
    // all the workspace's definitions, "unused" included, though the saved value does not refer to
    // it.
    EXPECT_EQ(fields, "(-1, 0, -1, 0, -1, 0, 0, -1412567290, 1, 0) (1, 1008, 1, 2, 3, 1, 3, 128) True "
                      "[(2, 0, 'inner'), (4, 1, 'outer'), (1, 2, 'unused')]\n");
    // Read back in a workspace whose definitions came in another order.
    Script t;
    declare_files(t, true);
    // In this order outer is 2 and inner is 1, while the file has them as 1 and 0, so the loader
    // must translate by definition and not keep the file's numbers.
    set2(t, "y", file_outer(2, 1), "st", OPC_intr_loadstruct, {str(file), str("outer")});
    ASSERT_EQ(run(t, [](workspace_state *ws) { defs_in_order(ws, true); }), 0) << errors();
    EXPECT_EQ(number("st"), 0);
    const auto *y = reinterpret_cast<const strucdesc *>(global("y"));
    EXPECT_EQ(y->def_index, struct_def_find(ws(), "outer"));
    EXPECT_EQ(y->rows, 2);
    EXPECT_EQ(y->scol, 3);
    for (int k = 0; k < 6; ++k) {
        // Each instance has four member records, so instance k starts at 4 * k.
        const struct_member *m = &y->gsep[4 * k];
        const auto *in = reinterpret_cast<const strucdesc *>(&m[0].value);
        EXPECT_EQ(in->def_index, struct_def_find(ws(), "inner")) << k;
        EXPECT_EQ(in->gsep[0].value.scalar, k + 0.5);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(in->gsep[1].value.data)), "t" + std::to_string(k));
        const auto *names = reinterpret_cast<const char *>(m[1].value.data);
        // Two 16-byte records come first, so the first text begins at byte 32.
        EXPECT_EQ(std::string(names + 32), "a" + std::to_string(k));
        EXPECT_EQ(m[2].value.data[6], double(k));  // orders 1 2 2, then 1 2 3 k
        EXPECT_EQ(m[3].value.data[0], double(k));
    }
    finish();
    // Under a type whose layout differs: the default instance and 1.
    Script u;
    declare_files(u, false);
    set2(u, "z", file_outer(1, 0), "st", OPC_intr_loadstruct, {str(file), str("outer")});
    ASSERT_EQ(run(u, [](workspace_state *ws) {
                  // "t" is a matrix here and a string in the file. Only the nested definition
                  // differs, and outer on its own looks the same.
                  const struct_member_desc inner[] = {{TYPE_SCALAR, 0, "a"}, {TYPE_MATRIX, 0, "t"}};
                  ASSERT_EQ(struct_def_add(ws, "inner", 2, inner), 0);
                  const struct_member_desc outer[] = {{TYPE_STRUCT, 0, "in"}, {TYPE_STRING_ARRAY, 0, "names"},
                                                      {TYPE_ARRAY, 0, "arr"}, {TYPE_MATRIX, 0, "m"}};
                  ASSERT_EQ(struct_def_add(ws, "outer", 4, outer), 0);
              }),
              0)
        << errors();
    EXPECT_EQ(number("st"), 1);
    // The default instance is 1x1, so a row count of 1 shows that the file's 2x3 value was not
    // taken.
    EXPECT_EQ(reinterpret_cast<const strucdesc *>(global("z"))->rows, 1);
}

TEST_F(StructFiles, CorruptFilesAndSparseMembers) {
    const std::string file = path("one.fsr");
    Script s;
    declare_files(s, false);
    s.global("x", Value::structure(0, 1, 1, {{Value::scalar_value(2), Value::string("hi")}}));
    s.set("w", OPC_intr_savestruct, {var("x"), str(file)});
    auto prepare = [](workspace_state *ws) { defs_in_order(ws, false); };
    ASSERT_EQ(run(s, prepare), 0) << errors();
    finish();
    const std::string good = read_bytes(file);
    // The member array follows the table (3 definitions, 7 member
    // descriptors) and the value cell; member 1 (the string) has its
    // payload offset at byte 64 of its 88-byte record.
    const size_t array = 128 + 3 * 56 + 7 * 44 + 48, text_offset = array + 88 + 64;
    struct Case {
        std::string what;
        std::function<void(std::string &)> patch;
        int status;
    };
    // Adding 2^32 to the offset leaves its lower 32 bits as they were, so a reader that kept just
    // those would accept the file. The value's definition is set to 3, one past the last of the
    // three. All kinds of damage give the same status 1, unlike the archive readers, which tell
    // them apart.
    const std::vector<Case> cases = {
        {"as written", [](std::string &) {}, 0},
        {"offset beyond 2^31 - 1", [&](std::string &b) { put<uint64_t>(b, text_offset, get<uint64_t>(b, text_offset) + (uint64_t(1) << 32)); }, 1},
        {"negative offset", [&](std::string &b) { put<int64_t>(b, text_offset, -8); }, 1},
        {"value's definition outside", [&](std::string &b) { put<int32_t>(b, array - 48, 3); }, 1},
        {"a sparse member", [&](std::string &b) { put<int32_t>(b, array + 88, TYPE_SPARSE); }, 1},
        {"definition count", [&](std::string &b) { put<int32_t>(b, 40 + 24, 1 << 30); }, 1},
        {"other byte order", [&](std::string &b) { put<int32_t>(b, 20, -1); }, 1},
        {"kind word", [&](std::string &b) { put<uint32_t>(b, 28, 0xABCDEF08); }, 1},
    };
    Script t;
    declare_files(t, false);
    for (size_t k = 0; k < cases.size(); ++k) {
        std::string bytes = good;
        cases[k].patch(bytes);
        const std::string f = path("c" + std::to_string(k) + ".fsr");
        write_bytes(f, bytes);
        set2(t, "v" + std::to_string(k), file_inner(0), "r" + std::to_string(k), OPC_intr_loadstruct, {str(f), str("inner")});
    }
    // The file itself is shortened here, from no bytes at all up to one byte short, whereas the
    // archive tests changed only a size field.
    for (size_t n = 0; n < good.size(); ++n) {
        const std::string f = path("cut" + std::to_string(n) + ".fsr");
        write_bytes(f, good.substr(0, n));
        set2(t, "cv" + std::to_string(n), file_inner(0), "cut" + std::to_string(n), OPC_intr_loadstruct, {str(f), str("inner")});
    }
    ASSERT_EQ(run(t, prepare), 0) << errors();
    for (size_t k = 0; k < cases.size(); ++k) {
        EXPECT_EQ(number(("r" + std::to_string(k)).c_str()), cases[k].status) << cases[k].what;
        // The target must be a usable structure after a refused file as well as after a good one.
        EXPECT_EQ(md_type(global("v" + std::to_string(k))->flags), uint32_t{TYPE_STRUCT}) << cases[k].what;
    }
    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_EQ(number(("cut" + std::to_string(n)).c_str()), 1) << n;
    finish();
    // A structure holding a sparse matrix is refused, and an existing file
    // stays as it was.
    Script u;
    declare_files(u, false);
    u.global("x", Value::structure(0, 1, 1, {{Value::scalar_value(2), Value::string("hi")}}));
    u.set("w", OPC_intr_savestruct, {var("x"), str(file)});
    ASSERT_EQ(run(u, [&](workspace_state *ws) {
                  defs_in_order(ws, false);
                  // The lookup gives a byte position in the symbol table, so it is divided by the
                  // item size to get an index.
                  const int64_t at = symbol_lookup(ws, "x", 0);
                  struct_member *m = member_of(&ws->items[at / SYMBOL_ITEM_SIZE].value, 1);
                  // The string's storage is released before the member is overwritten, otherwise
                  // nothing would refer to it any more and it would leak.
                  release_temporary(&m->value);
                  // The kind and the value are changed together so that the member is consistent
                  // in itself. The sparse matrix is put in by hand because a program image cannot
                  // hold one as a member.
                  m->kind = TYPE_SPARSE;
                  m->value = sparse_value_of(sparse_of(1, 1, {{0, 0, 1}}));
              }),
              0)
        << errors();
    EXPECT_EQ(number("w"), 1);
    // The same path was saved successfully earlier, so equal bytes show that the refused save did
    // not touch or empty the existing file.
    EXPECT_EQ(read_bytes(file), good);
}

// Every platform call of the readers and of savestruct failing in turn: a
// status or error 30, never a crash or a leak; a structure file that a
// failed save meant to replace keeps its old bytes.
TEST_F(StructFiles, EveryCallFailing) {
    const std::string archive = path("a.mda"), file = path("kept.fsr");
    // Big-endian data makes the readers convert byte order too, and SPARSE_CASES[2] is the complex
    // case with a diagonal, so more of the reading steps are met by the sweep.
    write_archive(std::string(R"({"order": "big", "variables": [)") + STRUCT_VARIABLE + ", {" + R"("name": "sp", )" +
                      SPARSE_CASES[2].second + "}]}",
                  archive);
    Script s;
    declare_pair(s);
    s.global("x", pair_inner(0));
    s.set("sp", OPC_intr_mdareadsparse, {str(archive), str("sp")}, TYPE_SPARSE);
    set2(s, "v", pair_outer(1, 0), "st", OPC_intr_mdareadstruct, {str(archive), str("v"), str("outer")});
    s.set("type", OPC_intr_mdagetstructtype, {str(archive), str("v")});
    s.set("w", OPC_intr_savestruct, {var("x"), str(file)});
    set2(s, "y", pair_inner(0), "sy", OPC_intr_loadstruct, {str(file), str("Inner")});
    // A file is put in place first, so that the save has something to replace from the start.
    write_bytes(file, "old");
    ASSERT_EQ(run(s, define_pair), 0) << errors();
    ASSERT_EQ(number("w"), 0);
    // One run without failures gives the bytes a complete save produces, which the sweep compares
    // against.
    const std::string saved = read_bytes(file);
    fail_calls::sweep([&](int n) {
        // Restored in each round, because the previous round may have replaced the file.
        write_bytes(file, "old");
        int result;
        {
            // The inner scope ends the forced failure before the checks, which read files and list
            // the directory themselves.
            fail_calls::Failing failing(n);
            result = loaded->run();
        }
        // 3: no memory for the run itself; 286: none for a two-value
        // assignment.
        if (result == 1)
            EXPECT_TRUE(errors().find("M0030") != std::string::npos || errors().find("M0286") != std::string::npos)
                << errors();
        else
            EXPECT_TRUE(result == 0 || result == 3) << result;
        // Replaced only by a save that says so.
        const std::string now = read_bytes(file);
        // The file is either untouched or complete; a partly written one matches neither. New
        // bytes are accepted only together with a status of 0.
        EXPECT_TRUE(now == "old" || (now == saved && number("w") == 0)) << n;
        // No new file is left behind, unless the system refused to remove it.
        const char *failed = fail_calls::failed_call();
        // The name of the call that was made to fail tells whether a leftover file can be excused.
        const bool unlink_failed = failed != nullptr && std::string(failed) == "unlink";
        std::vector<fs::path> left;
        for (const auto &e : fs::directory_iterator(dir.str()))
            if (e.path().filename().string().find(".savestruct") != std::string::npos)
                left.push_back(e.path());
        // The streamed text is evaluated only when the expectation fails, and then the list has at
        // least one entry, so left.front() is not called on an empty list.
        EXPECT_TRUE(left.empty() || unlink_failed) << n << " " << left.front() << " " << (failed != nullptr ? failed : "");
        // Leftovers are removed so that they do not count against the following rounds.
        for (const fs::path &f : left)
            fs::remove(f);
        // The error text accumulates across runs; without clearing it, a later round could find
        // the message of an earlier one.
        exec_test::captured_error().clear();
    });
}

}  // namespace
