// Indexing sparse values and indexed assignment into them, as builder-made
// programs: results read back through spToDense. Expected matrices are
// worked out by hand in the comments.
#include "tests/sparse/program_fixture.h"

namespace sparse_test {
namespace {

using Emit = std::function<void(mxb::Code &)>;

// An Emit is stored in a case table and run later against the program being built, so each builder
// captures its arguments by value; a reference to v would dangle once at() returned.
Emit at(double v) { return [v](mxb::Code &c) { c.push_real(v); }; }
Emit all() { return [](mxb::Code &c) { c.op(OPC_op_all_index); }; }
// The joiner is written in postfix order: after the second part and again after each later one, so
// parts a, b, c with joiner J give a b J c J. A single part gets no joiner and an empty list
// writes nothing.
Emit join(std::vector<Emit> parts, int joiner) {
    return [parts, joiner](mxb::Code &c) {
        for (size_t i = 0; i < parts.size(); ++i) {
            parts[i](c);
            if (i > 0) c.op(joiner);
        }
    };
}
Emit range(double a, double b) { return join({at(a), at(b)}, OPC_op_range_index); }
Emit blank(std::vector<Emit> parts) { return join(std::move(parts), OPC_op_index_list); }
Emit comma(Emit r, Emit c) { return join({std::move(r), std::move(c)}, OPC_op_index_comma); }

// denseToSp of an inline matrix: every nonzero element kept.
Push sparse_of(int64_t rows, int64_t cols, const std::vector<double> &re, const std::vector<double> &im = {}) {
    return call(OPC_intr_densetosp, {mat(rows, cols, re, im), num(0)});
}
// x = [1 0 2 0; 0 3 0 4; 5 0 6 0]
Push x34() { return sparse_of(3, 4, {1, 0, 2, 0, 0, 3, 0, 4, 5, 0, 6, 0}); }
// v = [0 7 0 8 9]
Push v15() { return sparse_of(1, 5, {0, 7, 0, 8, 9}); }

// The fields after error are filled in only by a run without an error. For a complex result d
// holds the real parts and then the imaginary parts, so it has 2 x rows x cols elements.
struct Dense {
    int error = 0;
    std::vector<double> d;
    uint64_t rows = 0, cols = 0;
    bool complex = false;
};

// Both operations go through run_on, which builds, runs and reads back a whole program per call,
// so no case sees the variables of another. Extraction reads back y; assignment reads back x
// itself, since it changes x in place.
class SparseIndexing : public SparseRuns {
protected:
    // x = source; then `body` (statements on x); d = spToDense(y), y the
    // result global when `into_y`, else x.
    Dense run_on(const Push &source, const std::function<void(Script &, int64_t x, int64_t y)> &body,
                 bool into_y = true) {
        Script s;
        const int64_t x = s.sparse("x"), y = s.sparse("y"), d = s.dense("d");
        s.set(x, 38, source);
        body(s, x, y);
        s.set(d, 6, call(OPC_intr_sptodense, {var(into_y ? y : x, 38)}));
        Dense out;
        const int result = run(s.done());
        out.error = reported();
        // The return value and the reported error must agree. A run that fails without reporting,
        // or reports without failing, is caught here, so the tests need to compare only the error
        // number.
        EXPECT_EQ(result == 0, out.error == 0) << host_test::captured_errors;
        // After an error d may not hold a result, so it is not read; rows and cols then stay 0.
        if (out.error == 0) out.d = elements("d", &out.rows, &out.cols, &out.complex);
        return out;
    }
    // y = x[index]
    Dense extract(const Push &source, const Emit &index) {
        return run_on(source, [&](Script &s, int64_t x, int64_t y) {
            s.set(y, 38, [&](mxb::Code &c) {
                // The index parts must come between the opening of the indexed variable and the
                // close.
                c.indexed_global(x, 38);
                index(c);
                c.op(OPC_op_index_close);
            });
        });
    }
    // x[index] = value
    Dense assign(const Push &source, const Emit &index, const Push &value) {
        return run_on(
            source,
            [&](Script &s, int64_t x, int64_t) {
                // This statement is written straight into the code because its target is a
                // selection of x, not a whole variable as in Script::set. The order matters:
                // target, index, close, then the value, and the assignment last.
                mxb::Code &c = s.next();
                c.indexed_target_global(x, 38);
                index(c);
                c.op(OPC_op_index_close);
                value(c);
                c.op(OPC_op_assign);
            },
            false);
    }
};

// In a case with an error, rows, cols and d are not compared, so they are left as 0, 0 and empty.
struct ExtractCase {
    const char *what;
    Push source;
    Emit index;
    uint64_t rows, cols;
    std::vector<double> d;  // real parts, then imaginary parts
    int error = 0;
};

TEST_F(SparseIndexing, ExtractionGivesASparseValueOfTheSelection) {
    // Indices are one-based and a selection keeps the order asked for: v[5:3] reads elements 5, 4,
    // 3 and gives 9 8 0. In x[1:2,4:2] both rows read columns 4, 3, 2, so row 1 gives 0 2 0 and
    // row 2 gives 4 0 3. An index 0 selects everything, while -1 is out of range.
    const std::vector<ExtractCase> cases = {
        {"x[2,.]", x34(), comma(at(2), all()), 1, 4, {0, 3, 0, 4}},
        {"x[.,3]", x34(), comma(all(), at(3)), 3, 1, {2, 0, 6}},
        {"x[2,3], a 1x1 sparse value", x34(), comma(at(2), at(3)), 1, 1, {0}},
        {"x[3,3]", x34(), comma(at(3), at(3)), 1, 1, {6}},
        {"x[3 1,.], rows 3 then 1", x34(), comma(blank({at(3), at(1)}), all()), 2, 4, {5, 0, 6, 0, 1, 0, 2, 0}},
        {"x[1:2,4:2], a range down", x34(), comma(range(1, 2), range(4, 2)), 2, 3, {0, 2, 0, 4, 0, 3}},
        {"x[.,.]", x34(), comma(all(), all()), 3, 4, {1, 0, 2, 0, 0, 3, 0, 4, 5, 0, 6, 0}},
        {"v[0], the whole vector", v15(), at(0), 1, 5, {0, 7, 0, 8, 9}},
        {"v[2]", v15(), at(2), 1, 1, {7}},
        {"v[5:3]", v15(), range(5, 3), 1, 3, {9, 8, 0}},
        {"v[2.9], truncated", v15(), at(2.9), 1, 1, {7}},
        // [1+i 0; 0 2-3i], row 2: [0 2-3i]
        {"complex c[2,.]", sparse_of(2, 2, {1, 0, 0, 2}, {1, 0, 0, -3}), comma(at(2), all()), 1, 2, {0, 2, 0, -3}},
        {"x[4,1] out of range", x34(), comma(at(4), at(1)), 0, 0, {}, 58},
        {"x[1,5] out of range", x34(), comma(at(1), at(5)), 0, 0, {}, 58},
        {"v[6] out of range", v15(), at(6), 0, 0, {}, 58},
        {"v[-1]", v15(), at(-1), 0, 0, {}, 58},
        {"x[2] on a matrix", x34(), at(2), 0, 0, {}, 3},
        {"x[1 1,.], a row twice", x34(), comma(blank({at(1), at(1)}), all()), 0, 0, {}, 520},
    };
    for (const ExtractCase &k : cases) {
        const Dense got = extract(k.source, k.index);
        EXPECT_EQ(got.error, k.error) << k.what;
        if (k.error != 0) continue;
        EXPECT_EQ(got.rows, k.rows) << k.what;
        EXPECT_EQ(got.cols, k.cols) << k.what;
        EXPECT_EQ(got.d, k.d) << k.what;
    }
}

TEST_F(SparseIndexing, TheIndexedVariableStaysAsItWas) {
    // Two selections of one variable, then the variable itself: nothing is
    // taken from it or freed twice (the sanitizer runs watch the latter).
    const Dense got = run_on(
        x34(),
        [](Script &s, int64_t x, int64_t y) {
            // The second pass overwrites the y of the first, so an earlier result is also replaced
            // while x is still in use.
            for (int k = 0; k < 2; ++k)
                s.set(y, 38, [&](mxb::Code &c) {
                    c.indexed_global(x, 38);
                    comma(at(1), all())(c);
                    c.op(OPC_op_index_close);
                });
        },
        false);
    EXPECT_EQ(got.error, 0);
    EXPECT_EQ(got.d, (std::vector<double>{1, 0, 2, 0, 0, 3, 0, 4, 5, 0, 6, 0}));
}

// The shape is not listed, since assigning to a selection leaves the rows and columns of x as they
// were.
struct AssignCase {
    const char *what;
    Push source;
    Emit index;
    Push value;
    std::vector<double> d;  // x afterwards, real parts then imaginary parts
    int error = 0;
};

TEST_F(SparseIndexing, IndexedAssignment) {
    // These two are builders rather than values: run_on sets x from them anew in each program, so
    // sharing them between cases carries no assignment over.
    const Push row5 = sparse_of(1, 5, {0, 0, 0, 0, 1});
    const Push m33 = sparse_of(3, 3, {1, 0, 0, 0, 2, 0, 0, 0, 3});
    // The value must have the shape of the selection. A wrong row count gives 47 and a wrong
    // column count 46; the 2x1 value for a 1x2 selection is wrong in both and gives 47. A scalar
    // is not spread either, so 5 for a 3x1 selection is a row mismatch. In x[3:1,1] row 3 takes 7,
    // row 2 takes 8 and row 1 takes 9.
    const std::vector<AssignCase> cases = {
        {"x[3] = 7 on 1x5", row5, at(3), num(7), {0, 0, 7, 0, 1}},
        {"x[6] = 7 on 1x5", row5, at(6), num(7), {}, 58},
        {"x[2, 1 3] = a 1x2", m33, comma(at(2), blank({at(1), at(3)})), mat(1, 2, {8, 9}),
         {1, 0, 0, 8, 2, 9, 0, 0, 3}},
        {"x[2, 1 3] = a 2x1", m33, comma(at(2), blank({at(1), at(3)})), mat(2, 1, {8, 9}), {}, 47},
        {"x[2, 1 3] = a 1x3", m33, comma(at(2), blank({at(1), at(3)})), mat(1, 3, {8, 9, 1}), {}, 46},
        {"x[.,.] = a dense matrix", m33, comma(all(), all()), mat(3, 3, {0, 1, 0, 4, 0, 0, 0, 0, 5}),
         {0, 1, 0, 4, 0, 0, 0, 0, 5}},
        {"x[1:3,2] = 5", m33, comma(range(1, 3), at(2)), num(5), {}, 47},
        {"x[1:2,2] = a 2x1 zero and 6", m33, comma(range(1, 2), at(2)), mat(2, 1, {6, 0}),
         {1, 6, 0, 0, 0, 0, 0, 0, 3}},
        {"x[3:1,1] takes the value's rows in order", m33, comma(range(3, 1), at(1)), mat(3, 1, {7, 8, 9}),
         {9, 0, 0, 8, 2, 0, 7, 0, 3}},
        {"x[1,1] = a complex 1x1", m33, comma(at(1), at(1)), mat(1, 1, {4}, {-1}),
         {4, 0, 0, 0, 2, 0, 0, 0, 3, -1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"x[2,.] = a sparse 1x3", m33, comma(at(2), all()), sparse_of(1, 3, {0, 0, 5}),
         {1, 0, 0, 0, 0, 5, 0, 0, 3}},
        {"x[.,.] = a sparse 3x3", m33, comma(all(), all()), sparse_of(3, 3, {0, 0, 1, 0, 0, 0, 2, 0, 0}),
         {0, 0, 1, 0, 0, 0, 2, 0, 0}},
        {"x[.,.] = a complex sparse", sparse_of(1, 2, {1, 1}), comma(all(), all()),
         sparse_of(1, 2, {0, 3}, {2, 0}), {0, 3, 2, 0}},
        {"x[1,2,1] = 1", m33, join({at(1), at(2), at(1)}, OPC_op_index_comma), num(1), {}, 20},
        {"x[2] = 1 on a matrix", m33, at(2), num(1), {}, 3},
        {"x[1,1] = the placeholder", m33, comma(at(1), at(1)), empty_sparse(), {}, 567},
    };
    for (const AssignCase &k : cases) {
        const Dense got = assign(k.source, k.index, k.value);
        EXPECT_EQ(got.error, k.error) << k.what << "\n" << host_test::captured_errors;
        if (k.error != 0) continue;
        // The length is compared too, so a real x that takes a complex value must come back with
        // its imaginary half: 18 elements for a 3x3.
        EXPECT_EQ(got.d, k.d) << k.what;
    }
}

// The placeholder is refused as the target with the same error as when it is the assigned value.
TEST_F(SparseIndexing, ThePlaceholderAsATargetIsRefused) {
    const Dense got = assign(empty_sparse(), comma(at(1), at(1)), num(1));
    EXPECT_EQ(got.error, 567);
}

}  // namespace
}  // namespace sparse_test
