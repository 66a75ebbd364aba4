// mdacreate and mdawrite: every storable kind written by a program into a
// new archive of this system and into a big-endian one that mda.py made;
// mda.py decodes both to the same values.
#include <filesystem>

#include "tests/archive/ar_fixture.h"

namespace {

using namespace ar_test;

// A program that writes every kind into `file`: statuses in w1, w2, ...
void write_every_kind(Script &s, const std::string &file) {
    const char *names[] = {"sc", "m", "z", "a", "s", "sa", "e", "sp", "st"};
    int k = 0;
    for (const char *name : names)
        s.set("w" + std::to_string(++k), OPC_intr_mdawrite, {str(file), var(name), str(name)});
}

using Write = Archives;

TEST_F(Write, EveryKindInBothByteOrders) {
    const std::string native = path("native.mda"), big = path("big.mda");
    write_archive(R"({"order": "big"})", big);
    Script s = every_kind_script();
    s.set("created", OPC_intr_mdacreate, {str(native), num(0)});
    write_every_kind(s, native);
    ASSERT_EQ(run(s, give_sparse_member), 0) << errors();
    EXPECT_EQ(number("created"), 0);
    for (int k = 1; k <= 9; ++k)
        EXPECT_EQ(number(("w" + std::to_string(k)).c_str()), 0) << k;
    Script t = every_kind_script();
    write_every_kind(t, big);
    ASSERT_EQ(run(t, give_sparse_member), 0) << errors();
    // The empty matrix cannot go into an archive of the other byte order.
    for (int k = 1; k <= 9; ++k)
        EXPECT_EQ(number(("w" + std::to_string(k)).c_str()), k == 7 ? 23 : 0) << k;
    finish();

    const std::vector<Decoded> d = decode_all({native, big});
    ASSERT_TRUE(d[0].ok) << d[0].text;
    ASSERT_TRUE(d[1].ok) << d[1].text;
    std::map<std::string, std::string> native_values = d[0].values;
    native_values.erase("e");
    EXPECT_EQ(native_values, d[1].values);
    EXPECT_NE(d[1].text.find("archive order=big"), std::string::npos);
    // Entries and values, worked out by hand: a scalar is a 1x1 matrix; the
    // empty matrix has no payload and the next one starts where it would.
    const char *expected[] = {
        "var 1 sc type=30 elem=10 dims=0 cplx=0 version=8 rows=1 cols=1 offset=0 size=8\n  matrix 1x1\n  re 3.0\n",
        "var 2 m type=30 elem=10 dims=0 cplx=0 version=8 rows=2 cols=3 offset=8 size=48\n  matrix 2x3\n"
        "  re 1.0 2.0 3.0 4.0 5.0 6.5\n",
        "var 3 z type=30 elem=10 dims=0 cplx=1 version=8 rows=1 cols=2 offset=56 size=32\n  matrix 1x2\n"
        "  re 1.0 -2.0\n  im 0.5 4.0\n",
        "var 4 a type=20 elem=10 dims=3 cplx=0 version=8 rows=0 cols=0 offset=88 size=216\n"
        "  array dims 2.0 3.0 4.0\n  re 1.0 2.0 3.0 4.0 5.0 6.0 7.0",
        "var 5 s type=40 elem=0 dims=0 cplx=0 version=8 rows=0 cols=4 offset=304 size=8\n  string 'abc'\n",
        "var 6 sa type=50 elem=0 dims=0 cplx=0 version=8 rows=2 cols=1 offset=312 size=56\n"
        "  strings 2x1 ['first', 'second one']\n",
        "var 7 e type=30 elem=10 dims=0 cplx=0 version=8 rows=0 cols=0 offset=368 size=0\n  empty\n",
        // Mask 2, the handle, the row store and two rows of one entry each.
        "var 8 sp type=60 elem=10 dims=0 cplx=0 version=8 rows=2 cols=3 offset=368 size=244\n",
        "  row 0 dim=3 length=1: (1,5.0)\n  row 1 dim=3 length=1: (2,-1.5)\n",
        "var 9 st type=70 elem=10 dims=0 cplx=2 version=8 rows=1 cols=1 offset=612",
        "  def 0 pair a:16:0 b:6:0\n  def 1 outer inner:19:0 sp:38:0 t:13:0\n",
        "  member inner kind=19 type=19 empty=0 0 2 words=22 offset=0 1x1\n"
        "    member a kind=16 type=16 empty=0 scalar 2.5\n",
        "  member sp kind=38 type=38 empty=0 0 0 words=13 offset=",
        "  row 2 dim=2 length=1: (1,-8.0)\n",
        "  member t kind=13 type=13 empty=0 0 0 words=2 offset=",
        "    string 'member text'\n",
    };
    for (const char *text : expected)
        EXPECT_NE(d[0].text.find(text), std::string::npos) << text << "\n" << d[0].text;
    // Nested member offsets count from the start of the variable's payload:
    // 2 definitions and 5 member descriptors of 44, the summary of 56,
    // three records outside, two inside.
    EXPECT_NE(d[0].text.find("    member b kind=6 type=6 empty=0 0 0 words=4 offset=" +
                             std::to_string(7 * 44 + 56 + 5 * 96)),
              std::string::npos)
        << d[0].text;
    // Both files end with their directories.
    EXPECT_EQ(std::filesystem::file_size(native), uint64_t(128 + archive_data_size(d[0].text) + 9 * 144));
    EXPECT_EQ(std::filesystem::file_size(big), uint64_t(128 + archive_data_size(d[1].text) + 8 * 144));
}

TEST_F(Write, CreateMakesAnEmptyArchiveAndRefusesToOverwrite) {
    const std::string file = path("made.mda");
    struct Case {
        double overwrite;
        double status;
    };
    const Case cases[] = {{0, 0}, {0, 6}, {0.5, 6}, {-0.9, 6}, {1, 0}, {-2, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.overwrite);
        if (std::filesystem::exists(file))
            host_test::write_file(file, "keep me");
        Script s;
        s.set("r", OPC_intr_mdacreate, {str(file), num(c.overwrite)});
        ASSERT_EQ(run(s), 0) << errors();
        EXPECT_EQ(number("r"), c.status);
        EXPECT_EQ(std::filesystem::file_size(file), c.status == 0 ? 128u : 7u);
    }
    finish();
    const Decoded d = decode(file);
    EXPECT_TRUE(d.ok) << d.text;
    EXPECT_NE(d.text.find("archive order=little version=2 count=0 header=128 data=0"), std::string::npos) << d.text;
    // Byte for byte what mda.py makes of an archive without variables.
    write_archive("{}", path("reference.mda"));
    EXPECT_EQ(host_test::read_file(file), host_test::read_file(path("reference.mda")));
}

}  // namespace
