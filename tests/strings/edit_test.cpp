// String search, splitting and editing through programs, with the error-log
// lines of strsplit.
#include "tests/strings/strings_fixture.h"

using namespace strings_test;

namespace {

// The parse row for the empty text expects error 0 and this value as its result, so code 60 comes
// back as data and does not stop the program.
const double E60 = error_code(60);

// Positions count from 1 and 0 means not found: "bc" stands at 2 and 5 in "abcabc", so strindx
// gives 5 from start 3 and 2 from start 1. The two searches part on a start of -1: strindx finds
// nothing, while strrindx searches back from the end and gives 5. A start of 0 is an error in
// both.
TEST(Edit, Searching) {
    // The text has six characters, so start 7 is the first one past its end. For strrindx the
    // start limits where a match may begin: from 4 the match at 5 is out of reach and 2 is the
    // answer, while 100 is accepted and gives 5.
    const Value t = Str("abcabc"), p = Str("bc");
    // A row holds a label, the opcode, the operands in braces of their own, the expected error and
    // the expected value, which is {} where an error is due. strsect returns what is left when the
    // length runs past the end: 5, 10 on "abcdef" gives "ef". A start of 0 or 7 gives an empty
    // string, but a negative length is an error. The index built-ins give the first match for each
    // sought value, so {3, 7} in {7, 3, 3} gives {2, 1}, and an absent value gives MISSING, not 0.
    // Of these, indcv ignores case; indnv and indsav do not.
    check_all({
        {"strindx from 3", OPC_intr_strindx, {{t}, {p}, {S(3)}}, 0, scalar(5)},
        {"strindx from 1", OPC_intr_strindx, {{t}, {p}, {S(1)}}, 0, scalar(2)},
        {"strindx from 7", OPC_intr_strindx, {{t}, {p}, {S(7)}}, 0, scalar(0)},
        {"strindx of the empty pattern", OPC_intr_strindx, {{t}, {Str("")}, {S(1)}}, 0, scalar(0)},
        {"strindx from -1", OPC_intr_strindx, {{t}, {p}, {S(-1)}}, 0, scalar(0)},
        {"strindx from 0", OPC_intr_strindx, {{t}, {p}, {S(0)}}, ERR_ARG_BEYOND_RANGE, {}},
        {"strindx, a start matrix", OPC_intr_strindx, {{t}, {p}, {M(1, 2, {4, 1})}}, 0, scalar(5)},
        {"strindx in a character element", OPC_intr_strindx, {{S(chars8("xxab"))}, {Str("ab")}, {S(1)}}, 0, scalar(3)},
        {"strindx in a string array", OPC_intr_strindx, {{SA(1, 1, {"zzq"})}, {S(chars8("q"))}, {S(1)}}, 0, scalar(3)},
        {"strindx case matters", OPC_intr_strindx, {{t}, {Str("BC")}, {S(1)}}, 0, scalar(0)},
        {"strindx in two elements", OPC_intr_strindx, {{SA(2, 1, {"a", "b"})}, {p}, {S(1)}}, ERR_NOT_SCALAR, {}},
        {"strindx in an array", OPC_intr_strindx, {{A({1, 1}, {1})}, {p}, {S(1)}}, ERR_TYPE_MISMATCH, {}},
        {"strrindx from -1", OPC_intr_strrindx, {{t}, {p}, {S(-1)}}, 0, scalar(5)},
        {"strrindx from 4", OPC_intr_strrindx, {{t}, {p}, {S(4)}}, 0, scalar(2)},
        {"strrindx from 100", OPC_intr_strrindx, {{t}, {p}, {S(100)}}, 0, scalar(5)},
        {"strrindx from 0", OPC_intr_strrindx, {{t}, {p}, {S(0)}}, ERR_ARG_BEYOND_RANGE, {}},
        {"strrindx of a longer pattern", OPC_intr_strrindx, {{Str("ab")}, {Str("abc")}, {S(-1)}}, 0, scalar(0)},
        {"strsect 3, 2", OPC_intr_strsect, {{Str("abcdef")}, {S(3)}, {S(2)}}, 0, string("cd")},
        {"strsect 5, 10", OPC_intr_strsect, {{Str("abcdef")}, {S(5)}, {S(10)}}, 0, string("ef")},
        {"strsect 7, 1", OPC_intr_strsect, {{Str("abcdef")}, {S(7)}, {S(1)}}, 0, string("")},
        {"strsect 0, 3", OPC_intr_strsect, {{Str("abcdef")}, {S(0)}, {S(3)}}, 0, string("")},
        {"strsect of a character element", OPC_intr_strsect, {{S(chars8("wxyz"))}, {S(2)}, {S(2)}}, 0, string("xy")},
        {"strsect of a string array", OPC_intr_strsect, {{SA(1, 1, {"hello"})}, {S(2)}, {S(3)}}, 0, string("ell")},
        {"strsect length -1 in a matrix", OPC_intr_strsect, {{Str("abc")}, {S(1)}, {M(1, 1, {-1})}}, ERR_ARG_NOT_POSITIVE,
         {}},
        {"strsect length -1", OPC_intr_strsect, {{Str("abc")}, {S(1)}, {S(-1)}}, ERR_ARG_NOT_POSITIVE, {}},
        {"strsect of a 2x1 matrix", OPC_intr_strsect, {{M(2, 1, {1, 2})}, {S(1)}, {S(1)}}, ERR_NOT_SCALAR, {}},
        {"strsect with a string length", OPC_intr_strsect, {{Str("abc")}, {S(1)}, {Str("x")}}, ERR_TYPE_MISMATCH, {}},
        {"indnv", OPC_intr_indnv, {{M(2, 1, {3, 7})}, {M(3, 1, {7, 3, 3})}}, 0, matrix(2, 1, {2, 1})},
        {"indnv of an absent value", OPC_intr_indnv, {{S(5)}, {M(2, 1, {1, 2})}}, 0, matrix(1, 1, {MISSING})},
        {"indnv: 0 and -0 differ", OPC_intr_indnv, {{S(-0.0)}, {M(2, 1, {0.0, -0.0})}}, 0, matrix(1, 1, {2})},
        {"indnv finds a missing value", OPC_intr_indnv, {{S(MISSING)}, {M(2, 1, {1, MISSING})}}, 0, matrix(1, 1, {2})},
        {"indnv complex", OPC_intr_indnv, {{Z(1, 1, {1}, {2})}, {Z(2, 1, {1, 1}, {0, 2})}}, 0, matrix(1, 1, {2})},
        {"indnv case matters", OPC_intr_indnv, {{Str("ABC")}, {M(2, 1, {chars8("x"), chars8("abc")})}}, 0,
         matrix(1, 1, {MISSING})},
        {"indnv of rows", OPC_intr_indnv, {{M(1, 2, {1, 2})}, {M(2, 1, {1, 2})}}, ERR_NOT_COLUMN_VECTOR, {}},
        {"indnv of a string array", OPC_intr_indnv, {{SA(1, 1, {"a"})}, {M(1, 1, {1})}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"indcv without regard to case", OPC_intr_indcv, {{Str("ABC")}, {M(2, 1, {chars8("x"), chars8("abc")})}}, 0,
         matrix(1, 1, {2})},
        {"indcv of a complex where", OPC_intr_indcv, {{S(1)}, {Z(1, 1, {1}, {1})}}, ERR_COMPLEX_MATRIX_UNSUPPORTED, {}},
        {"indsav of a string in an array", OPC_intr_indsav, {{Str("b")}, {SA(3, 1, {"a", "b", "b"})}}, 0, scalar(2)},
        {"indsav of an array in a string", OPC_intr_indsav, {{SA(2, 1, {"a", "c"})}, {Str("a")}}, 0,
         matrix(2, 1, {1, MISSING})},
        {"indsav of strings", OPC_intr_indsav, {{Str("ab")}, {Str("ab")}}, 0, scalar(1)},
        {"indsav case matters", OPC_intr_indsav, {{Str("A")}, {Str("a")}}, 0, scalar(MISSING)},
        {"indsav of arrays", OPC_intr_indsav, {{SA(2, 1, {"y", "q"})}, {SA(3, 1, {"x", "y", "z"})}}, 0,
         matrix(2, 1, {2, MISSING})},
        {"indsav in two columns", OPC_intr_indsav, {{Str("a")}, {SA(1, 2, {"a", "b"})}}, ERR_NOT_COLUMN_VECTOR, {}},
        {"indsav of a number", OPC_intr_indsav, {{S(1)}, {Str("a")}}, ERR_TYPE_OR_MISSING_ARGS, {}},
    });
}

// In strsplit each input row becomes a result row and each token a column. Blanks and commas
// separate tokens, quotes are removed and parentheses are kept, so " 'q'(r)s " gives three tokens
// although no separator stands between them. The empty string gives a 0x0 matrix, but a string of
// separators alone is a parse error.
TEST(Edit, SplittingAndParsing) {
    // strsplitpad fixes the column count: "a b" with 3 gains an empty string, and "a b c d" with 2
    // loses its last two tokens. parse returns tokens as character elements of at most 8
    // characters, which is why a 9-character word fails. A sign stays with its number, so "-2.5e3"
    // is one token. Blanks at the end add an empty token, stored as 0; it stays when the drop list
    // is "," and goes when the list is 0.
    check_all({
        {"strsplit quotes and parentheses", OPC_intr_strsplit, {{SA(2, 1, {"a,\"b c\"", "x (y z)"})}}, 0,
         strings(2, 2, {"a", "b c", "x", "(y z)"})},
        {"strsplit of the empty string", OPC_intr_strsplit, {{Str("")}}, 0, matrix(0, 0, {})},
        {"strsplit of a string", OPC_intr_strsplit, {{Str(" 'q'(r)s ")}}, 0, strings(1, 3, {"q", "(r)", "s"})},
        {"strsplit of separators", OPC_intr_strsplit, {{Str(" , ")}}, ERR_PARSE_STRING, {}},
        {"strsplit of two columns", OPC_intr_strsplit, {{SA(1, 2, {"a", "b"})}}, ERR_STRUCT_REDEF_TYPE, {}},
        {"strsplit of a number", OPC_intr_strsplit, {{S(1)}}, ERR_STRUCT_REDEF_TYPE, {}},
        {"strsplitpad pads", OPC_intr_strsplitpad, {{Str("a b")}, {S(3)}}, 0, strings(1, 3, {"a", "b", ""})},
        {"strsplitpad cuts", OPC_intr_strsplitpad, {{Str("a b c d")}, {S(2)}}, 0, strings(1, 2, {"a", "b"})},
        {"strsplitpad of the empty string", OPC_intr_strsplitpad, {{Str("")}, {S(2)}}, 0, strings(1, 2, {"", ""})},
        {"strsplitpad with 0", OPC_intr_strsplitpad, {{Str("a")}, {S(0)}}, ERR_ARG_ZERO, {}},
        {"strsplitpad with -1", OPC_intr_strsplitpad, {{Str("a")}, {S(-1)}}, ERR_NO_MEMORY, {}},
        {"strsplitpad with a string count", OPC_intr_strsplitpad, {{Str("a")}, {Str("1")}}, ERR_TYPE_MISMATCH, {}},
        {"parse", OPC_intr_parse, {{Str("x1 = -2.5e3, y")}, {Str(",")}}, 0,
         matrix(4, 1, {chars8("x1"), chars8("="), chars8("-2.5e3"), chars8("y")})},
        {"parse with blanks at the end", OPC_intr_parse, {{Str("abc ")}, {Str(",")}}, 0,
         matrix(2, 1, {chars8("abc"), 0})},
        {"parse drops the empty token with an empty drop", OPC_intr_parse, {{Str("abc ")}, {S(0)}}, 0,
         scalar(chars8("abc"))},
        {"parse of one token", OPC_intr_parse, {{Str("abc")}, {S(0)}}, 0, scalar(chars8("abc"))},
        {"parse drops without regard to case", OPC_intr_parse, {{Str("A b")}, {M(1, 1, {chars8("a")})}}, 0,
         scalar(chars8("b"))},
        {"parse of the empty text", OPC_intr_parse, {{Str("")}, {S(0)}}, 0, scalar(E60)},
        {"parse of a character element", OPC_intr_parse, {{S(chars8("a+b"))}, {S(0)}}, 0,
         matrix(3, 1, {chars8("a"), chars8("+"), chars8("b")})},
        {"parse of a 9-character word", OPC_intr_parse, {{Str("ab abcdefghi")}, {S(0)}}, ERR_PARSE_STRING, {}},
        {"parse with a string-array drop", OPC_intr_parse, {{Str("a")}, {SA(1, 1, {"a"})}}, ERR_TYPE_OR_MISSING_ARGS,
         {}},
    });
}

// These cases look for fragments of the error log with find, so they hold whatever other text
// surrounds the message. The whole log is printed when an expectation fails.
TEST(Edit, SplittingMessages) {
    // Row 1 sets the width at two tokens, so the third token of row 2 is the one too many. The
    // column in the message counts tokens, not characters: "e" is token 3 but character 5.
    const Result many = call(OPC_intr_strsplit, {{SA(2, 1, {"a b", "c d e"})}});
    EXPECT_EQ(many.error, ERR_PARSE_STRING);
    EXPECT_NE(many.errors.find("Too many tokens in row 2 at column 3: e...\n"), std::string::npos) << many.errors;
    // With two tokens in row 1 and one in row 2, the first gap is at column 2, which is the place
    // the message must name.
    const Result fewer = call(OPC_intr_strsplit, {{SA(2, 1, {"a b", "c"})}});
    EXPECT_EQ(fewer.error, ERR_PARSE_STRING);
    EXPECT_NE(fewer.errors.find("Missing tokens in row 2 at column 2\n"), std::string::npos) << fewer.errors;
    // An open parenthesis is reported twice in the log, as M0097 with the text from the
    // parenthesis on and as M0096. The result must carry the first of them, so a later report may
    // not overwrite the error already set.
    const Result open = call(OPC_intr_strsplit, {{Str("a (b")}});
    EXPECT_EQ(open.error, ERR_STRING_NOT_CLOSED) << "the first report is 97";
    EXPECT_NE(open.errors.find("M0097 : '(b'"), std::string::npos) << open.errors;
    EXPECT_NE(open.errors.find("M0096"), std::string::npos) << open.errors;
    // Row 1 has a single token and is only padded, since too few tokens are no fault for
    // strsplitpad. The quote left open in row 2 still is, hence row 2 at column 1 in the message.
    const Result pad = call(OPC_intr_strsplitpad, {{SA(2, 1, {"a", "\"b"})}, {S(2)}});
    EXPECT_NE(pad.errors.find("Parsing error in row 2 at column 1\n"), std::string::npos) << pad.errors;
    EXPECT_NE(pad.errors.find("M0096"), std::string::npos) << pad.errors;
    // The index in this message counts characters from 1: "ab" and the blank fill 1 to 3, so the
    // long word begins at 4. This differs from strsplit, whose columns count tokens.
    const Result longword = call(OPC_intr_parse, {{Str("ab abcdefghi")}, {S(0)}});
    EXPECT_NE(longword.errors.find("'Token too long at index 4'"), std::string::npos) << longword.errors;
}

// The case rows use characters at the edge of the alphabet: "{" comes straight after "z" in ASCII
// and must stay, as must the byte 0xC9 outside ASCII. The result keeps the kind of its operand, be
// it a string, a string array, a scalar or a matrix.
TEST(Edit, CaseLengthsAndCutting) {
    // With width 4, strtruncpad turns "ab" into "ab  " while strtrunc leaves it alone; both cut
    // "abcdef" to "abcd". The width is one number or a row with one entry per column: {1, 2} cuts
    // two columns of "abc" to "a" and "ab", while a 1x3 row or a column does not conform. A
    // negative width makes strtrunc keep the text but makes strtruncpad fail. strlen of an element
    // holding 0 is 0.
    check_all({
        {"upper", OPC_intr_upper, {{Str("aBz{")}}, 0, string("ABZ{")},
        {"lower of a string array", OPC_intr_lower, {{SA(1, 2, {"AbC", "Q\xc9"})}}, 0, strings(1, 2, {"abc", "q\xc9"})},
        {"upper of a scalar", OPC_intr_upper, {{S(chars8("ab1"))}}, 0, scalar(chars8("AB1"))},
        {"upper of a matrix", OPC_intr_upper, {{M(1, 1, {chars8("xy")})}}, 0, matrix(1, 1, {chars8("XY")})},
        {"upper of an array", OPC_intr_upper, {{A({1, 1}, {1})}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"strtruncpad", OPC_intr_strtruncpad, {{SA(2, 1, {"ab", "abcdef"})}, {S(4)}}, 0, strings(2, 1, {"ab  ", "abcd"})},
        {"strtrunc", OPC_intr_strtrunc, {{SA(2, 1, {"ab", "abcdef"})}, {S(4)}}, 0, strings(2, 1, {"ab", "abcd"})},
        {"strtrunc by column", OPC_intr_strtrunc, {{SA(1, 2, {"abc", "abc"})}, {M(1, 2, {1, 2})}}, 0,
         strings(1, 2, {"a", "ab"})},
        {"strtrunc of a string", OPC_intr_strtrunc, {{Str("abcdef")}, {S(2)}}, 0, strings(1, 1, {"ab"})},
        {"strtrunc negative keeps", OPC_intr_strtrunc, {{SA(1, 1, {"abc"})}, {S(-1)}}, 0, strings(1, 1, {"abc"})},
        {"strtrunc, a row of the wrong width", OPC_intr_strtrunc, {{SA(1, 2, {"a", "b"})}, {M(1, 3, {1, 1, 1})}},
         ERR_ARGS_NOT_CONFORMABLE, {}},
        {"strtrunc, a column", OPC_intr_strtrunc, {{SA(2, 1, {"a", "b"})}, {M(2, 1, {1, 1})}}, ERR_ARGS_NOT_CONFORMABLE,
         {}},
        {"strtruncpad negative", OPC_intr_strtruncpad, {{SA(1, 1, {"a"})}, {S(-1)}}, ERR_NO_MEMORY, {}},
        {"strtrunc of a matrix", OPC_intr_strtrunc, {{M(1, 1, {1})}, {S(1)}}, ERR_TYPE_MISMATCH, {}},
        {"strlen of a string array", OPC_intr_strlen, {{SA(1, 2, {"", "abc"})}}, 0, matrix(1, 2, {0, 3})},
        {"strlen of 8 characters", OPC_intr_strlen, {{S(chars8("abcdefgh"))}}, 0, scalar(8)},
        {"strlen of a string", OPC_intr_strlen, {{Str("hello")}}, 0, scalar(5)},
        {"strlen of a matrix", OPC_intr_strlen, {{M(1, 2, {chars8("ab"), 0})}}, 0, matrix(1, 2, {2, 0})},
        {"strlen of an array", OPC_intr_strlen, {{A({1, 1}, {1})}}, ERR_TYPE_MISMATCH, {}},
    });
}

}  // namespace
