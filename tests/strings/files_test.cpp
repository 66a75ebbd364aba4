// File and memory built-ins in a scratch directory: renaming never over an
// existing file, deleting lists of files, reading whole files in text and
// binary mode, and the configured memory figure.
#include <cerrno>

#include "kernel/workspace/workspace.h"
#include "tests/strings/strings_fixture.h"
#include "tests/support/test_files.h"

using namespace strings_test;
using test_files::read_file;
using test_files::TempDir;
using test_files::write_file;

namespace {

// The steps depend on each other: each rename or delete leaves the files that the next step
// expects. Failures of the file system come back as errno values in the result with error 0; only
// bad operands raise an error.
TEST(Files, RenameAndDelete) {
    TempDir dir;
    const std::string a = (dir / "a.txt").string(), b = (dir / "b.txt").string(), c = (dir / "c.txt").string();
    write_file(a, "first");
    write_file(c, "keep");
    check({"to a free name", OPC_intr_renamefile, {{Str(a)}, {Str(b)}}, 0, scalar(0)});
    EXPECT_EQ(read_file(b), "first");
    EXPECT_FALSE(std::filesystem::exists(a));
    // The refusal must leave both files as they were, so both contents are read again afterwards.
    check({"onto an existing file", OPC_intr_renamefile, {{Str(b)}, {Str(c)}}, 0, scalar(EEXIST)});
    EXPECT_EQ(read_file(c), "keep");
    EXPECT_EQ(read_file(b), "first");
    check({"a missing file", OPC_intr_renamefile, {{Str(a)}, {Str((dir / "x").string())}}, 0, scalar(ENOENT)});
    // '\' is taken as '/'.
    std::string back = b;
    // Only the last separator is changed, which gives a path with both kinds. The rename also
    // brings the file back to a, where the delete steps need it.
    back[back.rfind('/')] = '\\';
    check({"backslashes", OPC_intr_renamefile, {{Str(back)}, {Str(a)}}, 0, scalar(0)});
    EXPECT_EQ(read_file(a), "first");

    // The missing name stands between two existing ones to show that a failure does not end the
    // list: c is still deleted, and the result has one code per name in the order of the operand.
    const std::string missing = (dir / "missing").string();
    check({"deletefile of three", OPC_intr_deletefile, {{SA(1, 3, {a, missing, c})}}, 0,
           matrix(1, 3, {0, ENOENT, 0})});
    EXPECT_FALSE(std::filesystem::exists(a));
    EXPECT_FALSE(std::filesystem::exists(c));
    write_file(a, "x");
    check({"deletefile of one", OPC_intr_deletefile, {{Str(a)}}, 0, scalar(0)});
    check({"deletefile again", OPC_intr_deletefile, {{Str(a)}}, 0, scalar(ENOENT)});

    // A name cut to fit could name another file: long names are refused.
    write_file(a, "x");
    write_file(b, "y");
    // The 1024 slashes alone make the name longer than 1024 characters, however short the scratch
    // path is.
    const std::string long_name = a + std::string(1024, '/');
    // In the deletefile row the good name b comes before the long one. It must survive, so the
    // names have to be checked before the first file is deleted.
    check_all({
        {"renamefile of a long name", OPC_intr_renamefile, {{Str(long_name)}, {Str(b)}}, ERR_INVALID_FILENAME, {}},
        {"renamefile to a long name", OPC_intr_renamefile, {{Str(a)}, {Str(long_name)}}, ERR_INVALID_FILENAME, {}},
        {"deletefile of a long name", OPC_intr_deletefile, {{SA(1, 2, {b, long_name})}}, ERR_INVALID_FILENAME, {}},
        {"getf of a long name", OPC_intr_getf, {{Str(long_name)}, {S(1)}}, ERR_INVALID_FILENAME, {}},
        {"renamefile of a number", OPC_intr_renamefile, {{S(1)}, {Str(b)}}, ERR_TYPE_MISMATCH, {}},
        {"deletefile of a number", OPC_intr_deletefile, {{S(1)}}, ERR_TYPE_MISMATCH, {}},
    });
    EXPECT_EQ(read_file(a), "x");
    EXPECT_EQ(read_file(b), "y") << "no name of the list went";
}

TEST(Files, Getf) {
    TempDir dir;
    const std::string f = (dir / "f.txt").string(), nul = (dir / "nul.bin").string(),
                      empty = (dir / "empty").string();
    // The literal is split because a hex escape takes every hex digit that follows, and "c" and
    // "d" are hex digits.
    write_file(f, std::string("ab\x1a" "cd", 5));
    // The explicit length keeps both NULs; built from the bare literal, the string would end after
    // "a".
    write_file(nul, std::string("a\0b\0", 4));
    write_file(empty, "");
    // Mode 0 ends the text at the byte 0x1A, so the five bytes give "ab", while mode 1 returns all
    // five. A directory gives the same error as a missing file.
    check_all({
        {"text mode stops at Ctrl-Z", OPC_intr_getf, {{Str(f)}, {S(0)}}, 0, string("ab")},
        {"binary mode", OPC_intr_getf, {{Str(f)}, {S(1)}}, 0, string(std::string("ab\x1a" "cd", 5))},
        {"binary mode keeps NULs", OPC_intr_getf, {{Str(nul)}, {M(1, 1, {1})}}, 0, string(std::string("a\0b\0", 4))},
        {"an empty file", OPC_intr_getf, {{Str(empty)}, {S(0)}}, 0, string("")},
        {"mode 2", OPC_intr_getf, {{Str(f)}, {S(2)}}, ERR_GETF_MODE, {}},
        {"a missing file", OPC_intr_getf, {{Str((dir / "none").string())}, {S(0)}}, ERR_FILE_NOT_FOUND, {}},
        {"a directory", OPC_intr_getf, {{Str(dir.str())}, {S(0)}}, ERR_FILE_NOT_FOUND, {}},
        {"a string mode", OPC_intr_getf, {{Str(f)}, {Str("0")}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"an array name", OPC_intr_getf, {{A({1, 1}, {1})}, {S(0)}}, ERR_TYPE_OR_MISSING_ARGS, {}},
    });
    const Result r = call(OPC_intr_getf, {{Str((dir / "none").string())}, {S(0)}});
    EXPECT_NE(r.errors.find("none'"), std::string::npos) << "the name is the operand: " << r.errors;
}

// The platform's seek and read made to fail for the length of a test.
struct BrokenFiles {
    // Members are initialized before the constructor body runs, so this copy holds the table as it
    // was before the replacement.
    platform_call_table saved = platform_calls;
    explicit BrokenFiles(bool seek) {
        if (seek)
            platform_calls.seek = [](int, int64_t, int whence) -> int64_t {
                // Only a seek with whence 2, from the end of the file, reports failure. Others
                // return 0, as a successful seek to the start would.
                errno = EIO;
                return whence == 2 ? -1 : 0;
            };
        else
            platform_calls.read = [](int, void *, size_t) -> long { return 0; };
    }
    // Puts the whole table back, also when the scope is left early, so that later tests get
    // working calls.
    ~BrokenFiles() { platform_calls = saved; }
};

TEST(Files, GetfChecksItsSeekAndRead) {
    TempDir dir;
    const std::string f = (dir / "f.txt").string();
    write_file(f, "some bytes");
    // One pass breaks the seek, the other makes read return 0 at once although the file holds 10
    // bytes. Both must end in the file error and not in an empty or short string.
    for (bool seek : {true, false}) {
        Result r;
        {
            // The inner scope restores the real calls before the expectations run; r is declared
            // outside it to outlive them.
            BrokenFiles broken(seek);
            r = call(OPC_intr_getf, {{Str(f)}, {S(1)}});
        }
        EXPECT_EQ(r.error, ERR_FILE_NOT_FOUND) << (seek ? "seek: " : "read: ") << r.errors;
        EXPECT_NE(r.errors.find("f.txt'"), std::string::npos) << r.errors;
    }
}

// ASSERT_EQ leaves the function with a plain return on failure, so this function has to return
// void.
void coreleft_64(workspace_state *ws) { ASSERT_EQ(config_set_setting(ws, "coreleft_val", "64"), 0); }

TEST(Files, Coreleft) {
    // The setting counts units of 1048576 bytes: 64 * 1048576 = 67108864.
    check_with({"coreleft_val 64", OPC_intr_coreleft, {}, coreleft_64, 0, matrix(1, 1, {67108864})});
}

}  // namespace
