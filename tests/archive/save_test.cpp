// mdasave and mdawrite32: globals saved by name patterns into new and
// existing archives of both byte orders, and one variable added through the
// file table; mda.py decodes what they wrote.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "tests/archive/ar_fixture.h"
#include "tests/support/fail_calls.h"

namespace {

using namespace ar_test;
namespace fs = std::filesystem;

// A "var" line's fields: name, offset and size, in directory order.
struct Stored {
    std::string name;
    // The offset counts bytes from the end of the 128-byte header, so the first payload is at 0;
    // the size is in bytes too.
    int64_t offset, size;
};

// Picks the directory out of the decoder's text. Payload lines are indented and the archive line
// starts with another word, so a line counts only when "var " stands at its very start. The name
// is read up to the next blank, so it must hold none.
std::vector<Stored> stored_entries(const std::string &text) {
    std::vector<Stored> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("var ", 0) != 0)
            continue;
        std::istringstream words(line.substr(4));
        std::string index, name;
        words >> index >> name;
        // The leading blank keeps each key from matching inside a longer word. The 8 and 6 below
        // are the lengths of " offset=" and " size=", and stoll stops at the first character that
        // is not a digit.
        const size_t at = line.find(" offset="), size_at = line.find(" size=");
        out.push_back({name, std::stoll(line.substr(at + 8)), std::stoll(line.substr(size_at + 6))});
    }
    return out;
}

std::vector<std::string> names_of(const std::string &text) {
    std::vector<std::string> out;
    for (const Stored &s : stored_entries(text))
        out.push_back(s.name);
    return out;
}

// Compares names exactly, case included. A missing name gives -1, which no stored offset equals,
// so a test that expects a real offset fails plainly.
int64_t offset_of(const std::string &text, const std::string &name) {
    for (const Stored &s : stored_entries(text))
        if (s.name == name)
            return s.offset;
    return -1;
}

// mdasave(file, list, exclusion, mode, report).
std::vector<Arg> save_args(const std::string &file, const Arg &list, double exclusion, double mode, double report) {
    return {str(file), list, num(exclusion), num(mode), num(report)};
}

// Gives one n x n variable as a JSON object for an archive's "variables" list; the caller adds the
// brackets, and the commas between variables. The values count up from first: n = 2 and first = 1
// give 1, 2, 3, 4.
std::string matrix_json(const std::string &name, int n, double first) {
    std::string values;
    for (int i = 0; i < n * n; ++i)
        values += (i ? ", " : "") + std::to_string(first + i);
    return R"({"name": ")" + name + R"(", "type": "matrix", "rows": )" + std::to_string(n) + R"(, "cols": )" +
           std::to_string(n) + R"(, "re": [)" + values + "]}";
}

// The values of an n x n matrix, counting up from first: n = 2 and first = -1 give -1, 0, 1, 2.
std::vector<double> counting(int n, double first) {
    std::vector<double> v(size_t(n) * size_t(n));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = first + double(i);
    return v;
}

using Save = Archives;

// Every global, in the sorted order of the names, each payload right behind
// the one before; the values as mdawrite, checked on its own, stores them.
TEST_F(Save, EveryKindSortedBehindEachOther) {
    // The same globals go into two archives, one through mdasave and one through an mdawrite for
    // each variable, and the decoded values of the two are compared.
    const std::string saved = path("saved.mda"), reference = path("reference.mda");
    Script s = every_kind_script();
    // The save comes first, so it sees c and the w results before their statements have set them.
    s.set("r", OPC_intr_mdasave, save_args(saved, str(""), 0, 0, 0));
    s.set("c", OPC_intr_mdacreate, {str(reference), num(0)});
    for (const char *name : {"sc", "m", "z", "a", "s", "sa", "e", "sp", "st"})
        s.set(std::string("w") + name, OPC_intr_mdawrite, {str(reference), var(name), str(name)});
    ASSERT_EQ(run(s, give_sparse_member), 0) << errors();
    EXPECT_EQ(number("r"), 0);
    finish();
    const std::vector<Decoded> d = decode_all({saved, reference});
    ASSERT_TRUE(d[0].ok) << d[0].text;
    ASSERT_TRUE(d[1].ok) << d[1].text;
    // The loop runs over the reference, so it compares the values of the nine variables written
    // there; dense, r, c and the w results are checked by name, place and version only. The word
    // "missing" makes an absent name fail as a mismatch instead of throwing from at().
    for (const auto &[name, value] : d[1].values)
        EXPECT_EQ(d[0].values.count(name) ? d[0].values.at(name) : "missing", value) << name;
    // The globals at the save, in the order of their names without regard
    // to case; the results still hold 0.
    const std::vector<std::string> order{"a",  "c",  "dense", "e",  "m",   "r",   "s",   "sa", "sc",
                                         "sp", "st", "wa",    "we", "wm",  "ws",  "wsa", "wsc", "wsp",
                                         "wst", "wz", "z"};
    EXPECT_EQ(names_of(d[0].text), order);
    // Each payload must start where the one before it ended, so the running sum is both the next
    // offset and, after the last entry, the size of the whole data.
    int64_t next = 0;
    for (const Stored &e : stored_entries(d[0].text)) {
        EXPECT_EQ(e.offset, next) << e.name;
        next += e.size;
    }
    EXPECT_EQ(archive_data_size(d[0].text), next);
    // The file is the 128-byte header, the data and 144 bytes for each directory entry, with
    // nothing between or after them; 21 names take 3024 bytes of directory.
    EXPECT_EQ(int64_t(fs::file_size(saved)), 128 + next + 144 * int64_t(order.size()));
    // The blanks around the key keep a version such as 80 from passing for 8.
    for (const auto &[name, value] : d[0].values)
        EXPECT_NE(value.find(" version=8 "), std::string::npos) << name;
}

// One run makes all the saves, each with its own list into its own file. The results are globals
// as well, so a save that selects everything stores zr1 to zr8 too, even those whose statements
// have not run yet.
TEST_F(Save, PatternsAndExclusion) {
    struct Case {
        const char *what;
        Arg list;
        double exclusion;
        std::vector<std::string> names;  // empty: every global
        // Needed because an empty names list already stands for every global; this marks a save
        // that must select nothing.
        bool none = false;
    };
    // Cut to 39 characters this is "x*" and 37 letters q. Text behind the '*' does not count, so
    // it must select the same names as "x*".
    const std::string long_pattern = "x*" + std::string(5000, 'q');
    const std::vector<Case> cases = {
        {"x*", str("x*"), 0, {"x", "x1", "XY"}},
        {"*y selects all", str("*y"), 0, {}},
        {"empty string selects all", str(""), 0, {}},
        {"empty string excluded", str(""), 1, {}, true},
        {"string array", var("lst"), 0, {"x1", "y"}},
        {"x* excluded", str("x*"), -2.5, {"lst", "y", "zr1", "zr2", "zr3", "zr4", "zr5", "zr6", "zr7", "zr8"}},
        {"a pattern cut to 39 characters", str(long_pattern), 0, {"x", "x1", "XY"}},
        {"one name, other case", str("X"), 0, {"x"}},
    };
    // The globals are declared out of order and in mixed case, so the expected lists show both the
    // sorting and the matching without regard to case. The array asks for "y" and "X1" but the
    // file holds x1, then y: the order is by name and the spelling is the global's.
    Script s;
    s.global("y", Value::matrix(1, 1, {4}))
        .global("XY", Value::string("xy"))
        .global("x1", Value::scalar_value(2))
        .global("x", Value::matrix(1, 2, {1, 2}))
        .global("lst", Value::string_array(1, 2, {"y", "X1"}));
    std::vector<std::string> files;
    for (size_t k = 0; k < cases.size(); ++k) {
        files.push_back(path("p" + std::to_string(k) + ".mda"));
        s.set("zr" + std::to_string(k + 1), OPC_intr_mdasave, save_args(files.back(), cases[k].list, cases[k].exclusion, 1, 0));
    }
    ASSERT_EQ(run(s), 0) << errors();
    // Sorted without regard to case: XY stands behind x1 because '1' comes before 'y', and before
    // y because 'x' does.
    const std::vector<std::string> all{"lst", "x", "x1", "XY", "y", "zr1", "zr2", "zr3", "zr4", "zr5", "zr6", "zr7", "zr8"};
    for (size_t k = 0; k < cases.size(); ++k)
        EXPECT_EQ(number(("zr" + std::to_string(k + 1)).c_str()), 0) << cases[k].what;
    finish();
    const std::vector<Decoded> d = decode_all(files);
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].what);
        EXPECT_TRUE(d[k].ok) << d[k].text;
        // The none flag is tested first, since such a case has an empty names list as well and
        // would otherwise be taken for every global.
        const std::vector<std::string> expected =
            cases[k].none ? std::vector<std::string>{} : cases[k].names.empty() ? all : cases[k].names;
        EXPECT_EQ(names_of(d[k].text), expected) << d[k].text;
    }
    // Index 3 is the excluded empty string, so this line depends on the order of the table. A save
    // that selects nothing still makes a valid archive: a header of 128 bytes, no entries and no
    // data.
    EXPECT_NE(d[3].text.find("archive order=little version=2 count=0 header=128 data=0"), std::string::npos)
        << d[3].text;
}

// The name rules on their own, including a pattern whose '*' comes after
// other text and a name shorter than the pattern.
TEST_F(Save, NamePatterns) {
    // The cases fix these rules: an empty pattern matches every name; with a '*', only the text
    // before it is compared, so "ab*zz" matches "abc"; without one, the whole name must be equal,
    // so "ab" does not match "abc". Case never counts.
    const struct {
        const char *name, *pattern;
        int match;
    } cases[] = {
        {"abc", "", 1},   {"abc", "*", 1},    {"abc", "*zzz", 1}, {"abc", "AB*", 1}, {"abc", "ab*zz", 1},
        {"abc", "abc", 1}, {"ABC", "abc", 1}, {"abc", "ab", 0},   {"ab", "abc", 0},  {"ab", "abc*", 0},
        {"abd", "abc*", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(match_name_pattern(c.name, c.pattern), c.match) << c.name << " " << c.pattern;
}

// One run of mdasave on `file` with the global x (and y, 1 x 1) and a
// structure pointer global zp when asked: the status and the messages.
struct SaveRun {
    double status;
    std::string output;
};

// Each call of save builds and runs a program of its own, so from one save to the next only the
// files on disk carry anything over.
class SaveModes : public Archives {
protected:
    // Besides x there are always the globals y, which holds -1, and r, which takes the status. A
    // list that selects everything therefore stores r, x and y, and the tests expect those names.
    SaveRun save(const std::string &file, const Value &x, const Arg &list, double mode, double report,
                 bool pointer = false) {
        Script s;
        s.global("x", x).global("y", Value::matrix(1, 1, {-1}));
        // Declares zp as a plain scalar to give it a symbol; the function passed to run turns it
        // into a structure pointer.
        if (pointer)
            s.p.scalar("zp", 0);
        s.set("r", OPC_intr_mdasave, save_args(file, list, 0, mode, report));
        // Cleared first, because the tests compare the whole output of one save and messages of an
        // earlier one would spoil that.
        exec_test::captured_output().clear();
        const int result = run(s, [&](workspace_state *w) {
            if (!pointer)
                return;
            // A structure pointer global, which no builder value holds.
            symbol_item &item = w->items[symbol_lookup(w, "zp", 0) / SYMBOL_ITEM_SIZE];
            // The kind stands both in the item and in the flags of its value, and the two must
            // agree.
            item.kind = TYPE_STRUCT_PTR;
            item.value.flags = TYPE_STRUCT_PTR | STATE_BITS_BORROWED;
        });
        EXPECT_EQ(result, 0) << errors();
        SaveRun out{number("r"), hooks.output()};
        finish();
        return out;
    }
};

// Mode 0 must refuse a file that exists and leave its bytes alone. The modes that follow run over
// that same archive, over a file that is no archive and over a missing one, and each must end with
// x alone.
TEST_F(SaveModes, NewFiles) {
    const std::string existing = path("existing.mda"), junk = path("junk.txt"), missing = path("missing.mda");
    write_archive(R"({"variables": [)" + matrix_json("old", 2, 1) + "]}", existing);
    host_test::write_file(junk, "not an archive");
    const std::string before = host_test::read_file(existing);
    EXPECT_EQ(save(existing, Value::matrix(1, 1, {5}), str("x"), 0, 0).status, MDA_EXISTS);
    EXPECT_EQ(host_test::read_file(existing), before);
    // Mode 1 replaces whatever stood there; modes 2 and 3 create a file
    // that is missing.
    EXPECT_EQ(save(existing, Value::matrix(1, 1, {5}), str("x"), 1, 0).status, 0);
    // A mode of -7 behaves as mode 1 does: the text file is replaced without being looked at as an
    // archive.
    EXPECT_EQ(save(junk, Value::matrix(1, 1, {6}), str("x"), -7, 0).status, 0);
    EXPECT_EQ(save(missing, Value::matrix(1, 1, {7}), str("x"), 3, 0).status, 0);
    const std::vector<Decoded> d = decode_all({existing, junk, missing});
    for (const Decoded &one : d) {
        EXPECT_TRUE(one.ok) << one.text;
        EXPECT_EQ(names_of(one.text), std::vector<std::string>{"x"}) << one.text;
    }
    EXPECT_EQ(d[1].values.at("x"), " type=30 elem=10 dims=0 cplx=0 version=8 rows=1 cols=1\n  matrix 1x1\n  re 6.0\n");
    // No file is left beside them.
    size_t files = 0;
    // The comparison adds 1 for each name that ends in .tmp, so the sum counts temporary files
    // left behind.
    for (const auto &entry : fs::directory_iterator(dir.path()))
        files += entry.path().extension() == ".tmp";
    EXPECT_EQ(files, 0u);
}

// Adding to an archive never overwrites here: a global whose name is taken gets the first free
// suffix. With x and x_1 stored, x becomes x_2. Names are compared without regard to case, so a
// stored X also takes the name x.
TEST_F(SaveModes, DerivedNames) {
    const std::string one = path("one.mda"), two = path("two.mda"), big = path("big.mda");
    write_archives({{one, R"({"variables": [)" + matrix_json("X", 1, 9) + "]}"},
                    {two, R"({"variables": [)" + matrix_json("x", 1, 9) + ", " + matrix_json("x_1", 1, 8) + "]}"},
                    {big, R"({"order": "big", "variables": [)" + matrix_json("x", 1, 9) + "]}"}});
    // Report 1 tells of renamed variables only; report 2, in the next save, also tells of each one
    // written. Mode 7 there adds to the archive just as mode 2 does.
    const SaveRun a = save(one, Value::matrix(1, 1, {5}), str("x"), 2, 1);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.output, "Renaming x to x_1\n");
    const SaveRun b = save(two, Value::matrix(1, 1, {5}), str("x"), 7, 2);
    EXPECT_EQ(b.status, 0);
    EXPECT_EQ(b.output, "Renaming x to x_2\nWriting x_2\n");
    EXPECT_EQ(save(big, Value::matrix(1, 1, {5}), str("*"), 2, 0).status, 0);
    const std::vector<Decoded> d = decode_all({one, two, big});
    EXPECT_EQ(names_of(d[0].text), (std::vector<std::string>{"X", "x_1"}));
    EXPECT_EQ(names_of(d[1].text), (std::vector<std::string>{"x", "x_1", "x_2"}));
    // The old x stays first, and the new entries follow in the order of the globals' names: r, x
    // (stored as x_1), y. The archive also keeps its big byte order.
    EXPECT_EQ(names_of(d[2].text), (std::vector<std::string>{"x", "r", "x_1", "y"}));
    EXPECT_NE(d[2].text.find("archive order=big"), std::string::npos);
    const std::string five = " type=30 elem=10 dims=0 cplx=0 version=8 rows=1 cols=1\n  matrix 1x1\n  re 5.0\n";
    EXPECT_EQ(d[0].values.at("x_1"), five);
    EXPECT_EQ(d[1].values.at("x_2"), five);
    EXPECT_EQ(d[2].values.at("x_1"), five);
    EXPECT_EQ(d[2].values.at("x").find("re 9.0"), d[2].values.at("x").find("re "));
    for (const Decoded &one_file : d)
        EXPECT_TRUE(one_file.ok) << one_file.text;
}

// Mode 3: a stored variable replaced where it stands when the new value is
// no larger, grown in place when its payload ends the data, otherwise
// written behind the data; in both byte orders.
TEST_F(SaveModes, Replacing) {
    struct Case {
        const char *what;
        std::string fixture;  // variables of the archive
        int n;                 // the global x is n x n
        // The offset of x and the size of the data expected after the save.
        int64_t x_offset, data;
    };
    // x takes 100 values of 8 bytes, 800 in all, and y takes 8. A 2 x 2 x needs only 32 bytes and
    // stays at 0, with the data still 808. A 20 x 20 x needs 3200: behind y it grows where it
    // stands, from 8 to 3208; before y it moves to 808, and its old 800 bytes stay in the file.
    const std::string x10 = matrix_json("x", 10, 100), y1 = matrix_json("y", 1, 50);
    const std::vector<Case> cases = {
        {"smaller, in place", x10 + ", " + y1, 2, 0, 808},
        {"larger, the last payload", y1 + ", " + x10, 20, 8, 8 + 3200},
        {"larger, behind the data", x10 + ", " + y1, 20, 808, 808 + 3200},
    };
    std::vector<std::string> files;
    // All the little-endian files come before the big-endian ones. The loops below rely on this: k
    // modulo the number of cases finds the case, and k at or above that number means big.
    for (const char *order : {"little", "big"})
        for (const Case &c : cases) {
            // The number of files so far makes each name its own: little0 to little2, then big3 to
            // big5.
            files.push_back(path(std::string(order) + std::to_string(files.size()) + ".mda"));
            write_archive(std::string(R"({"order": ")") + order + R"(", "variables": [)" + c.fixture + "]}",
                          files.back());
        }
    for (size_t k = 0; k < files.size(); ++k) {
        const Case &c = cases[k % cases.size()];
        const SaveRun r = save(files[k], Value::matrix(c.n, c.n, counting(c.n, -1)), str("x"), 3, 2);
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.output, "Updating x\n") << c.what;
    }
    const std::vector<Decoded> d = decode_all(files);
    for (size_t k = 0; k < files.size(); ++k) {
        const Case &c = cases[k % cases.size()];
        SCOPED_TRACE(std::string(c.what) + (k < cases.size() ? ", little" : ", big"));
        ASSERT_TRUE(d[k].ok) << d[k].text;
        EXPECT_EQ(offset_of(d[k].text, "x"), c.x_offset) << d[k].text;
        EXPECT_EQ(archive_data_size(d[k].text), c.data);
        // Still two directory entries of 144 bytes: replacing x reuses its entry even when the
        // payload moves.
        EXPECT_EQ(int64_t(fs::file_size(files[k])), 128 + c.data + 2 * 144);
        EXPECT_EQ(d[k].values.at("y"), " type=30 elem=10 dims=0 cplx=0 version=8 rows=1 cols=1\n  matrix 1x1\n  re 50.0\n");
        const std::string n = std::to_string(c.n);
        EXPECT_EQ(d[k].values.at("x").substr(0, d[k].values.at("x").find("  re ")),
                  " type=30 elem=10 dims=0 cplx=0 version=8 rows=" + n + " cols=" + n + "\n  matrix " + n + "x" + n + "\n");
        // The matrix counts up from -1, so its first four values are the same for both sizes of x,
        // and one check serves the 2 x 2 and the 20 x 20 cases.
        EXPECT_NE(d[k].values.at("x").find("  re -1.0 0.0 1.0 2.0"), std::string::npos);
        EXPECT_EQ(d[k].text.find("archive order=big") != std::string::npos, k >= cases.size());
    }
}

// A structure pointer that would replace a stored variable ends the save
// with 17; globals before it in name order are saved, the rest are not.
TEST_F(SaveModes, StructurePointerOverStoredVariable) {
    // By name the globals are r, x, y and zp, so the pointer comes last and the others are already
    // stored when the save ends. x keeps its entry with the new value, r and y are added behind,
    // and the stored zp keeps its 3.0.
    const std::string file = path("pointer.mda");
    write_archive(R"({"variables": [)" + matrix_json("zp", 1, 3) + ", " + matrix_json("x", 1, 4) + "]}", file);
    EXPECT_EQ(save(file, Value::matrix(1, 1, {5}), str(""), 3, 0, true).status, MDA_CANNOT_STORE);
    const Decoded d = decode(file);
    ASSERT_TRUE(d.ok) << d.text;
    EXPECT_EQ(names_of(d.text), (std::vector<std::string>{"zp", "x", "r", "y"}));
    EXPECT_NE(d.values.at("zp").find("re 3.0"), std::string::npos);
    EXPECT_NE(d.values.at("x").find("re 5.0"), std::string::npos);
    // Without a stored variable of its name the pointer is passed over.
    const std::string fresh = path("fresh.mda");
    EXPECT_EQ(save(fresh, Value::matrix(1, 1, {5}), str(""), 3, 0, true).status, 0);
    EXPECT_EQ(names_of(decode(fresh).text), (std::vector<std::string>{"r", "x", "y"}));
}

// Mode 1 over an existing archive with each platform call failing in turn:
// the file holds wholly the old archive or wholly the new one, and no new
// file is left beside it.
TEST_F(SaveModes, ReplacedWholeOrNotAtAll) {
    const std::string file = path("replaced.mda");
    write_archive(R"({"variables": [)" + matrix_json("old", 2, 1) + "]}", file);
    const std::string old = host_test::read_file(file);
    Script s;
    // The list names only t and x. That keeps r out of the file: it holds the status of a run, and
    // the files of different runs must be equal byte for byte.
    s.global("x", Value::matrix(2, 2, {1, 2, 3, 4}))
        .global("t", Value::string("text"))
        .global("names", Value::string_array(1, 2, {"t", "x"}));
    s.set("r", OPC_intr_mdasave, save_args(file, var("names"), 0, 1, 0));
    load(s);
    std::string made;
    // The run with n = 0 has no failing call and records the bytes of a whole new archive. It has
    // to come first, since the other runs are compared with them.
    fail_calls::sweep([&](int n) {
        // Puts the old archive back, because the run before may have replaced it.
        host_test::write_file(file, old);
        int result;
        {
            // The inner block ends the failing before the test itself reads and removes files.
            fail_calls::Failing failing(n);
            result = loaded->run();
        }
        const std::string now = host_test::read_file(file);
        if (n == 0) {
            ASSERT_EQ(result, 0) << errors();
            ASSERT_EQ(number("r"), 0);
            made = now;
            return;
        }
        // A null pointer can neither be printed nor made into a std::string, so a word stands in
        // for it when no call failed.
        const char *failed = fail_calls::failed_call() != nullptr ? fail_calls::failed_call() : "none";
        // A failing call need not fail the save. What counts is what the program was told: status
        // 0 without an error means the new archive, and anything else means the old one untouched.
        if (result == 0 && number("r") == 0)
            EXPECT_EQ(now, made) << failed;
        else
            EXPECT_EQ(now, old) << failed;
        std::vector<fs::path> left;
        for (const auto &entry : fs::directory_iterator(dir.path()))
            if (entry.path().extension() == ".tmp")
                left.push_back(entry.path());
        // When unlink is the call that fails, the save cannot remove its temporary file, so only
        // then may one be left.
        if (std::string(failed) != "unlink") {
            EXPECT_TRUE(left.empty()) << failed;
        }
        // Removed here so that the next run does not count this one's leftover as its own.
        for (const fs::path &f : left)
            fs::remove(f);
    });
    finish();
    host_test::write_file(path("made.mda"), made);
    EXPECT_EQ(names_of(decode(path("made.mda")).text), (std::vector<std::string>{"t", "x"}));
}

// A message the run's output file does not take ends the save with error
// 132: the variables completed before it stay, their directory right
// behind them, and the file no longer than they need.
struct refused_message {
    // The real calls are kept in a static because the replacement is a plain function pointer, and
    // a lambda that captures anything cannot become one.
    static inline platform_call_table real{};
};

TEST_F(SaveModes, AMessageThatCannotBeWrittenKeepsWhatWasCompleted) {
    const std::string file = path("kept.mda");
    write_archive(R"({"variables": [)" + matrix_json("x", 1, 9) + "]}", file);
    Script s;
    s.global("x", Value::matrix(1, 1, {5})).global("y", Value::matrix(1, 1, {6})).global("z", Value::matrix(1, 1, {7}));
    output_to(s, path("out.txt"));
    // Mode 2 adds to the archive and report 2 asks for a message for each variable, which gives
    // the save a write to fail on at y.
    s.set("r", OPC_intr_mdasave, save_args(file, str("*"), 0, 2, 2));
    load(s);
    refused_message::real = platform_calls;
    // The output file takes no message about y.
    platform_calls.write = [](int fd, const void *data, size_t size) -> long {
        // The size is checked first so that memcmp never reads past a shorter message; "Writing y"
        // has 9 characters. Every other write goes through to the real call.
        if (size >= 9 && std::memcmp(data, "Writing y", 9) == 0) {
            errno = ENOSPC;
            return -1;
        }
        return refused_message::real.write(fd, data, size);
    };
    EXPECT_EQ(loaded->run(), 1);
    // Put back before any check that could leave the test, so that no later code runs with the
    // failing write.
    platform_calls = refused_message::real;
    EXPECT_NE(errors().find("0132"), std::string::npos) << errors();
    finish();
    Script off;
    output_off(off);
    run(off);
    finish();
    const Decoded d = decode(file);
    ASSERT_TRUE(d.ok) << d.text;
    // y is stored although its message failed, so the message follows the finished variable; z,
    // next in order, was never begun.
    EXPECT_EQ(names_of(d.text), (std::vector<std::string>{"x", "r", "x_1", "y"}));
    EXPECT_NE(d.values.at("x").find("re 9.0"), std::string::npos);
    EXPECT_NE(d.values.at("x_1").find("re 5.0"), std::string::npos);
    EXPECT_NE(d.values.at("y").find("re 6.0"), std::string::npos);
    // Four values of 8 bytes: the old x, r, x_1 and y. With the 128-byte header and four entries
    // of 144 the file has 736 bytes.
    EXPECT_EQ(archive_data_size(d.text), 32);
    EXPECT_EQ(fs::file_size(file), 128u + 32 + 4 * 144);
}

// Each failure must give its own status and leave a file that was there as it was.
TEST_F(SaveModes, Statuses) {
    const std::string file = path("a.mda"), old = path("old.mda"), foreign = path("other.mda");
    write_archive(R"({"variables": [)" + matrix_json("x", 1, 4) + "]}", file);
    std::string bytes = host_test::read_file(file);
    const int32_t one = 1;
    // The four bytes at offset 32 hold the archive's version; setting them to 1 turns a good
    // archive into an old one.
    bytes.replace(32, 4, reinterpret_cast<const char *>(&one), 4);
    host_test::write_file(old, bytes);
    // Longer than the forty bytes, so that it is turned away for its contents and not for being
    // short.
    host_test::write_file(foreign, "plain text, long enough to hold a head of forty bytes");
    const std::string long_name = path(std::string(1100, 'n') + ".mda");
    const struct {
        const char *what;
        std::string file;
        double mode;
        int status;
    } cases[] = {
        {"empty name", "", 1, MDA_NO_NAME},
        {"name of 1024 characters or more", long_name, 1, MDA_CANNOT_OPEN},
        {"not an archive", foreign, 2, MDA_NOT_ARCHIVE},
        {"version 1", old, 3, MDA_OLD_VERSION},
        {"no such folder", path("none/a.mda"), 1, MDA_CANNOT_CREATE},
    };
    for (const auto &c : cases) {
        // Nothing is read for the empty and the overlong name. An empty string here also skips the
        // comparison after the save.
        const std::string was = c.file.empty() || c.file == long_name ? "" : host_test::read_file(c.file);
        EXPECT_EQ(save(c.file, Value::matrix(1, 1, {5}), str("x"), c.mode, 0).status, c.status) << c.what;
        if (!was.empty()) {
            EXPECT_EQ(host_test::read_file(c.file), was) << c.what;
        }
    }
    // Another process holds the archive under its lock.
    lock_holder other;
    ASSERT_TRUE(other.hold(file, true));
    const std::string was = host_test::read_file(file);
    // Adding to the archive and replacing it are both refused while the lock is held: mode 1 does
    // not get round it by putting a new file in place.
    EXPECT_EQ(save(file, Value::matrix(1, 1, {5}), str("x"), 2, 0).status, MDA_CANNOT_CREATE);
    EXPECT_EQ(save(file, Value::matrix(1, 1, {5}), str("x"), 1, 0).status, MDA_CANNOT_CREATE);
    other.release();
    EXPECT_EQ(host_test::read_file(file), was);
}

// Four operands instead of five give M0105; an operand of the wrong type gives M0165, and the
// string "0" is not taken for a number.
TEST_F(Save, OperandErrors) {
    const std::string file = path("a.mda");
    const struct {
        std::vector<Arg> args;
        const char *error;
    } cases[] = {
        {{str(file), str("x"), num(0), num(1)}, "M0105"},
        {{num(1), str("x"), num(0), num(1), num(0)}, "M0165"},
        {{str(file), num(1), num(0), num(1), num(0)}, "M0165"},
        {{str(file), str("x"), str("0"), num(1), num(0)}, "M0165"},
        {{str(file), str("x"), num(0), num(1), str("0")}, "M0165"},
    };
    for (const auto &c : cases) {
        Script s;
        s.global("x", Value::matrix(1, 1, {5}));
        s.set("r", OPC_intr_mdasave, c.args);
        EXPECT_EQ(run(s), 1);
        EXPECT_NE(errors().find(c.error), std::string::npos) << errors();
    }
    // Mode 1 would have created the file, so its absence shows that the operands are checked
    // before anything is opened.
    EXPECT_FALSE(fs::exists(file));
}

using Write32 = Archives;

// Every kind added to an archive made empty by mdacreate, read back by
// mdaread; a scalar and the empty matrix become 1 x 1 matrices.
TEST_F(Write32, EveryKindReadBack) {
    const std::string file = path("w32.mda");
    Script s = every_kind_script();
    s.set("c", OPC_intr_mdacreate, {str(file), num(0)});
    // mdawrite32 adds each variable behind the last, so the directory must follow this order and
    // not the alphabet.
    const char *names[] = {"sc", "m", "z", "a", "s", "sa", "e", "sp", "st"};
    for (const char *name : names)
        s.set(std::string("w") + name, OPC_intr_mdawrite32, {str(file), var(name), str(name)});
    // Only kinds that keep their type and shape are read back. sc and e come back as 1 x 1
    // matrices, so they are checked in the decoded text instead.
    for (const char *name : {"m", "z", "a", "s", "sa"})
        s.set(std::string("back_") + name, OPC_intr_mdaread, {str(file), str(name)});
    ASSERT_EQ(run(s, give_sparse_member), 0) << errors();
    for (const char *name : names)
        EXPECT_EQ(number((std::string("w") + name).c_str()), 0) << name;
    for (const char *name : {"m", "z", "a", "s", "sa"}) {
        const matdesc *was = loaded->global(name), *back = loaded->global((std::string("back_") + name).c_str());
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(md_type(back->flags), md_type(was->flags)) << name;
        // Has to hold before the memcmp, which would otherwise read past the shorter value.
        // Comparing bytes also lets equal NaNs match.
        ASSERT_EQ(back->words, was->words) << name;
        EXPECT_EQ(std::memcmp(back->data, was->data, 8 * was->words), 0) << name;
    }
    finish();
    const Decoded d = decode(file);
    ASSERT_TRUE(d.ok) << d.text;
    EXPECT_EQ(names_of(d.text), (std::vector<std::string>(std::begin(names), std::end(names))));
    EXPECT_NE(d.text.find("var 1 sc type=30 elem=10 dims=0 cplx=0 version=8 rows=1 cols=1 offset=0 size=8\n"
                          "  matrix 1x1\n  re 3.0\n"),
              std::string::npos)
        << d.text;
    // The empty matrix: one word holding the empty marker (0x7FFFFFFF0000FFFF, a NaN).
    const std::vector<Stored> entries = stored_entries(d.text);
    // Index 6 is e, the seventh name written.
    EXPECT_EQ(entries[6].size, 8);
    EXPECT_EQ(d.values.at("e"), " type=30 elem=10 dims=0 cplx=0 version=8 rows=1 cols=1\n  matrix 1x1\n  re nan\n");
    const std::string bytes = host_test::read_file(file);
    uint64_t marker = 0;
    // The decoder prints any NaN as "nan", so the marker's exact bits are taken from the file
    // itself, at the header's 128 bytes plus the offset.
    std::memcpy(&marker, bytes.data() + 128 + entries[6].offset, 8);
    EXPECT_EQ(marker, 0x7FFFFFFF0000FFFFull);
    for (const auto &[name, value] : d.values)
        EXPECT_NE(value.find("version=8"), std::string::npos) << name;
}

// mdawrite32 is stricter than mdasave in mode 2: it does not create a missing file, does not
// rename a duplicate and does not add to an archive of the other byte order.
TEST_F(Write32, Statuses) {
    const std::string file = path("a.mda"), big = path("big.mda"), old = path("old.mda"),
                      large = path("large.mda");
    write_archives({{file, R"({"variables": [)" + matrix_json("Name", 1, 4) + "]}"},
                    {big, R"({"order": "big", "variables": [)" + matrix_json("x", 1, 4) + "]}"},
                    {large, R"({"variables": [)" + matrix_json("x", 1, 4) + "]}"}});
    std::string bytes = host_test::read_file(file);
    const int32_t one = 1;
    bytes.replace(32, 4, reinterpret_cast<const char *>(&one), 4);
    host_test::write_file(old, bytes);
    // Bytes behind the directory take the file to 2 GiB (a sparse file).
    ASSERT_EQ(truncate(large.c_str(), off_t(1) << 31), 0);
    const struct {
        const char *what;
        std::string file;
        std::string name;
        int status;
    } cases[] = {
        {"empty file name", "", "v", MDA_NO_NAME},
        {"no such file", path("missing.mda"), "v", MDA_CANNOT_OPEN},
        {"file name of 1024 characters", path(std::string(1100, 'f')), "v", MDA_CANNOT_OPEN},
        {"a name in another case", file, "NAME", MDA_DUPLICATE},
        {"a name of 80 characters", file, std::string(80, 'v'), MDA_NAME_TOO_LONG},
        {"other byte order", big, "v", MDA_OTHER_ORDER},
        {"version 1", old, "v", MDA_OLD_VERSION},
        {"2 GiB", large, "v", MDA_SHORT_WRITE},
    };
    Script s;
    s.global("m", Value::matrix(1, 1, {5}));
    // Counts the results r1, r2 and so on; it starts again from 0 below, so both loops pair the
    // results with the cases in table order.
    int k = 0;
    for (const auto &c : cases)
        s.set("r" + std::to_string(++k), OPC_intr_mdawrite32, {str(c.file), var("m"), str(c.name)});
    std::map<std::string, std::string> before;
    // The 2 GiB file is left out, as this would read all of it into memory; its size is checked
    // instead.
    for (const std::string &f : {file, big, old})
        before[f] = host_test::read_file(f);
    ASSERT_EQ(run(s), 0) << errors();
    k = 0;
    for (const auto &c : cases)
        EXPECT_EQ(number(("r" + std::to_string(++k)).c_str()), c.status) << c.what;
    finish();
    for (const auto &[f, was] : before)
        EXPECT_EQ(host_test::read_file(f), was) << f;
    EXPECT_EQ(int64_t(fs::file_size(large)), int64_t(1) << 31);

    // Another process holds the archive under its lock.
    lock_holder other;
    ASSERT_TRUE(other.hold(file, true));
    Script h;
    h.global("m", Value::matrix(1, 1, {5}));
    h.set("r", OPC_intr_mdawrite32, {str(file), var("m"), str("v")});
    // The result is kept and the lock released before the ASSERT, which may leave the test at
    // once.
    const int held = run(h);
    other.release();
    ASSERT_EQ(held, 0) << errors();
    // The same lock that gives mdasave MDA_CANNOT_CREATE gives MDA_CANNOT_OPEN here.
    EXPECT_EQ(number("r"), MDA_CANNOT_OPEN);
    finish();
    EXPECT_EQ(host_test::read_file(file), before[file]);
}

// A value of a kind without a writer is error 165 (the archive closed and
// unchanged); a bad operand is 165 or 105.
TEST_F(Write32, OperandErrors) {
    const std::string file = path("a.mda");
    write_archive("{}", file);
    const std::string was = host_test::read_file(file);
    // An operand is a function that emits the code to push it, so a kind without a ready helper
    // can be written by hand: this one pushes the address of the global st.
    const Arg pointer = [](Program &p, Code &code) {
        code.struct_pointer(OPC_push_address_of_global_struct, p.item_of("st"), 0);
    };
    const struct {
        std::vector<Arg> args;
        const char *error;
    } cases[] = {
        {{str(file), pointer, str("v")}, "M0165"},
        {{num(1), var("m"), str("v")}, "M0165"},
        {{str(file), var("m"), num(2)}, "M0165"},
        {{var("m"), str("v")}, "M0105"},
    };
    for (const auto &c : cases) {
        Script s;
        s.global("m", Value::matrix(1, 1, {5}));
        const int32_t rec = s.p.struct_def("rec", {{"n", TYPE_SCALAR}});
        s.global("st", Value::structure(rec, 1, 1, {{Value::scalar_value(1)}}));
        s.set("r", OPC_intr_mdawrite32, c.args);
        EXPECT_EQ(run(s), 1);
        EXPECT_NE(errors().find(c.error), std::string::npos) << errors();
        // The slot was given back.
        EXPECT_EQ(file_table_slot(ws(), 1), nullptr);
        finish();
    }
    // One check after the loop is enough, since all the cases name the same archive and none puts
    // it back.
    EXPECT_EQ(host_test::read_file(file), was);
}

}  // namespace
