// The create statement: column names from a names value or from a command
// file, element sizes, the v92 form, and its errors; every data set made is
// decoded by mxfiles.py.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cmath>
#include <filesystem>

#include "tests/datasets/ds_fixture.h"
#include "tests/support/fail_calls.h"

namespace {

using namespace ds_test;

// The "names" and "types" lines of a decoded data set.
std::string columns_of(const std::string &decoded) {
    // The slice starts at "names " and stops just before "padding ", so a case compares the two
    // lines without the header words or the rows. When either mark is missing the whole text comes
    // back, and the failed comparison then shows what the decoder printed instead.
    const size_t names = decoded.find("names ");
    const size_t padding = decoded.find("padding ");
    return names == std::string::npos || padding == std::string::npos ? decoded
                                                                       : decoded.substr(names, padding - names);
}

using Create = DataSets;

// The names of the type files ("vt_...") in a folder.
std::vector<std::string> type_files(const std::filesystem::path &folder) {
    std::vector<std::string> names;
    // With an error code the iterator doesn't throw on a folder that can't be opened: it equals
    // the end iterator and the list stays empty. The user's own folder may not exist yet when a
    // test asks for its type files.
    std::error_code missing;
    for (const auto &entry : std::filesystem::directory_iterator(folder, missing))
        if (entry.path().filename().string().rfind("vt_", 0) == 0)
            names.push_back(entry.path().filename().string());
    // The order is whatever the directory gives, so callers compare the list with an empty one or
    // check that it has one entry. A test that expects several names would have to sort them
    // first.
    return names;
}

TEST_F(Create, NamesFromAValue) {
    struct Case {
        const char *what;
        Value names;
        double col;
        std::vector<double> vtyp;  // empty: none given
        int version;
        std::string columns;
    };
    // When there are more columns than names, the last name is repeated with a number. Five
    // columns from two names leave 5 - 1 = 4 for "second", numbered 1 to 4; twelve leave 11, so
    // the numbers get two digits, 01 to 11. A column count of 0 takes one column for each name.
    // Without vtyp, the names here that begin with a capital give type 1 and those in lower case
    // type 0, except that numbers are added after this choice.
    const Case cases[] = {
        {"two names, five columns", Value::string_array(1, 2, {"first", "second"}), 5, {}, 96,
         "names first|second1|second2|second3|second4\ntypes 0 0 0 0 0\n"},
        {"two names, twelve columns", Value::string_array(2, 1, {"first", "SECOND"}), 12, {}, 96,
         "names first|SECOND01|SECOND02|SECOND03|SECOND04|SECOND05|SECOND06|SECOND07|SECOND08|SECOND09|SECOND10|"
         "SECOND11\ntypes 0 1 1 1 1 1 1 1 1 1 1 1\n"},
        {"as many columns as names", Value::string_array(3, 1, {"Age", "name", "INCOME_PER_YEAR_TOTAL_AND_MORE"}),
         0, {}, 96, "names Age|name|INCOME_PER_YEAR_TOTAL_AND_MORE\ntypes 1 0 1\n"},
        {"fewer columns than names", Value::string_array(3, 1, {"A", "B", "C"}), 2, {}, 96, "names A|B\ntypes 1 1\n"},
        {"types from vtyp", Value::string_array(3, 1, {"a", "b", "c"}), 0, {1, 0, 1}, 96,
         "names a|b|c\ntypes 1 0 1\n"},
        {"a short vtyp: its first for every column", Value::string_array(3, 1, {"a", "b", "c"}), 0, {1, 0}, 96,
         "names a|b|c\ntypes 1 1 1\n"},
        {"one column takes the first name", Value::string_array(2, 1, {"only", "not"}), 1, {}, 96,
         "names only\ntypes 0\n"},
        {"a string", Value::string("LongerThanEight"), 0, {}, 96, "names LongerTh\ntypes 1\n"},
        {"a matrix of characters", Value::matrix(1, 2, {bits_to_double(chars("xy")), bits_to_double(chars("Z"))}),
         0, {}, 96, "names xy|Z\ntypes 0 1\n"},
        {"v92: names of eight", Value::string_array(2, 1, {"first", "secondname"}), 12, {}, 92,
         "names first|second01|second02|second03|second04|second05|second06|second07|second08|second09|"
         "second10|second11\ntypes 0 0 0 0 0 0 0 0 0 0 0 0\n"},
    };
    // Paths are added in the order of the cases, so files[i], texts[i] and cases[i] belong
    // together. A failed run ends the test at once and can't shift the pairing.
    std::vector<std::string> files;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = path("names" + std::to_string(files.size()) + ".dat");
        files.push_back(file);
        Script s;
        s.global("names", c.names);
        // The global exists only in the cases that give types. The others pass an empty Arg for it
        // below, which is how the create statement is told that there are none.
        if (!c.vtyp.empty())
            s.global("vtyp", Value::matrix(int64_t(c.vtyp.size()), 1, c.vtyp));
        s.create("h", str(file), var("names"), num(c.col), num(8), c.vtyp.empty() ? Arg() : var("vtyp"),
                 NAMES_VALUE, c.version)
            .set("types", OPC_intr_vartypef, {var("h")})
            .close("h");
        ASSERT_EQ(run(s), 0) << errors();
    }
    finish();
    const std::vector<std::string> texts = decode_all(files);
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(columns_of(texts[i]), cases[i].columns) << cases[i].what;
}

TEST_F(Create, SizesAndTheV92Form) {
    // Element sizes by dtyp: 0 gives 4; 3 is no size.
    struct Case {
        double dtyp;
        int form;
        std::string words;  // the decoded header words, or the error
    };
    // The v96 header takes 128 bytes and 33 for each column: 128 + 33 x 2 = 194, up to the next
    // multiple of 8 is 200. That is the 200 in the words here and the file size checked below.
    const Case cases[] = {
        {0, 96, "words 1 1004 4 0 2 2 1 0 200 0 0 2 "},
        {2, 96, "words 1 12 2 0 2 2 1 0 200 0 0 2 "},
        {8, 96, "words 1 1008 8 0 2 2 1 0 200 0 0 2 "},
        // 128 + 9 x 2 = 146, up to 152.
        {4, 92, "words 0 4006267594 3 1 1 0 2 0 4 152 "},
        {3, 96, "M0085"},
        {-8, 96, "M0085"},
    };
    std::vector<std::string> files;
    // Only the cases that make a file are kept, so made[i] describes files[i] even though refused
    // cases lie in the same table. The pointers stay valid because the table outlives the loop.
    std::vector<const Case *> made;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dtyp);
        // The number counts the files made, not the cases run: both refused cases use
        // "sized4.dat", which no successful case has written.
        const std::string file = path("sized" + std::to_string(made.size()) + ".dat");
        Script s;
        s.global("names", Value::string_array(2, 1, {"A", "B"}));
        s.create("h", str(file), var("names"), num(0), num(c.dtyp), nullptr, NAMES_VALUE, c.form)
            .set("size", OPC_intr_typef, {var("h")})
            .set("rows", OPC_intr_rowsf, {var("h")})
            .close("h");
        // An expected error is told from expected header words by its first letter: the codes
        // begin with 'M', the words with "words".
        if (c.words[0] == 'M') {
            EXPECT_EQ(run(s), 1);
            EXPECT_TRUE(reported(c.words)) << errors();
            continue;
        }
        ASSERT_EQ(run(s), 0) << errors();
        EXPECT_EQ(global("rows"), "0");
        // The size is checked after the close with no row written, so the file is its header
        // alone.
        EXPECT_EQ(std::filesystem::file_size(file), c.form == 96 ? 200u : 152u);
        files.push_back(file);
        made.push_back(&c);
    }
    // Never written: the header says 0 rows and the file ends with it.
    const std::vector<std::string> texts = decode_all(files);
    for (size_t i = 0; i < files.size(); ++i) {
        // The decoded text holds more than these parts, so they are searched for and not compared
        // with the whole.
        EXPECT_NE(texts[i].find(made[i]->words), std::string::npos) << texts[i];
        EXPECT_NE(texts[i].find("rows 0\nrest 0\n"), std::string::npos) << texts[i];
    }
}

TEST_F(Create, ColumnsFromACommandFile) {
    struct Case {
        const char *what;
        std::string command;
        std::string columns;
        uint32_t size;
    };
    // A '$' before a name or prefix gives type 0, a '#' or no mark type 1, and the names come out
    // in upper case. The digits are kept when a prefix is cut: ten columns need two digits, which
    // leaves six of the eight letters, so LONGPREFIX gives LONGPR01. A NUMVAR line with no prefix
    // uses X, and the element size is 4 when no OUTTYP is given. A comment runs from one '@' to
    // the next, across line ends, so "@@" is an empty one.
    const Case cases[] = {
        {"NUMVAR and OUTTYP", "NUMVAR 3 A\nOUTTYP F\n", "names A1|A2|A3\ntypes 1 1 1\n", 4},
        {"the last line without its newline", "numvar 3 a\noutTyp d", "names A1|A2|A3\ntypes 1 1 1\n", 8},
        {"NUMVAR of character columns", "NUMVAR 12 $V\n",
         "names V01|V02|V03|V04|V05|V06|V07|V08|V09|V10|V11|V12\ntypes 0 0 0 0 0 0 0 0 0 0 0 0\n", 4},
        {"NUMVAR without a prefix", "NUMVAR 2, #\nOUTTYP 2\n", "names X1|X2\ntypes 1 1\n", 2},
        {"NUMVAR's prefix cut to eight with its digits", "NUMVAR 10 LONGPREFIX\n",
         "names LONGPR01|LONGPR02|LONGPR03|LONGPR04|LONGPR05|LONGPR06|LONGPR07|LONGPR08|LONGPR09|LONGPR10\n"
         "types 1 1 1 1 1 1 1 1 1 1\n",
         4},
        {"OUTVAR over two lines", "OUTVAR age $name\nincome;\n", "names AGE|NAME|INCOME\ntypes 1 0 1\n", 4},
        {"OUTVAR, names cut to eight, commas and marks", "OUTVAR #first_name, $LASTNAME_X\tc3 ; ignored\n",
         "names FIRST_NA|LASTNAME|C3\ntypes 1 0 1\n", 4},
        {"comments, tabs and CR LF", "@ a comment\r\nover two lines @NUMVAR\t2 B\r\n@@OUTTYP 8\r\n",
         "names B1|B2\ntypes 1 1\n", 8},
        {"the last OUTTYP counts", "OUTTYP 2\nNUMVAR 1 Z\nOUTTYP I\nOUTTYP 8\n", "names Z1\ntypes 1\n", 8},
    };
    std::vector<std::string> files;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case overwrites the same command file, while the data files get names of their own
        // because they are decoded together after the loop.
        host_test::write_file(path("cmd.mxf"), c.command);
        const std::string out = "out" + std::to_string(files.size());
        // The statement gets the name without an extension; the list needs the name on disk, with
        // ".dat" added.
        files.push_back(path(out + ".dat"));
        Script s;
        s.create_using("h", str(path(out)), str(path("cmd")))
            .set("size", OPC_intr_typef, {var("h")})
            .close("h");
        ASSERT_EQ(run(s), 0) << errors();
        // Globals are read back as text, so the expected element size is turned into text too.
        EXPECT_EQ(global("size"), std::to_string(c.size));
    }
    const std::vector<std::string> texts = decode_all(files);
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(columns_of(texts[i]), cases[i].columns) << cases[i].what;
    // NUMVAR 3 A and OUTTYP F: 128 + 99 = 227 bytes, up to 232. A command
    // file not found as named is tried in lower case.
    host_test::write_file(path("cmd.mxf"), "NUMVAR 3 A\nOUTTYP F\n");
    Script s;
    s.create_using("h", str(path("out")), str(path("CMD.MXF")));
    ASSERT_EQ(run(s), 0) << errors();
    EXPECT_EQ(std::filesystem::file_size(path("out.dat")), 232u);
}

TEST_F(Create, CommandFileErrors) {
    struct Case {
        const char *what;
        std::string command;
        std::string report;  // expected in the error text
        bool numbered;
    };
    const std::string cmd = path("bad.mxf");
    const Case cases[] = {
        {"NUMVAR then OUTVAR", "NUMVAR 2 A\nOUTVAR B\n", cmd + "(2) : error M0008 : 'OUTVAR B'", true},
        {"two NUMVAR lines", "NUMVAR 2 A\n\nNUMVAR 3 B\n", cmd + "(3) : error M0008 : 'NUMVAR 3 B'", true},
        {"a line of blanks", "NUMVAR 2 A\n   \n", cmd + "(2) : error M0008 : '   '", true},
        {"an unknown keyword", "NUMVARS 2\n", cmd + "(1) : error M0008 : 'NUMVARS 2'", true},
        {"NUMVAR 0", "NUMVAR 0 A\n", cmd + "(1) : error M0008 : '0 A'", true},
        {"NUMVAR without a count", "NUMVAR A\n", cmd + "(1) : error M0008 : 'A'", true},
        {"an unknown output type", "NUMVAR 2 A\nOUTTYP X\n", "Illegal output type: X file: " + cmd + "  line: 2\n",
         false},
        {"no columns at all", "OUTTYP 4\n", "M0130", true},
        {"an empty OUTVAR", "OUTVAR ;\n", "M0130", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        host_test::write_file(cmd, c.command);
        Script s;
        s.create_using("h", str(path("out")), str(cmd));
        EXPECT_EQ(run(s), 1);
        EXPECT_NE(errors().find(c.report), std::string::npos) << errors();
        // This checks both directions: the output type message must come without an error number,
        // and the other reports must have one.
        EXPECT_EQ(errors().find(" error M") != std::string::npos, c.numbered) << errors();
        // A refused command file leaves the variable at 0, unlike a data file that can't be made,
        // which assigns -1.
        EXPECT_EQ(global("h"), "0");  // not assigned
    }
    Script s;
    // The name has no extension here, and the report must show the one that was added, ".mxf".
    s.create_using("h", str(path("out")), str(path("missing")));
    EXPECT_EQ(run(s), 1);
    EXPECT_TRUE(reported("M0014")) << errors();
    EXPECT_TRUE(reported(path("missing.mxf"))) << errors();
}

TEST_F(Create, NamesOfTheDataFile) {
    // A point anywhere, in a directory too, keeps ".dat" away.
    std::filesystem::create_directory(path("dir.v"));
    // One script makes all three files, the failing one last, so the run must reach its end with
    // status 0. That handle is never closed because no file stands behind it.
    Script s;
    s.global("names", Value::string_array(1, 1, {"A"}));
    s.create("h", str(path("dir.v/data")), var("names"), num(0), num(8))
        .close("h")
        .create("g", str(path("plain")), var("names"), num(0), num(8), nullptr, NAMES_VALUE, 96, 1)
        .close("g")
        .create("f", str(path("no/such/dir/x")), var("names"), num(0), num(8));
    ASSERT_EQ(run(s), 0) << errors();
    EXPECT_TRUE(std::filesystem::exists(path("dir.v/data")));
    EXPECT_FALSE(std::filesystem::exists(path("dir.v/data.dat")));
    EXPECT_TRUE(std::filesystem::exists(path("plain.dat")));
    // A data file that cannot be made gives the handle -1 and no error.
    EXPECT_EQ(global("f"), "-1");
    // The type file is gone.
    EXPECT_EQ(type_files(ws()->tmp_path), std::vector<std::string>{});
    // Type files are made in the user's own folder under the temporary directory, so both places
    // are searched.
    EXPECT_EQ(type_files(test_files::private_folder(ws()->tmp_path)), std::vector<std::string>{});
}

TEST_F(Create, WithEveryHandleTakenTheHandleIsMinusOne) {
    // The data file is made, but no slot is free for it: the handle -1, as
    // for any data file that cannot be made, whatever an earlier call left
    // in errno (a lock wait that a stop ended leaves ECANCELED).
    host_test::write_file(path("held.dat"), "held");
    Script s;
    s.global("names", Value::string_array(1, 1, {"A"}));
    s.create("f", str(path("new")), var("names"), num(0), num(8));
    // Loading and running are separate steps here, because the table of files has to be filled
    // between them, once the workspace exists.
    s.c.end_of_code();
    loaded = std::make_unique<Loaded>(s.p);
    ASSERT_EQ(loaded->load_status, 0);
    // Each open of the same file takes a slot of its own. Results of 1 or more show that the slots
    // were really taken, so that the create below finds none left.
    for (int32_t taken = 0; taken < FILE_TABLE_SLOTS; ++taken)
        ASSERT_GE(file_table_open(ws(), nullptr, path("held.dat").c_str(), 0), 1);
    // Set as the last step before the run, since the opens above could change errno themselves.
    errno = ECANCELED;
    EXPECT_EQ(loaded->run(), 0) << errors();
    EXPECT_EQ(global("f"), "-1");
}

TEST_F(Create, AKilledCreateLeavesNoTypeFileInTheTemporaryDirectory) {
    // A create killed at the first write after its type file is made (the
    // data file's placeholder) leaves nothing behind: the type file has no
    // name by then. Killed in the moment between making that name and
    // dropping it, it leaves only that name, of its own process, in the
    // user's own folder of the temporary directory, never in the directory
    // itself, for a later process to clear (writers_test.cpp).
    Script s;
    s.global("names", Value::string_array(1, 1, {"A"}));
    s.create("h", str(path("killed.dat")), var("names"), num(0), num(8)).close("h");
    s.c.end_of_code();
    // The program is loaded before the forks, so each child starts from the same loaded state and
    // has only to run it.
    loaded = std::make_unique<Loaded>(s.p);
    ASSERT_EQ(loaded->load_status, 0);
    const std::string tmp = ws()->tmp_path;
    struct Case {
        const char *what;
        // The lambdas capture nothing, so they convert to plain function pointers. They are called
        // in the child alone: after the fork the replaced call changes the child's copy of the
        // table, and the parent's stays as it was.
        void (*kill_at)();
        bool leaves_name;
    };
    const Case cases[] = {
        {"killed at its first write",
         [] {
             platform_calls.write = [](int, const void *, size_t) -> long {
                 ::raise(SIGKILL);
                 // Not reached, as SIGKILL can't be caught or blocked; the lambda needs a value to
                 // return.
                 return -1;
             };
         },
         false},
        {"killed before the name is dropped",
         [] {
             // The signal comes before anything is unlinked, so the name just made is still in the
             // folder when the process dies.
             platform_calls.unlinkat = [](int, const char *) {
                 ::raise(SIGKILL);
                 return -1;
             };
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The folder is emptied first, so that what is found afterwards was left by this child and
        // not by an earlier run.
        std::filesystem::remove_all(test_files::private_folder(tmp));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            c.kill_at();
            // If the hook isn't reached, the child ends with _exit, which skips the test
            // framework's own exit work, and the parent sees a normal end instead of SIGKILL and
            // fails the case.
            loaded->run();
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        EXPECT_EQ(type_files(tmp), std::vector<std::string>{});
        const std::vector<std::string> left = type_files(test_files::private_folder(tmp));
        if (c.leaves_name) {
            ASSERT_EQ(left.size(), 1u);
            // The name is "vt_", the process id, "_" and six more characters. For process 4321 the
            // start is "vt_4321_", 8 characters, and the whole name has 14. The id lets a later
            // process tell whose file it was.
            const std::string start = "vt_" + std::to_string(child) + "_";
            EXPECT_EQ(left[0].rfind(start, 0), 0u) << left[0];
            EXPECT_EQ(left[0].size(), start.size() + 6) << left[0];
        } else {
            EXPECT_EQ(left, std::vector<std::string>{});
        }
    }
}

TEST_F(Create, ADataSetGetsThePermissionBitsOfAPlainCreate) {
    // 0666 less the umask for a new one; one it empties keeps its own.
    for (const mode_t mask : test_files::kUmasks) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        const test_files::Umask umask(mask);
        // Each mask has its own file, so the first run creates it anew. The mask appears in
        // decimal here and in the trace: 022 reads as 18.
        const std::string file = path("mode" + std::to_string(mask) + ".dat");
        Script s;
        s.global("names", Value::string_array(1, 1, {"A"}));
        s.create("h", str(file), var("names"), num(0), num(8)).close("h");
        ASSERT_EQ(run(s), 0) << errors();
        // With a umask of 022, for example, 0666 & ~022 gives 0644.
        EXPECT_EQ(test_files::mode_of(file), 0666u & ~unsigned(mask));
        // The second run finds the file already there with other bits; it must empty it without
        // setting the bits again.
        ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
        ASSERT_EQ(run(s), 0) << errors();
        EXPECT_EQ(test_files::mode_of(file), 0600u);
    }
}

TEST_F(Create, RefusedOperands) {
    struct Case {
        const char *what;
        Arg names, col, dtyp;
        const char *error;
    };
    // At 33 header bytes a column, 2e8 columns need about 6.6e9 bytes, more than 32 bits can count
    // (about 4.29e9), hence an error of its own and not the one for a bad column count.
    const Case cases[] = {
        {"a column count below one", var("names"), num(-1), num(8), "M0130"},
        {"a column count whose header size does not fit", var("names"), num(2e8), num(8), "M0002"},
        {"a NaN column count", var("names"), num(NAN), num(8), "M0130"},
        {"a string column count", var("names"), str("3"), num(8), "M0165"},
        {"a string element size", var("names"), num(0), str("8"), "M0165"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Script s;
        s.global("names", Value::string_array(1, 1, {"A"}));
        s.create("h", str(path("refused.dat")), c.names, c.col, c.dtyp);
        EXPECT_EQ(run(s), 1);
        EXPECT_TRUE(reported(c.error)) << errors();
        // The operands must be checked before the data file is made, or a refused statement could
        // empty a file that was there.
        EXPECT_FALSE(std::filesystem::exists(path("refused.dat")));
    }
    // A handle variable that holds an open handle.
    Script s;
    s.global("names", Value::string_array(1, 1, {"A"}));
    // The first handle is left open on purpose; the second create must be refused before it makes
    // its file.
    s.create("h", str(path("one.dat")), var("names"), num(0), num(8))
        .create("h", str(path("two.dat")), var("names"), num(0), num(8));
    EXPECT_EQ(run(s), 1);
    EXPECT_TRUE(reported("M0128")) << errors();
    EXPECT_FALSE(std::filesystem::exists(path("two.dat")));
}

TEST_F(Create, FailingSystemCallsLeaveNoTypeFile) {
    // Both forms, each system call of the run failing in turn: the run ends
    // in a numbered error or with the handle -1 (a data file that could not
    // be made), and the type file never stays behind.
    host_test::write_file(path("cmd.mxf"), "OUTVAR A B\nOUTTYP 4\n");
    for (bool command : {false, true}) {
        SCOPED_TRACE(command ? "command file" : "names value");
        Script s;
        s.global("names", Value::string_array(2, 1, {"A", "B"}));
        s.global("x", Value::matrix(1, 2, {1, 2}));
        if (command)
            s.create_using("h", str(path("out")), str(path("cmd")));
        else
            s.create("h", str(path("out")), var("names"), num(0), num(4));
        // Writing a row and closing bring the system calls of those steps into the sweep as well.
        s.set("n", OPC_intr_writer, {var("h"), var("x")}).close("h");
        s.c.end_of_code();
        // Collected over the whole sweep: at least one run must fail while making the type file
        // (M0083), otherwise the sweep would never have touched the step this test is about.
        bool type_file_refused = false;
        fail_calls::sweep([&](int n) {
            loaded.reset();
            exec_test::captured_error().clear();
            loaded = std::make_unique<Loaded>(s.p);
            int result;
            {
                // The failure is in force for the run alone. Loading before it and the checks
                // after it use working system calls.
                fail_calls::Failing failing(n);
                result = loaded->run();
            }
            const char *failed = fail_calls::failed_call();
            SCOPED_TRACE(failed != nullptr ? failed : "none");
            // An error without a number is accepted only if the handle was never assigned.
            if (result != 0 && errors().find(" error M") == std::string::npos) {
                EXPECT_EQ(global("h"), "0") << "call " << n;
            }
            type_file_refused = type_file_refused || reported("M0083");
            // The path is copied while the program is still loaded. The folders are searched after
            // it is dropped, so that handles left open by a failed run are covered too.
            const std::string tmp = ws()->tmp_path;
            loaded.reset();
            EXPECT_EQ(type_files(tmp), std::vector<std::string>{});
            EXPECT_EQ(type_files(test_files::private_folder(tmp)), std::vector<std::string>{});
        });
        EXPECT_TRUE(type_file_refused);
    }
}

}  // namespace
