// The status numbers of the archive built-ins, as one table of cases run in
// one program; corrupt archives for the writers' reads; and an archive
// another process holds.

#include <filesystem>

#include "tests/archive/ar_fixture.h"

namespace {

using namespace ar_test;
namespace fs = std::filesystem;

// The corrupt cases rely on this order and these sizes: x owns the first directory entry, and the
// mixed case of Second serves the case that asks for SECOND.
const char *const TWO_VARIABLES = R"({"variables": [
    {"name": "x", "type": "matrix", "rows": 1, "cols": 2, "re": [1, 2]},
    {"name": "Second", "type": "string", "text": "text"}]})";

// Byte offsets of the fields the corrupt cases change.
constexpr size_t COUNT_AT = 56, HEADER_AT = 64, DATA_AT = 96;
// x has two doubles, 16 bytes, and the string fills 8, which makes the 24. The directory therefore
// starts at byte 152 with the 144-byte entry of x.
constexpr size_t DIRECTORY_AT = 128 + 24;  // behind the two payloads

using Statuses = Archives;

TEST_F(Statuses, OneTable) {
    const std::string good = path("good.mda");
    write_archive(TWO_VARIABLES, good);
    const std::string bytes = host_test::read_file(good);
    // Each variant starts from a fresh copy of the good bytes, so it carries just the one change
    // its lambda makes.
    auto variant = [&](const std::string &name, const std::function<void(std::string &)> &change) {
        std::string b = bytes;
        change(b);
        host_test::write_file(path(name), b);
        return path(name);
    };
    // Overwrites n bytes with n others, so the file keeps its length and the fields behind it
    // their places.
    auto put = [](std::string &b, size_t at, const void *v, size_t n) { b.replace(at, n, static_cast<const char *>(v), n); };
    // 2^58 entries of 144 bytes would take 9 * 2^62 bytes, more than an int64_t holds, so a size
    // check by plain multiplication would overflow. The huge count is expected to end in status 4
    // all the same.
    const int64_t minus_one = -1, huge = int64_t(1) << 58, past = 1000000;
    const uint32_t zero = 0, thirty_nine = 39, version_one = 1, other_kind = 0xABCDEF02, set = 0xFFFFFFFF;
    const std::string short_file = variant("short.mda", [](std::string &b) { b.resize(39); });
    // 100 bytes end inside the 128-byte header, past its beginning but short of its full length.
    const std::string no_descriptor = variant("nodesc.mda", [](std::string &b) { b.resize(100); });
    const std::string data_set = variant("kind.mda", [&](std::string &b) { put(b, 28, &other_kind, 4); });
    const std::string bit_order = variant("bits.mda", [&](std::string &b) { put(b, 24, &set, 4); });
    const std::string old = variant("old.mda", [&](std::string &b) { put(b, 32, &version_one, 4); });
    const std::string count_minus = variant("minus.mda", [&](std::string &b) { put(b, COUNT_AT, &minus_one, 8); });
    const std::string count_huge = variant("huge.mda", [&](std::string &b) { put(b, COUNT_AT, &huge, 8); });
    const std::string header_0 = variant("h0.mda", [&](std::string &b) { put(b, HEADER_AT, &zero, 4); });
    const std::string header_39 = variant("h39.mda", [&](std::string &b) { put(b, HEADER_AT, &thirty_nine, 4); });
    const std::string data_past = variant("data.mda", [&](std::string &b) { put(b, DATA_AT, &past, 8); });
    // The full file has 128 + 24 + 2 * 144 = 440 bytes; without the last 10 the second directory
    // entry is cut short.
    const std::string directory_past = variant("dir.mda", [&](std::string &b) { b.resize(b.size() - 10); });
    const std::string payload_past = variant("pay.mda", [&](std::string &b) { put(b, DIRECTORY_AT + 48, &past, 8); });
    // The name field is the last 80 bytes of an entry, 64 + 80 = 144. Filling all of it in the
    // first entry replaces the name x and leaves no room for a NUL.
    const std::string no_nul = variant("nonul.mda", [&](std::string &b) { b.replace(DIRECTORY_AT + 64, 80, std::string(80, 'n')); });
    const std::string empty = path("empty.mda"), big = path("big.mda");
    write_archives({{empty, "{}"},
                    {big, R"({"order": "big", "variables": [{"name": "x", "type": "matrix", "rows": 1, "cols": 1,
                              "re": [1]}]})"}});
    fs::create_directory(path("folder"));

    struct Case {
        const char *what;
        int opcode;
        std::string file;
        const char *value;  // a global; "&st" pushes the address of st
        std::string name;
        double status;
    };
    const std::string x79(79, 'n'), x80(80, 'n');
    // The cases run from top to bottom in one program and share their files, so order counts: good
    // has already taken the 79-character name when the later cases use it, and the stored name
    // without NUL is looked up before new is added. The same damage may give different statuses,
    // as count -1 is 5 for a write and 10 for an update or a pack.
    const Case cases[] = {
        {"empty name", OPC_intr_mdawrite, "", "m", "v", 1},
        {"empty name", OPC_intr_mdaupdate, "", "m", "x", 1},
        {"empty name", OPC_intr_mdapack, "", "", "", 1},
        {"empty name", OPC_intr_mdacreate, "", "", "", 1},
        {"exists, not to be overwritten", OPC_intr_mdacreate, good, "", "", 6},
        {"cannot be created", OPC_intr_mdacreate, path("no/such/folder.mda"), "", "", 7},
        {"missing file", OPC_intr_mdawrite, path("missing.mda"), "m", "v", 2},
        {"a directory", OPC_intr_mdaupdateandpack, path("folder"), "m", "x", 2},
        {"a name too long for a path", OPC_intr_mdawrite, std::string(1100, 'p'), "m", "v", 2},
        {"39 bytes", OPC_intr_mdawrite, short_file, "m", "v", 4},
        {"no descriptor", OPC_intr_mdawrite, no_descriptor, "m", "v", 4},
        {"a data set", OPC_intr_mdawrite, data_set, "m", "v", 5},
        {"bit order", OPC_intr_mdapack, bit_order, "", "", 5},
        {"version 1", OPC_intr_mdawrite, old, "m", "v", 16},
        {"version 1", OPC_intr_mdaupdate, old, "m", "x", 16},
        {"79 characters", OPC_intr_mdawrite, good, "m", x79, 0},
        {"80 characters", OPC_intr_mdawrite, good, "m", x80, 9},
        {"80 characters, big-endian", OPC_intr_mdaupdate, big, "m", x80, 9},
        {"name stored in other case", OPC_intr_mdawrite, good, "m", "SECOND", 11},
        {"not stored", OPC_intr_mdaupdate, good, "m", "third", 8},
        {"no variables", OPC_intr_mdaupdate, empty, "m", "x", 10},
        {"no variables", OPC_intr_mdaupdateandpack, empty, "m", "x", 10},
        {"no variables", OPC_intr_mdapack, empty, "", "", 10},
        {"a structure pointer", OPC_intr_mdawrite, good, "&st", "p", 17},
        {"a structure pointer", OPC_intr_mdaupdate, good, "&st", "x", 17},
        {"empty matrix, big-endian", OPC_intr_mdawrite, big, "e", "e", 23},
        {"empty sparse, big-endian", OPC_intr_mdaupdate, big, "sp", "x", 23},
        // Corrupt archives: refused by status, never read past the file.
        {"count -1", OPC_intr_mdawrite, count_minus, "m", "v", 5},
        {"count -1", OPC_intr_mdaupdate, count_minus, "m", "x", 10},
        {"count -1", OPC_intr_mdapack, count_minus, "", "", 10},
        {"count huge", OPC_intr_mdawrite, count_huge, "m", "v", 4},
        {"count huge", OPC_intr_mdaupdateandpack, count_huge, "m", "x", 4},
        {"header size 0", OPC_intr_mdawrite, header_0, "m", "v", 5},
        {"header size 39", OPC_intr_mdapack, header_39, "", "", 5},
        {"data past the end", OPC_intr_mdawrite, data_past, "m", "v", 4},
        {"directory past the end", OPC_intr_mdawrite, directory_past, "m", "v", 4},
        {"directory past the end", OPC_intr_mdapack, directory_past, "", "", 4},
        {"payload past the data", OPC_intr_mdaupdate, payload_past, "m", "x", 5},
        {"payload past the data", OPC_intr_mdapack, payload_past, "", "", 5},
        // 80 characters without a NUL match no name of at most 79.
        {"stored name without NUL", OPC_intr_mdaupdate, no_nul, "m", x79, 8},
        {"stored name without NUL", OPC_intr_mdawrite, no_nul, "m", "new", 0},
    };
    Script s;
    s.global("m", Value::matrix(1, 1, {5}));
    s.global("e", Value::empty_matrix());
    const int32_t rec = s.p.struct_def("rec", {{"n", TYPE_SCALAR}});
    s.global("st", Value::structure(rec, 1, 1, {{Value::scalar_value(1)}}));
    // Only declares the global; the function passed to run below puts the empty sparse value into
    // it before the calls use it.
    s.global("sp", Value::sparse());
    int k = 0;
    std::map<std::string, std::string> before;
    for (const Case &c : cases) {
        std::vector<Arg> args{str(c.file)};
        if (c.opcode == OPC_intr_mdacreate)
            args.push_back(num(0.5));
        else if (c.opcode != OPC_intr_mdapack)
            args.push_back(std::string(c.value) == "&st" ? Arg([](Program &p, Code &code) {
                // Pushes the address of the global instead of its value, which is what the two
                // structure pointer cases need. st must already be declared for item_of to find
                // it.
                code.struct_pointer(OPC_push_address_of_global_struct, p.item_of("st"), 0);
            })
                                                         : var(c.value)),
                args.push_back(str(c.name));
        // Case number k stores its status in global rk, counted from 1.
        s.set("r" + std::to_string(++k), c.opcode, args);
        std::error_code unused;
        // The script is only being built here, so these are the bytes before any call. The
        // error_code form keeps is_regular_file from throwing on names such as the one with 1100
        // characters.
        if (c.status != 0 && fs::is_regular_file(c.file, unused))
            before[c.file] = host_test::read_file(c.file);
    }
    // The empty sparse value, which no builder value holds.
    ASSERT_EQ(run(s, [](workspace_state *ws) {
        // The lookup result is divided by SYMBOL_ITEM_SIZE to get an index into items.
        matdesc &sp = ws->items[symbol_lookup(ws, "sp", 0) / SYMBOL_ITEM_SIZE].value;
        ASSERT_EQ(sparse_value_make_empty(&sp), 0);
        sp.flags = md_with_state(sp.flags, STATE_BORROWED);  // as a global holds it
    }), 0) << errors();
    // Starts the count again, so that the names pair up with the cases as they did when the calls
    // were built.
    k = 0;
    for (const Case &c : cases)
        EXPECT_EQ(number(("r" + std::to_string(++k)).c_str()), c.status) << c.what << " " << c.opcode;
    finish();
    // A refused call changes nothing (the good archive took two variables).
    for (const auto &[file, was] : before)
        if (file != good && file != no_nul) {
            EXPECT_EQ(host_test::read_file(file), was) << file;
        }
    const std::vector<Decoded> d = decode_all({good, no_nul});
    EXPECT_TRUE(d[0].ok) << d[0].text;
    EXPECT_EQ(d[0].values.count(x79), 1u);
    EXPECT_EQ(d[1].values.count("new"), 1u) << d[1].text;
}

// A wrong operand is an error and not a status: the run itself returns 1 and the message carries
// the code. Each case therefore needs a program of its own.
TEST_F(Statuses, OperandErrors) {
    struct Case {
        int opcode;
        std::vector<Arg> args;
        const char *error;
    };
    // Nothing creates this archive, so the operand check has to come before the file is opened;
    // otherwise a missing file would give status 2 and no error.
    const std::string file = path("a.mda");
    const Case cases[] = {
        {OPC_intr_mdawrite, {num(1), var("m"), str("v")}, "M0165"},
        {OPC_intr_mdawrite, {str(file), var("m"), num(2)}, "M0165"},
        {OPC_intr_mdaupdate, {str(file), var("m"), var("m")}, "M0165"},
        {OPC_intr_mdapack, {var("m")}, "M0165"},
        {OPC_intr_mdacreate, {str(file), str("yes")}, "M0165"},
        {OPC_intr_mdacreate, {num(3), num(1)}, "M0165"},
        {OPC_intr_mdawrite, {var("m"), str("v")}, "M0105"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.opcode);
        Script s;
        s.global("m", Value::matrix(1, 1, {5}));
        s.set("r", c.opcode, c.args);
        EXPECT_EQ(run(s), 1);
        EXPECT_NE(errors().find(c.error), std::string::npos) << errors();
    }
}

// Another process holds the archive under its lock: status 2 once the
// retries (about a second) are spent.
TEST_F(Statuses, HeldByAnotherProcess) {
    const std::string file = path("held.mda");
    write_archive(TWO_VARIABLES, file);
    lock_holder other;
    // The lock must be held before the program starts, or the calls could find the archive free.
    ASSERT_TRUE(other.hold(file, true));
    Script s;
    s.global("m", Value::matrix(1, 1, {5}));
    s.set("w", OPC_intr_mdawrite, {str(file), var("m"), str("v")});
    s.set("p", OPC_intr_mdapack, {str(file)});
    const int result = run(s);
    // Released before the assertions, because a failing ASSERT_EQ leaves the test at once.
    other.release();
    ASSERT_EQ(result, 0) << errors();
    // The same number as for a missing file. The second call is checked too, which shows that the
    // program goes on after the first refusal.
    EXPECT_EQ(number("w"), 2);
    EXPECT_EQ(number("p"), 2);
}

}  // namespace
