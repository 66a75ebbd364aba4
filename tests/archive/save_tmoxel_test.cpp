// mdasave in a program run by tmoxel: globals of every kind saved in each
// mode, the renaming messages on its standard output, and the statuses
// saved by the program itself into an archive of their own.
#include "tests/archive/ar_fixture.h"
#include "tests/terminal/tmoxel_child.h"

namespace {

using namespace ar_test;
namespace fs = std::filesystem;

class SaveByTmoxel : public tmoxel_test::TmoxelTest {
protected:
    Decoded decode(const std::string &file) { return parse_decoded(run_mda("decode " + (work() / file).string())); }
};

TEST_F(SaveByTmoxel, EveryModeInOneProgram) {
    const std::string w = "w.mda", all = "all.mda", none = "none.mda", results = "results.mda";
    Script s;
    const int32_t rec = s.p.struct_def("rec", {{"n", TYPE_SCALAR}, {"m", TYPE_MATRIX}});
    s.global("x", Value::matrix(2, 2, {1, 2, 3, 4}))
        .global("x1", Value::scalar_value(7))
        .global("XY", Value::string("text"))
        .global("sa", Value::string_array(1, 2, {"one", "two"}))
        .global("arr", Value::array({2, 1, 2}, {1, 2, 3, 4}))
        .global("st", Value::structure(rec, 1, 1, {{Value::scalar_value(1), Value::matrix(1, 2, {5, 6})}}))
        .global("dense", Value::matrix(2, 2, {0, 3, 0, 0}));
    // densetosp fills sp while the program runs, so this line must stay ahead of the r3 save,
    // which is expected to store it as type 60.
    s.set("sp", OPC_intr_densetosp, {var("dense"), num(0)}, TYPE_SPARSE);
    auto save = [&](const std::string &result, const std::string &file, const std::string &list, double exclusion,
                    double mode, double report) {
        s.set(result, OPC_intr_mdasave, {str(file), str(list), num(exclusion), num(mode), num(report)});
    };
    // The same call twice: r1 creates w with x, x1 and XY, since x* matches in either case, and r2
    // expects MDA_EXISTS because mode 0 refuses a file that is already there.
    save("r1", w, "x*", 0, 0, 0);
    save("r2", w, "x*", 0, 0, 0);
    // An empty list takes all globals, including r1 and r2, which are set by now.
    save("r3", all, "", 0, 0, 0);
    // With exclusion 1 the empty list leaves nothing to save, which still creates an archive and
    // gives status 0.
    save("r4", none, "", 1, 0, 0);
    // Mode 2 looks for a free name: x is taken by the first save, so r5 stores x_1, and r6,
    // finding that taken too, stores x_2.
    save("r5", w, "x", 0, 2, 1);
    save("r6", w, "x", 0, 2, 1);
    save("r7", w, "xy", 0, 3, 2);
    // This save comes last so that r1 to r7 are all set. Its own status goes to zz, a name r* does
    // not match.
    save("zz", results, "r*", 0, 1, 0);
    s.c.end_of_code();
    s.p.write((work() / "save.mxc").string());
    const tmoxel_test::Result r = run({"-b", "save.mxc"});
    EXPECT_EQ(r.err.find("error"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("Renaming x to x_1\nRenaming x to x_2\nUpdating XY\n"), std::string::npos) << r.out;

    const Decoded d = decode(results);
    ASSERT_TRUE(d.ok) << d.text;
    const double statuses[] = {0, MDA_EXISTS, 0, 0, 0, 0, 0};
    for (int k = 1; k <= 7; ++k) {
        const std::string name = "r" + std::to_string(k);
        ASSERT_EQ(d.values.count(name), 1u) << d.text;
        EXPECT_NE(d.values.at(name).find("  re " + std::to_string(int(statuses[k - 1])) + ".0\n"), std::string::npos)
            << name << d.values.at(name);
    }
    const Decoded dw = decode(w), da = decode(all), dn = decode(none);
    for (const Decoded *one : {&dw, &da, &dn})
        EXPECT_TRUE(one->ok) << one->text;
    // x, x1 and XY from the first save; x_1 and x_2 appended; XY replaced in place.
    const char *w_entries[] = {
        "var 1 x type=30 elem=10 dims=0 cplx=0 version=8 rows=2 cols=2 offset=0 size=32\n",
        "var 2 x1 type=30 elem=10 dims=0 cplx=0 version=8 rows=1 cols=1 offset=32 size=8\n  matrix 1x1\n  re 7.0\n",
        "var 3 XY type=40 elem=0 dims=0 cplx=0 version=8 rows=0 cols=5 offset=40 size=8\n",
        ("var 4 x_1 type=30 elem=10 dims=0 cplx=0 version=8 rows=2 cols=2 offset=48 size=32\n"
         "  matrix 2x2\n  re 1.0 2.0 3.0 4.0\n"),
        "var 5 x_2 type=30 elem=10 dims=0 cplx=0 version=8 rows=2 cols=2 offset=80 size=32\n",
    };
    // Each offset is the sum of the sizes before it: 32, then 32 + 8 = 40, 40 + 8 = 48 and 48 + 32
    // = 80. The four characters of XY count as 5 columns and fill 8 bytes.
    for (const char *entry : w_entries)
        EXPECT_NE(dw.text.find(entry), std::string::npos) << entry << dw.text;
    EXPECT_NE(dw.text.find("count=5 header=128 data=112"), std::string::npos) << dw.text;
    // Header, data and five directory entries of 144 bytes make 960.
    EXPECT_EQ(fs::file_size(work() / w), 128u + 112u + 5u * 144u);
    // Every global in name order, each kind as its own type code.
    const char *in_order[] = {"arr type=20", "dense type=30", "r1 type=30", "r2 type=30", "sa type=50",
                              "sp type=60",  "st type=70",    "x type=30",  "x1 type=30", "XY type=40"};
    // Each search starts at the previous hit, so an entry out of order is not found. A miss leaves
    // the position alone, and the later entries are still checked.
    size_t at = 0;
    for (const char *entry : in_order) {
        const size_t found = da.text.find(entry, at);
        EXPECT_NE(found, std::string::npos) << entry << "\n" << da.text;
        at = found == std::string::npos ? at : found;
    }
    EXPECT_NE(dn.text.find("count=0 header=128 data=0"), std::string::npos) << dn.text;
    // Without variables there is no directory, and the file is just its header.
    EXPECT_EQ(fs::file_size(work() / none), 128u);
}

}  // namespace
