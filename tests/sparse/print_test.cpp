// Printing sparse values: one line per stored element (value, row,
// column) under the numeric format word, byte for byte against reference
// text made with C's printf; the empty sparse value and a matrix without
// entries.
#include <cmath>

#include "tests/printing/output_fixture.h"
#include "tests/sparse/program_fixture.h"

namespace sparse_test {
namespace {

using output_test::fmt;

// Format change record: control bits and the value word's fields.
constexpr uint32_t C_CONV = 1u << 0, C_ROWSEP = 1u << 3, C_AFTER = 1u << 4, C_ONEROW = 1u << 5, C_NUM = 1u << 8;
constexpr uint32_t rowsep(uint32_t r) { return r << 10; }

// The default word: "%#*.*g" in 16 places with 8 digits, then a blank;
// indices in 16 - 8 = 8 places with "%*.*f" and no decimals.
std::string value_field(double x) { return fmt("%#*.*g ", 16, 8, x); }
std::string complex_field(double re, double im) {
    return fmt("%#*.*g", 16, 8, re) + (im < 0 ? " - " : " + ") + fmt("%#*.*gi ", 16, 8, std::fabs(im));
}
std::string index_field(double k) { return fmt("%*.*f ", 8, 0, k); }

class SparsePrint : public SparseRuns {
protected:
    // Prints the value with an optional format record; the output.
    std::string printed(const Push &value, uint32_t control = 0, uint32_t word = 0) {
        Script s;
        const int64_t x = s.sparse("x");
        s.set(x, 38, value);
        mxb::Code &c = s.next();
        c.push_global(x, 38);
        c.print(control, word);
        EXPECT_EQ(run(s.done()), 0) << host_test::captured_errors;
        return host_test::captured_output;
    }
};

TEST_F(SparsePrint, RealMatrixOneLinePerStoredElement) {
    // 5 at (1,3), -0.25 at (2,1), 1e-7 at (3,3), in the export order.
    const std::string out = printed(call(OPC_intr_spcreate, {num(3), num(3), col({1e-7, 5, -0.25}), col({3, 1, 2}),
                                                             col({3, 3, 1})}));
    const std::string expected = "\n" + value_field(5) + index_field(1) + index_field(3) +    //
                                 "\n" + value_field(-0.25) + index_field(2) + index_field(1) +  //
                                 "\n" + value_field(1e-7) + index_field(3) + index_field(3);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(index_field(12), "      12 ");
}

TEST_F(SparsePrint, ComplexMatrixShowsBothParts) {
    const std::string out = printed(call(OPC_intr_spcreate, {num(2), num(2), col({1.5, 0, 4}, {-2, 3, 0}),
                                                             col({1, 2, 2}), col({2, 1, 2})}));
    // A zero imaginary part is blanks: the width, 4, and the separator.
    const std::string expected = "\n" + complex_field(1.5, -2) + index_field(1) + index_field(2) +  //
                                 "\n" + complex_field(0, 3) + index_field(2) + index_field(1) +     //
                                 "\n" + fmt("%#*.*g", 16, 8, 4.0) + std::string(16 + 4 + 1, ' ') + index_field(2) +
                                 index_field(2);
    EXPECT_EQ(out, expected);
}

TEST_F(SparsePrint, NothingStoredAndTheEmptyValue) {
    EXPECT_EQ(printed(call(OPC_intr_spzeros, {num(2), num(2)})), "No non-zero values");
    EXPECT_EQ(printed(empty_sparse()), fmt("%*s ", 16, "{}"));
}

TEST_F(SparsePrint, RowSeparatorsNumberTheElements) {
    const Push two = call(OPC_intr_spcreate, {num(2), num(2), col({7, 8}), col({1, 2}), col({1, 2})});
    const std::string line1 = value_field(7) + index_field(1) + index_field(1);
    const std::string line2 = value_field(8) + index_field(2) + index_field(2);
    EXPECT_EQ(printed(two, C_NUM | C_ROWSEP, rowsep(3)), "\nNZE 1\n" + line1 + "\nNZE 2\n" + line2);
    EXPECT_EQ(printed(two, C_NUM | C_ROWSEP | C_AFTER, rowsep(3) | (1u << 12)),
              line1 + "\nRow 1\n" + line2 + "\nRow 2\n");
    EXPECT_EQ(printed(two, C_NUM | C_ROWSEP, rowsep(0)), line1 + line2);
    // A lone element gets separators only with the one-row bit.
    const Push one = call(OPC_intr_speye, {num(1)});
    const std::string lone = value_field(1) + index_field(1) + index_field(1);
    EXPECT_EQ(printed(one), lone);
    EXPECT_EQ(printed(one, C_NUM | C_ONEROW, 1u << 13), "\n" + lone);
}

TEST_F(SparsePrint, IndexFieldsFollowTheWordsWidthAndPrecision) {
    // Conversion 4 ("%*.*f") with width 10 and precision 3: indices in 7
    // places; a precision beyond the width leaves the whole width.
    const Push one = call(OPC_intr_spones, {num(4), num(12), col({4}), col({12})});
    Script s;
    const int64_t x = s.sparse("x");
    s.set(x, 38, one);
    mxb::Code &c = s.next();
    c.push_real(10);
    c.push_real(3);
    c.format(C_NUM | C_CONV | (1u << 6), 4);
    s.print(var(x, 38));
    mxb::Code &c2 = s.next();
    c2.push_real(5);
    c2.push_real(9);
    c2.format(C_NUM | (1u << 6), 0);
    s.print(var(x, 38));
    ASSERT_EQ(run(s.done()), 0) << host_test::captured_errors;
    EXPECT_EQ(host_test::captured_output, fmt("%*.*f ", 10, 3, 1.0) + fmt("%*.*f ", 7, 0, 4.0) +
                                              fmt("%*.*f ", 7, 0, 12.0) + "\n" + fmt("%*.*f ", 5, 9, 1.0) +
                                              fmt("%*.*f ", 5, 0, 4.0) + fmt("%*.*f ", 5, 0, 12.0) + "\n");
}

}  // namespace
}  // namespace sparse_test
