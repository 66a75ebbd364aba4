// The compile front end through the embedding interface: what compiles (only
// sources without surviving statements), the refusal reports, directives,
// the statement readers, #include, stop requests, catalogs and autoload.
#include <pthread.h>

#include <string>
#include <vector>

#include "tests/loader/compile_fixture.h"
#include "tests/support/mxbuild/mxbuild.h"

namespace compile_test {
namespace {

// The last word of the code in each program the tests below check word by word; a source that
// leaves no statement and no record gives this word alone.
constexpr int32_t END = 1361;
// Starts a record of three words: this one, the number of the source file, and a line. With line
// numbers on, a compiled file begins with {1227, f, 1}.
constexpr int32_t FILE_RECORD = 1227;
const std::string REFUSED = "Cannot compile source code M0455";  // brief form of a file compile

class Compile : public CompileFixture {};

TEST_F(Compile, SourcesWithoutStatementsGiveOnlyTheEndWord) {
    for (const char *text : {"", "   \n\t", "/* a /* nested */ b */ // line\n@ at @"}) {
        captured_errors.clear();
        ProgramHandle_t *p = compile_text(text);
        ASSERT_NE(p, nullptr) << text;
        EXPECT_EQ(words(p), std::vector<int32_t>{END}) << text;
        EXPECT_EQ(captured_errors, "") << text;
    }
}

TEST_F(Compile, FileOfDirectivesStartsWithItsFileRecordWhenLinesAreOn) {
    // The fixture starts each test with line_numbers at 0, and the #LINESON in this text does not
    // change the result: the first compile gives the end word only. The second compiles the same
    // text with the setting at 1.
    const std::string text = "// directives only\n#DEFINE N 1\n#IFDEF N\n#ENDIF\n#LINESON\n";
    ProgramHandle_t *off = compile_file("d.mx", text);
    ASSERT_NE(off, nullptr) << captured_errors;
    EXPECT_EQ(words(off), std::vector<int32_t>{END});

    state()->line_numbers = 1;
    ProgramHandle_t *on = compile_file("d.mx", text);
    ASSERT_NE(on, nullptr) << captured_errors;
    const int32_t f = file_number((dir / "d.mx").string());
    // The number must be above 0, because emit_file_record writes nothing for file 0 and the
    // record expected below could not exist.
    ASSERT_GT(f, 0);
    EXPECT_EQ(words(on), (std::vector<int32_t>{FILE_RECORD, f, 1, END}));
}

TEST_F(Compile, EveryStatementIsRefusedAndOnlyThreeAreReported) {
    // A refusal does not end the compile: the second statement is still read and reported, without
    // its leading blanks. A text compile reports with (0) in front and the statement before the
    // message, the reverse of the brief form in REFUSED.
    EXPECT_EQ(compile_text("x = 1;  y = 2;"), nullptr);
    EXPECT_EQ(MOXEL_GetError(), 511);
    EXPECT_EQ(captured_errors, "(0) : error M0455 : 'x = 1' : Cannot compile source code\n"
                               "(0) : error M0455 : 'y = 2' : Cannot compile source code\n");

    captured_errors.clear();
    // Five statements are refused but only a, b and c are reported. The result is still null with
    // error 511.
    EXPECT_EQ(compile_file("five.mx", "a;\nb;\nc;\nd;\ne;\n"), nullptr);
    EXPECT_EQ(MOXEL_GetError(), 511);
    EXPECT_EQ(count("M0455"), 3);
    // The first pass of a file compile reports in the brief form.
    EXPECT_NE(captured_errors.find("Line 3 in " + (dir / "five.mx").string() + "\n   " + REFUSED + " : 'c'\n"),
              std::string::npos)
        << captured_errors;
}

TEST_F(Compile, ConditionalCompilationDecidesWhatIsRefused) {
    struct Case {
        const char *text;
        bool compiles;
        const char *report;  // expected in the error text, or ""
    };
    // The version rows bracket the kernel: 11.0.22 keeps the statement and 11.0.23 skips it.
    // 10.99.99 is met too, so the parts are compared from the left and a lower first part settles
    // it, whatever follows. A repeated #DEFINE passes with the same value (A 1, A 1) and fails
    // with another (A 2). #UNDEF of an unknown name is an error when no name is defined at all,
    // yet passes once A is.
    const Case cases[] = {
        {"#IFDEF X\nx;\n#ENDIF\n", true, ""},
        {"#IFNDEF X\nx;\n#ENDIF\n", false, "M0455"},
        {"#DEFINE X\n#IFDEF x\n#ELSE\nx;\n#ENDIF\n", true, ""},      // names without regard to case
        {"#DEFINECS X\n#IFDEF x\nx;\n#ENDIF\n", true, ""},           // a case-sensitive name
        {"#IFDOS\n#IFDEF X\n#ELSE\nx;\n#ENDIF\n#ENDIF\n", true, ""},  // outer level still skips
        {"#IFUNIX\n#ELSE\nx;\n#ENDIF\n", false, "M0455"},
        {"#IFCPLX\nx;\n#ENDIF\n", false, "M0455"},
        {"#IFMINKERNELVERSION(11.0.22)\nx;\n#ENDIF\n", false, "M0455"},
        {"#IFMINKERNELVERSION(10.99.99)\nx;\n#ENDIF\n", false, "M0455"},
        {"#IFMINKERNELVERSION(11.0.23)\nx;\n#ENDIF\n", true, ""},
        {"#IFMINKERNELVERSION(11.1)\nx;\n#ENDIF\n", true, ""},
        {"#IFMINKERNELVERSION(12)\nx;\n#ENDIF\n", true, ""},
        {"#IFMINKERNELVERSION(11.a)\n", false, "Syntax error M0008"},
        {"#ELSE\n", false, "#ELSE without #IF M0557"},
        {"#ENDIF\n", false, "#ENDIF without #IF M0558"},
        {"#IFDEF X\n", false, "#IF without #ENDIF\n"},
        {"#UNDEF X\n", false, "M0559"},
        {"#DEFINE A 1\n#UNDEF X\n#UNDEF A\n", true, ""},
        {"#DEFINE A 1\n#DEFINE A 1\n", true, ""},
        {"#DEFINE A 1\n#DEFINE A 1\n#DEFINE A 2\n", false, "Duplicate DEFINE M0561"},
        {"#BOGUS\n", false, "Syntax error M0008 : '#BOGUS'"},
        {"#PROFILE\n#FILTERON\n#FILTEROFF\n#SRCLINE(4)\n#SRCFILE(x.src)\n", true, ""},
        {"#LINESOFF\n;\n", true, ""},
    };
    // Definitions do not outlive a compile: the row with #UNDEF X alone expects M0559 although
    // earlier rows defined X. That is what lets the rows share one workspace and one file name.
    for (const Case &c : cases) {
        captured_errors.clear();
        ProgramHandle_t *p = compile_file("c.mx", c.text);
        EXPECT_EQ(p != nullptr, c.compiles) << c.text << captured_errors;
        // An empty report is found at position 0 of whatever was captured, so for those rows only
        // the check above can fail.
        EXPECT_NE(captured_errors.find(c.report), std::string::npos) << c.text << captured_errors;
    }
}

TEST_F(Compile, NestingStopsAtFiveHundredLevels) {
    // Opens n levels and closes all of them, so that depth is the only possible error. X is
    // undefined, so the inner levels lie in skipped text and still count toward the limit.
    auto nested = [](int n) {
        std::string text;
        for (int i = 0; i < n; ++i) text += "#IFDEF X\n";
        for (int i = 0; i < n; ++i) text += "#ENDIF\n";
        return text;
    };
    EXPECT_NE(compile_file("n.mx", nested(499)), nullptr) << captured_errors;
    EXPECT_EQ(compile_file("n.mx", nested(500)), nullptr);
    EXPECT_EQ(count("#IF nesting limit exceeded M0556"), 1) << captured_errors;
}

TEST_F(Compile, StatementTextsAndLinesAsReported) {
    struct Case {
        const char *text;
        const char *expected;  // line and statement of the first report
    };
    const Case cases[] = {
        {"a /* x /* y */ z */   b;", "Line 1 in @\n   " "@ : 'a b'"},
        {"\n\nfirst\nsecond\n  third;", "Line 3 in @\n   " "@ : 'first second third'"},
        {"\n\nfirst\nsecond\nthird;\nnext;", "Line 6 in @\n   " "@ : 'next'"},
        {"#DEFINE Q 1   // note\nQ;", "Line 2 in @\n   " "@ : '1'"},
        {"s = \"a;/*b\" ;", "Line 1 in @\n   " "@ : 's = \"a;/*b\" '"},
        {"x;;", "Line 1 in @\n   " "@ : 'x;'"},
        {"{ a; b; }\n;", "Line 1 in @\n   " "@ : '{ a; b; } '"},
        {"#DEFINE N 5\n#DEFINE NN 7\n#DEFINE E\nNN + N + E \"N\";", "Line 4 in @\n   " "@ : '7 + 5 +  \"N\"'"},
        {"s = \"ab\"\\\n   \"cd\";", "Line 1 in @\n   " "@ : 's = \"abcd\"'"},
        {"part #LINESON\nx;", "Line 2 in @\n   " "@ : 'x'"},
    };
    const std::string path = (dir / "r.mx").string();
    for (const Case &c : cases) {
        captured_errors.clear();
        EXPECT_EQ(compile_file("r.mx", c.text), nullptr) << c.text;
        std::string expected = c.expected;
        expected.replace(expected.find('@'), 1, path);
        expected.replace(expected.find('@'), 1, REFUSED);
        EXPECT_NE(captured_errors.find(expected), std::string::npos) << c.text << "\n" << captured_errors;
    }
}

TEST_F(Compile, ReaderErrorsAreReportedButNotCounted) {
    struct Case {
        const char *text;
        const char *report;
    };
    // X is undefined, so the open string lies in a skipped part and is reported all the same:
    // skipped text is still scanned for strings.
    const Case cases[] = {
        {"#IFDEF X\n\"open", "String not closed M0097"},
        {"/* open", "Open /* */ comment M0562"},
        {"@ open", "Open @ @ comment M0563"},
        {"x = 1;\x1a", "Syntax error M0008"},  // a Ctrl-Z takes the statement's place
    };
    for (const Case &c : cases) {
        captured_errors.clear();
        ProgramHandle_t *p = compile_file("e.mx", c.text);
        EXPECT_EQ(count(c.report), 1) << captured_errors;
        EXPECT_EQ(count("M0455"), 0) << captured_errors;
        // An open #IF is still an error; the reader's own report is not.
        EXPECT_EQ(p == nullptr, std::string(c.text).rfind("#IFDEF", 0) == 0) << c.text << captured_errors;
    }
}

TEST_F(Compile, TextsHaveNoDirectivesAndReportOpenComments) {
    // In a text compile '#' has no special meaning, so the directive is refused like any other
    // statement. The open comment further down has its own number here, M0092, where a file
    // compile gives M0562.
    EXPECT_EQ(compile_text("#IFDEF X"), nullptr);
    EXPECT_EQ(captured_errors, "(0) : error M0455 : '#IFDEF X' : Cannot compile source code\n");
    captured_errors.clear();
    EXPECT_EQ(compile_text("x = 1 // runs to the end"), nullptr);
    EXPECT_EQ(captured_errors, "(0) : error M0455 : 'x = 1 ' : Cannot compile source code\n");
    captured_errors.clear();
    EXPECT_EQ(compile_text("x; /* open"), nullptr);
    EXPECT_EQ(captured_errors, "(0) : error M0455 : 'x' : Cannot compile source code\n"
                               "(0) : error M0092 : Open comment\n");
    // A statement at the end of the text without its ';'.
    EXPECT_NE(compile_text("  ;  "), nullptr);
}

TEST_F(Compile, IncludeRecordsItsFileAndTriesLowerCase) {
    source("inc.mx", "#DEFINE Z 1\n");
    set_src_path(dir.str());
    state()->line_numbers = 1;
    // The file on disk is inc.mx, so INC.MX is found only through the lower-case name. The #IFNDEF
    // Z part shows that a definition made in the included file holds in the including one;
    // otherwise "never" would be refused.
    ProgramHandle_t *p = compile_file("main.mx", "#include INC.MX\n#IFNDEF Z\nnever;\n#ENDIF\n");
    ASSERT_NE(p, nullptr) << captured_errors;
    const int32_t main_file = file_number((dir / "main.mx").string());
    const int32_t inc_file = file_number((dir / "inc.mx").string());
    ASSERT_GT(inc_file, 0);
    EXPECT_EQ(words(p), (std::vector<int32_t>{FILE_RECORD, main_file, 1, FILE_RECORD, inc_file, 1, FILE_RECORD,
                                               main_file, 1, END}));

    captured_errors.clear();
    EXPECT_EQ(compile_file("main.mx", "#include \"missing.mx\"\n"), nullptr);
    EXPECT_NE(captured_errors.find("File not found M0014 : '\"missing.mx\"'"), std::string::npos) << captured_errors;
    EXPECT_EQ(MOXEL_GetError(), 511);
}

TEST_F(Compile, IncludeChainsThatNeverEndAreRefusedWith16) {
    set_src_path(dir.str());
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> files;  // the first is compiled
    };
    std::vector<std::pair<std::string, std::string>> deep;
    // d0.mx includes d1.mx and so on up to d40.mx, which exists and includes nothing. This chain
    // does end, so it is refused for its depth alone and not for a repeated name.
    for (int i = 0; i < 40; ++i)
        deep.push_back({"d" + std::to_string(i) + ".mx", "#include d" + std::to_string(i + 1) + ".mx\n"});
    deep.push_back({"d40.mx", "// the end\n"});
    const Case cases[] = {
        {"itself", {{"self.mx", "#include self.mx\n"}}},
        {"each other", {{"a.mx", "#include b.mx\n"}, {"b.mx", "#include a.mx\n"}}},
        {"through a third", {{"p.mx", "#include q.mx\n"}, {"q.mx", "#include r.mx\n"}, {"r.mx", "#include q.mx\n"}}},
        {"forty deep", deep},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        captured_errors.clear();
        // Starts at 1 because compile_file writes the first file itself.
        for (size_t i = 1; i < c.files.size(); ++i) source(c.files[i].first, c.files[i].second);
        EXPECT_EQ(compile_file(c.files[0].first, c.files[0].second), nullptr);
        EXPECT_EQ(MOXEL_GetError(), 511);
        EXPECT_EQ(count("Too many #includes M0016"), 1) << captured_errors;
    }
}

TEST_F(Compile, QuotedMainSourceAndMissingSource) {
    const std::string path = source("q.mx", "// empty\n");
    EXPECT_NE(keep(MOXEL_CompileFile(ws, ("\"" + path + "\"").c_str(), 0, 0)), nullptr) << captured_errors;
    EXPECT_EQ(keep(MOXEL_CompileFile(ws, (dir / "none.mx").c_str(), 0, 0)), nullptr);
    EXPECT_EQ(MOXEL_GetError(), 511);
    EXPECT_EQ(count("M0014"), 1);
}

TEST_F(Compile, StopDuringAFileCompileGivesTheBreakLineAnd530) {
    write_cfg(test_files::read_file(MOXEL_TEST_DEFAULT_CFG));
    const int init = MOXEL_Initialize();
    ASSERT_TRUE(init == 0 || init == 482) << init;
    // Stop requests are kept by thread. The compile runs on this same thread, so the request is
    // made beforehand and is waiting when the compile starts. It ends with 530 in place of 511,
    // and x is never reported.
    const unsigned long self = static_cast<unsigned long>(pthread_self());
    ASSERT_EQ(MOXEL_RequestStop(self), 0);
    EXPECT_EQ(compile_file("s.mx", "// c\n\nx;\ny;\n"), nullptr);
    EXPECT_EQ(MOXEL_GetError(), 530);
    // The running line: the newline after "x;" is read with the statement.
    EXPECT_EQ(captured_output, "\n<Break in line 4>\n");
    EXPECT_EQ(count("M0455"), 0);
    // The request is used up.
    EXPECT_EQ(stop_requested(self), 0);
}

TEST_F(Compile, ViaFileAddsTheSemicolonAndExpressionsBecomeExpr) {
    // The text is compiled as a file, so its refusal comes in the brief form. The expression below
    // goes the direct way and is reported with (0), with "expr " put before its text.
    EXPECT_EQ(keep(MOXEL_CompileStringViaFile(ws, "a = 1", 0, 0)), nullptr);
    EXPECT_EQ(MOXEL_GetError(), 511);
    EXPECT_EQ(count(REFUSED + " : 'a = 1'"), 1) << captured_errors;
    EXPECT_NE(keep(MOXEL_CompileStringViaFile(ws, "", 0, 0)), nullptr);  // ";" alone is no statement

    captured_errors.clear();
    EXPECT_EQ(keep(MOXEL_CompileExpression(ws, "x+1", 0, 0)), nullptr);
    EXPECT_EQ(MOXEL_GetError(), 511);
    EXPECT_EQ(captured_errors, "(0) : error M0455 : 'expr x+1' : Cannot compile source code\n");
}

TEST_F(Compile, CatalogListComesFromTheSettings) {
    test_files::TempDir lib;
    test_files::write_file(lib / "user.mxl", "u");
    test_files::write_file(lib / "moxel.mxl", "m");
    std::snprintf(state()->lib_path, sizeof state()->lib_path, "%s", lib.str().c_str());
    struct Case {
        int user_lib, moxel_lib;
        std::vector<std::string> list;
    };
    const Case cases[] = {
        {1, 1, {"user.mxl", "moxel.mxl"}},
        {0, 1, {"moxel.mxl"}},
        {1, 0, {"user.mxl"}},
        {0, 0, {}},
    };
    for (const Case &c : cases) {
        // Each row starts without a list, so that the compile builds one from the current
        // settings. The count has to be cleared with the pointer, since it bounds the reads of
        // catalogs[i] below.
        plat_free(state()->catalogs);
        state()->catalogs = nullptr;
        state()->catalog_count = 0;
        state()->user_lib = c.user_lib;
        state()->moxel_lib = c.moxel_lib;
        ASSERT_NE(compile_text(""), nullptr);
        std::vector<std::string> got;
        for (int32_t i = 0; i < state()->catalog_count; ++i) got.push_back(state()->catalogs[i].path);
        std::vector<std::string> want;
        for (const std::string &name : c.list) want.push_back((lib / name).string());
        EXPECT_EQ(got, want) << c.user_lib << c.moxel_lib;
    }

    // No main catalog: every compile reports 290 once and still succeeds.
    std::filesystem::remove(lib / "moxel.mxl");
    state()->user_lib = 0;
    state()->moxel_lib = 1;
    // The last row left the list empty, so nothing found earlier can stand in for the removed
    // file. Two compiles give two reports.
    captured_errors.clear();
    EXPECT_NE(compile_text(""), nullptr);
    EXPECT_NE(compile_text(""), nullptr);
    EXPECT_EQ(count("(0) : error M0290 : Library not found\n"), 2) << captured_errors;
    EXPECT_EQ(state()->catalog_count, 0);
}

class Autoload : public CompileFixture {
protected:
    // P is a procedure without definition, u a variable without value.
    void load() {
        // The symbols come from a program image because no statement compiles here, so a source
        // could not create them. x has a value and serves as the control that must survive.
        mxb::Program p;
        p.scalar("x", 1.0);
        p.global("P", mxb::Value::declared_procedure(8, 0, 0));
        p.uninitialised("u");
        p.main().end_of_code();
        keep(MOXEL_LoadProgram(ws, test_files::write_temp("autoload.mxc", p.image()).c_str()));
        ASSERT_EQ(MOXEL_GetSymbolType(ws, "P"), 8);
    }
};

TEST_F(Autoload, UndefinedProcedureIsListedAndGlobalsWithoutValueRemoved) {
    load();
    set_src_path(dir.str());
    state()->autoload_mode = 1;
    EXPECT_EQ(compile_text(""), nullptr);
    EXPECT_EQ(MOXEL_GetError(), 511);
    // The name is padded to 32 columns after an indent of four: P and 31 blanks.
    EXPECT_EQ(captured_errors, "Undefined symbols:\n    P" + std::string(31, ' ') + "\n");
    EXPECT_EQ(global("P"), nullptr);
    EXPECT_EQ(global("u"), nullptr);
    EXPECT_NE(global("x"), nullptr);
}

TEST_F(Autoload, FoundSourceIsCompiledAndLogged) {
    load();
    // The source is found, but its only statement is refused, so P stays undefined and is removed
    // in the end.
    source("p.mx", "procedure;\n");  // found through the lower-case name
    set_src_path(dir.str());
    state()->compiler_trace = 1;
    state()->autoload_mode = 1;
    EXPECT_EQ(compile_text(""), nullptr);
    EXPECT_NE(captured_errors.find("Opening: " + (dir / "p.mx").string() + " for P from (0)\n"), std::string::npos)
        << captured_errors;
    EXPECT_EQ(count("'procedure' : Cannot compile source code"), 1) << captured_errors;
    EXPECT_EQ(global("P"), nullptr);
}

TEST_F(Autoload, ReadOnlyCompileOnlyLogsTheAutodelete) {
    load();
    state()->autoload_mode = 1;
    // Called directly because compile_text passes 0 for the third argument, which makes the
    // compile read-only here. The result is still null, but P and u both stay in the workspace.
    EXPECT_EQ(keep(MOXEL_CompileString(ws, "", 1, 0)), nullptr);
    EXPECT_NE(log().find("192"), std::string::npos) << log();
    EXPECT_NE(global("P"), nullptr);
    EXPECT_NE(global("u"), nullptr);
}

TEST_F(Autoload, ModeZeroTouchesNothing) {
    load();
    // With the mode at 0 the undefined P does not matter: the compile succeeds and reports
    // nothing.
    state()->autoload_mode = 0;
    EXPECT_NE(compile_text(""), nullptr);
    EXPECT_EQ(captured_errors, "");
    EXPECT_NE(global("P"), nullptr);
}

}  // namespace
}  // namespace compile_test
