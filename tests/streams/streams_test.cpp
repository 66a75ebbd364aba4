// The stream built-ins, tempname and eof, run as builder-made programs: each
// program assigns the built-ins' results to globals, which the test reads
// back; files live in a temporary directory of the test.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "kernel/files/files.h"
#include "tests/executer/exec_fixture.h"
#include "tests/executer/value_text.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/mxbuild/script.h"

namespace {

namespace fs = std::filesystem;
using exec_test::Captured;
using exec_test::Loaded;
using exec_test::show;
using mxb::Code;
using mxb::Program;
using mxb::Value;

using mxb::script::Arg;
using mxb::script::num;
using mxb::script::str;
using mxb::script::var;

// A program of assignments "name = built-in(arguments)".
struct Script : mxb::script::ScriptBase<Script> {
    // This source name is the one that the trace lines of the file table quote.
    Script() : ScriptBase("streams.src") {}
};

// The order of the members matters. The directory comes first because TMPDIR is set from it, and
// the loaded program comes last, so it is destroyed first and closes its streams before the
// directory goes away.
class Streams : public ::testing::Test {
protected:
    // Runs the script to its end: 0 for a normal end, 1 after an error.
    int run(Script &s) {
        // The end of the code is added here, so a script passed to run must not end itself and can
        // be run only once.
        s.c.end_of_code();
        // Each run replaces the loaded program, so global() and ws() answer for the latest run
        // only. The captured errors live in hooks and carry over from one run to the next.
        loaded = std::make_unique<Loaded>(s.p);
        EXPECT_EQ(loaded->load_status, 0);
        return loaded->run();
    }
    // The text shows the type: a string reads "s abc", a string array "sa 4x1 [a,b,c,d]", and a
    // number stands alone as "4". The expected texts below depend on this form.
    std::string global(const char *name) const { return show(loaded->global(name)); }
    workspace_state *ws() const { return loaded->ws(); }
    std::string path(const std::string &name) const { return (dir / name).string(); }

    host_test::TempDir dir;
    host_test::EnvGuard tmpdir{"TMPDIR", dir.str().c_str()};
    Captured hooks;
    std::unique_ptr<Loaded> loaded;
};

// Descriptors this process has open.
int open_descriptors() {
    int n = 0;
    // Walking the directory takes a descriptor of its own, which is counted too. The excess is the
    // same in each call, so compare two counts and do not rely on one alone.
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

TEST_F(Streams, WriteLinesThenReadThemBack) {
    const std::string file = path("lines.txt");
    Script s;
    s.global("sa", Value::string_array(2, 2, {"one", "two", "three", "four"}));
    // Each step stores its result in a global that later steps name with var(). The file is
    // written, closed and opened again; the last fgets stands at the end of the file and raises
    // M0125, so the run ends with 1 while the earlier results stay readable.
    s.set("h", OPC_intr_fopen, {str(file), str("w")})
        .set("n", OPC_intr_fputst, {var("h"), var("sa")})
        .set("closed", OPC_intr_close, {var("h")})
        .set("h", OPC_intr_fopen, {str(file), str("r+b")})
        .set("lines", OPC_intr_fgetsat, {var("h"), num(10)})
        .set("at_end", OPC_intr_eof, {var("h")})
        .set("more", OPC_intr_fgets, {var("h"), num(100)});
    EXPECT_EQ(run(s), 1);
    EXPECT_EQ(global("n"), "4");
    EXPECT_EQ(global("closed"), "0");
    EXPECT_EQ(global("h"), "1");  // the first handle, taken again
    EXPECT_EQ(host_test::read_file(file), "one\ntwo\nthree\nfour\n");
    // Ten lines were asked for and four were there: the result is sized by the lines read, and
    // their newlines are gone.
    EXPECT_EQ(global("lines"), "sa 4x1 [one,two,three,four]");
    EXPECT_EQ(global("at_end"), "1");
    EXPECT_NE(hooks.error().find("M0125"), std::string::npos) << hooks.error();
}

TEST_F(Streams, LineReadersKeepOrStripNewlines) {
    const std::string file = path("text.txt");
    host_test::write_file(file, "alpha\nbeta\ngamma\ndelta\nlast without newline");
    Script s;
    // A length of n reads at most n - 1 characters, as C's fgets does: 3 takes "be" from "beta"
    // and 1 takes nothing. The reads follow one another on a single stream, so each result depends
    // on where the one before it stopped.
    s.set("h", OPC_intr_fopen, {str(file), str("r")})
        .set("a", OPC_intr_fgets, {var("h"), num(100)})         // newline kept
        .set("b", OPC_intr_fgetst, {var("h"), num(3)})          // two characters, the rest stays
        .set("c", OPC_intr_fgetst, {var("h"), num(100)})        // the rest of "beta"
        .set("one", OPC_intr_fgetsa, {var("h"), num(1)})        // one line: a string
        .set("empty", OPC_intr_fgets, {var("h"), num(1)})       // reads nothing
        .set("at_end", OPC_intr_eof, {var("h")})                // a character is left and stays
        .set("rest", OPC_intr_fgetsat, {var("h"), num(1e6)})    // more than remain
        .set("ended", OPC_intr_eof, {var("h")});
    EXPECT_EQ(run(s), 0) << hooks.error();
    EXPECT_EQ(global("a"), "s alpha\n");
    EXPECT_EQ(global("b"), "s be");
    EXPECT_EQ(global("c"), "s ta");
    EXPECT_EQ(global("one"), "s gamma\n");
    EXPECT_EQ(global("empty"), "s ");
    EXPECT_EQ(global("at_end"), "0");
    // A million lines are asked for but only two remain, and the array has just those two. The
    // last line counts although no newline ends it.
    EXPECT_EQ(global("rest"), "sa 2x1 [delta,last without newline]");
    EXPECT_EQ(global("ended"), "1");

    // The last line alone, without its newline, comes back unchanged.
    Script t;
    // A new run opens the file afresh from its start. Skipping four lines leaves just the one
    // without a newline.
    t.set("h", OPC_intr_fopen, {str(file), str("rb")})
        .set("skip", OPC_intr_fgetsa, {var("h"), num(4)})
        .set("last", OPC_intr_fgetst, {var("h"), num(100)});
    EXPECT_EQ(run(t), 0) << hooks.error();
    EXPECT_EQ(global("skip"), "sa 4x1 [alpha\n,beta\n,gamma\n,delta\n]");
    EXPECT_EQ(global("last"), "s last without newline");

    // More lines asked for than remain, and only one remains: a string.
    Script u;
    u.set("h", OPC_intr_fopen, {str(file), str("r")})
        .set("skip", OPC_intr_fgetsat, {var("h"), num(4)})
        .set("last", OPC_intr_fgetsa, {var("h"), num(3)});
    EXPECT_EQ(run(u), 0) << hooks.error();
    // A single line comes back as a string and not as a 1x1 array, whether one line was asked for
    // or, as here, three.
    EXPECT_EQ(global("last"), "s last without newline");
}

TEST_F(Streams, ALineTooLongForTheLinePoolLeavesTheStreamAtIt) {
    const std::string file = path("long.txt");
    // With its newline this line has 40001 characters, the count that the direct read further down
    // expects.
    const std::string long_line(40000, 'x');
    host_test::write_file(file, "first\n" + long_line + "\nlast\n");
    Script s;
    s.set("h", OPC_intr_fopen, {str(file), str("r")})
        .set("first", OPC_intr_fgetsat, {var("h"), num(1)})
        .set("lines", OPC_intr_fgetsa, {var("h"), num(5)});
    EXPECT_EQ(run(s), 1);
    EXPECT_EQ(global("first"), "s first");
    EXPECT_NE(hooks.error().find("M0030"), std::string::npos) << hooks.error();
    // The run has ended; its stream is still open at the long line.
    const file_table_entry *slot = file_table_slot(ws(), 1);
    ASSERT_NE(slot, nullptr);
    // "first" and its newline take 6 bytes, so the stream stands at the start of the long line:
    // the failed read has not consumed any part of it.
    EXPECT_EQ(plat_file_tell(slot->stream), 6);
    std::vector<char> line(50000);
    EXPECT_EQ(plat_file_gets(slot->stream, line.data(), line.size()), 40001);

    // fgets takes a line of any length it is given room for.
    Script t;
    // The length 1e9 is only an upper bound. The result has the 40000 characters of the line, its
    // newline stripped.
    t.set("h", OPC_intr_fopen, {str(file), str("r")})
        .set("first", OPC_intr_fgets, {var("h"), num(10)})
        .set("long", OPC_intr_fgetst, {var("h"), num(1e9)});
    EXPECT_EQ(run(t), 0) << hooks.error();
    EXPECT_EQ(global("long"), "s " + long_line);
}

TEST_F(Streams, FopenModesAndNames) {
    const std::string file = path("modes.txt");
    host_test::write_file(file, "x\n");
    // The first character of result decides how a case is checked: an "M" means the run must fail
    // with that error, anything else is the text of the handle.
    struct Case {
        const char *what;
        Arg name;
        Arg mode;
        std::string result;  // the handle, or the error's number
    };
    // Each case is a run of its own, so a successful open gets handle 1. A file that cannot be
    // opened gives 0 and the program goes on, while a malformed mode or an empty name ends it with
    // an error. The mode "w+" is tried on another file because it would empty this one.
    const Case cases[] = {
        {"r+b", str(file), str("r+b"), "1"},
        {"rb+", str(file), str("rb+"), "1"},
        {"a", str(file), str("a"), "1"},
        {"w+", str(path("new.txt")), str("w+"), "1"},
        {"missing file", str(path("missing.txt")), str("r"), "0"},
        {"a directory", str(dir.str()), str("r"), "0"},
        {"mode as a number's characters", str(file), num(0), "M0435"},
        {"rw", str(file), str("rw"), "M0435"},
        {"rbb", str(file), str("rbb"), "M0435"},
        {"r++", str(file), str("r++"), "M0435"},
        {"empty mode", str(file), str(""), "M0435"},
        {"empty name", str(""), str("r"), "M0013"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The captured text outlasts a single run. Left uncleared, the error of an earlier case
        // could satisfy the search for this one's number.
        exec_test::captured_error().clear();
        Script s;
        s.set("h", OPC_intr_fopen, {c.name, c.mode});
        const int result = run(s);
        if (c.result[0] == 'M') {
            EXPECT_EQ(result, 1);
            EXPECT_NE(hooks.error().find(c.result), std::string::npos) << hooks.error();
        } else {
            EXPECT_EQ(result, 0) << hooks.error();
            EXPECT_EQ(global("h"), c.result);
        }
    }
    EXPECT_EQ(host_test::read_file(file), "x\n");  // no mode emptied it
}

TEST_F(Streams, HandleAndArgumentChecks) {
    const std::string file = path("checks.txt");
    host_test::write_file(file, "abc\n");
    struct Case {
        const char *what;
        int opcode;
        std::vector<Arg> args;
        const char *error;
    };
    // Some cases pin the order of the checks: handle 101 with base 3 is wrong twice and reports
    // the base (M0094), while 101 with the valid base 0 reports the handle (M0122). A free handle
    // gives M0123 in ftell but M0122 in eof.
    const Case cases[] = {
        {"base 3", OPC_intr_fseek, {var("h"), num(0), num(3)}, "M0094"},
        {"base 1.5", OPC_intr_fseek, {var("h"), num(0), num(1.5)}, "M0118"},
        {"the base before the slot", OPC_intr_fseek, {num(101), num(0), num(3)}, "M0094"},
        {"handle 101", OPC_intr_fseek, {num(101), num(0), num(0)}, "M0122"},
        {"handle 0", OPC_intr_ftell, {num(0)}, "M0122"},
        {"handle 2.5", OPC_intr_ftell, {num(2.5)}, "M0080"},
        {"a free handle", OPC_intr_ftell, {num(50)}, "M0123"},
        {"a string as handle", OPC_intr_fflush, {str("1")}, "M0165"},
        {"length 0", OPC_intr_fgets, {var("h"), num(0)}, "M0104"},
        {"count -1", OPC_intr_fgetsa, {var("h"), num(-1)}, "M0104"},
        {"a number to write", OPC_intr_fputs, {var("h"), num(1)}, "M0165"},
        {"one operand", OPC_intr_fgets, {var("h")}, "M0105"},
        {"eof of a free handle", OPC_intr_eof, {num(7)}, "M0122"},
        {"eof of a string", OPC_intr_eof, {str("1")}, "M0300"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        exec_test::captured_error().clear();
        Script s;
        // The file is opened first so that var("h") names a valid handle, which leaves the
        // argument under test as the only fault in the cases that use it.
        s.set("h", OPC_intr_fopen, {str(file), str("r")}).set("x", c.opcode, c.args);
        EXPECT_EQ(run(s), 1);
        EXPECT_NE(hooks.error().find(c.error), std::string::npos) << hooks.error();
    }
}

TEST_F(Streams, ADataSetHandleIsNoStream) {
    const std::string data_set = path("data.dat");
    host_test::write_file(data_set, std::string(128, '\0'));
    for (int opcode : {OPC_intr_ftell, OPC_intr_fgets, OPC_intr_eof}) {
        SCOPED_TRACE(opcode);
        exec_test::captured_error().clear();
        Script s;
        // fgets takes two operands and the other two built-ins take one. With too few, the run
        // would stop at M0105 before the kind of the handle mattered.
        if (opcode == OPC_intr_fgets)
            s.set("x", opcode, {num(1), num(10)});
        else
            s.set("x", opcode, {num(1)});
        // The steps of run() are written out here because the file table has to be filled after
        // loading and before the program starts.
        s.c.end_of_code();
        loaded = std::make_unique<Loaded>(s.p);
        const int32_t handle = file_table_open(ws(), nullptr, data_set.c_str(), 0);
        ASSERT_EQ(handle, 1);
        file_table_entry &slot = ws()->files->slots[handle];
        // The slot is turned into a data set by hand. Position 40 lies before the end at 128, so
        // eof has to answer 0.
        slot.kind = FILE_KIND_DATASET_V96;
        slot.position = 40;
        slot.end = 128;
        if (opcode == OPC_intr_eof) {
            // eof answers for every kind of handle: a data set by its position.
            EXPECT_EQ(loaded->run(), 0) << hooks.error();
            EXPECT_EQ(global("x"), "0");
            continue;
        }
        EXPECT_EQ(loaded->run(), 1);
        EXPECT_NE(hooks.error().find("M0085"), std::string::npos) << hooks.error();
    }
}

TEST_F(Streams, ErrorTextAndIndicators) {
    const std::string file = path("read_only.txt");
    host_test::write_file(file, "abc\n");
    Script s;
    s.set("none", OPC_intr_fopen, {str(path("missing.txt")), str("r")});
    s.c.file(1, 90);
    s.c.target_global(s.p.scalar("why", 0));
    s.c.op(OPC_intr_fstrerror);
    s.c.op("=");
    // The same call again with no failure in between: the first one has used up the error text, so
    // this one gives an empty string.
    s.c.target_global(s.p.scalar("again", 0));
    s.c.op(OPC_intr_fstrerror);
    s.c.op("=");
    // The stream is open for reading only, so fputs writes nothing, answers 0 and sets the error
    // indicator. fcheckerr then sees 1, the first fclearerr reports that it cleared something (1),
    // and the second finds nothing to clear (0).
    s.set("h", OPC_intr_fopen, {str(file), str("r")})
        .set("put", OPC_intr_fputs, {var("h"), str("x")})
        .set("check", OPC_intr_fcheckerr, {var("h")})
        .set("clear", OPC_intr_fclearerr, {var("h")})
        .set("clear2", OPC_intr_fclearerr, {var("h")})
        .set("check2", OPC_intr_fcheckerr, {var("h")})
        .set("flush", OPC_intr_fflush, {var("h")});
    EXPECT_EQ(run(s), 0) << hooks.error();
    EXPECT_EQ(global("none"), "0");
    // The system's text for a missing file; its words are the C library's.
    const std::string why = global("why");
    EXPECT_EQ(why.rfind("s ", 0), 0u);
    EXPECT_GT(why.size(), 2u);
    // The text must come without a line end, since the program receives it as a plain string.
    EXPECT_EQ(why.find('\n'), std::string::npos);
    EXPECT_EQ(global("again"), "s ");
    EXPECT_EQ(global("put"), "0");
    EXPECT_EQ(global("check"), "1");
    EXPECT_EQ(global("clear"), "1");
    EXPECT_EQ(global("clear2"), "0");
    EXPECT_EQ(global("check2"), "0");
    EXPECT_EQ(global("flush"), "0");
    EXPECT_EQ(host_test::read_file(file), "abc\n");
}

TEST_F(Streams, FstrerrorNeedsRoomOnTheStack) {
    // The assignment's target is the first entry; fstrerror pushes the
    // second, which a stack of two entries has no room for.
    for (const int32_t entries : {3, 2}) {
        SCOPED_TRACE(entries);
        exec_test::captured_error().clear();
        Script s;
        s.set("why", OPC_intr_fstrerror, {});
        s.c.end_of_code();
        loaded = std::make_unique<Loaded>(s.p);
        // The limit is lowered in the loaded workspace, which is why run() is not used here. Three
        // entries suffice and two fail with M0031, so the pair of runs fixes the exact boundary.
        ws()->maxlocals = entries;
        if (entries == 3) {
            EXPECT_EQ(loaded->run(), 0) << hooks.error();
            EXPECT_EQ(global("why"), "s ");
        } else {
            EXPECT_EQ(loaded->run(), 1);
            EXPECT_NE(hooks.error().find("M0031"), std::string::npos) << hooks.error();
        }
    }
}

TEST_F(Streams, SeekTellAndFlush) {
    const std::string file = path("seek.txt");
    Script s;
    // Mode "w+" both writes and reads. C requires a flush or a seek between writing and reading on
    // one stream; the script does both before its first fgets.
    s.set("h", OPC_intr_fopen, {str(file), str("w+")})
        .set("one", OPC_intr_fputs, {var("h"), str("0123456789")})
        .set("where", OPC_intr_ftell, {var("h")})
        .set("flushed", OPC_intr_fflush, {var("h")})
        .set("back", OPC_intr_fseek, {var("h"), num(-4.7), num(2)})  // truncated toward zero: 4 back
        .set("tail", OPC_intr_fgets, {var("h"), num(100)})
        .set("start", OPC_intr_fseek, {var("h"), num(2), num(0)})
        .set("ahead", OPC_intr_fseek, {var("h"), num(3), num(1)})
        .set("from5", OPC_intr_fgets, {var("h"), num(3)})
        .set("before", OPC_intr_fseek, {var("h"), num(-1), num(0)})
        .set("nan", OPC_intr_fseek, {var("h"), num(std::nan("")), num(0)});
    EXPECT_EQ(run(s), 0) << hooks.error();
    EXPECT_EQ(global("one"), "1");
    EXPECT_EQ(global("where"), "10");
    EXPECT_EQ(global("flushed"), "0");
    EXPECT_EQ(host_test::read_file(file), "0123456789");
    EXPECT_EQ(global("back"), "0");
    // The write ended at 10, and -4.7 from the end became -4, so reading starts at offset 6.
    EXPECT_EQ(global("tail"), "s 6789");
    EXPECT_EQ(global("start"), "0");
    EXPECT_EQ(global("ahead"), "0");
    // Offset 2 from the start plus 3 from there is 5, and a length of 3 reads two characters.
    EXPECT_EQ(global("from5"), "s 56");
    // A seek to before the start, like one to a NaN offset, answers 1 and does not end the run.
    EXPECT_EQ(global("before"), "1");
    EXPECT_EQ(global("nan"), "1");
}

TEST_F(Streams, AHundredStreamsThenTooManyFiles) {
    // Counted before the run, so that only the descriptors the program opens make the difference.
    const int before = open_descriptors();
    Script s;
    // The loop makes 101 opens, f0 to f100, one more than the table takes. All assign the same
    // global, so after the failure h still holds 100, the handle of f99.
    for (int i = 0; i <= 100; ++i)
        s.set("h", OPC_intr_fopen, {str(path("f" + std::to_string(i) + ".txt")), str("w")});
    EXPECT_EQ(run(s), 1);
    EXPECT_EQ(global("h"), "100");
    EXPECT_NE(hooks.error().find("M0072"), std::string::npos) << hooks.error();
    EXPECT_NE(hooks.error().find(path("f100.txt")), std::string::npos) << hooks.error();
    // The hundred streams are open and the refused file is not.
    EXPECT_EQ(open_descriptors(), before + 100);
    EXPECT_TRUE(fs::exists(path("f100.txt")));  // opened, then closed again
    // Destroying the loaded program closes the streams it left open, which brings the count back
    // to where it began.
    loaded.reset();
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(Streams, HandlesAreReusedLowestFirst) {
    Script s;
    for (int i = 1; i <= 5; ++i)
        s.set("h" + std::to_string(i), OPC_intr_fopen, {str(path("g" + std::to_string(i))), str("w")});
    // Closing 4 and 2 leaves two gaps below 5: the next open gets handle 2 and the one after it 4.
    // Closing 2 once more therefore succeeds, because it closes g6, while the never opened 9 gives
    // -1 without ending the run.
    s.set("c4", OPC_intr_close, {var("h4")})
        .set("c2", OPC_intr_close, {var("h2")})
        .set("again", OPC_intr_fopen, {str(path("g6")), str("w")})
        .set("then", OPC_intr_fopen, {str(path("g7")), str("w")})
        .set("c2twice", OPC_intr_close, {num(2)})  // handle 2 belongs to g6 now
        .set("cfree", OPC_intr_close, {num(9)});
    EXPECT_EQ(run(s), 0) << hooks.error();
    EXPECT_EQ(global("h5"), "5");
    EXPECT_EQ(global("again"), "2");
    EXPECT_EQ(global("then"), "4");
    EXPECT_EQ(global("c2twice"), "0");
    EXPECT_EQ(global("cfree"), "-1");
}

TEST_F(Streams, TraceLinesGoThroughTheOutputHook) {
    const std::string file = path("traced.txt");
    Script s;
    s.set("h", OPC_intr_fopen, {str(file), str("w")}).set("c", OPC_intr_close, {var("h")});
    s.c.end_of_code();
    loaded = std::make_unique<Loaded>(s.p);
    // Tracing is switched on in the workspace, so it has to happen between loading and running.
    ws()->trace_files = 1;
    ASSERT_EQ(loaded->run(), 0) << hooks.error();
    EXPECT_EQ(hooks.output(), "open   " + file + " at line 1 in streams.src with handle 1\n" +
                                  "close  " + file + " at line 2 in streams.src with handle 1\n");
}

TEST_F(Streams, TempnameMakesFreeNames) {
    Script s;
    // The operands are directory, prefix and suffix, and the number 0 stands for one that is left
    // out. The last three calls give the same directory without a separator, with a slash and with
    // a backslash; each name must join it with a single slash.
    s.set("a", OPC_intr_tempname, {num(0), str("tmp"), str(".txt")})
        .set("b", OPC_intr_tempname, {num(0), str("tmp"), str(".txt")})
        .set("c", OPC_intr_tempname, {str(dir.str()), str("pre_"), num(0)})
        .set("d", OPC_intr_tempname, {str(dir.str() + "/"), str("pre_"), num(0)})
        .set("e", OPC_intr_tempname, {str(dir.str() + "\\"), str(""), str("")});
    EXPECT_EQ(run(s), 0) << hooks.error();
    // No directory: the temporary directory (here the test's own).
    const std::regex form(std::regex_replace(dir.str(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                          "/tmp[0-9a-f]{25,}\\.txt");
    // The first two characters are the "s " that marks a string, not part of the name.
    const std::string a = global("a").substr(2), b = global("b").substr(2);
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    EXPECT_TRUE(std::regex_match(b, form)) << b;
    EXPECT_NE(a, b);
    // Only a name is made: no file exists under it until the program creates one.
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
    // With and without the separator, the same directory part.
    for (const char *name : {"c", "d", "e"}) {
        const std::string made = global(name).substr(2);
        EXPECT_EQ(made.rfind(dir.str() + "/", 0), 0u) << made;
        EXPECT_EQ(made.find("//"), std::string::npos) << made;
        EXPECT_EQ(made.find('\\'), std::string::npos) << made;
    }
    // The names a and b belong to this directory because TMPDIR points to it. No entry starting
    // with "tmp" may be left from the search for a free name.
    for (const auto &entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().rfind("tmp", 0), std::string::npos) << entry.path();
}

TEST_F(Streams, TempnameRefusals) {
    struct Case {
        const char *what;
        std::vector<Arg> args;
        const char *error;
    };
    // Only the number 0 stands for an omitted operand, so the prefix 1 is refused with M0117. The
    // prefix of 1100 characters exceeds what a file name may hold, and it ends in M0500 just as
    // the missing directory does.
    const Case cases[] = {
        {"prefix 1", {num(0), num(1), num(0)}, "M0117"},
        {"prefix a string array", {num(0), var("names"), num(0)}, "M0165"},
        {"a directory that does not exist", {str("/nonexistent/dir"), str("x"), num(0)}, "M0500"},
        {"a name too long to be one", {num(0), str(std::string(1100, 'p')), num(0)}, "M0500"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        exec_test::captured_error().clear();
        Script s;
        // The array is defined in each round, though only the second case refers to it by name.
        s.global("names", Value::string_array(1, 2, {"a", "b"}));
        s.set("x", OPC_intr_tempname, c.args);
        EXPECT_EQ(run(s), 1);
        EXPECT_NE(hooks.error().find(c.error), std::string::npos) << hooks.error();
    }
    // Two operands alone on the stack.
    exec_test::captured_error().clear();
    // The operands are pushed by hand, without the target that set() would put below them. The
    // stack then holds exactly two entries where tempname needs three, which gives M0105.
    Script s;
    s.c.push_real(0);
    s.c.push_string("x");
    s.c.op(OPC_intr_tempname);
    EXPECT_EQ(run(s), 1);
    EXPECT_NE(hooks.error().find("M0105"), std::string::npos) << hooks.error();
}

}  // namespace
