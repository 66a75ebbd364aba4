// The reading built-ins (mdaread, mdareadsome, mdareadbyindex and the
// directory queries) on archives that mda.py writes in both byte orders,
// round trips through mdawrite, the statuses as one table, and corrupt
// archives: every entry field set to awkward numbers and the file cut at
// every byte.

#include <cmath>
#include <filesystem>

#include "kernel/archive/archive.h"
#include "kernel/output/output.h"
#include "tests/archive/ar_fixture.h"
#include "tests/support/fail_calls.h"

namespace {

using namespace ar_test;
namespace fs = std::filesystem;

// Both ends are included, so counting(1, 24) gives 24 numbers that equal their own one-based
// positions. That lets an expected partial read be told from its index alone. With to below from
// the result is empty, which the fractional-orders test uses for an array of 0 elements.
std::vector<double> counting(int from, int to) {
    std::vector<double> v;
    for (int k = from; k <= to; ++k)
        v.push_back(k);
    return v;
}

// Seventeen significant digits bring a double back bit for bit through decimal text. The
// fractional-orders test depends on this: the next double after 2.0 would print as plain 2 with
// fewer digits and stop being fractional.
std::string json_numbers(const std::vector<double> &v) {
    std::string out = "[";
    for (double x : v) {
        char text[32];
        std::snprintf(text, sizeof text, "%.17g", x);
        // At this point out holds the opening bracket, so a size above 1 means a number has
        // already been added and a separator is due.
        out += (out.size() > 1 ? ", " : "") + std::string(text);
    }
    return out + "]";
}

// The fixture of both byte orders: the dense kinds the readers build.
std::string fixture(const char *order) {
    // The order of the variables matters: every_read asks for them by position, counted from 1,
    // and the expected names, types and positions are listed in this same order. A new variable
    // has to go into FIXTURE_NAMES at the same place.
    return std::string(R"({"order": ")") + order + R"(", "variables": [
        {"name": "m", "type": "matrix", "rows": 2, "cols": 3, "re": [1, 2, 3, 4, 5, 6.5]},
        {"name": "z", "type": "matrix", "rows": 2, "cols": 2, "re": [1, 2, 3, 4], "im": [-1, -2, -3, -4.5]},
        {"name": "a", "type": "array", "dims": [2, 3, 4], "re": )" +
           json_numbers(counting(1, 24)) + R"(},
        {"name": "s", "type": "string", "text": "hello"},
        {"name": "sa7", "type": "strings", "rows": 2, "cols": 1, "texts": ["a", "bc"], "version": 7},
        {"name": "sa8", "type": "strings", "rows": 2, "cols": 1, "texts": ["a", "bc"], "version": 8},
        {"name": "sa9", "type": "strings", "rows": 2, "cols": 1, "texts": ["a", "bc"], "version": 9},
        {"name": "e", "type": "matrix", "rows": 0, "cols": 0, "re": []}]})";
}

// Must keep the order of the variables in fixture(), because every_read pairs the n-th name here
// with position n in the archive.
const char *const FIXTURE_NAMES[] = {"m", "z", "a", "s", "sa7", "sa8", "sa9", "e"};

// Every reading built-in over the fixture; the globals it sets.
Script every_read(const std::string &file, std::vector<std::string> *globals) {
    Script s;
    // One index number per order of the 2 x 3 x 4 array, so this addresses a single element by its
    // coordinates. As global variables, the two columns can be passed to mdareadsome by name.
    s.global("ix_array", Value::matrix(3, 1, {2, 1, 3}));
    s.global("o_array", Value::matrix(3, 1, {2, 2, 2}));
    // Records each global as it is set, so the caller can compare every result between the two
    // byte orders without a second list of names.
    auto set = [&](const std::string &name, int opcode, const std::vector<Arg> &args) {
        s.set(name, opcode, args);
        globals->push_back(name);
    };
    // The position is raised in the mdareadbyindex call and used again as it stands in the
    // mdagetname call, so those two lines have to stay in this order.
    int k = 0;
    for (const char *v : FIXTURE_NAMES) {
        const std::string n = v;
        set("read_" + n, OPC_intr_mdaread, {str(file), str(n)});
        set("byindex_" + n, OPC_intr_mdareadbyindex, {str(file), num(++k)});
        set("index_" + n, OPC_intr_mdagetindex, {str(file), str(n)});
        set("name_" + n, OPC_intr_mdagetname, {str(file), num(k)});
        set("orders_" + n, OPC_intr_mdagetorders, {str(file), str(n)});
        set("type_" + n, OPC_intr_mdagettype, {str(file), str(n)});
        set("cplx_" + n, OPC_intr_mdaiscplx, {str(file), str(n)});
    }
    set("names", OPC_intr_mdagetnames, {str(file)});
    set("types", OPC_intr_mdagettypes, {str(file)});
    set("some_m", OPC_intr_mdareadsome, {str(file), str("m"), num(5), num(2)});
    set("some_z", OPC_intr_mdareadsome, {str(file), str("z"), num(2), num(2)});
    set("some_a", OPC_intr_mdareadsome, {str(file), str("a"), var("ix_array"), num(1)});
    set("some_a3", OPC_intr_mdareadsome, {str(file), str("a"), num(3), var("o_array")});
    set("some_s", OPC_intr_mdareadsome, {str(file), str("s"), num(2), num(3)});
    // The three versions hold the same texts, so the same partial read has to give the same value
    // for each.
    for (const char *v : {"sa7", "sa8", "sa9"})
        set(std::string("some_") + v, OPC_intr_mdareadsome, {str(file), str(v), num(2), num(1)});
    return s;
}

// Shared helpers for the tests below. A test builds a Script, runs it, and then looks at the
// globals of the loaded program, either as a Shot to compare whole or as a status number.
class Reading : public Archives {
protected:
    Shot global(const std::string &name) const { return shot(loaded->global(name.c_str())); }
    // Gives -1 for a global that holds an ordinary value and no status; the fractional-orders test
    // counts on that for its readable arrays.
    int64_t status(const std::string &name) const { return status_of(loaded->global(name.c_str())); }
    // Runs a program of one statement that must raise the error.
    void expect_raised(int opcode, const std::vector<Arg> &args, const char *error) {
        Script s;
        // Both shapes are defined for each program, whether used or not, so that a caller can name
        // them in args: row is 1 x 2 and pair is 2 x 1.
        s.global("row", Value::matrix(1, 2, {1, 2}));
        s.global("pair", Value::matrix(2, 1, {1, 2}));
        s.set("r", opcode, args);
        // A raised error ends the run with 1, unlike a status, which is stored in the result
        // variable and lets the run end with 0.
        EXPECT_EQ(run(s), 1);
        EXPECT_NE(errors().find(error), std::string::npos) << errors();
    }
};

TEST_F(Reading, BothByteOrdersGiveTheSameValuesBitForBit) {
    const std::string little = path("little.mda"), big = path("big.mda");
    write_archives({{little, fixture("little")}, {big, fixture("big")}});
    // Results of the little-endian file, by global name. The little file has to come first in the
    // loop, since the big-endian pass compares against what was stored here.
    std::map<std::string, Shot> first;
    for (const std::string &file : {little, big}) {
        SCOPED_TRACE(file);
        std::vector<std::string> globals;
        Script s = every_read(file, &globals);
        ASSERT_EQ(run(s), 0) << errors();
        // Each call left exactly one value in place of its operands.
        EXPECT_EQ(loaded->top, 0);
        for (const std::string &g : globals) {
            if (file == little)
                first[g] = global(g);
            else
                EXPECT_EQ(global(g), first[g]) << g;
        }
        // The values, worked out by hand from the fixture.
        EXPECT_EQ(global("read_m"), matrix_shot(2, 3, {1, 2, 3, 4, 5, 6.5}));
        // A complex matrix holds its four real parts first and its four imaginary parts after
        // them, not in pairs.
        EXPECT_EQ(global("read_z"), matrix_shot(2, 2, {1, 2, 3, 4, -1, -2, -3, -4.5}, true));
        // An array's block starts with its orders and goes on with its elements: 3 orders and 24
        // elements make the 27 words expected below.
        std::vector<double> array = {2, 3, 4};
        for (double x : counting(1, 24))
            array.push_back(x);
        EXPECT_EQ(global("read_a"), (Shot{TYPE_ARRAY, false, false, 3, 0, 27, doubles(array)}));
        EXPECT_EQ(global("read_s"), string_shot("hello"));
        // Each record is an offset into the pool and a length that counts the closing zero: "a" is
        // 2 bytes at 0 and "bc" is 3 bytes at 2. The length 5 is spelled out because the pool has
        // zeros inside it, where a plain C string would end.
        const Shot strings = strings_shot(2, 1, {{0, 2}, {2, 3}}, std::string("a\0bc\0", 5));
        for (const char *v : {"read_sa7", "read_sa8", "read_sa9", "byindex_sa7"})
            EXPECT_EQ(global(v), strings) << v;
        // An empty matrix comes back as a 1 x 1 block of one word that holds the marker bits, so
        // its data is there even though it has no elements.
        EXPECT_EQ(global("read_e"),
                  (Shot{TYPE_MATRIX, false, true, 1, 1, 1, doubles({bits_to_double(EMPTY_MARKER_BITS)})}));
        int k = 0;
        for (const char *v : FIXTURE_NAMES) {
            const std::string n = v;
            EXPECT_EQ(global("byindex_" + n), global("read_" + n)) << n;
            EXPECT_EQ(global("index_" + n), scalar_shot(++k)) << n;
            EXPECT_EQ(global("name_" + n), string_shot(n)) << n;
        }
        EXPECT_EQ(global("orders_m"), matrix_shot(2, 1, {2, 3}));
        EXPECT_EQ(global("orders_a"), matrix_shot(3, 1, {2, 3, 4}));
        // A string has one order, its number of characters without the closing zero.
        EXPECT_EQ(global("orders_s"), scalar_shot(5));
        EXPECT_EQ(global("orders_sa7"), matrix_shot(2, 1, {2, 1}));
        // One number for each variable in stored order. The real, complex and empty matrices all
        // give 6, and the three string array versions all give 15, so neither complexness nor
        // version shows in the type.
        EXPECT_EQ(global("types"), matrix_shot(8, 1, {6, 6, 21, 13, 15, 15, 15, 6}));
        EXPECT_EQ(global("type_a"), scalar_shot(21));
        EXPECT_EQ(global("cplx_z"), scalar_shot(1));
        EXPECT_EQ(global("cplx_m"), scalar_shot(0));
        EXPECT_EQ(global("cplx_s"), scalar_shot(0));
        // The names are packed one after another with their zeros: four of 2 bytes, three of 4 and
        // one of 2, which makes 22 bytes and puts the last at offset 20.
        EXPECT_EQ(global("names"), strings_shot(8, 1, {{0, 2}, {2, 2}, {4, 2}, {6, 2}, {8, 4}, {12, 4}, {16, 4}, {20, 2}},
                                                std::string("m\0z\0a\0s\0sa7\0sa8\0sa9\0e\0", 22)));
        EXPECT_EQ(global("some_m"), matrix_shot(2, 1, {5, 6.5}));
        // The same run is taken from both parts: elements 2 and 3 of the real part, then elements
        // 2 and 3 of the imaginary part.
        EXPECT_EQ(global("some_z"), matrix_shot(2, 1, {2, 3, -2, -3}, true));
        // (2 - 1) * 12 + (1 - 1) * 4 + 3
        EXPECT_EQ(global("some_a"), matrix_shot(1, 1, {15}));
        // Three orders give an array: the orders 2, 2, 2 followed by 8 elements from linear index
        // 3 on, so 3 to 10, in 3 + 8 = 11 words.
        EXPECT_EQ(global("some_a3"), (Shot{TYPE_ARRAY, false, false, 3, 0, 11, doubles({2, 2, 2, 3, 4, 5, 6, 7, 8, 9, 10})}));
        EXPECT_EQ(global("some_s"), string_shot("ell"));
        for (const char *v : {"some_sa7", "some_sa8", "some_sa9"})
            EXPECT_EQ(global(v), strings_shot(1, 1, {{0, 3}}, std::string("bc\0", 3))) << v;
    }
}

// Every dense kind that mdawrite stores reads back equal, from an archive
// of this system's order and from a big-endian one that mda.py made.
TEST_F(Reading, RoundTripsThroughMdawrite) {
    const std::string native = path("native.mda"), big = path("big.mda");
    // An archive without variables in the other byte order, for mdawrite to add to. The native one
    // is made by mdacreate inside the program instead.
    write_archive(R"({"order": "big"})", big);
    struct Kind {
        const char *name;
        Value value;
    };
    const Kind kinds[] = {
        {"sc", Value::scalar_value(-2.25)},
        {"m", Value::matrix(3, 2, {1, -2, 3.5, 1e300, -0.0, 6})},
        {"z", Value::complex_matrix(1, 3, {1, 2, 3}, {-4, 5, -6})},
        {"a", Value::array({2, 1, 3}, counting(1, 6))},
        {"za", Value::array({2, 2, 2}, counting(1, 8), counting(11, 18))},
        {"s", Value::string("a text of some length")},
        {"sa", Value::string_array(2, 2, {"one", "", "three", "four"})},
        {"e", Value::empty_matrix()},
    };
    for (const std::string &file : {native, big}) {
        SCOPED_TRACE(file);
        Script s;
        if (file == native)
            s.set("created", OPC_intr_mdacreate, {str(file), num(1)});
        // Each variable is read back right after it is written, so every later write extends an
        // archive that has already been read from.
        for (const Kind &k : kinds) {
            s.global(k.name, k.value);
            s.set(std::string("w_") + k.name, OPC_intr_mdawrite, {str(file), var(k.name), str(k.name)});
            s.set(std::string("r_") + k.name, OPC_intr_mdaread, {str(file), str(k.name)});
        }
        ASSERT_EQ(run(s), 0) << errors();
        for (const Kind &k : kinds) {
            const std::string n = k.name;
            // The read of "e" still runs in the program, but there is nothing to compare: the
            // write gave a status, so no such variable was stored.
            if (file == big && n == "e") {
                EXPECT_EQ(number("w_e"), 23);  // refused by the writer in the other order
                continue;
            }
            EXPECT_EQ(number(("w_" + n).c_str()), 0) << n;
            Shot want = global(n);
            // A scalar is stored as a matrix, so it comes back as 1 x 1 and would not equal the
            // scalar it was written from.
            if (n == "sc")
                want = matrix_shot(1, 1, {-2.25});
            EXPECT_EQ(global("r_" + n), want) << n;
        }
    }
}

TEST_F(Reading, PartialReads) {
    const std::string little = path("little.mda"), big = path("big.mda");
    const std::string variables = R"("variables": [
        {"name": "m23", "type": "matrix", "rows": 2, "cols": 3, "re": [1, 2, 3, 4, 5, 6]},
        {"name": "m33", "type": "matrix", "rows": 3, "cols": 3, "re": [1, 2, 3, 4, 5, 6, 7, 8, 9]},
        {"name": "z", "type": "matrix", "rows": 2, "cols": 2, "re": [1, 2, 3, 4], "im": [5, 6, 7, 8]},
        {"name": "a", "type": "array", "dims": [2, 3, 4], "re": )" +
                                  json_numbers(counting(1, 24)) + R"(},
        {"name": "s", "type": "string", "text": "hello"},
        {"name": "sa", "type": "strings", "rows": 3, "cols": 1, "texts": ["a", "bc", "def"]},
        {"name": "sa7", "type": "strings", "rows": 3, "cols": 1, "texts": ["a", "bc", "def"], "version": 7},
        {"name": "e", "type": "matrix", "rows": 0, "cols": 0, "re": []}]})";
    write_archives({{little, "{" + variables}, {big, R"({"order": "big", )" + variables}});
    // One mdareadsome call: index and orders become column vectors, and exactly one of want and
    // status is checked. A want left as {} has type 0 and selects the status.
    struct Case {
        const char *what, *name;
        std::vector<double> index, orders;
        Shot want;  // type 0: a status in status
        int64_t status;
    };
    // The stored pool is "a", "bc", "def" with records (0, 2), (2, 3), (5, 4). Reading two strings
    // from the second on drops the first 2 bytes, so the offsets become 0 and 3 and the pool
    // shrinks from 9 bytes to 7.
    const Shot pool_rebased = strings_shot(2, 1, {{0, 3}, {3, 4}}, std::string("bc\0def\0", 7));
    // One index number is a linear position and several are coordinates, row by row: {1, 2} in a 3
    // x 3 matrix is (1 - 1) * 3 + 2 = 2. One order n gives n x 1, two give a matrix, three an
    // array. A read must end inside the variable: index 5 with 3 elements ends at 7, past the 6 of
    // m23. Orders 1, 2, 2.5 fetch 1 * 2 * 2 = 4 elements, yet 2.5 itself is kept in the result.
    // For a string array the third order, 9, has no effect.
    const Case cases[] = {
        {"index 5, orders 2", "m23", {5}, {2}, matrix_shot(2, 1, {5, 6}), 0},
        {"index 5, orders 3", "m23", {5}, {3}, {}, 15},
        {"row and column", "m33", {1, 2}, {2, 2}, matrix_shot(2, 2, {2, 3, 4, 5}), 0},
        {"three orders", "m23", {2}, {1, 2, 2.5}, Shot{TYPE_ARRAY, false, false, 3, 0, 7, doubles({1, 2, 2.5, 2, 3, 4, 5})}, 0},
        {"whole matrix by its orders", "m23", {1}, {2, 3}, matrix_shot(2, 3, {1, 2, 3, 4, 5, 6}), 0},
        {"complex pairs kept", "z", {3}, {2}, matrix_shot(2, 1, {3, 4, 7, 8}, true), 0},
        {"array, linear index", "a", {7}, {1}, matrix_shot(1, 1, {7}), 0},
        {"array, one number per order", "a", {2, 3, 4}, {1}, matrix_shot(1, 1, {24}), 0},
        {"array, run to its end", "a", {2, 3, 1}, {4}, matrix_shot(4, 1, {21, 22, 23, 24}), 0},
        {"array, two index numbers", "a", {1, 2}, {1}, {}, 18},
        {"array, past its end", "a", {2, 3, 2}, {4}, {}, 15},
        {"string 2 to 4", "s", {2}, {3}, string_shot("ell"), 0},
        {"string past its end", "s", {4}, {3}, {}, 15},
        {"whole string", "s", {1}, {5}, string_shot("hello"), 0},
        {"string array, pool rebased", "sa", {2}, {2}, pool_rebased, 0},
        {"string array v7, pool rebased", "sa7", {2}, {2}, pool_rebased, 0},
        {"string array, 1 x 2", "sa", {1}, {1, 2, 9}, strings_shot(1, 2, {{0, 2}, {2, 3}}, std::string("a\0bc\0", 5)), 0},
        {"string array past its end", "sa", {3}, {2}, {}, 15},
        {"empty matrix", "e", {1}, {1}, {}, 15},
        // Numbers below 1, missing or too large: refused before any read.
        {"index 0", "m23", {0}, {1}, {}, 15},
        {"index -1", "m23", {-1}, {2}, {}, 15},
        {"index 0.5", "m23", {0.5}, {1}, {}, 15},
        {"orders 0", "m23", {1}, {0}, {}, 15},
        {"orders -3", "m23", {1}, {-3}, {}, 15},
        {"orders 1 and 0", "m23", {1}, {1, 0}, {}, 15},
        {"missing index", "m23", {NAN}, {1}, {}, 15},
        {"index 1e300", "m23", {1e300}, {1}, {}, 15},
        {"orders 2^62", "m23", {1}, {std::ldexp(1.0, 62)}, {}, 15},
        {"orders whose product overflows", "m23", {1}, {3e9, 3e9, 3e9}, {}, 15},
        {"column 0", "m33", {2, 0}, {1}, {}, 15},
        {"row 0", "m33", {0, 2}, {1}, {}, 15},
        {"array index 0", "a", {1, 0, 1}, {1}, {}, 15},
        {"string index 0", "s", {0}, {2}, {}, 15},
        {"string orders 0", "s", {2}, {0}, {}, 15},
        {"strings index -5", "sa", {-5}, {1}, {}, 15},
        {"strings orders huge", "sa", {1}, {1e19}, {}, 15},
        {"not stored", "nothing", {1}, {1}, {}, 8},
    };
    for (const std::string &file : {little, big}) {
        SCOPED_TRACE(file);
        Script s;
        int k = 0;
        for (const Case &c : cases) {
            // The case number ties together the globals i, o and r of one call. The checking loop
            // counts again from zero in the same order to find each result.
            const std::string n = std::to_string(++k);
            s.global("i" + n, Value::matrix(int64_t(c.index.size()), 1, c.index));
            s.global("o" + n, Value::matrix(int64_t(c.orders.size()), 1, c.orders));
            s.set("r" + n, OPC_intr_mdareadsome, {str(file), str(c.name), var("i" + n), var("o" + n)});
        }
        // All cases share one program, and the refused ones among them leave a status, so the run
        // as a whole still ends with 0.
        ASSERT_EQ(run(s), 0) << errors();
        k = 0;
        for (const Case &c : cases) {
            const std::string n = "r" + std::to_string(++k);
            if (c.want.type == 0)
                EXPECT_EQ(status(n), c.status) << c.what;
            else
                EXPECT_EQ(global(n), c.want) << c.what;
        }
    }
    // Raised: an index or orders as a row (167), a string with more than
    // one index or order number (41), a kind without a partial reader.
    write_archive(R"({"variables": [{"name": "s", "type": "string", "text": "hello"},
        {"name": "sp", "type": "sparse", "rows": 2, "cols": 2, "entries": [[0, 0, 1]]}]})", little);
    expect_raised(OPC_intr_mdareadsome, {str(little), str("s"), var("row"), num(1)}, "M0167");
    expect_raised(OPC_intr_mdareadsome, {str(little), str("s"), num(1), var("row")}, "M0167");
    expect_raised(OPC_intr_mdareadsome, {str(little), str("s"), var("pair"), num(1)}, "M0041");
    expect_raised(OPC_intr_mdareadsome, {str(little), str("s"), num(1), var("pair")}, "M0041");
    expect_raised(OPC_intr_mdareadsome, {str(little), str("sp"), num(1), num(1)}, "M0117");
    expect_raised(OPC_intr_mdareadsome, {str(little), str("s"), str("1"), num(1)}, "M0165");
}

TEST_F(Reading, DirectoryQueries) {
    const std::string file = path("three.mda"), big = path("three-big.mda"), empty = path("empty.mda");
    // Three kinds with names in mixed case. Two of them cannot be loaded by mdaread, yet the
    // directory queries have to answer for them as well.
    const std::string variables = R"("variables": [
        {"name": "A", "type": "array", "dims": [1, 2], "re": [1, 2]},
        {"name": "bb", "type": "struct", "defs": [["rec", 0, [[16, 0, "n"]]]],
         "value": {"def": 0, "rows": 1, "cols": 1, "members": [[{"name": "n", "kind": 16, "scalar": 4}]]}},
        {"name": "C3", "type": "sparse", "rows": 3, "cols": 4, "complex": true, "entries": [[0, 1, [1, 2]]]}]})";
    write_archives({{file, "{" + variables}, {big, R"({"order": "big", )" + variables}, {empty, "{}"}});
    for (const std::string &f : {file, big}) {
        SCOPED_TRACE(f);
        Script s;
        s.set("names", OPC_intr_mdagetnames, {str(f)});
        s.set("types", OPC_intr_mdagettypes, {str(f)});
        // Names are found without regard to case, here "BB" for the stored "bb", while mdagetnames
        // below gives them back in the case they were stored in.
        s.set("index_bb", OPC_intr_mdagetindex, {str(f), str("BB")});
        s.set("index_c3", OPC_intr_mdagetindex, {str(f), str("c3")});
        s.set("type_bb", OPC_intr_mdagettype, {str(f), str("bb")});
        s.set("type_a", OPC_intr_mdagettype, {str(f), str("a")});
        s.set("orders_bb", OPC_intr_mdagetorders, {str(f), str("bb")});
        s.set("orders_c3", OPC_intr_mdagetorders, {str(f), str("C3")});
        s.set("cplx_c3", OPC_intr_mdaiscplx, {str(f), str("C3")});
        s.set("cplx_bb", OPC_intr_mdaiscplx, {str(f), str("bb")});
        s.set("by_0", OPC_intr_mdareadbyindex, {str(f), num(0)});
        s.set("by_4", OPC_intr_mdareadbyindex, {str(f), num(4)});
        // A fractional position is cut to its whole part: 2.9 means variable 2, and 1.9 below
        // means variable 1.
        s.set("by_2_9", OPC_intr_mdagetname, {str(f), num(2.9)});
        s.set("by_1_9", OPC_intr_mdareadbyindex, {str(f), num(1.9)});
        s.set("name_0", OPC_intr_mdagetname, {str(f), num(0)});
        s.set("name_4", OPC_intr_mdagetname, {str(f), num(4)});
        // Not a number has no whole part to use as a position, so it gets the same status as a
        // position outside 1 to 3.
        s.set("name_nan", OPC_intr_mdagetname, {str(f), num(NAN)});
        s.set("index_none", OPC_intr_mdagetindex, {str(f), str("dd")});
        ASSERT_EQ(run(s), 0) << errors();
        EXPECT_EQ(global("names"), strings_shot(3, 1, {{0, 2}, {2, 3}, {5, 3}}, std::string("A\0bb\0C3\0", 8)));
        // The language numbers: structure 17 (19 inside), array 21 (17).
        EXPECT_EQ(global("types"), matrix_shot(3, 1, {21, 17, 38}));
        EXPECT_EQ(global("index_bb"), scalar_shot(2));
        EXPECT_EQ(global("index_c3"), scalar_shot(3));
        EXPECT_EQ(global("type_bb"), scalar_shot(17));
        EXPECT_EQ(global("type_a"), scalar_shot(21));
        EXPECT_EQ(global("orders_bb"), matrix_shot(2, 1, {1, 1}));
        EXPECT_EQ(global("orders_c3"), matrix_shot(2, 1, {3, 4}));
        EXPECT_EQ(global("cplx_c3"), scalar_shot(1));
        EXPECT_EQ(global("cplx_bb"), scalar_shot(0));
        EXPECT_EQ(status("by_0"), 8);
        EXPECT_EQ(status("by_4"), 8);
        EXPECT_EQ(global("by_2_9"), string_shot("bb"));
        // A stored array stays an array even with two orders: the orders 1, 2 and then the
        // elements 1, 2 make 4 words.
        EXPECT_EQ(global("by_1_9"), (Shot{TYPE_ARRAY, false, false, 2, 0, 4, doubles({1, 2, 1, 2})}));
        EXPECT_EQ(status("name_0"), 8);
        EXPECT_EQ(status("name_4"), 8);
        EXPECT_EQ(status("name_nan"), 8);
        EXPECT_EQ(status("index_none"), 8);
    }
    // Empty archives: 8 from the position's name, 10 from the others.
    Script s;
    s.set("name", OPC_intr_mdagetname, {str(empty), num(1)});
    s.set("index", OPC_intr_mdagetindex, {str(empty), str("x")});
    s.set("by", OPC_intr_mdareadbyindex, {str(empty), num(1)});
    s.set("names", OPC_intr_mdagetnames, {str(empty)});
    s.set("types", OPC_intr_mdagettypes, {str(empty)});
    s.set("read", OPC_intr_mdaread, {str(empty), str("x")});
    ASSERT_EQ(run(s), 0) << errors();
    EXPECT_EQ(status("name"), 8);
    for (const char *g : {"index", "by", "names", "types", "read"})
        EXPECT_EQ(status(g), 10) << g;
    // Sparse matrices and structures have readers of their own.
    expect_raised(OPC_intr_mdaread, {str(file), str("bb")}, "M0117");
    expect_raised(OPC_intr_mdaread, {str(big), str("C3")}, "M0117");
    expect_raised(OPC_intr_mdareadbyindex, {str(file), num(3)}, "M0117");
    // An argument of the wrong type is raised as an error and not returned as a status: here text
    // as a position, and below a number as a file name.
    expect_raised(OPC_intr_mdagetname, {str(file), str("1")}, "M0165");
    expect_raised(OPC_intr_mdagetnames, {num(1)}, "M0165");
}

// The statuses, as one table of mdaread calls in one program.
TEST_F(Reading, Statuses) {
    const std::string good = path("good.mda"), big = path("big.mda");
    // 79 characters is the longest name that is found here, and 80 is one too many. The
    // 80-character name must simply count as not stored, in both byte orders.
    const std::string x79(79, 'n'), x80(80, 'n');
    const std::string variables = R"("variables": [{"name": "x", "type": "matrix", "rows": 1, "cols": 1, "re": [7]},
        {"name": ")" + x79 + R"(", "type": "string", "text": "long"}]})";
    write_archives({{good, "{" + variables}, {big, R"({"order": "big", )" + variables}, {path("empty.mda"), "{}"}});
    // Kept for two uses: it is the raw material of the damaged files below, and the last check of
    // the test compares the archive with it.
    const std::string bytes = host_test::read_file(good);
    host_test::write_file(path("short.mda"), bytes.substr(0, 39));
    // At 201 bytes this is longer than the 128-byte header, so it is refused for what it contains
    // (5) and not for being short (4).
    host_test::write_file(path("text.mda"), std::string(200, 'x') + "\n");
    std::string bits = bytes;
    bits.replace(24, 4, std::string(4, '\xff'));
    host_test::write_file(path("bits.mda"), bits);
    // A version-9 string array of 2^32 bytes in a sparse file: refused
    // before anything of its payload is read or allocated.
    {
        // One byte more than 0xFFFFFFFF, the smallest size that goes over the limit.
        const int64_t size = int64_t(1) << 32;
        std::string head = bytes.substr(0, 128);
        const int64_t one = 1;
        // The copied header comes from an archive of two variables. It is changed to announce one
        // entry, and below a data part of the given size, after which the directory is looked for.
        head.replace(56, 8, reinterpret_cast<const char *>(&one), 8);
        head.replace(96, 8, reinterpret_cast<const char *>(&size), 8);
        // Zeroed first, so the offset stays 0 and the payload begins directly after the header.
        archive_entry e{};
        e.type = ARCHIVE_STRING_ARRAY, e.version = 9, e.rows = 1, e.cols = 1, e.index = 1, e.size = size, e.large = 1;
        std::strcpy(e.name, "huge");
        const std::string big_file = path("huge.mda");
        host_test::write_file(big_file, head);
        // Extending the file sets its length without writing 4 GiB of data; the added bytes read
        // as zeros. The directory entry then goes right behind them.
        fs::resize_file(big_file, uint64_t(128 + size));
        // Opened for update, because a mode that creates the file anew would throw away the header
        // and the length just set.
        FILE *f = std::fopen(big_file.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::fseek(f, 0, SEEK_END);
        std::fwrite(&e, sizeof e, 1, f);
        std::fclose(f);
        // The same entry in a file that ends at its directory, so that the
        // payload runs past the end: the size limit is looked at first.
        const int64_t none = 0;
        head.replace(96, 8, reinterpret_cast<const char *>(&none), 8);
        host_test::write_file(path("past.mda"), head + std::string(reinterpret_cast<const char *>(&e), sizeof e));
    }
    struct Case {
        const char *what;
        std::string file, name;
        int64_t status;
    };
    // Several rows fix the order of the checks. An archive without variables gives 10 even for a
    // name that is too long, which would give 8 elsewhere. The bad sizes give 14 whether or not
    // the payload fits in the file. File names of 1024 and 5000 characters count as files that
    // cannot be opened.
    const Case cases[] = {
        {"empty file name", "", "x", 1},
        {"missing file", path("missing.mda"), "x", 2},
        {"a directory", dir.str(), "x", 2},
        {"1024 characters", std::string(1024, 'p'), "x", 2},
        {"5000 characters", std::string(5000, 'p'), "x", 2},
        {"39 bytes", path("short.mda"), "x", 4},
        {"a text file", path("text.mda"), "x", 5},
        {"bit-order flag", path("bits.mda"), "x", 5},
        {"no variables", path("empty.mda"), "x", 10},
        {"no variables, long name", path("empty.mda"), x80, 10},
        {"not stored", good, "y", 8},
        {"80 characters", good, x80, 8},
        {"80 characters, big-endian", big, x80, 8},
        {"version 9 over 0xFFFFFFFF bytes", path("huge.mda"), "huge", 14},
        {"version 9 over 0xFFFFFFFF bytes, past the end of the file", path("past.mda"), "huge", 14},
    };
    Script s;
    int k = 0;
    for (const Case &c : cases)
        s.set("r" + std::to_string(++k), OPC_intr_mdaread, {str(c.file), str(c.name)});
    // A different case again finds the variable, and the longest name is read from the big-endian
    // file. Both show that the calls after all those failures still work in the same run.
    s.set("found", OPC_intr_mdaread, {str(good), str("X")});
    s.set("found79", OPC_intr_mdaread, {str(big), str(x79)});
    ASSERT_EQ(run(s), 0) << errors();
    k = 0;
    for (const Case &c : cases)
        EXPECT_EQ(status("r" + std::to_string(++k)), c.status) << c.what;
    EXPECT_EQ(global("found"), matrix_shot(1, 1, {7}));
    EXPECT_EQ(global("found79"), string_shot("long"));
    finish();
    // The file has a nominal length of 4 GiB, so it is removed as soon as the checks on it are
    // over.
    fs::remove(path("huge.mda"));
    // Reading never changes the archive.
    EXPECT_EQ(host_test::read_file(good), bytes);
}

// A payload cut short after the directory was read: 4, and the target as
// it was (a borrowed value keeps its block; it is not the reader's).
TEST_F(Reading, PayloadCutShortLeavesTheTarget) {
    const std::string file = path("cut.mda");
    write_archive(fixture("big"), file);
    const std::string whole = host_test::read_file(file);
    for (const char *name : {"m", "a", "s", "sa7", "sa8"}) {
        SCOPED_TRACE(name);
        // Restores the full file, since the previous pass cut it short.
        host_test::write_file(file, whole);
        const BorrowedString file_name(file);
        archive_file a;
        ASSERT_EQ(archive_open_read(&file_name.value, &a), MDA_OK);
        ASSERT_EQ(archive_read_directory(&a), MDA_OK);
        const int64_t k = archive_find(&a, name);
        // The position counts from 0 here and indexes the entries directly, unlike the positions
        // in the language, which start at 1. A negative result means not found.
        ASSERT_GE(k, 0);
        const archive_entry *e = &a.entries[k];
        // Has to happen after the directory is read: the entry in memory still promises the full
        // payload while the file now ends one byte before the payload does. Cutting earlier would
        // make the open or the directory read fail instead.
        fs::resize_file(file, uint64_t(a.header_size + e->offset + e->size - 1));
        // The block lives on the stack and the descriptor is marked as borrowed. A reader that
        // released it would free memory that never came from the heap.
        double block[2] = {3, 4};
        const matdesc before{0, uint32_t{TYPE_MATRIX} | STATE_BITS_BORROWED, 0, 2, block, 1, 2};
        matdesc target = before;
        EXPECT_EQ(archive_read_value(&a, e, &target, STATE_TEMP), MDA_SHORT_READ);
        // Compares the whole descriptor, so a changed flag, shape or data pointer would show, not
        // just changed numbers.
        EXPECT_EQ(std::memcmp(&target, &before, sizeof before), 0);
        archive_close(&a);
    }
    // A borrowed target is replaced by a read without its block released.
    write_archive(fixture("little"), file);
    const BorrowedString file_name(file);
    archive_file a;
    ASSERT_EQ(archive_open_read(&file_name.value, &a), MDA_OK);
    ASSERT_EQ(archive_read_directory(&a), MDA_OK);
    double block[2] = {3, 4};
    matdesc target{0, uint32_t{TYPE_MATRIX} | STATE_BITS_BORROWED, 0, 2, block, 1, 2};
    // Entry 0 is "m", the first variable of the fixture. The archive is closed before the value is
    // checked, so the value has to stand without it.
    ASSERT_EQ(archive_read_value(&a, &a.entries[0], &target, STATE_TEMP), MDA_OK);
    archive_close(&a);
    EXPECT_EQ(shot(&target), matrix_shot(2, 3, {1, 2, 3, 4, 5, 6.5}));
    EXPECT_EQ(block[1], 4);
    // After the successful read the target has a block of its own in place of the borrowed one,
    // and the test has to release it.
    value_block_free(&target);
}

// Another process holds the archive: the reader, which shares it with
// nobody, gets 2 at once.
TEST_F(Reading, HeldByAnotherProcess) {
    const std::string file = path("held.mda");
    write_archive(fixture("little"), file);
    lock_holder other;
    ASSERT_TRUE(other.hold(file, false));
    Script s;
    s.set("r", OPC_intr_mdaread, {str(file), str("m")});
    s.set("n", OPC_intr_mdagetnames, {str(file)});
    // The result is kept and the lock given up before anything is asserted, because a failed
    // ASSERT leaves the test at once and would skip the release.
    const int result = run(s);
    other.release();
    ASSERT_EQ(result, 0) << errors();
    EXPECT_EQ(status("r"), 2);
    EXPECT_EQ(status("n"), 2);
}

// Every platform call of a read failing in turn: a status or error 30,
// never a crash or a leak.
TEST_F(Reading, EveryCallFailing) {
    const std::string file = path("f.mda");
    write_archive(fixture("big"), file);
    // Four payload layouts with different reading steps: a complex matrix, an array with its
    // orders, and string arrays of versions 7 and 9. All are big-endian.
    for (const char *name : {"z", "a", "sa7", "sa9"}) {
        SCOPED_TRACE(name);
        Script s;
        s.set("r", OPC_intr_mdaread, {str(file), str(name)});
        s.set("p", OPC_intr_mdareadsome, {str(file), str(name), num(1), num(1)});
        s.set("n", OPC_intr_mdagetnames, {str(file)});
        // Loaded once and outside the sweep, so the failures hit only the run of the program and
        // not its setup.
        load(s);
        // Calls the body with one n after another, and n picks the call that is made to fail. The
        // same loaded program runs again each time, so it must also recover from the failure
        // before.
        fail_calls::sweep([&](int n) {
            int result;
            {
                // Lives in a scope of its own so that calls work again before the checks below,
                // which themselves build strings and messages.
                fail_calls::Failing failing(n);
                result = loaded->run();
            }
            // 3: no memory for the run itself.
            if (result == 1)
                EXPECT_NE(errors().find("M0030"), std::string::npos) << errors();
            else
                EXPECT_TRUE(result == 0 || result == 3) << result;
            // Otherwise the error text of this pass would still be there in the next one and could
            // satisfy its check.
            exec_test::captured_error().clear();
        });
        finish();
    }
}

// A value whose shape its block holds: what the rest of the engine relies
// on of every value it is given.
bool value_consistent(const matdesc *v) {
    const uint64_t words = v->words;
    // A complex value stores each element twice, as a real and an imaginary part.
    const uint64_t factor = (v->flags & MD_COMPLEX) ? 2 : 1;
    switch (md_type(v->flags)) {
    case TYPE_SCALAR: return true;
    case TYPE_MATRIX:
        // At least one row and one column are required even of an empty matrix, which is kept as 1
        // x 1. A complex 2 x 2 matrix needs 2 * 2 * 2 = 8 words.
        return v->data != nullptr && v->rows >= 1 && v->cols >= 1 &&
               uint64_t(v->rows) * uint64_t(v->cols) * factor <= words;
    case TYPE_ARRAY: {
        // For an array, rows is the number of orders, and these fill the first words of the block.
        // This has to hold before the loop below may read them.
        if (v->data == nullptr || v->rows < 1 || uint64_t(v->rows) > words)
            return false;
        uint64_t n = 1;
        for (int64_t d = 0; d < v->rows; ++d) {
            // Written as a negated range so that not-a-number fails as well: each comparison with
            // it is false. The upper bound is 2^31.
            if (!(v->data[d] >= 0 && v->data[d] < 2147483648.0))
                return false;
            n *= uint64_t(v->data[d]);
        }
        // Orders and elements share the block, so a real 2 x 3 x 4 array needs 3 + 24 = 27 words.
        // An array flagged as empty is let off the element count, but its orders were still
        // checked.
        return (v->flags & MD_EMPTY) != 0 || uint64_t(v->rows) + n * factor <= words;
    }
    case TYPE_STRING:
        // cols counts the closing zero, so "hi" has 3 and its last byte must be zero. The size
        // test comes first, because it is what makes reading that byte allowed.
        return v->data != nullptr && v->cols >= 1 && uint64_t(v->cols) <= 8 * words &&
               reinterpret_cast<const char *>(v->data)[v->cols - 1] == 0;
    case TYPE_STRING_ARRAY: {
        // Each record takes 2 words and the texts follow in a pool that fills the rest of the
        // block. For n strings the pool therefore starts at word 2 * n and has 8 * (words - 2 * n)
        // bytes.
        const uint64_t n = uint64_t(v->rows) * uint64_t(v->cols);
        if (v->data == nullptr || v->rows < 1 || v->cols < 1 || 2 * n > words)
            return false;
        const auto *records = reinterpret_cast<const sa_entry *>(v->data);
        const auto *pool = reinterpret_cast<const char *>(v->data + 2 * n);
        const uint64_t pool_size = 8 * (words - 2 * n);
        // The order of the tests matters: a length of at least 1 and an offset inside the pool
        // make sure that neither subtraction wraps around in unsigned arithmetic. Only then is the
        // last byte of the string read, which must be zero.
        for (uint64_t k = 0; k < n; ++k)
            if (records[k].length < 1 || records[k].offset > pool_size ||
                records[k].length > pool_size - records[k].offset || pool[records[k].offset + records[k].length - 1] != 0)
                return false;
        return true;
    }
    // Any other type counts as a failure, since the corrupt archives hold just matrices, arrays
    // and strings.
    default: return false;
    }
}

// Corrupt archives: every numeric field of every entry set to awkward
// numbers, and the file cut at every byte. Each call gives a value, a
// status or a raised error, never a crash (the sanitizer build watches
// every byte).
// Every order of a stored array is a whole number of at least 1: a
// fractional one whose truncation still fits the element count is refused
// with the payload's status by every reader, in both byte orders.
TEST_F(Reading, FractionalOrdersAreRefused) {
    // elements is the number of values stored, equal to the product of the truncated orders. For
    // 2.5, 3, 2 that is 2 * 3 * 2 = 12, so the count alone would not give the fraction away. For
    // 0.5, 4 it is 0 * 4 = 0 and the data is an empty list.
    struct Case {
        const char *what;
        std::vector<double> dims;
        int64_t elements;
        int64_t status;  // 0: the array reads back, no status
    } cases[] = {
        {"whole orders", {2, 3, 2}, 12, 0},
        {"a fractional first order", {2.5, 3, 2}, 12, 4},
        {"a fractional last order", {2, 3, 1.5}, 6, 4},
        {"a fraction just above a whole number", {2, 3, std::nextafter(2.0, 3.0)}, 12, 4},
        {"a fraction below 1", {0.5, 4}, 0, 4},
    };
    std::vector<std::pair<std::string, std::string>> files;
    Script s;
    for (size_t k = 0; k < std::size(cases); ++k)
        for (const char *order : {"little", "big"}) {
            const Case &c = cases[k];
            const std::string file = path("frac" + std::to_string(k) + order + ".mda");
            // The files are only collected here and written in one call after the loop. The
            // program being built at the same time just names them, so they must exist by the time
            // it runs, not earlier.
            files.push_back({file, std::string(R"({"order": ")") + order +
                                       R"(", "variables": [{"name": "a", "type": "array", "dims": )" +
                                       json_numbers(c.dims) + R"(, "re": )" +
                                       json_numbers(counting(1, int(c.elements))) + "}]}"});
            const std::string tag = std::to_string(k) + order, ix = "ix" + tag;
            // One index of 1 for each order, which addresses the first element whatever the number
            // of orders. The index itself is therefore valid, and a refusal comes from the stored
            // orders.
            s.global(ix, Value::matrix(int64_t(c.dims.size()), 1, std::vector<double>(c.dims.size(), 1)));
            s.set("read" + tag, OPC_intr_mdaread, {str(file), str("a")});
            s.set("byindex" + tag, OPC_intr_mdareadbyindex, {str(file), num(1)});
            s.set("some" + tag, OPC_intr_mdareadsome, {str(file), str("a"), var(ix), num(1)});
        }
    write_archives(files);
    ASSERT_EQ(run(s), 0) << errors();
    for (size_t k = 0; k < std::size(cases); ++k)
        for (const char *order : {"little", "big"})
            for (const char *reader : {"read", "byindex", "some"}) {
                SCOPED_TRACE(std::string(cases[k].what) + ", " + order + ", " + reader);
                // A status of 0 in the table stands for success, where the global holds the array
                // and status() gives -1.
                EXPECT_EQ(status(reader + std::to_string(k) + order), cases[k].status == 0 ? -1 : cases[k].status);
            }
    finish();
}

TEST_F(Reading, CorruptArchives) {
    const std::string file = path("c.mda");
    write_archive(R"({"variables": [
        {"name": "m", "type": "matrix", "rows": 2, "cols": 2, "re": [1, 2, 3, 4], "im": [5, 6, 7, 8]},
        {"name": "a", "type": "array", "dims": [2, 2], "re": [1, 2, 3, 4]},
        {"name": "s", "type": "string", "text": "hi"},
        {"name": "t", "type": "strings", "rows": 2, "cols": 1, "texts": ["a", "bc"], "version": 7},
        {"name": "u", "type": "strings", "rows": 1, "cols": 2, "texts": ["de", "f"]}]})",
                  file);
    const std::string good = host_test::read_file(file);
    const char *const names[] = {"m", "a", "s", "t", "u"};
    // The program is loaded once and names a single path. run_on puts different bytes under that
    // path and runs it again, which keeps hundreds of passes cheap.
    Script s;
    s.global("ix", Value::matrix(2, 1, {1, 2}));
    for (const char *n : names) {
        const std::string v = n;
        s.set("o_" + v, OPC_intr_mdagetorders, {str(file), str(v)});
        s.set("c_" + v, OPC_intr_mdaiscplx, {str(file), str(v)});
        // Two partial reads per variable, two elements from the first and one from the second, so
        // that damaged shapes are met by both a longer run and an offset start.
        s.set("p_" + v, OPC_intr_mdareadsome, {str(file), str(v), num(1), num(2)});
        s.set("q_" + v, OPC_intr_mdareadsome, {str(file), str(v), num(2), num(1)});
    }
    s.set("names", OPC_intr_mdagetnames, {str(file)});
    s.set("types", OPC_intr_mdagettypes, {str(file)});
    for (int k = 1; k <= 5; ++k)
        s.set("b" + std::to_string(k), OPC_intr_mdareadbyindex, {str(file), num(k)});
    load(s);
    // The file is a header of 128 bytes, the data, and then five directory entries of 144 bytes
    // each. The directory therefore starts at 128 + data_size, which the patches below rely on.
    const int64_t data_size = int64_t(good.size()) - 128 - 5 * 144;
    auto run_on = [&](const std::string &bytes, const std::string &what) {
        host_test::write_file(file, bytes);
        const int result = loaded->run();
        if (result != 0) {
            // A damaged type can turn a variable into a kind these readers refuse, and that is the
            // one error accepted here. Other damage has to come back as a status.
            EXPECT_NE(errors().find("M0117"), std::string::npos) << what << "\n" << errors();
        }
        // Cleared on each pass, so that an old M0117 cannot excuse a later failure with another
        // cause.
        exec_test::captured_error().clear();
        // Every value is whole; one read whole never holds more than its
        // payload's bytes.
        for (int k = 1; k <= 5 && result == 0; ++k) {
            const matdesc *v = loaded->global(("b" + std::to_string(k)).c_str());
            // Inside this lambda a failed ASSERT ends just the current pass; the loops that call
            // run_on carry on with the next damage.
            ASSERT_NE(v, nullptr);
            EXPECT_TRUE(value_consistent(v)) << what << " b" << k;
            // The limit follows from the data really in the file, counted in words and doubled,
            // with 3 to spare. A damaged row count of 2^31 must not lead to a block of that size.
            EXPECT_LE(v->words, 2 * uint64_t(data_size) / 8 + 3) << what;
        }
        for (const char *n : names)
            for (const char *kind : {"p_", "q_"}) {
                const matdesc *v = loaded->global((std::string(kind) + n).c_str());
                if (result == 0 && v != nullptr) {
                    EXPECT_TRUE(value_consistent(v)) << what << " " << kind << n;
                }
            }
    };
    struct Field {
        size_t at, width;
    };
    // Offset and width of the numbers in the first 64 bytes of an entry: six of 4 bytes and five
    // of 8. The one at 56 is the payload size, which the second loop changes as well.
    const Field fields[] = {{0, 4}, {4, 4}, {8, 4}, {12, 4}, {16, 4}, {20, 4}, {24, 8}, {32, 8}, {40, 8}, {48, 8}, {56, 8}};
    // Zero, negative and extreme numbers, and some near the true data size, which look plausible
    // as an offset or a size. In the 4-byte fields just the first 4 bytes in memory are used, so
    // on a little-endian machine INT64_MAX becomes -1 there.
    const int64_t awkward[] = {0, -1, int64_t(1) << 31, INT64_MAX, 8, data_size, data_size - 8, data_size + 144};
    for (int e = 0; e < 5; ++e)
        for (const Field &f : fields)
            for (int64_t x : awkward) {
                std::string bytes = good;
                // Directory start, plus 144 bytes for each entry before this one, plus the place
                // of the field. The width stays the same, so nothing after it moves.
                bytes.replace(size_t(128 + data_size) + 144 * size_t(e) + f.at, f.width,
                              reinterpret_cast<const char *>(&x), f.width);
                run_on(bytes, "entry " + std::to_string(e) + " field " + std::to_string(f.at) + " = " +
                                  std::to_string(x));
            }
    // A size that disagrees with the shape, one word either way.
    for (int e = 0; e < 5; ++e)
        for (int64_t delta : {-8, 8}) {
            std::string bytes = good;
            int64_t size;
            const size_t at = size_t(128 + data_size) + 144 * size_t(e) + 56;
            // Copied out instead of read through a pointer, because the place in the string need
            // not be aligned for a 64-bit number.
            std::memcpy(&size, bytes.data() + at, 8);
            size += delta;
            bytes.replace(at, 8, reinterpret_cast<const char *>(&size), 8);
            run_on(bytes, "size of entry " + std::to_string(e) + " changed by " + std::to_string(delta));
        }
    // Runs from an empty file to one that lacks just its last byte, so the cuts fall in the
    // header, the data and each directory entry.
    for (size_t n = 0; n < good.size(); ++n)
        run_on(good.substr(0, n), "cut at " + std::to_string(n));
    finish();
}

}  // namespace
