// mxasm texts run through the embedding interface: every operator of the
// opcode table assembles by its name and gives the value worked out by hand
// below, and the built-in names assemble as the reference spells them, in
// any case.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/executer/opcodes.h"
#include "kernel/include/moxel.h"
#include "tests/support/mxasm/assembler.h"
#include "tests/support/test_files.h"
#include "tools/mxref/reftable.h"

namespace {

std::string &captured() {
    static thread_local std::string text;
    return text;
}
void capture(const char *t) { captured() += t; }

struct RunResult {
    int status = -1;
    std::string output;
    std::string errors;
};

// Assembles the text, writes it as a program file, loads it into a new
// workspace and runs it.
RunResult run_text(const std::string &text) {
    static const bool engine = [] {
        MOXEL_ProcessInit();
        MOXEL_SetLogStream(nullptr);
        MOXEL_SetLogFile(nullptr, nullptr);
        MOXEL_SetHome(MOXEL_TEST_HOME);
        return MOXEL_Initialize() == 0;
    }();
    EXPECT_TRUE(engine);
    RunResult r;
    const std::string path = test_files::write_temp("run.mxc", mxb::assemble(text).image());
    WorkspaceHandle_t *ws = MOXEL_CreateWorkspace("mxasm");
    EXPECT_NE(ws, nullptr);
    ProgramHandle_t *program = MOXEL_LoadProgram(ws, path.c_str());
    EXPECT_NE(program, nullptr) << MOXEL_GetError();
    if (program != nullptr) {
        captured().clear();
        MOXEL_SetOutputHook(capture);
        MOXEL_SetErrorHook(capture);
        r.status = MOXEL_Execute(program);
        MOXEL_SetOutputHook(nullptr);
        MOXEL_SetErrorHook(nullptr);
        r.output = captured();
        MOXEL_FreeProgram(program);
    }
    MOXEL_FreeWorkspace(ws);
    return r;
}

bool is_word(const std::string &name) {
    for (const char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return !name.empty();
}

// The operators of the opcode table: its rows other than the built-in
// functions (precedence 90 with a word for a name) that a program text can
// name. The rows without a name, and the blank of index lists, are written
// only by a compiler.
std::map<std::string, int> operator_rows() {
    std::map<std::string, int> rows;
    for (int i = 0; i < opcode_table.count; ++i) {
        const opcode_row &r = opcode_table.rows[i];
        const std::string name = r.name;
        if (name.empty() || name.find_first_of(" \t") != std::string::npos) continue;
        if (r.precedence == 90 && is_word(name)) continue;
        rows.emplace(name, r.opcode);
    }
    return rows;
}

// One operator at work: the globals it reads, the code that pushes its
// operands (empty: a and b), what follows the operator before the value is
// printed, and the value it must give.
struct OperatorCase {
    std::string globals;
    std::string operands;
    std::string after;
    std::string want;
};

const std::string kAB = "";
std::string scalars(double a, double b) {
    std::ostringstream s;
    s << ".global a scalar " << a << "\n.global b scalar " << b << "\n";
    return s.str();
}
std::string rows(const std::string &a, const std::string &b) {
    return ".global a matrix 1 2 " + a + "\n.global b matrix 1 2 " + b + "\n";
}
std::string texts(const std::string &a, const std::string &b) {
    return ".global a string \"" + a + "\"\n.global b string \"" + b + "\"\n";
}
const std::string kPushTexts = "push.gstring a\npush.gstring b\n";
std::string text_rows(const std::string &a, const std::string &b) {
    return ".global a strings 1 2 " + a + "\n.global b strings 1 2 " + b + "\n";
}
// A sparse a made from the dense d, compared with the scalar b; the sparse
// result comes back dense.
std::string sparse_of(const std::string &d, double b) {
    std::ostringstream s;
    s << ".global a sparse\n.global d matrix 2 2 " << d << "\n.global b scalar " << b << "\n";
    return s.str();
}
const std::string kPushSparse =
    "operand 550 a\npush.global d\npush.int 0\ndensetosp\n=\noperand 38 a\npush.global b\n";

const std::map<std::string, OperatorCase> &operator_cases() {
    static const std::map<std::string, OperatorCase> cases = {
        {"%", {scalars(7, 3), kAB, "", "scalar 1"}},
        {"*", {".global a matrix 2 2 1 2 3 4\n.global b matrix 2 1 1 1\n", kAB, "", "matrix 2 1 3 7"}},
        {"+", {scalars(2, 3), kAB, "", "scalar 5"}},
        {"-", {scalars(5, 3), kAB, "", "scalar 2"}},
        {"/", {scalars(6, 3), kAB, "", "scalar 2"}},
        {"^", {scalars(2, 3), kAB, "", "scalar 8"}},
        {"!", {".global a scalar 4\n", "push.global a\n", "", "scalar 24"}},
        {".*", {rows("1 2", "3 4"), kAB, "", "matrix 1 2 3 8"}},
        {".*.", {rows("1 2", "1 1"), kAB, "", "matrix 1 4 1 1 2 2"}},
        {"./", {rows("6 8", "3 4"), kAB, "", "matrix 1 2 2 2"}},
        {".^", {".global a matrix 1 2 2 3\n.global b scalar 2\n", kAB, "", "matrix 1 2 4 9"}},
        {"*~", {rows("1 2", "3 4"), kAB, "", "matrix 1 4 3 4 6 8"}},
        {"|", {scalars(1, 2), kAB, "", "matrix 2 1 1 2"}},
        {"~", {scalars(1, 2), kAB, "", "matrix 1 2 1 2"}},
        {"||", {".global a matrix 2 1 1 2\n.global b scalar 3\n", kAB, "", "matrix 3 1 1 2 3"}},
        // Relations of numbers: scalars, then element by element.
        {"==", {scalars(2, 2), kAB, "", "scalar 1"}},
        {"/=", {scalars(1, 2), kAB, "", "scalar 1"}},
        {"!=", {scalars(1, 1), kAB, "", "scalar 0"}},
        {"<", {scalars(1, 2), kAB, "", "scalar 1"}},
        {"<=", {scalars(2, 2), kAB, "", "scalar 1"}},
        {">", {scalars(3, 2), kAB, "", "scalar 1"}},
        {">=", {scalars(2, 3), kAB, "", "scalar 0"}},
        {"eq", {scalars(2, 2), kAB, "", "scalar 1"}},
        {"ne", {scalars(2, 2), kAB, "", "scalar 0"}},
        {"lt", {scalars(3, 2), kAB, "", "scalar 0"}},
        {"le", {scalars(2, 2), kAB, "", "scalar 1"}},
        {"gt", {scalars(3, 2), kAB, "", "scalar 1"}},
        {"ge", {scalars(2, 3), kAB, "", "scalar 0"}},
        {".==", {rows("1 2", "1 3"), kAB, "", "matrix 1 2 1 0"}},
        {"./=", {rows("1 2", "1 3"), kAB, "", "matrix 1 2 0 1"}},
        {".!=", {rows("1 2", "1 3"), kAB, "", "matrix 1 2 0 1"}},
        {".<", {rows("1 3", "2 2"), kAB, "", "matrix 1 2 1 0"}},
        {".<=", {rows("1 3", "2 2"), kAB, "", "matrix 1 2 1 0"}},
        {".>", {rows("1 3", "2 2"), kAB, "", "matrix 1 2 0 1"}},
        {".>=", {rows("1 2", "2 2"), kAB, "", "matrix 1 2 0 1"}},
        {".eq", {rows("1 2", "1 3"), kAB, "", "matrix 1 2 1 0"}},
        {".ne", {rows("1 2", "1 3"), kAB, "", "matrix 1 2 0 1"}},
        {".lt", {rows("1 3", "2 2"), kAB, "", "matrix 1 2 1 0"}},
        {".le", {rows("2 3", "2 2"), kAB, "", "matrix 1 2 1 0"}},
        {".gt", {rows("1 3", "2 2"), kAB, "", "matrix 1 2 0 1"}},
        {".ge", {rows("1 2", "2 2"), kAB, "", "matrix 1 2 0 1"}},
        // Logic.
        {"not", {".global a scalar 0\n", "push.global a\n", "", "scalar 1"}},
        {"and", {scalars(1, 0), kAB, "", "scalar 0"}},
        {"or", {scalars(0, 1), kAB, "", "scalar 1"}},
        {"xor", {scalars(1, 1), kAB, "", "scalar 0"}},
        {"eqv", {scalars(0, 0), kAB, "", "scalar 1"}},
        {".not", {".global a matrix 1 2 1 0\n", "push.global a\n", "", "matrix 1 2 0 1"}},
        {".and", {rows("1 0", "1 1"), kAB, "", "matrix 1 2 1 0"}},
        {".or", {rows("1 0", "0 0"), kAB, "", "matrix 1 2 1 0"}},
        {".xor", {rows("1 0", "1 1"), kAB, "", "matrix 1 2 0 1"}},
        {".eqv", {rows("1 0", "1 1"), kAB, "", "matrix 1 2 1 0"}},
        // Strings.
        {"$+", {texts("ab", "cd"), kPushTexts, "", "string \"abcd\""}},
        {"$|", {texts("a", "b"), kPushTexts, "", "strings 2 1 \"a\" \"b\""}},
        {"$~", {texts("a", "b"), kPushTexts, "", "strings 1 2 \"a\" \"b\""}},
        {"$==", {texts("a", "a"), kPushTexts, "", "scalar 1"}},
        {"$/=", {texts("a", "b"), kPushTexts, "", "scalar 1"}},
        {"$!=", {texts("a", "a"), kPushTexts, "", "scalar 0"}},
        {"$<", {texts("a", "b"), kPushTexts, "", "scalar 1"}},
        {"$<=", {texts("b", "b"), kPushTexts, "", "scalar 1"}},
        {"$>", {texts("b", "a"), kPushTexts, "", "scalar 1"}},
        {"$>=", {texts("a", "b"), kPushTexts, "", "scalar 0"}},
        {".$==", {text_rows("\"a\" \"b\"", "\"a\" \"c\""), kAB, "", "matrix 1 2 1 0"}},
        {".$/=", {text_rows("\"a\" \"b\"", "\"a\" \"c\""), kAB, "", "matrix 1 2 0 1"}},
        {".$!=", {text_rows("\"a\" \"b\"", "\"a\" \"c\""), kAB, "", "matrix 1 2 0 1"}},
        {".$<", {text_rows("\"a\" \"c\"", "\"b\" \"b\""), kAB, "", "matrix 1 2 1 0"}},
        {".$<=", {text_rows("\"a\" \"c\"", "\"a\" \"b\""), kAB, "", "matrix 1 2 1 0"}},
        {".$>", {text_rows("\"a\" \"c\"", "\"b\" \"b\""), kAB, "", "matrix 1 2 0 1"}},
        {".$>=", {text_rows("\"a\" \"c\"", "\"b\" \"c\""), kAB, "", "matrix 1 2 0 1"}},
        // Sparse relations keep the nonzero places that hold: with these
        // operands no place of an implicit zero does.
        {".speq", {sparse_of("1 0 0 2", 2), kPushSparse, "sptodense\n", "matrix 2 2 0 0 0 1"}},
        {".spne", {sparse_of("1 0 0 2", 0), kPushSparse, "sptodense\n", "matrix 2 2 1 0 0 1"}},
        {".splt", {sparse_of("-1 0 0 2", 0), kPushSparse, "sptodense\n", "matrix 2 2 1 0 0 0"}},
        {".sple", {sparse_of("-1 0 0 2", -1), kPushSparse, "sptodense\n", "matrix 2 2 1 0 0 0"}},
        {".spgt", {sparse_of("1 0 0 2", 0), kPushSparse, "sptodense\n", "matrix 2 2 1 0 0 1"}},
        {".spge", {sparse_of("1 0 0 2", 2), kPushSparse, "sptodense\n", "matrix 2 2 0 0 0 1"}},
        // Transposes: ' conjugates, .' does not.
        {"'", {".global a complex 1 2 1 2 3 4\n", "push.global a\n", "", "complex 2 1 1 2 -3 -4"}},
        {".'", {".global a complex 1 2 1 2 3 4\n", "push.global a\n", "", "complex 2 1 1 2 3 4"}},
        // Assignment, and the parts of an index: x[2:3], x[2,1], x[2], x[2,.].
        {"=", {".global a scalar 5\n.global y\n", "target.global y\npush.global a\n", "push.global y\n",
               "scalar 5"}},
        {":", {".global x matrix 1 4 10 20 30 40\n", "indexed.global x\npush.int 2\npush.int 3\n", "]\n",
               "matrix 1 2 20 30"}},
        {",", {".global x matrix 2 2 1 2 3 4\n", "indexed.global x\npush.int 2\npush.int 1\n", "]\n",
               "scalar 3"}},
        {"]", {".global x matrix 1 3 10 20 30\n", "indexed.global x\npush.int 2\n", "", "scalar 20"}},
        {".", {".global x matrix 2 2 1 2 3 4\n", "indexed.global x\npush.int 2\n", ",\n]\n", "matrix 1 2 3 4"}},
    };
    return cases;
}

// Prints the value the operator gave, a line end, then the wanted value:
// the run prints the same text twice.
TEST(MxasmOperators, EveryOperatorAssemblesByItsNameAndRuns) {
    const std::map<std::string, int> rows = operator_rows();
    ASSERT_GT(rows.size(), 80u);
    const std::map<std::string, OperatorCase> &cases = operator_cases();
    for (const auto &[name, code] : rows) {
        SCOPED_TRACE("operator " + name);
        // The name alone assembles to its opcode.
        std::vector<uint8_t> want;
        for (int k = 0; k < 4; ++k) want.push_back(static_cast<uint8_t>(code >> (8 * k)));
        try {
            EXPECT_EQ(mxb::assemble(name + "\n").main().bytes(), want);
        } catch (const mxb::AsmError &e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        if (!opcode_is_live(code)) continue;  // a bracket of the source text: nothing runs it
        const auto found = cases.find(name);
        if (found == cases.end()) {
            ADD_FAILURE() << "no case runs " << name;
            continue;
        }
        const OperatorCase &c = found->second;
        const std::string text = c.globals + ".global want " + c.want + "\n" +
                                 (c.operands.empty() ? "push.global a\npush.global b\n" : c.operands) + name + "\n" +
                                 c.after + "print\npush.str \"\\n\"\nprint\n" +
                                 (c.want.rfind("string", 0) == 0 ? "push.gstring want\n" : "push.global want\n") +
                                 "print\neoc\n";
        const RunResult r = run_text(text);
        EXPECT_EQ(r.status, 0) << text << r.output;
        const std::string &out = r.output;
        const size_t half = out.size() / 2;
        EXPECT_TRUE(out.size() % 2 == 1 && out[half] == '\n' && out.substr(0, half) == out.substr(half + 1))
            << text << "printed:\n" << out;
    }
    for (const auto &[name, c] : cases) EXPECT_TRUE(rows.count(name)) << "a case for " << name << ", no such row";
}

TEST(MxasmOperators, DotWordsThatNameNothingAreRefused) {
    for (const char *word : {".bogus", ".**", ".spxx"}) {
        try {
            mxb::assemble(std::string("push.int 1\n") + word + "\n");
            ADD_FAILURE() << "accepted " << word;
        } catch (const mxb::AsmError &e) {
            EXPECT_EQ(e.line, 2);
            EXPECT_EQ(std::string(e.what()), std::string("unknown directive '") + word + "'");
        }
    }
}

std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
std::string upper(std::string s) {
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// What a word alone assembles to: its bytes, or the error.
std::string outcome(const std::string &word) {
    try {
        const std::vector<uint8_t> b = mxb::assemble(word + "\n").main().bytes();
        return std::string(b.begin(), b.end());
    } catch (const mxb::AsmError &e) {
        return std::string("error: ") + e.what();
    }
}

// Every function and statement of the reference, as the reference spells it
// and in upper case, assembles as its lower-case name does; a mixed-case
// name to its own opcode.
TEST(MxasmNames, ReferenceNamesAssembleInAnyCase) {
    const mxref::Table table =
        mxref::read_table(read_text(MOXEL_REFERENCE_TABLE), "docs/builtins.ref", mxref::engine_error_texts());
    int mixed = 0;
    for (const mxref::Entry &e : table.entries) {
        if (e.kind == "directive") continue;
        SCOPED_TRACE(e.name);
        // The assembler's own words (print, if, threadbegin, ...) take
        // operands; a message names the word as written.
        const std::string plain = outcome(lower(e.name));
        EXPECT_EQ(plain.find("unknown"), std::string::npos) << plain;
        EXPECT_EQ(lower(outcome(e.name)), lower(plain));
        EXPECT_EQ(lower(outcome(upper(e.name))), lower(plain));
        if (e.name == lower(e.name)) continue;
        ++mixed;
        if (plain.rfind("error:", 0) == 0) continue;
        const int code = opcode_by_name(lower(e.name).c_str());
        ASSERT_GE(code, 0);
        std::string want;
        for (int k = 0; k < 4; ++k) want += static_cast<char>(code >> (8 * k));
        EXPECT_EQ(outcome(e.name), want);
    }
    EXPECT_GT(mixed, 100);
}

// s = ftostrC(x, "%4.1lf"); r = getRow(m, 2); p = cdfN(0);
// t = mdaCreate("names.mda", 1); e = spToDense(spEye(2)); print s r p t e;
TEST(MxasmNames, AProgramInTheReferenceSpellingRuns) {
    const test_files::TempDir dir;
    const std::string archive = (dir / "names.mda").string();
    const std::string text =
        ".global x matrix 1 2 1.5 2\n"
        ".global m matrix 2 2 1 2 3 4\n"
        ".global s\n.global r\n.global p\n.global t\n.global e\n"
        "    target.global s\n    push.global x\n    push.str \"%4.1lf\"\n    ftostrC\n    =\n"
        "    target.global r\n    push.global m\n    push.int 2\n    getRow\n    =\n"
        "    target.global p\n    push.int 0\n    cdfN\n    =\n"
        "    target.global t\n    push.str \"" + archive + "\"\n    push.int 1\n    mdaCreate\n    =\n"
        "    target.global e\n    push.int 2\n    spEye\n    spToDense\n    =\n"
        "    push.global s\n    Print\n"
        "    push.global r\n    PRINT\n"
        "    push.global p\n    push.global t\n    push.global e\n    print\n"
        "    EOC\n";
    const RunResult r = run_text(text);
    EXPECT_EQ(r.status, 0) << r.output;
    // ftostrC: " 1.5" and " 2.0"; row 2 of m; cdfN(0) = 1/2; mdaCreate's 0;
    // the 2 x 2 identity.
    EXPECT_NE(r.output.find(" 1.5"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(" 2.0"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("3.0000000        4.0000000"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("0.50000000"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("1.0000000        0.0000000"), std::string::npos) << r.output;
    EXPECT_TRUE(std::filesystem::exists(archive));
}

// The README's examples: every mxa block runs, and prints what the text
// block after it shows (blank lines and trailing blanks aside).
std::vector<std::string> shown_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        while (!l.empty() && (l.back() == ' ' || l.back() == '\r')) l.pop_back();
        if (!l.empty()) lines.push_back(l);
    }
    return lines;
}

TEST(MxasmReadme, ExamplesRunAndPrintWhatTheReadmeShows) {
    const std::string readme = read_text(MOXEL_MXASM_README);
    struct Block {
        std::string kind, text;
    };
    std::vector<Block> blocks;
    std::istringstream in(readme);
    Block *open = nullptr;
    for (std::string l; std::getline(in, l);) {
        if (l.rfind("```", 0) == 0) {
            if (open == nullptr) {
                blocks.push_back({l.substr(3), ""});
                open = &blocks.back();
            } else {
                open = nullptr;
            }
        } else if (open != nullptr) {
            open->text += l + "\n";
        }
    }
    int examples = 0;
    for (size_t k = 0; k < blocks.size(); ++k) {
        if (blocks[k].kind != "mxa") continue;
        ++examples;
        SCOPED_TRACE(blocks[k].text);
        const RunResult r = run_text(blocks[k].text);
        EXPECT_EQ(r.status, 0) << r.output;
        if (k + 1 < blocks.size() && blocks[k + 1].kind == "text")
            EXPECT_EQ(shown_lines(r.output), shown_lines(blocks[k + 1].text)) << r.output;
    }
    EXPECT_GE(examples, 5);
}

}  // namespace
