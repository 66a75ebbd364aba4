// Value printing to the screen channel: byte-exact texts of scalars,
// matrices, special values, arrays, strings and string arrays, compared with
// C's printf under the conversions, widths and precisions of the format words.
#include <cmath>

#include "tests/printing/output_fixture.h"

// The executer runs the screen statement; these tests only need its effect.
int32_t stmt_screen(run_ctx &ctx, int32_t top);

namespace output_test {
namespace {

// Format change record: control bits and the value word's fields.
constexpr uint32_t C_CONV = 1u << 0, C_LEFT = 1u << 1, C_SEP = 1u << 2, C_ROWSEP = 1u << 3,
                   C_AFTER = 1u << 4, C_ONEROW = 1u << 5, C_FLUSH = 1u << 7, C_NUM = 1u << 8,
                   C_STR = 1u << 9, C_SA = 1u << 10, C_STRARR = 1u << 11;
// The conversion code sits in the lowest bits: 0 shows characters, 1 is g, 2 the default #g, 3 e,
// 4 f, 5 G, 6 #G and 7 E, as the cases below expect.
constexpr uint32_t conv(uint32_t c) { return c; }
// The separator field starts at bit 7: 0 puts nothing after an element, 1 a blank, 2 a comma and 3
// a tab, so sep(2) is 0x100.
constexpr uint32_t sep(uint32_t s) { return s << 7; }
// The row separator field starts at bit 10: 0 is none, 1 a line feed, 2 two line feeds and 3 a
// "Row n" line, so rowsep(3) is 0xC00.
constexpr uint32_t rowsep(uint32_t r) { return r << 10; }

using PrintTest = OutputFixture;

TEST_F(PrintTest, DefaultMatrixPutsALineFeedBeforeEachRow) {
    EXPECT_EQ(print({matrix(2, 2, {1, 1, 1, 1})}), 0);
    // The row separator leads its row, so the output ends with the last element's blank and no
    // line feed.
    EXPECT_EQ(hooks().out, "\n" + gfield(1) + gfield(1) + "\n" + gfield(1) + gfield(1));
    EXPECT_EQ(gfield(1), "       1.0000000 ");  // eight significant digits, right-justified in 16
    EXPECT_EQ(cursor_offset(), 12);              // past the opcode and its record
}

TEST_F(PrintTest, ScalarGetsRowSeparatorsOnlyWithTheOneRowBit) {
    // The default word asks for a line feed per row, yet a lone scalar gets none.
    print({scalar(2.5)});
    EXPECT_EQ(hooks().out, gfield(2.5));
    hooks().out.clear();
    // Control bit 5 makes the statement take bit 13 from the value word, which extends row
    // separators to single rows.
    print({scalar(2.5)}, C_NUM | C_ONEROW, 1u << 13);
    EXPECT_EQ(hooks().out, "\n" + gfield(2.5));
    hooks().out.clear();
    // Bit 12, selected by C_AFTER, moves the separator from before the row to behind it.
    print({scalar(2.5)}, C_NUM | C_ONEROW | C_AFTER, (1u << 13) | (1u << 12));
    EXPECT_EQ(hooks().out, gfield(2.5) + "\n");
}

// A 2x2 matrix under print records that change the numeric word.
TEST_F(PrintTest, PrintRecordsChangeConversionSeparatorAndRows) {
    // 1e-5 lies below the point where the g conversions switch to an exponent, so the set covers
    // both of their notations.
    const std::vector<double> v = {1.5, -2.25, 1e-5, 12345.678};
    // Builds the expected text of elements a to b at the default width 16 and precision 8; s
    // follows each element, the last one too, and 0 stands for no separator.
    auto row = [&](const char *f, int a, int b, char s) {
        std::string t;
        for (int i = a; i <= b; ++i)
            t += fmt(f, 16, 8, v[size_t(i)]) + (s ? std::string(1, s) : "");
        return t;
    };
    // The control bits name the fields to take from value; a field not named keeps its setting in
    // the workspace word. So C_CONV with conv(3) changes to e but still prints blanks between
    // elements and one line feed before each row.
    struct Case {
        uint32_t control, value;
        std::string expected;
    } cases[] = {
        {C_NUM | C_CONV, conv(3), "\n" + row("%*.*e", 0, 1, ' ') + "\n" + row("%*.*e", 2, 3, ' ')},
        {C_NUM | C_CONV | C_SEP, conv(4) | sep(2), "\n" + row("%*.*f", 0, 1, ',') + "\n" + row("%*.*f", 2, 3, ',')},
        {C_NUM | C_CONV | C_SEP | C_LEFT, conv(5) | sep(3) | (1u << 4),
         "\n" + row("%- *.*G", 0, 1, '\t') + "\n" + row("%- *.*G", 2, 3, '\t')},
        {C_NUM | C_CONV, conv(6), "\n" + row("%#*.*G", 0, 1, ' ') + "\n" + row("%#*.*G", 2, 3, ' ')},
        {C_NUM | C_CONV | C_SEP, conv(7) | sep(0), "\n" + row("%*.*E", 0, 1, 0) + "\n" + row("%*.*E", 2, 3, 0)},
        {C_NUM | C_CONV, conv(1), "\n" + row("%*.*g", 0, 1, ' ') + "\n" + row("%*.*g", 2, 3, ' ')},
        {C_NUM | C_ROWSEP, rowsep(0), row("%#*.*g", 0, 3, ' ')},
        {C_NUM | C_ROWSEP, rowsep(2), "\n\n" + row("%#*.*g", 0, 1, ' ') + "\n\n" + row("%#*.*g", 2, 3, ' ')},
        {C_NUM | C_ROWSEP, rowsep(3),
         "\nRow 1\n" + row("%#*.*g", 0, 1, ' ') + "\nRow 2\n" + row("%#*.*g", 2, 3, ' ')},
        {C_NUM | C_AFTER, 1u << 12, row("%#*.*g", 0, 1, ' ') + "\n" + row("%#*.*g", 2, 3, ' ') + "\n"},
    };
    for (const Case &c : cases) {
        // The hook appends to what it has already captured, so the text must be emptied before
        // each case.
        hooks().out.clear();
        EXPECT_EQ(print({matrix(2, 2, v)}, c.control, c.value), 0);
        EXPECT_EQ(hooks().out, c.expected) << std::hex << c.control << " " << c.value;
    }
    // The workspace's own word never changes through print.
    EXPECT_EQ(ws->print_format[0], 0x08104482u);
}

TEST_F(PrintTest, FormatStatementSetsWidthPrecisionAndFieldsForGood) {
    // Unlike a print record, which holds for its own statement, this changes the workspace word,
    // and the plain print that follows shows it.
    EXPECT_EQ(format(C_NUM | C_CONV | C_SEP, conv(4) | sep(2), 10, 3), 0);
    print({matrix(1, 3, {3.14159, -2.5, 100})});
    // A matrix of one row is treated like a scalar here: no line feed comes first, as the one-row
    // bit is not set.
    EXPECT_EQ(hooks().out, fmt("%*.*f,%*.*f,%*.*f,", 10, 3, 3.14159, 10, 3, -2.5, 10, 3, 100.0));
    // The upper half of the word holds the precision from bit 24 and the width from bit 16: 3 and
    // 10 give 0x030A0000.
    EXPECT_EQ(ws->print_format[0] & 0xffff0000u, (3u << 24) | (10u << 16));
}

TEST_F(PrintTest, FlagsOfTheFormatWordReachTheField) {
    struct Case {
        uint32_t flags;
        const char *format;
    } cases[] = {
        {0x20, "%+*.*f "},        // sign
        {0x40, "%0*.*f "},        // zero fill
        {0x60, "%+0*.*f "},       // both
        {0x10, "%- *.*f "},       // left-justify with a blank for the sign
    };
    for (const Case &c : cases) {
        hooks().out.clear();
        // Swaps the low nibble for conversion 4 and adds the flags, so the sign case becomes
        // 0x081044A4, while the blank separator, width and precision stay as they were.
        ws->print_format[0] = (0x08104482u & ~0xfu) | 4u | c.flags;  // f, width 16, precision 8
        print({scalar(2.5)});
        EXPECT_EQ(hooks().out, fmt(c.format, 16, 8, 2.5)) << c.format;
    }
}

TEST_F(PrintTest, ComplexElementsCarryTheirImaginaryParts) {
    // 1+2i, 3-4i, 5+0i: real part, " + " or " - ", magnitude with the unit,
    // separator; a zero imaginary part is blanks: width + 4 + separator.
    print({matrix(1, 3, {1, 3, 5}, {2, -4, 0})});
    // The sign of an imaginary part goes into the three-character joint, so -4 prints as " - " and
    // then 4. For the zero part 16 + 4 + 1 = 21 blanks stand in for joint, number, unit and
    // separator, which keeps the columns aligned.
    const std::string expected = fmt("%#*.*g", 16, 8, 1.0) + " + " + fmt("%#*.*gi ", 16, 8, 2.0) +
                                 fmt("%#*.*g", 16, 8, 3.0) + " - " + fmt("%#*.*gi ", 16, 8, 4.0) +
                                 fmt("%#*.*g", 16, 8, 5.0) + std::string(16 + 4 + 1, ' ');
    EXPECT_EQ(hooks().out, expected);
}

TEST_F(PrintTest, SpecialValuesPrintAsTextsInTheField) {
    double code;
    make_error_value(&code, 5);
    // This differs from std::nan, whose top mantissa bit is set: that one prints as a dot like a
    // missing value, this one as +NAN.
    const double nan_low = bits_to_double(0x7FF0000000000001ull);  // NaN with a zero high nibble
    // Bit pattern 1 is the smallest positive denormal; its negation below has to give -DEN rather
    // than a tiny number.
    const double denormal = bits_to_double(1);
    print({matrix(1, 7,
                  {bits_to_double(MISSING_BITS), code, std::nan(""), INFINITY, -INFINITY, nan_low, -denormal})});
    std::string expected;
    // Missing value, error code and ordinary NaN share the dot. Each text is right-justified in
    // the width and followed by the separator, so special values keep the columns.
    for (const char *t : {".", ".", ".", "+INF", "-INF", "+NAN", "-DEN"})
        expected += fmt("%*s ", 16, t);
    EXPECT_EQ(hooks().out, expected);
}

TEST_F(PrintTest, MissingValueUnderEveryConversion) {
    // Codes 0 to 7 include the character conversion, where the missing value must also come out as
    // a dot and not as its raw bytes.
    for (uint32_t c = 0; c <= 7; ++c) {
        hooks().out.clear();
        print({scalar(bits_to_double(MISSING_BITS))}, C_NUM | C_CONV, conv(c));
        EXPECT_EQ(hooks().out, fmt("%*s ", 16, ".")) << c;
    }
}

TEST_F(PrintTest, EmptyMatrixPrintsBraces) {
    print({empty_matrix()});
    // The braces fill one ordinary field, 14 blanks and two characters, with the separator behind
    // them.
    EXPECT_EQ(hooks().out, fmt("%*s ", 16, "{}"));
}

TEST_F(PrintTest, CharacterConversionShowsTheElementBytes) {
    double abc = 0, name = 0;
    // Three bytes copied into a zeroed double leave five NULs, which end the text.
    std::memcpy(&abc, "abc", 3);
    // Eight bytes fill the double and leave no NUL, so the text has to end at the element's size.
    std::memcpy(&name, "ABCDEFGH", 8);
    // Character precision: the larger of width 16 and precision 8, at most 16.
    print({matrix(1, 3, {abc, name, bits_to_double(MISSING_BITS)})}, C_NUM | C_CONV, conv(0));
    EXPECT_EQ(hooks().out, fmt("%*.*s ", 16, 16, "abc") + fmt("%*.*s ", 16, 16, "ABCDEFGH") + fmt("%*s ", 16, "."));
    hooks().out.clear();
    // A complex element shows both parts' bytes.
    print({matrix(1, 1, {name}, {abc})}, C_NUM | C_CONV, conv(0));
    // The two parts are joined before padding: 8 + 3 = 11 characters, right-justified with five
    // blanks.
    EXPECT_EQ(hooks().out, fmt("%*.*s ", 16, 16, "ABCDEFGHabc"));
    hooks().out.clear();
    // A real part shorter than 8 bytes: its text ends at its own NUL, and
    // the imaginary part's text follows it.
    double de = 0;
    std::memcpy(&de, "de", 2);
    print({matrix(1, 1, {abc}, {de})}, C_NUM | C_CONV, conv(0));
    EXPECT_EQ(hooks().out, fmt("%*.*s ", 16, 16, "abcde"));
}

TEST_F(PrintTest, ZerosLoseTheirSignAsConfigured) {
    print({scalar(-0.0)});
    // An exact negative zero loses its sign even before signed_zeros is cleared below.
    EXPECT_EQ(hooks().out, gfield(0.0));
    // Clears the precision and conversion fields and sets new ones, giving 0x04104484; width and
    // separators stay.
    ws->print_format[0] = (0x08104482u & ~0xff00000fu) | 4u | (4u << 24);  // f, precision 4
    hooks().out.clear();
    print({scalar(-0.0000001)});
    EXPECT_EQ(hooks().out, fmt("%*.*f ", 16, 4, -0.0000001));  // the minus sign stays
    // With the setting off, a value that merely rounds to zero loses its minus too: "0.0000" has
    // six characters, hence ten blanks to reach width 16.
    ws->signed_zeros = 0;
    hooks().out.clear();
    print({scalar(-0.0000001)});
    EXPECT_EQ(hooks().out, std::string(10, ' ') + "0.0000 ");
}

TEST_F(PrintTest, ThreeDimensionalArrayHasPlaneHeaders) {
    // Numbering the elements in storage order makes a misplaced one visible: the last index runs
    // fastest, so plane 1, row 2, column 3, counted from 0, holds 12 + 8 + 3 + 1 = 24.
    std::vector<double> elements(24);
    for (size_t i = 0; i < 24; ++i)
        elements[i] = double(i + 1);
    print({array({2, 3, 4}, elements)});
    std::string expected;
    for (int plane = 0; plane < 2; ++plane) {
        // The header ends with a line feed and each row starts with its own, which leaves an empty
        // line between header and first row.
        expected += fmt("\n\nPlane [%d,.,.] \n", plane + 1);
        for (int r = 0; r < 3; ++r) {
            expected += "\n";
            for (int c = 0; c < 4; ++c)
                expected += gfield(double(plane * 12 + r * 4 + c + 1));
        }
    }
    EXPECT_EQ(hooks().out, expected);
}

TEST_F(PrintTest, FourDimensionalPlanesCountLikeAnOdometer) {
    std::vector<double> elements(16, 7.0);
    ws->print_format[0] &= ~0xc00u;  // no row separators: only the headers remain
    print({array({2, 2, 2, 2}, elements)});
    std::string expected;
    // The last of the leading indices moves first, and each header covers a 2 x 2 plane of four
    // elements.
    for (const char *h : {"1,1", "1,2", "2,1", "2,2"})
        expected += fmt("\n\nPlane [%s,.,.] \n", h) + gfield(7) + gfield(7) + gfield(7) + gfield(7);
    EXPECT_EQ(hooks().out, expected);
}

TEST_F(PrintTest, OneDimensionalArrayIsOneRowWithoutHeader) {
    print({array({5}, {1, 2, 3, 4, 5})});
    EXPECT_EQ(hooks().out, gfield(1) + gfield(2) + gfield(3) + gfield(4) + gfield(5));
}

TEST_F(PrintTest, LongStringGoesOutInPiecesWithoutSeparator) {
    // The cycling letters would show a piece that was lost, repeated or sent out of order.
    std::string text(5000, 'x');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = char('a' + i % 26);
    print({string(text)});
    EXPECT_EQ(hooks().out, text);
    EXPECT_EQ(hooks().out_calls, 5);  // 4 x 1023 + 908
}

TEST_F(PrintTest, StringArrayEntriesArePaddedAndCut) {
    // String-array word: width 6, precision 3, comma, one line per row.
    ASSERT_EQ(format(C_SA | C_SEP, sep(2), 6, 3), 0);
    print({string_array(2, 2, {"abcdef", "x", "", "hello"})});
    // Precision 3 cuts "abcdef" to "abc" and the width pads it to six; an empty entry still takes
    // six blanks and its comma.
    EXPECT_EQ(hooks().out, "\n" + fmt("%*.*s,", 6, 3, "abcdef") + fmt("%*.*s,", 6, 3, "x") + "\n" +
                               fmt("%*.*s,", 6, 3, "") + fmt("%*.*s,", 6, 3, "hello"));
    hooks().out.clear();
    // Left-justified, strings whole again (precision -1).
    ASSERT_EQ(format(C_SA | C_LEFT, 1u << 4, 6, -1), 0);
    print({string_array(1, 2, {"abcdefgh", "x"})});
    // The comma remains from the first format statement, since the second one does not select the
    // separator. Width is a minimum only, so the eight characters come out whole.
    EXPECT_EQ(hooks().out, fmt("%-*s,", 6, "abcdefgh") + fmt("%-*s,", 6, "x"));
}

TEST_F(PrintTest, StringAsArrayUsesTheStringWord) {
    // Bit 14, selected by C_STRARR, sends the string through a field with padding and separator; a
    // plain string goes out bare.
    print({string("abc")}, C_STR | C_STRARR, 1u << 14);
    EXPECT_EQ(hooks().out, fmt("%*s ", 16, "abc"));
}

TEST_F(PrintTest, OperandsAreSeparatedByALineFeed) {
    print({scalar(1), string("ab"), scalar(2)});
    // The line feed stands between operands only: none before the first, none after the last.
    EXPECT_EQ(hooks().out, gfield(1) + "\nab\n" + gfield(2));
}

TEST_F(PrintTest, LonePrintBeforeAPrintedLineFeedPrintsNothing) {
    mxb::Code code;
    code.print();
    code.push_string("\n");
    code.print();
    code.op(OPC_stmt_print);  // stands for whatever follows
    EXPECT_EQ(run(stmt_print, code, 0), 0);
    EXPECT_EQ(hooks().out, "");
    // One run of the handler consumes the first print, the pushed line feed and the second print,
    // and stops at the final 4-byte opcode.
    EXPECT_EQ(cursor_offset(), int64_t(code.bytes().size()) - 4);

    mxb::Code other;
    other.print();
    other.push_string("x");
    EXPECT_EQ(run(stmt_print, other, 0), 0);
    // Any other string, here "x", must not be skipped, so the cursor stays behind the 4-byte
    // opcode and 8-byte record.
    EXPECT_EQ(cursor_offset(), 12);  // only its own record
}

TEST_F(PrintTest, FlushBitCallsTheFlushHook) {
    print({scalar(1)});
    EXPECT_EQ(hooks().flushes, 0);
    // The control bit selects bit 15 of the value word, and that bit asks for the flush.
    print({scalar(1)}, C_FLUSH, 0x8000);
    EXPECT_EQ(hooks().flushes, 1);
}

TEST_F(PrintTest, SparseRecordWithoutAHandleIsABadValue) {
    matdesc sparse{};
    sparse.flags = TYPE_SPARSE | STATE_BITS_NONE;
    sparse.rows = 2;
    sparse.cols = 2;
    // The failure is reported and makes the statement return -1, but does not end its loop over
    // the operands.
    EXPECT_EQ(print({sparse, scalar(1)}), -1);
    EXPECT_NE(hooks().err.find("Internal executer error 145"), std::string::npos) << hooks().err;
    EXPECT_EQ(hooks().out, "\n" + gfield(1));  // the next operand still prints
}

TEST_F(PrintTest, ScreenOffSendsNothingToTheHook) {
    mxb::Code off;
    off.op(OPC_stmt_screen);
    off.word(0);
    run(stmt_screen, off, 0);
    print({scalar(1)});
    EXPECT_EQ(hooks().out, "");
    mxb::Code status;
    status.op(OPC_stmt_screen);
    // Word 0 above switched the screen off; word 2 only asks for the state, and the answer reaches
    // the hook although the screen is off.
    status.word(2);
    run(stmt_screen, status, 0);
    EXPECT_EQ(hooks().out, "Screen is off\n");
    EXPECT_EQ(ws->screen, 0);
}

TEST_F(PrintTest, StopRequestEndsAValueWithALineFeed) {
    const int init = MOXEL_Initialize();
    ASSERT_TRUE(init == 0 || init == 482);
    // The request is made before printing starts and is addressed to the thread that prints.
    ASSERT_EQ(MOXEL_RequestStop(static_cast<unsigned long>(pthread_self())), 0);
    EXPECT_EQ(print({matrix(1, 3, {1, 2, 3})}), -1);
    MOXEL_ClearStop(static_cast<unsigned long>(pthread_self()));
    // The first element is still written before the stop takes effect; the line feed then closes
    // the unfinished row.
    EXPECT_EQ(hooks().out, gfield(1) + "\n");
}

}  // namespace
}  // namespace output_test
