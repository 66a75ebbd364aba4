// The reference table's reader and what the generator makes of a table: a
// malformed entry is refused with its line, the completion list keeps the
// editor's order, the help contents file reads back as the help page reads
// it, and the pages and the reference link their names.
#include <gtest/gtest.h>

#include <string>

#include "tools/mxref/reftable.h"

namespace {

// Parses small tables held in strings and checks what comes of them: the entries, a refusal with
// its line, or the completion list, help pages and Markdown made from them. Text goes through
// read() first, and the table it returns is handed to the generator under test. The reader and the
// two page generators get the same error texts, so a number accepted in 'errors:' has a text to
// print. No test relies on what another has parsed.
const mxref::ErrorTexts &errors() { return mxref::engine_error_texts(); }

mxref::Table read(const std::string &text) { return mxref::read_table(text, "t.ref", errors()); }

// Two well-formed entries, each case below breaks one thing.
const char *const good =
    "% a comment\n"
    "@chol\n"
    "kind: function\n"
    "group: linear algebra\n"
    "form: y = chol(x)\n"
    "errors: 40\n"
    "see: cls\n"
    "Factors `x`; see `cls`.\n"
    "\n"
    "@cls\n"
    "kind: statement\n"
    "group: console and output\n"
    "form: cls\n"
    "Clears.\n";

TEST(ReferenceTable, ReadsEntries) {
    const mxref::Table t = read(good);
    ASSERT_EQ(t.entries.size(), 2u);
    const mxref::Entry &e = t.entries[0];
    EXPECT_EQ(e.name, "chol");
    EXPECT_EQ(e.line, 2);
    ASSERT_EQ(e.forms.size(), 1u);
    // A function's list line drops the result and the equals sign: "y = chol(x)" gives "chol(x)".
    EXPECT_EQ(e.forms[0].api, "chol(x)");
    EXPECT_EQ(e.errors, std::vector<int>{40});
    // cls is defined further down, so names in 'see:' can be judged only once the whole table has
    // been read.
    EXPECT_EQ(e.see, std::vector<std::string>{"cls"});
    EXPECT_EQ(e.description, std::vector<std::string>{"Factors `x`; see `cls`."});
    EXPECT_EQ(t.entries[1].forms[0].api, "cls");
}

TEST(ReferenceTable, MalformedEntriesNameTheirLine) {
    const std::string head = "@a\nkind: function\ngroup: matrices\n";
    struct Case {
        std::string text;
        int line;
        const char *message;
    } cases[] = {
        {"stray\n@a\n", 1, "text before the first entry"},
        {"@\n", 1, "followed by the entry's name alone"},
        {"@a b\n", 1, "followed by the entry's name alone"},
        {"@a|b\n", 1, "cannot hold '|'"},
        {"@a\ngroup: matrices\nform: y = a(x)\nText.\n", 1, "has no 'kind:'"},
        {"@a\nkind: function\nform: y = a(x)\nText.\n", 1, "has no 'group:'"},
        {head + "Text.\n", 1, "has no 'form:'"},
        {head + "form: y = a(x)\n", 1, "has no description"},
        {"@a\nkind: builtin\n", 2, "kind 'builtin' is none of"},
        {"@a\nkind: function\ngroup: algebra\n", 3, "group 'algebra' is not one of"},
        {head + "kind: function\n", 4, "'kind:' given twice"},
        {head + "fomr: y = a(x)\n", 4, "unknown header line 'fomr:'"},
        {head + "form:\n", 4, "empty 'form:'"},
        {head + "form: y = a(\xc3\xa9)\n", 4, "must be ASCII"},
        {head + "api: a(x)\n", 4, "must follow its 'form:'"},
        {head + "form: y = a(x)\napi: a(x)\napi: a(y)\n", 6, "must follow its 'form:'"},
        {head + "form: y = b(x)\nText.\n", 4, "does not start with the entry's name 'a'"},
        {head + "form: y = A(x)\nText.\n", 4, "spelt as the entry is"},
        {head + "form: y = a(x)\napi: b(x)\nText.\n", 5, "'b(x)' does not start with the entry's name"},
        {head + "form: y = a(x)\nerrors: 40 x\n", 5, "'x' is not an error number"},
        {head + "form: y = a(x)\nerrors: 1000000\n", 5, "'1000000' is not an error number"},
        {head + "form: y = a(x)\nerrors: 99999\n", 5, "error 99999 has no text"},
        {head + "form: y = a(x)\nerrors: 0\n", 5, "error 0 has no text"},
        {head + "form: y = a(x)\nerrors: 40 40\n", 5, "error 40 named twice"},
        {head + "form: y = a(x)\nsee: a\n", 5, "names itself"},
        {head + "form: y = a(x)\nsee: b b\n", 5, "'b' named twice"},
        {head + "form: y = a(x)\nsee: nobody\nText.\n", 5, "'nobody' in 'see:' is no entry"},
        {head + "form: y = a(x)\nText `x.\n", 5, "unbalanced backquote"},
        {head + "form: y = a(x)\nText `` here.\n", 5, "empty code span"},
        {head + "form: y = a(x)\r\nText.\n", 4, "carriage return"},
        {head + "form: y = a(x)\n\tText.\n", 5, "tab character"},
        {"@#a\nkind: function\ngroup: matrices\nform: #a\nText.\n", 1, "only a directive's name starts with '#'"},
        {"@a\nkind: directive\ngroup: program control\nform: a\nText.\n", 1, "a directive's name starts with '#'"},
        {std::string(good) + "@Cls\nkind: statement\ngroup: matrices\nform: Cls\nText.\n", 15, "given twice (line 10)"},
        {std::string(good) + "@b\nkind: statement\ngroup: matrices\nform: b\nText.\n", 15, "out of order after 'cls'"},
    };
    for (const Case &c : cases) {
        try {
            read(c.text);
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const mxref::RefError &e) {
            EXPECT_EQ(e.line, c.line) << c.text << "\ngave: " << e.what();
            const std::string what = e.what();
            EXPECT_EQ(what.rfind("t.ref:" + std::to_string(c.line) + ": ", 0), 0u) << what;
            EXPECT_NE(what.find(c.message), std::string::npos) << c.text << "\ngave: " << what;
        }
    }
}

// Without an 'api:' line a function's form is trimmed to the bare call, its result or braced
// result list and the blanks after commas removed. An 'api:' line replaces that text as it stands,
// semicolon included.
TEST(ReferenceTable, ListLinesFromForms) {
    const mxref::Table t = read(
        "@'\nkind: function\ngroup: matrices\nform: y = x'\napi:\nTransposes.\n\n"
        "@eigv\nkind: function\ngroup: linear algebra\nform: { v, ve } = eigv(x)\nEigen.\n\n"
        "@fn\nkind: statement\ngroup: program control\nform: fn name(args) = expression\nDefines.\n\n"
        "@seqa\nkind: function\ngroup: matrices\nform: y = seqa(start, inc, n)\nSequence.\n\n"
        "@sumc\nkind: function\ngroup: matrices\nform: sumc(x)\napi: sumc(x);\nSums.\n");
    // An 'api:' with nothing after it leaves the form without a list line.
    EXPECT_EQ(t.entries[0].forms[0].api, "");
    EXPECT_EQ(t.entries[1].forms[0].api, "eigv(x)");
    EXPECT_EQ(t.entries[2].forms[0].api, "fn name(args) = expression");  // statements stand as written
    EXPECT_EQ(t.entries[3].forms[0].api, "seqa(start,inc,n)");
    EXPECT_EQ(t.entries[4].forms[0].api, "sumc(x);");
}

// Sorted by first word without regard to case, the library's lines among
// the table's, a statement's longer form before its short one as the table
// gives them; no tabs, no carriage returns, every line ended.
TEST(ReferenceTable, CompletionListOrder) {
    const mxref::Table t = read(
        "@call\nkind: statement\ngroup: program control\nform: call function_name(argument_list)\n"
        "form: call function_name\nCalls.\n\n"
        "@ChangeDir\nkind: function\ngroup: system\nform: y = ChangeDir(s)\nChanges.\n\n"
        "@chdir\nkind: statement\ngroup: system\nform: chdir dir\nChanges.\n\n"
        "@chol\nkind: function\ngroup: linear algebra\nform: y = chol(x)\nFactors.\n");
    // The two acf lines share a first word and keep the order given. Comparing whole lines would
    // put the bare "call function_name" first, and comparing bytes would put CDFN and ChangeDir
    // before acf.
    EXPECT_EQ(mxref::completion_list(t, "chiBarSquare\nacf(y,k,d)\n\nacf(y,maxn,ordif)\nCDFN\n", "lib.api"),
              "acf(y,k,d)\nacf(y,maxn,ordif)\ncall function_name(argument_list)\ncall function_name\nCDFN\n"
              "ChangeDir(s)\nchdir dir\nchiBarSquare\nchol(x)\n");
    try {
        // CHOL differs from the entry chol only in case and stands on the library's second line,
        // which the message must name.
        mxref::completion_list(t, "x\nCHOL\n", "lib.api");
        ADD_FAILURE() << "a library line of an entry's word was taken";
    } catch (const mxref::RefError &e) {
        EXPECT_STREQ(e.what(), "lib.api:2: 'CHOL' is an entry of the reference table, whose forms make its lines");
    }
    EXPECT_THROW(mxref::completion_list(t, "a\tb\n", "lib.api"), mxref::RefError);
}

// Plain names pass unchanged and a directive's '#' becomes "dir-". Other names become "op-" with
// two hex digits for each character: '.' is 2e and the apostrophe 27, so ".'" gives op-2e27.
TEST(ReferenceTable, PageNames) {
    EXPECT_EQ(mxref::page_name("chol"), "chol");
    EXPECT_EQ(mxref::page_name("cdfChic"), "cdfChic");
    EXPECT_EQ(mxref::page_name("_cdfme001"), "_cdfme001");
    EXPECT_EQ(mxref::page_name("#include"), "dir-include");
    EXPECT_EQ(mxref::page_name("'"), "op-27");
    EXPECT_EQ(mxref::page_name(".'"), "op-2e27");
    EXPECT_EQ(mxref::page_name("index"), "op-696e646578");  // the start page keeps its name
}

TEST(ReferenceTable, HelpFolder) {
    const mxref::Table t = read(
        "@#include\nkind: directive\ngroup: program control\nform: #include filename\nReads a file.\n\n"
        "@chol\nkind: function\ngroup: linear algebra\nform: y = chol(x)\nerrors: 40\nsee: SOLPD\n"
        "Factors `x`; the solver is `solpd`.\n\n- one item\n- two items\n  go on\n\n"
        "@solpd\nkind: function\ngroup: linear algebra\nform: x = solpd(b,a)\nSolves <a> & b.\n");
    const auto files = mxref::help_files(t, errors());
    // Each line is a title and a page name parted by '|', so a '|' in an entry's name, which the
    // reader refuses, would break it. Entries carry a leading '#'; #include gets a blank after it
    // to keep its own '#' apart.
    EXPECT_EQ(files.at("help.properties"),
              "MOXEL Help|index\nCommand Reference|cmdref\n# #include|dir-include\n#chol|chol\n#solpd|solpd\n");
    const std::string &chol = files.at("chol.html");
    EXPECT_NE(chol.find("<title>chol</title>"), std::string::npos);
    EXPECT_NE(chol.find("<pre>y = chol(x)</pre>"), std::string::npos);
    EXPECT_NE(chol.find("<li>40 " + errors().at(40) + "</li>"), std::string::npos);
    // A code span that names an entry becomes a link, while `x` names none and stays plain code.
    EXPECT_NE(chol.find("the solver is <a href=\"solpd.html\"><code>solpd</code></a>."), std::string::npos);
    EXPECT_NE(chol.find("<code>x</code>;"), std::string::npos);
    // The indented line continues the second item and is joined to it by one blank.
    EXPECT_NE(chol.find("<ul><li>one item</li><li>two items go on</li></ul>"), std::string::npos);
    EXPECT_NE(chol.find("cmdref.html#group-linear-algebra"), std::string::npos);
    // Names match in any case; the link shows the entry's own spelling.
    EXPECT_NE(chol.find("<h2>See also</h2>\n<p><a href=\"solpd.html\">solpd</a></p>"), std::string::npos);
    // Left unescaped, the <a> of the description would be taken as a tag.
    EXPECT_NE(files.at("solpd.html").find("Solves &lt;a&gt; &amp; b."), std::string::npos);
    EXPECT_NE(files.at("dir-include.html").find("<title>#include</title>"), std::string::npos);
    EXPECT_NE(files.at("cmdref.html").find("<a href=\"chol.html\">chol</a>"), std::string::npos);
    EXPECT_NE(files.at("index.html").find("href=\"cmdref.html\""), std::string::npos);
    // Three entry pages, and help.properties, index.html and cmdref.html.
    EXPECT_EQ(files.size(), 6u);
}

TEST(ReferenceTable, Markdown) {
    const mxref::Table t = read(
        "@chol\nkind: function\ngroup: linear algebra\nform: y = chol(x)\nsee: solpd\n"
        "Uses `solpd`; a_b * c.\n\n#3 is no heading.\n\n"
        "@solpd\nkind: function\ngroup: linear algebra\nform: x = solpd(b,a)\nSolves.\n");
    const std::string md = mxref::reference_markdown(t, errors());
    EXPECT_NE(md.find("- [Linear algebra](#group-linear-algebra) (2)"), std::string::npos);
    // The links to an entry point at this explicit anchor, so they do not depend on how a viewer
    // names its headings.
    EXPECT_NE(md.find("<a id=\"chol\"></a>\n\n### chol\n\n```text\ny = chol(x)\n```\n"), std::string::npos);
    // Outside code spans '_' and '*' are escaped, as they could otherwise start emphasis.
    EXPECT_NE(md.find("Uses [`solpd`](#solpd); a\\_b \\* c."), std::string::npos);
    EXPECT_NE(md.find("\n\\#3 is no heading."), std::string::npos);
    EXPECT_NE(md.find("See also: [solpd](#solpd)."), std::string::npos);
}

}  // namespace
