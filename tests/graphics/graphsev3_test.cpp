// graphsev3 as programs call it: the argument count and type checks (before
// graph_mutex is taken), the type's truncation, types whose drivers have
// not landed, and a conversion's result, run by tmoxel and in process.
#include <chrono>
#include <future>

#include "tests/graphics/engine_run.h"
#include "tests/graphics/graph_fixture.h"
#include "tests/terminal/tmoxel_child.h"
#include "tests/support/deadline.h"

namespace graph_test {
namespace {

// Checks graphsev3 from two sides. The Graphsev3Tmoxel cases write a program for each call, run it
// in a tmoxel child and search what it prints. The Graphsev3 cases use run_call in process, where
// a test can hold graph_mutex, put its own driver in place or read the argument tables directly.
class Graphsev3Tmoxel : public tmoxel_test::TmoxelTest {};

// Truncation shows in the 7.9 case: it must reach type 7 and its surface grid error, whereas
// rounding would select type 8. An unknown type fails by its number, and the conversion that
// cannot write its file shows its failure as a printed value, not as an error code.
TEST_F(Graphsev3Tmoxel, CountsAndTypes) {
    const struct {
        const char *name;
        graphcall::Call call;
        const char *expected;  // in standard output or error
    } cases[] = {
        {"type 8 with 57 settings", graphcall::Call(8).drop(1), "error M0105"},
        {"no arguments at all", graphcall::Call(8).arguments(0), "error M0105"},
        {"type 0", graphcall::Call(0).arguments(58), "error M0185"},
        {"type 10", graphcall::Call(10).arguments(58), "error M0185"},
        {"type 100", graphcall::Call(100).arguments(58), "error M0185"},
        {"type 7.9 is type 7, refusing its empty surface grid", graphcall::Call(7.9), "error M0463"},
        {"type 8.9 with 57 settings", graphcall::Call(8.9).drop(1), "error M0105"},
        {"type 101 to a file that cannot be made", graphcall::Call(101).set(GS_ps_file_name, "no/such/dir/g.ps"),
         "-1.0000000"},
    };
    for (const auto &c : cases) {
        // Each case overwrites the same g.mxc, so the write has to come before the run.
        c.call.program(true).write((work() / "g.mxc").string());
        const tmoxel_test::Result r = run({"-o", "-b", "g.mxc"});
        // Both streams are joined because some cases expect an error message and the last one a
        // printed result.
        EXPECT_NE((r.out + r.err).find(c.expected), std::string::npos) << c.name << "\nout: " << r.out << "\nerr: " << r.err;
    }
    // The failed draw logged why, in tmoxel's temporary directory.
    EXPECT_NE(test_files::read_file(test_files::private_folder(dir_) / "grapherr.log").find("Surface grid of 0 x 0 nodes"), std::string::npos);
}

class Graphsev3 : public GraphTest {};

TEST_F(Graphsev3, TooFewArgumentsFailBeforeTheMutex) {
    std::unique_lock<std::mutex> held(graph_mutex);
    // The async policy matters: a deferred task would make wait_for return deferred, never ready.
    // The call also needs its own thread, since this one owns the mutex.
    auto done = std::async(std::launch::async, [] { return run_call(graphcall::Call(8).drop(1)); });
    ASSERT_EQ(done.wait_for(test_deadline::HANG), std::future_status::ready) << "the call waited for graph_mutex";
    const RunResult r = done.get();
    EXPECT_EQ(r.result, 1);
    EXPECT_NE(r.errors.find("Bad expression or missing arguments"), std::string::npos) << r.errors;
    auto unknown = std::async(std::launch::async, [] { return run_call(graphcall::Call(10).arguments(58)); });
    ASSERT_EQ(unknown.wait_for(test_deadline::HANG), std::future_status::ready);
    EXPECT_NE(unknown.get().errors.find("Invalid function number"), std::string::npos);
}

TEST_F(Graphsev3, TheDriverReadsItsSettingsInPlace) {
    // Static because a member function of a local struct cannot use the test's automatic
    // variables.
    static std::string title_seen;
    static double colors_seen[9];
    struct Reader {
        static void driver(const graph_settings &s) {
            title_seen = std::string(graph_text(s, GS_title));
            const double *c = graph_vector(s, GS_colors, 9);
            std::copy(c, c + 9, colors_seen);
        }
    };
    // Put in place before the call, so that type 8 runs the reader and draws nothing.
    DriverSwap swap(8, Reader::driver);
    const RunResult r = run_call(
        graphcall::Call(8).set(GS_title, "The title").set(GS_colors, std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(r.result, 0) << r.errors;
    EXPECT_EQ(title_seen, "The title");
    EXPECT_EQ(std::vector<double>(colors_seen, colors_seen + 9), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(Graphsev3, ArgumentTablesPlaceTheSettings) {
    // Positions (from 1) of a few settings in each type's argument list.
    const struct {
        // The count includes the type number but the position does not: type 8 has 59 arguments,
        // the type and 58 settings, so its last setting stands at position 58.
        int type, count, position;
        graph_setting setting;
    } cases[] = {
        {8, 59, 1, GS_x_data},          {8, 59, 42, GS_colors},          {8, 59, 58, GS_font_directory},
        {5, 60, 48, GS_log_axes},       {5, 60, 59, GS_font_directory},  {1, 59, 12, GS_graph_file_name},
        {1, 59, 13, GS_font_names},     {2, 61, 6, GS_ignored},          {2, 61, 53, GS_box_width},
        {3, 64, 13, GS_contour_styles}, {3, 64, 63, GS_font_directory},  {4, 53, 8, GS_ignored},
        {4, 53, 45, GS_progress_messages}, {6, 58, 17, GS_polar_grid},   {6, 58, 35, GS_shape_table},
        {7, 60, 32, GS_surface_options},   {7, 60, 59, GS_font_directory}, {9, 63, 60, GS_arrow3d_table},
        {101, 10, 9, GS_ps_rgb_table},  {102, 11, 10, GS_eps_bounding_box},
    };
    for (const auto &c : cases) {
        const graph_type_info *info = graph_type_lookup(c.type);
        // Stops the test here on a null entry, as the checks below dereference it.
        ASSERT_NE(info, nullptr) << c.type;
        EXPECT_EQ(info->arg_count, c.count) << c.type;
        // The table is indexed from 0, so position 42 of type 8 is read from positions[41].
        EXPECT_EQ(info->positions[c.position - 1], c.setting)
            << "type " << c.type << " position " << c.position << ": "
            << graph_setting_name(info->positions[c.position - 1]);
    }
    EXPECT_EQ(graph_type_lookup(0), nullptr);
    EXPECT_EQ(graph_type_lookup(103), nullptr);
}

}  // namespace
}  // namespace graph_test
