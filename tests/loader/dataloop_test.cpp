// The data-loop translator through MOXEL_TranslateFile and
// translate_dataloop_file: whole translations against hand-written text,
// generated statement code, and the error records.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kernel/loader/loader.h"
#include "tests/api/api_fixture.h"

namespace {

using host_test::ApiFixture;
using host_test::captured_errors;
using test_files::read_file;
using test_files::write_file;
namespace fs = std::filesystem;

// Turns the line feeds of a hand-written text into CR LF, the translator's
// line end.
std::string crlf(const std::string &text) {
    // Works character by character without looking back, so the text passed in must have bare line
    // feeds: "a\n" becomes 'a', CR, LF, but a text that already holds CR LF would come out with
    // two CRs per line.
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Gives a test its own temporary directory with one source and one target path in it. translate()
// runs a whole translation between the two, and the tests then compare the returned text, the
// result and captured_errors. A second translate() in the same test writes over the same two
// files.
class DataloopTest : public ApiFixture {
protected:
    // Translates `source_text` with MOXEL_TranslateFile; the target's text.
    std::string translate(const std::string &source_text, int *result = nullptr) {
        // The source must be on disk before the call, since the translator takes paths and not
        // text.
        write_file(source_path(), source_text);
        // The target path comes first and the source path second. The call's value is handed on
        // only when the caller gave a pointer, so tests that look at the text alone can leave it
        // out.
        const int r = MOXEL_TranslateFile(target_path().c_str(), source_path().c_str());
        if (result != nullptr) *result = r;
        // The target is read back whatever the result was, because the error tests also look at
        // what a failed translation left in it.
        return read_file(target_path());
    }
    // This path turns up again in the output's #srcfile line and in front of the error records, so
    // the expected texts call this method instead of naming a fixed file.
    std::string source_path() const { return (dir / "src.mx").string(); }
    std::string target_path() const { return (dir / "out.mx").string(); }
    // Looks for leftovers by name: a file counts as temporary when its name begins with "ttmp_".
    // Only the test's own directory is searched, and not its subdirectories, so it speaks for
    // temporaries made beside the source and target.
    bool temp_left() const {
        // rfind with start position 0 can match only at the beginning of the name, which makes it
        // a prefix test: "ttmp_12" counts, "my_ttmp_12" does not.
        for (const auto &entry : fs::directory_iterator(dir.path()))
            if (entry.path().filename().string().rfind("ttmp_", 0) == 0) return true;
        return false;
    }
    test_files::TempDir dir;
};

// The fixed parts of every loop procedure, as the generated-procedure rules
// spell them out (user texts of MOXEL_TranslateFile).
const char *const kOpenInput =
    "    x_in = \"\" $+ x_in;\n"
    "    x_out = \"\" $+ x_out;\n"
    "    if getpath(x_in) $== getpath(x_out);\n"
    "        errorlog \"ERROR: Cannot open source data set as destination data set.\";\n"
    "        end;\n"
    "    endif;\n"
    "    open x_fpin = ^x_in;\n\n"
    "    if x_fpin == -1;\n"
    "        errorlog \"ERROR: Unable to open source data set \" $+ x_in;\n"
    "        end;\n"
    "    endif;\n";
// Uses x_tname and x_outtyp, so in an expected text this piece has to follow the lines that set
// them. x_ncol and x_nrow are set here for the readr call in the loop after it.
const char *const kCreate =
    "    create x_fpout = ^x_out with ^x_tname,0,x_outtyp;\n\n"
    "    if x_fpout == -1;\n"
    "        errorlog \"ERROR: Unable to open destination data set \" $+ x_out;\n"
    "        end;\n"
    "    endif;\n\n"
    "    x_ncol = colsf(x_fpin);\n"
    "    x_nrow = getnr(3.5,x_ncol);\n\n";
// Ends with the "endo" of a loop that this piece does not open: the expected text must supply the
// "do until eof(x_fpin)" before it. Both handles are closed after the loop, and the "continue" for
// an emptied block jumps past the writer check.
const char *const kWriteBlock =
    "\n        if writer(x_fpout,x_x) /= rows(x_x);\n"
    "            errorlog \"ERROR: Not writing to data set correctly.\";\n"
    "            end;\n"
    "        endif;\n\n"
    "    endo;\n\n"
    "    x_fpin = close(x_fpin);\n"
    "    x_fpout = close(x_fpout);\n\n";

TEST_F(DataloopTest, WorkedExampleByteForByte) {
    const std::string source =
        "dataloop in1 out1;\n"
        "    make y = x1*2;\n"
        "select y > 10;\n"
        "endata;\n";
    // Starts at -1 so that a result which was never filled in cannot pass for the 0 of a good
    // translation.
    int result = -1;
    const std::string got = translate(source, &result);
    // Derived by hand: the loop's comment with the first three lines, the
    // call, then the procedure with y extracted never (new) and x1 once,
    // y appended before the select.
    std::string expected = "#srcfile(" + source_path() + ")\n";
    // The source statements are kept inside a comment and replaced by a call. Both the call and
    // the head of the procedure carry #srcline(1), the line of the dataloop statement. The
    // unmarked names in1 and out1 become quoted strings in the call.
    expected +=
        "/* --------- loop_001 --------->\n"
        "dataloop in1 out1;\n"
        "    make y = x1*2;\n"
        "select y > 10;\n"
        "endata;\n"
        "<---------------------------- */\n"
        "#srcline(1)\n"
        "call loop_001( \"in1\", \"out1\" );\n\n"
        "\n/* ---------> LOOP PROCEDURES <---------- */\n"
        "\nproc(0) = loop_001( x_in, x_out );\n\n"
        "    local x_name, x_vname, x_tname, x_keep, x_drop;\n"
        "    local x_fpin, x_fpout, x_outtyp, x_cv, x_nrow, x_ncol, x_x;\n"
        "    local y, x1;\n"
        "/* === user string one goes here === */\n"
        "\n    #srcline(1)\n";
    expected += kOpenInput;
    // With neither keep nor drop, the output columns are the input's names followed by the new
    // one, so x_tname is simply x_vname. The variable y enters the name list in upper case.
    expected +=
        "\n    x_name = getname(x_in);\n"
        "    x_vname = x_name|\"Y\";\n"
        "    x_tname = x_vname;\n"
        "\n    x_outtyp = typef(x_fpin);\n";
    expected += kCreate;
    // Inside the loop '*' and '>' turn into their elementwise forms '.*' and '.>'. The new column
    // y has to be joined to x_x before selif, because selif removes rows from x_x alone; a y kept
    // outside would still have the old row count. The final x_indcv puts the columns into the
    // order of x_tname, which the target was created with.
    expected +=
        "/* === user string two goes here === */\n"
        "    do until eof(x_fpin);\n\n"
        "        x_x = readr(x_fpin,x_nrow);\n"
        "        x_vname = x_name;\n"
        "\n        /*     make y = x1*2 */\n"
        "        #srcline(2)\n"
        "        x_cv = x_indcv(\"x1\",x_vname,2);\n"
        "        if ismiss(x_cv); end; endif;\n"
        "        x1 = x_x[.,x_cv];\n"
        "        y = x1.*2;\n"
        "\n        /* select y > 10 */\n"
        "        #srcline(3)\n"
        "        x_x = x_x~y;\n"
        "        x_vname = x_vname|\"Y\";\n"
        "        x_x = selif (x_x, y .> 10);\n\n"
        "        if scalmiss(x_x);\n"
        "            continue;\n"
        "        endif;\n"
        "\n"
        "        x_cv = x_indcv(x_vname,x_tname,4);\n"
        "        if ismiss(x_cv); end; endif;\n"
        "        x_x = x_x[.,x_cv];\n"
        "/* === user string three goes here === */\n";
    expected += kWriteBlock;
    expected +=
        "/* === user string four goes here === */\n"
        "endp;\n\n";
    EXPECT_EQ(result, 0) << captured_errors;
    // The hand-written text has bare line feeds, so it is converted once here; the comparison then
    // covers each byte of the target, line ends included.
    EXPECT_EQ(got, crlf(expected));
    EXPECT_EQ(captured_errors, "");
    EXPECT_FALSE(temp_left());
}

TEST_F(DataloopTest, FileWithoutLoopsWithDirectives) {
    int result = -1;
    const std::string got = translate("x = 1;\n\ny = 2;\nprint x\n  y;\n", &result);
    // Each non-blank statement after the line on which it ends; the blank
    // line without one.
    const std::string expected = "#srcfile(" + source_path() +
                                 ")\n#srcline(1)\nx = 1;\n\n#srcline(3)\ny = 2;\n#srcline(5)\nprint x\n  y;\n";
    EXPECT_EQ(result, 0);
    EXPECT_EQ(got, crlf(expected));
    EXPECT_EQ(captured_errors, "");
}

TEST_F(DataloopTest, FileWithoutLoopsOrDirectivesKeepsEveryCharacter) {
    // Already CR LF, and no final line feed: the last character stays.
    const std::string source = "x = 1;\r\n/* note */\r\ny = \"a;b\";\r\nz = 3;";
    write_file(source_path(), source);
    // Here the translator is driven directly with a state of the test's own, since translate()
    // offers no way to leave the directives out.
    dataloop_state *state = dl_state_new();
    ASSERT_NE(state, nullptr);
    // The 0 after the target path turns the #srcfile and #srcline lines off, which is what lets
    // the target equal the source exactly.
    const uint32_t errors =
        translate_dataloop_file(state, source_path().c_str(), target_path().c_str(), 0, "", "", "", "");
    // The error count was returned by value, so the state can go before the checks are made.
    dl_state_free(state);
    EXPECT_EQ(errors, 0u);
    // Compared without crlf(): the source has CR LF already, and another pass would double each
    // CR.
    EXPECT_EQ(read_file(target_path()), source);
    EXPECT_FALSE(temp_left());
}

TEST_F(DataloopTest, TwoLoopsGetTwoCallsAndOneHeading) {
    const std::string got = translate(
        "dataloop a b;\nmake p = q;\nendata;\nz = 1;\ndataloop ^c \"\";\nmake r = s;\nendata;\n");
    EXPECT_NE(got.find(crlf("call loop_001( \"a\", \"b\" );\n")), std::string::npos);
    // A name after '^' is a variable; the statement keeps the quotes of "".
    EXPECT_NE(got.find(crlf("call loop_002( c, \"\"\"\" );\n")), std::string::npos) << got;
    // Line counting runs on through the first loop: its three lines are counted although they were
    // replaced by a call.
    EXPECT_NE(got.find(crlf("#srcline(4)\nz = 1;\n")), std::string::npos);
    // The first and the last hit fall on the same position only if the heading does not occur
    // twice.
    EXPECT_EQ(got.find("LOOP PROCEDURES"), got.rfind("LOOP PROCEDURES"));
    // The second procedure is set off by a plain rule instead of a repeated heading.
    EXPECT_NE(got.find(crlf("/* -------------------------------------- */\n\nproc(0) = loop_002(")),
              std::string::npos);
}

// Pieces of generated code for single statements, derived by hand from the
// generation rules.
struct sample {
    // Also used as the last part of the test's name, so it has to be unique in the table and made
    // of letters, digits and underscores.
    const char *name;
    const char *loop_body;
    // A fragment with bare line feeds that has to occur somewhere in the output. It may come from
    // the copied comment, the call, a lag procedure or the loop procedure.
    const char *expected;
};

// Test listings show a case by its name.
void PrintTo(const sample &c, std::ostream *out) { *out << c.name; }

// Runs the one test below for each entry of kSamples, with the file handling of DataloopTest.
class DataloopSample : public DataloopTest, public ::testing::WithParamInterface<sample> {};

TEST_P(DataloopSample, GeneratesCode) {
    const sample &s = GetParam();
    int result = -1;
    const std::string got = translate(std::string("dataloop in out;\n") + s.loop_body + "endata;\n", &result);
    EXPECT_EQ(result, 0) << captured_errors;
    // Searches for the fragment only, so a case stays valid when unrelated parts of the procedure
    // change; on failure the whole output is printed.
    EXPECT_NE(got.find(crlf(s.expected)), std::string::npos) << got;
}

// Some bodies appear in several cases because one statement affects separate places: keep and drop
// change both the procedure's heading and the code in the loop, and lag changes the call, the
// heading and adds a procedure. In lag_values the lags 1 and -2 give x_plag = 1 and x_nlag = 2, so
// the sign picks the variable and the value is stored without it. string_condition_kept shows that
// "and" and "==" are rewritten outside quotes but left alone inside them.
const sample kSamples[] = {
    {"keep",
     "make c = a+b;\nkeep a c;\n",
     // keep replaces "*": x_keep in the heading, the new column appended
     // before the block is cut to the kept columns.
     "    x_vname = x_name|\"C\";\n"
     "    x_keep = \"A\"|\"C\";\n"
     "    x_cv = x_indcv(x_keep,x_vname,1);\n"
     "    if ismiss(x_cv); end; endif;\n"
     "    x_tname = x_vname[x_cv];\n"},
    {"keep_code",
     "make c = a+b;\nkeep a c;\n",
     "        x_x = x_x~c;\n"
     "        x_vname = x_vname|\"C\";\n"
     "        x_keep = \"A\"|\"C\";\n"
     "        x_cv = x_indcv(x_keep,x_vname,3);\n"
     "        if ismiss(x_cv); end; endif;\n"
     "        x_x = x_x[.,x_cv];\n"
     "        x_vname = x_keep;\n"},
    {"drop_one_name",
     "drop a;\n",
     "    x_drop = \"A\"|\"\";\n"
     "\n    x_keep = setdif (x_vname,x_drop,2);\n"
     "    x_cv = x_indcv(x_keep,x_vname,1);\n"
     "    if ismiss(x_cv); end; endif;\n"
     "    x_tname = x_keep[uniqindx(x_cv,1)];\n"
     "    x_cv = x_indcv(x_tname,x_vname,1);\n"
     "    if ismiss(x_cv); end; endif;\n"
     "    x_tname = x_vname[x_cv];\n"},
    {"drop_code",
     "drop a;\n",
     "        x_drop = \"A\"|\"\";\n"
     "        x_keep = setdif (x_vname, x_drop, 2);\n"},
    {"lag_pair",
     "lag a1 = a:1;\n",
     "call loop_001( lag_001( \"in\" ), \"out\" );\n"},
    {"lag_values",
     "lag a1 = a:1, b2 = b:-2;\n",
     "    x_plag = 1;\n"
     "    x_nlag = 2;\n"},
    {"lag_procedure",
     "lag a1 = a:1;\n",
     "\nproc lag_001( x_in );\n\n"
     "    local x_name, x_vname, x_tname, x_cv, x_out, x_outtyp;\n"
     "    local x_fpin, x_fpout, x_nrow, x_ncol, x_x, x_tmp;\n"
     "    local a1, a;\n"},
    {"lag_copy",
     "lag a1 = a:1;\n",
     "        x_cv = x_indcv(\"a\",x_name,0);\n"
     "        if ismiss(x_cv); end; endif;\n"
     "        a = x_x[.,x_cv];\n"
     "        a1 = a;\n"
     "        x_x = x_x~a1;\n\n"},
    {"code_with_default",
     "code y default 9 with 1 for a < 2, 2 for a >= 2;\n",
     // Target line, conditions joined by '~' and closed by ',', the
     // default value last, as its field stands.
     "        y  = code(\n\n"
     "(a .< 2)~\n"
     "(a .>= 2),\n\n"
     "            (1)|(2)|( 9 ) );\n"},
    {"code_without_default",
     "code$ s with \"x\" for a == 1, \"y\" for a /= 1;\n",
     "(a .== 1)~\n"
     "(a ./= 1),\n\n"
     "            (\"x\")|(\"y\")|(\"999\") );\n"},
    {"recode",
     "recode z with 5 for z > 1 and z < 3;\n",
     "        z  = recode(  z ,\n\n"
     "(z .> 1 .and z .< 3),\n\n"
     "            (5) );\n"},
    {"string_condition_kept",
     "make y = a and \"b and c==d\" $== s;\n",
     "        y = a .and \"b and c==d\" .$== s;\n"},
    {"vector",
     "vector v = 1;\n",
     "        v = zeros(rows(x_x),1) + 1;\n"},
    {"character_marker_dropped",
     "$s = t $+ \"x\";\n",
     "        s = t $+ \"x\";\n"},
    {"pass_through",
     "# Print Q;\n",
     "        /* # Print Q */\n"
     "        #srcline(2)\n"
     "        Print Q;\n"},
    {"two_statements_on_a_line",
     "make p = a; make q = a;\n",
     // The line goes once into the comment; a is taken for each statement.
     "dataloop in out;\nmake p = a; make q = a;\nendata;\n"},
    {"second_statement_of_a_line",
     "make p = a; make q = a;\n",
     // a was taken for the first statement already.
     "\n        /* make q = a */\n"
     "        #srcline(2)\n"
     "        q = a;\n"},
};

// The lambda takes the test's name from the case. GoogleTest would otherwise number the cases, and
// a failure could not be matched to its entry without counting.
INSTANTIATE_TEST_SUITE_P(Statements, DataloopSample, ::testing::ValuesIn(kSamples),
                         [](const auto &info) { return std::string(info.param.name); });

// Error records as MOXEL_TranslateFile reports them.
struct error_case {
    const char *name;
    // Unlike the body of a sample, this is the whole source file, passed on without a wrapper.
    // Line numbers in the report therefore count from its first line, and a case can leave out
    // "endata" or have no loop at all.
    const char *loop_body;
    // Begins with the line number in brackets and ends with a line feed, as it is joined directly
    // to the source path.
    const char *report;  // the error line after "<source>"
};

void PrintTo(const error_case &c, std::ostream *out) { *out << c.name; }

class DataloopError : public DataloopTest, public ::testing::WithParamInterface<error_case> {};

TEST_P(DataloopError, IsReported) {
    const error_case &c = GetParam();
    // Starts at 0, the value of success, so the check below fails if the call reports nothing
    // through its result.
    int result = 0;
    const std::string got = translate(c.loop_body, &result);
    EXPECT_NE(result, 0);
    // Compares the complete captured text, so a second record following from the first error would
    // fail the case too.
    EXPECT_EQ(captured_errors, source_path() + c.report);
    // Nothing of the procedures is appended after an error.
    EXPECT_EQ(got.find("LOOP PROCEDURES"), std::string::npos);
    EXPECT_FALSE(temp_left());
}

const error_case kErrors[] = {
    {"nested_dataloop", "dataloop a b;\ndataloop c d;\nendata;\n",
     "(2) : error M0276 : 'dataloop' : Illegal use of reserved word\n"},
    {"one_data_set_name", "dataloop a;\nendata;\n", "(1) : error M0413 : Missing file name in DATALOOP statement\n"},
    {"same_data_set", "dataloop A a;\nendata;\n", "(1) : error M0127 : 'a' : File not open for write\n"},
    {"make_number", "dataloop a b;\nmake 3 = x;\nendata;\n", "(2) : error M0375 : '3' : MAKE Variable is a Number\n"},
    {"make_existing", "dataloop a b;\nmake y = x;\nmake x = 1;\nendata;\n",
     "(3) : error M0377 : 'x' : Cannot MAKE Existing Variable\n"},
    {"make_reserved", "dataloop a b;\nmake x_x = 1;\nendata;\n",
     "(2) : error M0378 : 'x_x' : Cannot MAKE External Variable\n"},
    {"long_name", "dataloop a b;\nmake abcdefghijabcdefghijabcdefghijabc = 1;\nendata;\n",
     "(2) : error M0197 : 'abcdefghijabcdefghijabcdefghijabc' : Invalid data\n"},
    {"char_after_outtyp", "dataloop a b;\nouttyp 4;\nmake$ s = t;\nendata;\n",
     "(3) : error M0411 : OUTTYP override...precision set to 8\n"},
    {"outtyp_value", "dataloop a b;\nouttyp 3;\nendata;\n", "(2) : error M0410 : OUTTYP must equal 2, 4, or 8\n"},
    {"recode_default", "dataloop a b;\nrecode y default 1 with 2 for x;\nendata;\n",
     "(2) : error M0412 : DEFAULT not allowed in RECODE statement\n"},
    {"code_without_condition", "dataloop a b;\ncode y with 1;\nendata;\n",
     "(2) : error M0370 : Syntax Error in CODE statement\n"},
    {"extern_number", "dataloop a b;\nextern 5;\nendata;\n", "(2) : error M0387 : '5' : Cannot EXTERN number\n"},
    {"listwise_word", "dataloop a b;\nlistwise both;\nendata;\n",
     "(2) : error M0414 : 'both' : Invalid LISTWISE statement\n"},
    {"lag_without_value", "dataloop a b;\nlag a1 = a;\nendata;\n", "(2) : error M0415 : Invalid LAG statement\n"},
    // The names recode and lag take: a number, a procedure, an external, a string.
    {"recode_number", "dataloop a b;\nrecode 5 with 1 for a > 0;\nendata;\n",
     "(2) : error M0398 : '5' : RECODE Variable is a Number\n"},
    {"recode_external", "dataloop a b;\nrecode x_in with 1 for a > 0;\nendata;\n",
     "(2) : error M0400 : 'x_in' : Cannot RECODE External Variable\n"},
    {"lag_number", "dataloop a b;\nlag 5 = a:1;\nendata;\n", "(2) : error M0416 : '5' : LAG Variable is a Number\n"},
    {"lag_source_external", "dataloop a b;\nlag a1 = x_in:1;\nendata;\n",
     "(2) : error M0418 : 'x_in' : Cannot LAG External Variable\n"},
    {"call_as_target", "dataloop a b;\ny = f(x);\nf = 1;\nendata;\n",
     "(3) : error M0373 : 'f' : Procedure definition not allowed\n"},
    {"drop_everything", "dataloop a b;\nkeep p;\ndrop p;\nendata;\n",
     "(1) : error M0130 : No output variables specified\n"},
    {"unclosed_string", "y = 1;\nx = \"abc;\n", "(2) : error M0097 : String not closed\n"},
    {"unclosed_brace", "y = 1;\nx = {1, 2;\n", "(2) : error M0459 : Missing right brace }\n"},
    {"loop_not_closed", "dataloop a b;\nmake y = x;\n", "(1) : error M0125 : 'endata' : Read past end of file\n"},
};

INSTANTIATE_TEST_SUITE_P(Records, DataloopError, ::testing::ValuesIn(kErrors),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DataloopTest, UnopenableSourceReportsOnceAndLeavesNoTemporary) {
    // This path is never written to. translate() cannot be used here because it would create the
    // source first.
    const std::string missing = (dir / "missing.mx").string();
    const int result = MOXEL_TranslateFile(target_path().c_str(), missing.c_str());
    // Exactly 1 is expected, not just a nonzero value: the failed open counts once.
    EXPECT_EQ(result, 1);
    // The record has no path and line in front, since no line was read; the path stands in the
    // message instead.
    EXPECT_EQ(captured_errors, "error M0087 : '" + missing + "' : Couldn't open\n");
    // The directory was empty before, so the target comes from the call: it is created, and stays
    // empty, even when the source cannot be opened.
    EXPECT_TRUE(fs::exists(target_path()));
    EXPECT_EQ(read_file(target_path()), "");
    EXPECT_FALSE(temp_left());
}

TEST_F(DataloopTest, NextTranslationStartsClean) {
    int result = 0;
    // The parenthesis is left open on purpose, so the first translation stops in the middle of a
    // statement.
    translate("x = (1;\n", &result);
    EXPECT_NE(result, 0);
    // Emptied so that a failure message further down shows only what the second translation
    // reported.
    captured_errors.clear();
    const std::string got = translate("y = 2;\n", &result);
    EXPECT_EQ(result, 0) << captured_errors;
    EXPECT_EQ(got, crlf("#srcfile(" + source_path() + ")\n#srcline(1)\ny = 2;\n"));
}

TEST_F(DataloopTest, OverlongCommentComesInPiecesWithoutLoss) {
    // The comment is 90004 characters long with its marks. A statement of about that size is
    // refused in the next test, whereas a comment has to pass.
    const std::string comment = "/*" + std::string(90000, 'c') + "*/\n";
    const std::string source = "x = 1;\n" + comment + "y = 2;\n";
    write_file(source_path(), source);
    dataloop_state *state = dl_state_new();
    const uint32_t errors =
        translate_dataloop_file(state, source_path().c_str(), target_path().c_str(), 0, "", "", "", "");
    dl_state_free(state);
    EXPECT_EQ(errors, 0u);
    // Apart from the line ends, which become CR LF, the target must equal the source; a character
    // lost or doubled where two pieces meet would show up here.
    EXPECT_EQ(read_file(target_path()), crlf(source));
}

TEST_F(DataloopTest, OverlongStatementFails) {
    int result = 0;
    // With "x = " and the semicolon this is one statement of 90005 characters, and unlike a
    // comment it is not passed on in parts.
    translate("x = " + std::string(90000, '1') + ";\n", &result);
    EXPECT_NE(result, 0);
    // This message comes without a source path, line or error number, so it does not fit the
    // error_case table.
    EXPECT_EQ(captured_errors, "ERROR: Statement too long.\n");
}

TEST_F(DataloopTest, LongCallIsWrapped) {
    // The lengths are chosen so that the break falls right at the comma. Unbroken, the call would
    // have 15 + 60 + 2 + 30 + 3 = 110 characters.
    const std::string in(60, 'v'), out(30, 'w');
    const std::string got = translate("dataloop ^" + in + " ^" + out + ";\nmake y = x;\nendata;\n");
    // "call loop_001( " and 60 characters make 75; the ',' fills the piece
    // and ends it; the rest follows 8 blanks, its own blank included.
    const std::string expected = "call loop_001( " + in + ",\n         " + out + " );\n\n";
    EXPECT_NE(got.find(crlf(expected)), std::string::npos) << got;
}

TEST_F(DataloopTest, LongStringIsContinued) {
    // Of these 100 letters 63 fit on the first line and 37 are left for the second. The string is
    // closed, followed by a backslash and opened again after 8 blanks, so the break adds no
    // characters to its value.
    const std::string text(100, 'a');
    const std::string got = translate("dataloop a b;\nmake$ s = \"" + text + "\";\nendata;\n");
    // "        s = \"" is 13 characters; 63 more fill the piece to 76.
    const std::string expected =
        "        s = \"" + text.substr(0, 63) + "\"\\\n        \"" + text.substr(63) + "\";\n";
    EXPECT_NE(got.find(crlf(expected)), std::string::npos) << got;
}

}  // namespace
