// Number-class tests and missing-value conversions: the any-element tests,
// the scalar tests, isden and dentozero (IEEE subnormals), miss and missrv.
#include <cmath>

#include "tests/mathfns/mathfns_fixture.h"

using namespace mathfns_test;

namespace {

// Builds an error-code value from its bit pattern, since n sits in the bits and arithmetic could
// not put it there. The rows below expect ismiss to count such a value as missing, scalerr to read
// n back (42 from err_code(42)) and missrv to replace it.
double err_code(uint32_t n) { return bits_to_double(error_value_bits(n)); }

// Each row gives a name, the opcode, the arguments, the expected error number and the expected
// result. A row that expects an error leaves the result empty.
TEST(AnyElementTests, MarkersInfinitiesAndKinds) {
    // One hit is enough: in {1, INF, err_code(3)} only the third element makes ismiss answer 1, as
    // infinity alone gives 0. The empty matrix gives 1 although it has no element to hit. iscplx
    // asks whether an imaginary part is stored, hasimag whether it is big enough to matter, so the
    // same 1x2 value with zero imaginary parts gives 1 for the first and 0 for the second.
    check_all({
        {"ismiss of the empty matrix", OPC_intr_ismiss, {{Empty()}}, 0, scalar(1)},
        {"isinfnanmiss of the empty matrix", OPC_intr_isinfnanmiss, {{Empty()}}, 0, scalar(1)},
        {"ismiss of +inf", OPC_intr_ismiss, {{S(INF)}}, 0, scalar(0)},
        {"isinfnanmiss of +inf", OPC_intr_isinfnanmiss, {{S(INF)}}, 0, scalar(1)},
        {"ismiss of a matrix", OPC_intr_ismiss, {{M(1, 3, {1, INF, err_code(3)})}}, 0, scalar(1)},
        {"ismiss of an array", OPC_intr_ismiss, {{A({2, 1}, {1, 2})}}, 0, scalar(0)},
        // Real parts only.
        {"ismiss: missing imaginary part", OPC_intr_ismiss, {{Z(1, 2, {1, 2}, {MISSING, 3})}}, 0, scalar(0)},
        {"isinfnanmiss: infinite imaginary part", OPC_intr_isinfnanmiss, {{Z(1, 1, {1}, {INF})}}, 0, scalar(0)},
        {"ismiss of a string", OPC_intr_ismiss, {{Str("a")}}, 165, {}},
        {"isinfnanmiss of a string array", OPC_intr_isinfnanmiss, {{SA(1, 1, {"a"})}}, 165, {}},
        {"iscplx with zero imaginary parts", OPC_intr_iscplx, {{Z(1, 2, {1, 2}, {0, 0})}}, 0, scalar(1)},
        {"iscplx of a real array", OPC_intr_iscplx, {{A({2}, {1, 2})}}, 0, scalar(0)},
        {"iscplx of a scalar", OPC_intr_iscplx, {{S(5)}}, 0, scalar(0)},
        {"iscplx of a string", OPC_intr_iscplx, {{Str("a")}}, 165, {}},
        {"hasimag with zero imaginary parts", OPC_intr_hasimag, {{Z(1, 2, {1, 2}, {0, 0})}}, 0, scalar(0)},
        {"hasimag(5)", OPC_intr_hasimag, {{S(5)}}, 0, scalar(0)},
        {"hasimag beyond the tolerance", OPC_intr_hasimag, {{A({2}, {1, 2}, {0, 1e-12})}}, 0, scalar(1)},
        // A NaN imaginary part does not count.
        {"hasimag of a NaN part", OPC_intr_hasimag, {{Z(1, 1, {1}, {MISSING})}}, 0, scalar(0)},
    });
}

TEST(Subnormals, FoundAndZeroedOrdinaryNumbersLeftAlone) {
    // tiny is the smallest positive double, 2^-1074, and least_normal is 2^-1022, the smallest
    // normal one. A nonzero number is subnormal when its magnitude is below least_normal, so sub
    // counts, while least_normal itself and 1e-300 must not.
    const double tiny = 4.9406564584124654e-324, sub = 1e-310, least_normal = 2.2250738585072014e-308;
    // 0.1 has bits 23..30 of its low word set: a test on that word would
    // take it for a subnormal.
    const std::vector<double> ordinary = {0.1, 1.5, least_normal, 1e-300, -0.0, INF, MISSING};
    std::vector<double> mixed = ordinary;
    // Puts the subnormals between 0.1 and 1.5, one of them negative, so a scan that stops at the
    // first element or ignores negative numbers would be caught.
    mixed.insert(mixed.begin() + 1, {sub, -tiny});
    std::vector<double> zeroed = ordinary;
    // The zeros must go in at the same position as the subnormals in mixed, or expected and actual
    // elements no longer line up. Both are written as +0.0, also for -tiny, while the -0.0 of the
    // ordinary numbers is expected back.
    zeroed.insert(zeroed.begin() + 1, {0.0, 0.0});
    // Taken after the insertion: 7 ordinary numbers and 2 subnormals make 9 columns.
    const int64_t n = int64_t(mixed.size());
    // Expected complex values list the real parts first, then the imaginary parts. So {0, 2, sub,
    // 3} says that the real sub became 0 while the imaginary sub stayed, which matches isden
    // answering 0 for 1 + sub*i.
    check_all({
        {"isden of ordinary numbers", OPC_intr_isden, {{M(1, int64_t(ordinary.size()), ordinary)}}, 0, scalar(0)},
        {"isden finds a subnormal", OPC_intr_isden, {{M(1, n, mixed)}}, 0, scalar(1)},
        {"isden of a subnormal scalar", OPC_intr_isden, {{S(-tiny)}}, 0, scalar(1)},
        {"isden of an array", OPC_intr_isden, {{A({2}, {1, sub})}}, 0, scalar(1)},
        {"isden: imaginary parts not looked at", OPC_intr_isden, {{Z(1, 1, {1}, {sub})}}, 0, scalar(0)},
        {"dentozero", OPC_intr_dentozero, {{M(1, n, mixed)}}, 0, matrix(1, n, zeroed)},
        {"dentozero of a scalar", OPC_intr_dentozero, {{S(-tiny)}}, 0, scalar(0.0)},
        {"dentozero of an ordinary scalar", OPC_intr_dentozero, {{S(0.1)}}, 0, scalar(0.1)},
        {"dentozero: real parts only", OPC_intr_dentozero, {{Z(1, 2, {sub, 2}, {sub, 3})}}, 0,
         matrix(1, 2, {0, 2, sub, 3}, true)},
        {"dentozero of an array", OPC_intr_dentozero, {{A({1, 2}, {tiny, 0.1})}}, 0, array({1, 2}, {0, 0.1})},
        {"dentozero of a string", OPC_intr_dentozero, {{Str("a")}}, 165, {}},
    });
}

TEST(ScalarTests, ByKindAndSize) {
    // Filled for a 2x3x4 array: two pages of 3x4, 12 elements each, so page 2 starts at index 12.
    // scalerr answers once per page from its first element, here {7, 0}.
    std::vector<double> pages(24, 1.0);
    pages[0] = err_code(7);   // page 1's first element
    pages[12] = 5;            // page 2's: an ordinary number
    // A scan over the whole page would report 9 for page 2; the expected 0 shows that just
    // pages[12] is read.
    pages[13] = err_code(9);  // not a first element
    // Size decides before content: a 2x2 matrix full of missing values gives 0 where a 1x1 gives
    // 1. The functions differ on other kinds: scalmiss answers 0 for a complex element with a
    // missing real part, yet scalerr reads code 3 from a complex 1x1. A string array is 0 for
    // scalmiss but error 165 for scalinfnanmiss, which still takes a plain string.
    check_all({
        {"scalmiss of a string", OPC_intr_scalmiss, {{Str("a")}}, 0, scalar(0)},
        {"scalmiss of a string array", OPC_intr_scalmiss, {{SA(1, 1, {"a"})}}, 0, scalar(0)},
        {"scalmiss of a 1x1 missing", OPC_intr_scalmiss, {{M(1, 1, {MISSING})}}, 0, scalar(1)},
        {"scalmiss of 2x2 missing", OPC_intr_scalmiss, {{M(2, 2, {MISSING, MISSING, MISSING, MISSING})}}, 0,
         scalar(0)},
        {"scalmiss of a one-element array", OPC_intr_scalmiss, {{A({1}, {MISSING})}}, 0, scalar(1)},
        {"scalmiss of a complex one-element array", OPC_intr_scalmiss, {{A({1}, {MISSING}, {0})}}, 0, scalar(0)},
        {"scalmiss of the missing value", OPC_intr_scalmiss, {{S(MISSING)}}, 0, scalar(1)},
        {"scalerr 42", OPC_intr_scalerr, {{S(err_code(42))}}, 0, scalar(42)},
        {"scalerr of the missing value", OPC_intr_scalerr, {{S(MISSING)}}, 0, scalar(0)},
        {"scalerr 5", OPC_intr_scalerr, {{S(5)}}, 0, scalar(0)},
        {"scalerr of the empty matrix", OPC_intr_scalerr, {{Empty()}}, 0, scalar(65535)},
        {"scalerr of a complex 1x1", OPC_intr_scalerr, {{Z(1, 1, {err_code(3)}, {1})}}, 0, scalar(3)},
        {"scalerr of a 2x3x4 array", OPC_intr_scalerr, {{A({2, 3, 4}, pages)}}, 0, array({2}, {7, 0})},
        {"scalerr of a 2x2 array", OPC_intr_scalerr, {{A({2, 2}, {err_code(4), 1, 1, 1})}}, 0, array({1}, {4})},
        {"scalinfnanmiss of -inf", OPC_intr_scalinfnanmiss, {{S(-INF)}}, 0, scalar(1)},
        {"scalinfnanmiss of a 1x2", OPC_intr_scalinfnanmiss, {{M(1, 2, {INF, INF})}}, 0, scalar(0)},
        {"scalinfnanmiss of a string array", OPC_intr_scalinfnanmiss, {{SA(1, 1, {"a"})}}, 165, {}},
        {"scalinfnanmiss of a string", OPC_intr_scalinfnanmiss, {{Str("a")}}, 0, scalar(0)},
    });
}

TEST(MissingConversions, MissAndMissrv) {
    // Holds both the missing value (index 1) and an error code (index 4); missrv has to replace
    // the two alike, giving {1, 0, 3, 4, 0, 6, 7, 8}.
    std::vector<double> cube = {1, MISSING, 3, 4, err_code(2), 6, 7, 8};
    // In "miss by columns" the 2x1 second argument gives one value per row: row {1, 2} is compared
    // with 2 and row {3, 4} with 3, which leaves {1, missing, missing, 4}. Equality is numeric, so
    // 0 matches -0. If either argument is complex the result is too, and a replaced element of
    // miss gets imaginary part 0. Argument order matters for arrays: array then scalar works,
    // scalar then array is error 520, while matrices that do not fit give 36.
    check_all({
        {"miss [1, 2, 3], 2", OPC_intr_miss, {{M(1, 3, {1, 2, 3})}, {S(2)}}, 0, matrix(1, 3, {1, MISSING, 3})},
        {"miss(0, -0)", OPC_intr_miss, {{S(0)}, {S(-0.0)}}, 0, scalar(MISSING)},
        {"miss(1x1, 1) is a scalar", OPC_intr_miss, {{M(1, 1, {1})}, {S(1)}}, 0, scalar(MISSING)},
        {"miss with a complex value", OPC_intr_miss, {{M(1, 2, {1, 2})}, {Z(1, 1, {2}, {0})}}, 0,
         matrix(1, 2, {1, MISSING, 0, 0}, true)},
        {"miss: imaginary parts must match", OPC_intr_miss, {{Z(1, 2, {2, 2}, {1, 0})}, {S(2)}}, 0,
         matrix(1, 2, {2, MISSING, 1, 0}, true)},
        {"miss by columns", OPC_intr_miss, {{M(2, 2, {1, 2, 3, 4})}, {M(2, 1, {2, 3})}}, 0,
         matrix(2, 2, {1, MISSING, MISSING, 4})},
        {"missrv [1, missing, 3], 0", OPC_intr_missrv, {{M(1, 3, {1, MISSING, 3})}, {S(0)}}, 0,
         matrix(1, 3, {1, 0, 3})},
        {"missrv(error code 7, 0)", OPC_intr_missrv, {{S(err_code(7))}, {S(0)}}, 0, scalar(0)},
        {"missrv(+inf, 0)", OPC_intr_missrv, {{S(INF)}, {S(0)}}, 0, scalar(INF)},
        {"missrv with a complex value", OPC_intr_missrv, {{M(1, 2, {MISSING, 2})}, {Z(1, 1, {5}, {6})}}, 0,
         matrix(1, 2, {5, 2, 6, 0}, true)},
        {"missrv of a 2x2x2 array and a scalar", OPC_intr_missrv, {{A({2, 2, 2}, cube)}, {S(0)}}, 0,
         array({2, 2, 2}, {1, 0, 3, 4, 0, 6, 7, 8})},
        {"missrv of a scalar and a 2x2x2 array", OPC_intr_missrv, {{S(0)}, {A({2, 2, 2}, cube)}}, 520, {}},
        {"missrv of two one-element arrays", OPC_intr_missrv, {{A({1}, {MISSING})}, {A({1}, {9})}}, 0,
         array({1}, {9})},
        {"missrv of a 1x1 array pair keeps one dimension", OPC_intr_missrv, {{A({1, 1}, {MISSING})}, {A({1, 1}, {9})}},
         0, array({1}, {9})},
        {"miss of a 2x1x2 and a 1x2 array", OPC_intr_miss, {{A({2, 1, 2}, {1, 2, 2, 1})}, {A({1, 2}, {1, 2})}}, 520,
         {}},
        {"miss of a 2x2x2 and a longer 1-d", OPC_intr_miss, {{A({2, 2, 2}, cube)}, {A({2}, {1, 2})}}, 520, {}},
        {"missrv shapes", OPC_intr_missrv, {{M(2, 3, {1, 2, 3, 4, 5, 6})}, {M(3, 2, {1, 2, 3, 4, 5, 6})}}, 36, {}},
        {"missrv of a string array", OPC_intr_missrv, {{SA(1, 1, {"a"})}, {S(0)}}, 165, {}},
    });
}

}  // namespace
