// Number-string conversions through programs: strings and character
// elements, character matrices and string arrays, and texts to numbers.
#include "tests/strings/strings_fixture.h"

using namespace strings_test;

namespace {

// Builds the expected result for complex rows. The values are laid out as one block of real parts
// followed by one block of imaginary parts, not as interleaved pairs: cplx(2, 1, {1, 3}, {2, 0})
// passes 1, 3, 2, 0 to matrix() and stands for 1+2i and 3+0i. Both lists need rows * cols values,
// or the blocks no longer line up.
Want cplx(int64_t rows, int64_t cols, std::vector<double> re, const std::vector<double> &im) {
    // re is taken by value, so appending to it changes a private copy and leaves the caller's list
    // as it was.
    re.insert(re.end(), im.begin(), im.end());
    return matrix(rows, cols, re, true);
}

// Characters are packed eight to an element and padded with NULs, so 10 characters need two
// elements and the empty string still gives one zero element. cvtos reverses this: it drops the
// NULs that end the last element but keeps those between elements, so "abc" and "de" give 3 + 5 +
// 2 = 10 bytes. That expected string is built with an explicit length because a plain C string
// would end at the first NUL.
TEST(Convert, StringsAndCharacterElements) {
    // A row holds a label, the opcode, one braced entry per argument, the expected error and the
    // expected result, which is left as {} where an error is expected. chrs truncates and keeps
    // the low byte: 65.9 gives 65, 'A', and 33 + 256 gives 33, '!'. vals reads bytes as unsigned,
    // so "\xc8" is 200 and not -56.
    check_all({
        {"stocv of 16 characters", OPC_intr_stocv, {{Str("abcdefghijklmnop")}}, 0,
         matrix(2, 1, {chars8("abcdefgh"), chars8("ijklmnop")})},
        {"stocv of 8 characters", OPC_intr_stocv, {{Str("abcdefgh")}}, 0, matrix(1, 1, {chars8("abcdefgh")})},
        {"stocv of 10 characters", OPC_intr_stocv, {{Str("abcdefghij")}}, 0,
         matrix(2, 1, {chars8("abcdefgh"), chars8("ij")})},
        {"stocv of the empty string", OPC_intr_stocv, {{Str("")}}, 0, matrix(1, 1, {0})},
        {"stocv of a number", OPC_intr_stocv, {{S(1)}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"cvtos of an all-NUL element", OPC_intr_cvtos, {{M(1, 1, {0})}}, 0, string("")},
        {"cvtos keeps inner NULs", OPC_intr_cvtos, {{M(2, 1, {chars8("abc"), chars8("de")})}}, 0,
         string(std::string("abc\0\0\0\0\0de", 10))},
        {"cvtos drops an all-NUL last element", OPC_intr_cvtos, {{M(2, 1, {chars8("abcdefgh"), 0})}}, 0,
         string("abcdefgh")},
        {"cvtos of a scalar", OPC_intr_cvtos, {{S(chars8("xy"))}}, 0, string("xy")},
        {"cvtos of a complex matrix: real parts", OPC_intr_cvtos, {{Z(1, 1, {chars8("re")}, {chars8("im")})}}, 0,
         string("re")},
        {"cvtos of a string", OPC_intr_cvtos, {{Str("x")}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"chrs of 65.9", OPC_intr_chrs, {{S(65.9)}}, 0, string("A")},
        {"chrs of a matrix", OPC_intr_chrs, {{M(1, 3, {72, 105, 33 + 256})}}, 0, string("Hi!")},
        {"chrs of a string", OPC_intr_chrs, {{Str("A")}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"vals of one character", OPC_intr_vals, {{Str("A")}}, 0, scalar(65)},
        {"vals of two", OPC_intr_vals, {{Str("AB")}}, 0, matrix(2, 1, {65, 66})},
        {"vals of a byte above 127", OPC_intr_vals, {{Str("\xc8")}}, 0, scalar(200)},
        {"vals of the empty string", OPC_intr_vals, {{Str("")}}, ERR_NULL_STRING, {}},
        {"vals of a number", OPC_intr_vals, {{S(1)}}, ERR_TYPE_OR_MISSING_ARGS, {}},
    });
}

// The result type follows the operand. satocv of a plain string gives a scalar with just the first
// eight characters, while a string array gives a matrix of the same shape with one packed element
// per string. cvtosa goes the other way; its eight-character row matters because such an element
// has no NUL to end it, so the length must stop at eight.
TEST(Convert, CharacterMatricesAndStringArrays) {
    // The two string and string array conversions pass an operand through unchanged if it already
    // has the target type. convertsatostr accepts an array of one element; two elements give
    // ERR_NOT_SCALAR, a different error from the type mismatch of a numeric operand.
    check_all({
        {"satocv of a string", OPC_intr_satocv, {{Str("abcdefghij")}}, 0, scalar(chars8("abcdefgh"))},
        {"satocv of a string array", OPC_intr_satocv, {{SA(1, 2, {"ab", "xyz"})}}, 0,
         matrix(1, 2, {chars8("ab"), chars8("xyz")})},
        {"satocv of a matrix", OPC_intr_satocv, {{M(1, 1, {5})}}, 0, matrix(1, 1, {5})},
        {"satocv of a scalar", OPC_intr_satocv, {{S(1)}}, ERR_TYPE_MISMATCH, {}},
        {"cvtosa of a scalar", OPC_intr_cvtosa, {{S(chars8("abc"))}}, 0, string("abc")},
        {"cvtosa of 8 characters", OPC_intr_cvtosa, {{S(chars8("abcdefgh"))}}, 0, string("abcdefgh")},
        {"cvtosa of a matrix", OPC_intr_cvtosa, {{M(1, 2, {chars8("ab"), 0})}}, 0, strings(1, 2, {"ab", ""})},
        {"cvtosa of a string", OPC_intr_cvtosa, {{Str("s")}}, 0, string("s")},
        {"cvtosa of an array", OPC_intr_cvtosa, {{A({2, 1}, {1, 2})}}, ERR_TYPE_MISMATCH, {}},
        {"convertsatostr", OPC_intr_convertsatostr, {{SA(1, 1, {"hello"})}}, 0, string("hello")},
        {"convertsatostr of a string", OPC_intr_convertsatostr, {{Str("s")}}, 0, string("s")},
        {"convertsatostr of two", OPC_intr_convertsatostr, {{SA(2, 1, {"a", "b"})}}, ERR_NOT_SCALAR, {}},
        {"convertsatostr of a scalar", OPC_intr_convertsatostr, {{S(1)}}, ERR_TYPE_MISMATCH, {}},
        {"convertstrtosa", OPC_intr_convertstrtosa, {{Str("x y")}}, 0, strings(1, 1, {"x y"})},
        {"convertstrtosa of a string array", OPC_intr_convertstrtosa, {{SA(1, 2, {"a", "b"})}}, 0,
         strings(1, 2, {"a", "b"})},
        {"convertstrtosa of a matrix", OPC_intr_convertstrtosa, {{M(1, 1, {1})}}, ERR_TYPE_MISMATCH, {}},
    });
}

// strtof converts the leading number of a text, so " 12abc" gives 12 and "abc" gives 0, and a
// single string still yields a 1x1 matrix. stof instead splits its text into a column of elements
// and returns a scalar when there is one.
TEST(Convert, TextsToNumbers) {
    // A malformed element shows up as this value in the result while the program's error stays 0.
    // In a string it appears when the first element is bad; a later one ends the list, so "1 2 (3"
    // gives 1 and 2. A matrix operand is converted element by element, so the bad third element
    // leaves 5 and 0 in place.
    const double E1 = error_code(1);
    // In ftocv the field is a minimum width filled with zeros after the sign, so -1.5 with field 8
    // and precision 2 is "-0001.50", and 3.14159 with field 1 and precision 3 still takes the five
    // characters of "3.142". An element holds eight characters, so 123456.79 loses its last digit
    // and becomes "123456.7".
    check_all({
        {"strtof of the empty matrix", OPC_intr_strtof, {{Empty()}}, 0, scalar(MISSING)},
        {"strtof of ' 12abc'", OPC_intr_strtof, {{Str(" 12abc")}}, 0, matrix(1, 1, {12})},
        {"strtof of 'abc'", OPC_intr_strtof, {{Str("abc")}}, 0, matrix(1, 1, {0})},
        {"strtof of an array", OPC_intr_strtof, {{SA(1, 2, {"1.5", "-2e3"})}}, 0, matrix(1, 2, {1.5, -2000})},
        {"strtof of a number", OPC_intr_strtof, {{S(1)}}, ERR_TYPE_MISMATCH, {}},
        {"strtofcplx '(1.5, -2)'", OPC_intr_strtofcplx, {{Str("(1.5, -2)")}}, 0, cplx(1, 1, {1.5}, {-2})},
        {"strtofcplx '1.5 -2'", OPC_intr_strtofcplx, {{Str("1.5 -2")}}, 0, cplx(1, 1, {1.5}, {-2})},
        {"strtofcplx '1.5 - 2'", OPC_intr_strtofcplx, {{Str("1.5 - 2")}}, 0, cplx(1, 1, {1.5}, {-2})},
        {"strtofcplx '1.5, -2'", OPC_intr_strtofcplx, {{Str("1.5, -2")}}, 0, cplx(1, 1, {1.5}, {-2})},
        {"strtofcplx '3'", OPC_intr_strtofcplx, {{Str("3")}}, 0, cplx(1, 1, {3}, {0})},
        {"strtofcplx '1 +2'", OPC_intr_strtofcplx, {{Str("1 +2")}}, 0, cplx(1, 1, {1}, {2})},
        {"strtofcplx '3+4i'", OPC_intr_strtofcplx, {{Str("3+4i")}}, 0, cplx(1, 1, {3}, {4})},
        {"strtofcplx '3-4i'", OPC_intr_strtofcplx, {{Str("3-4i")}}, 0, cplx(1, 1, {3}, {-4})},
        {"strtofcplx '(-1e2+0.5i)'", OPC_intr_strtofcplx, {{Str("(-1e2+0.5i)")}}, 0, cplx(1, 1, {-100}, {0.5})},
        {"strtofcplx of an array", OPC_intr_strtofcplx, {{SA(2, 1, {"1 2", "3"})}}, 0, cplx(2, 1, {1, 3}, {2, 0})},
        {"strtofcplx of a matrix", OPC_intr_strtofcplx, {{M(1, 1, {1})}}, ERR_TYPE_MISMATCH, {}},
        {"stof '1 2 3'", OPC_intr_stof, {{Str("1 2 3")}}, 0, matrix(3, 1, {1, 2, 3})},
        {"stof '7'", OPC_intr_stof, {{Str("7")}}, 0, scalar(7)},
        {"stof ''", OPC_intr_stof, {{Str("")}}, 0, scalar(0)},
        {"stof '  ,  '", OPC_intr_stof, {{Str("  ,  ")}}, 0, scalar(0)},
        {"stof of a malformed first element", OPC_intr_stof, {{Str("(1 2")}}, 0, scalar(E1)},
        {"stof stops at a malformed element", OPC_intr_stof, {{Str("1 2 (3")}}, 0, matrix(2, 1, {1, 2})},
        {"stof '1 2 .x'", OPC_intr_stof, {{Str("1 2 .x")}}, 0, matrix(2, 1, {1, 2})},
        {"stof of a bare word", OPC_intr_stof, {{Str("abc")}}, 0, scalar(chars8("abc"))},
        {"stof of comments", OPC_intr_stof, {{Str("1 /* 2 */ @ 3 @ 4")}}, 0, matrix(2, 1, {1, 4})},
        {"stof of a complex element", OPC_intr_stof, {{Str("1 2+3i")}}, 0, cplx(2, 1, {1, 2}, {0, 3})},
        // 0x digits as a 32-bit strtoul reads them: "-1" wraps to 2^32 - 1.
        {"stof of a signed hexadecimal", OPC_intr_stof, {{Str("0x 5 0x+5 0X-1")}}, 0,
         matrix(3, 1, {5, 5, 4294967295.0})},
        {"stof of a scalar", OPC_intr_stof, {{S(chars8("12"))}}, 0, scalar(12)},
        {"stof of an empty scalar", OPC_intr_stof, {{S(0)}}, 0, scalar(0)},
        {"stof of a malformed scalar", OPC_intr_stof, {{S(chars8("(1"))}}, 0, scalar(E1)},
        {"stof of a matrix", OPC_intr_stof, {{M(3, 1, {chars8("5"), 0, chars8("(")})}}, 0, matrix(3, 1, {5, 0, E1})},
        {"stof of a complex matrix", OPC_intr_stof, {{Z(1, 1, {chars8("1")}, {1})}}, ERR_COMPLEX_MATRIX_UNSUPPORTED,
         {}},
        {"stof of a string array", OPC_intr_stof, {{SA(1, 1, {"1"})}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"ftocv", OPC_intr_ftocv, {{M(1, 2, {123456.789, -1.5})}, {S(8)}, {S(2)}}, 0,
         matrix(1, 2, {chars8("123456.7"), chars8("-0001.50")})},
        {"ftocv of a scalar stays a scalar", OPC_intr_ftocv, {{S(3.14159)}, {S(1)}, {S(3)}}, 0, scalar(chars8("3.142"))},
        {"ftocv with field 9", OPC_intr_ftocv, {{S(1)}, {S(9)}, {S(2)}}, ERR_ARG_BEYOND_RANGE, {}},
        {"ftocv with precision 9", OPC_intr_ftocv, {{S(1)}, {S(2)}, {S(9)}}, ERR_ARG_BEYOND_RANGE, {}},
        {"ftocv of a string", OPC_intr_ftocv, {{Str("x")}, {S(2)}, {S(2)}}, ERR_TYPE_MISMATCH, {}},
        {"ftocv with a string field", OPC_intr_ftocv, {{S(1)}, {Str("x")}, {S(2)}}, ERR_TYPE_MISMATCH, {}},
    });
}

}  // namespace
