// A render that fails: one line in the graphics log, no end marker, every
// block freed (AddressSanitizer watches), graph_mutex free, and the next
// render as if nothing had happened. Also the log's own rules and the
// settings that are refused before anything is drawn.
#include <regex>

#include "tests/graphics/engine_run.h"
#include "tests/graphics/graph_fixture.h"

namespace graph_test {
namespace {

// Stands in for a graph type's driver and fails half-way on purpose. The page line goes out before
// the bad colour, so output is already pending when graph_set_color(16) fails. That call is not
// meant to come back: ADD_FAILURE reports it if it does, and tkf_close is not reached on the
// expected path, which leaves closing and freeing to the error handling.
void color16_driver(const graph_settings &s) {
    graph_reset();
    graph_take_common_settings(s, 1);
    tkf_alloc(0, nullptr, graph_text(s, GS_graph_file_name));
    tkf_write_header(graph_text(s, GS_graph_file_name), 0, "");
    tkf_new_page(0);
    page_line(0, 0, 100, 100, 1);
    graph_set_color(16);
    ADD_FAILURE() << "the driver went on after the error";
    tkf_close();
}

class Unwinding : public GraphTest {};

TEST_F(Unwinding, AnInvalidColourAbandonsTheRender) {
    DriverSwap swap(8, color16_driver);
    const RunResult run = run_call(graphcall::Call(8).set(GS_graph_file_name, path("g.tkf")));
    EXPECT_EQ(run.result, 1);
    EXPECT_NE(run.errors.find("Failure generating graph"), std::string::npos) << run.errors;

    const std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 1u) << log_text();
    // regex_match must cover the whole line, so the timestamp, one space and the message have to
    // be all there is; text after the 15 would fail.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )"
                                                      R"(Color value must be between 0 and 15)")))
        << lines[0];

    // The buffer was dropped: the small graph never reached its file.
    EXPECT_TRUE(fs::exists(dir_ / "g.tkf"));
    // Kept for later as well: the run with output off is compared with these bytes. The search
    // covers the whole file, so no byte 7 may occur in the header either.
    const std::string file = bytes("g.tkf");
    EXPECT_EQ(file.find('\x07'), std::string::npos) << "no end marker";
    EXPECT_FALSE(decode("g.tkf").end_marker);

    EXPECT_EQ(renderer.file, nullptr);
    EXPECT_EQ(renderer.buffer, nullptr);
    // A successful try_lock takes the mutex, so the unlock must follow, or the test itself would
    // still hold it during the renders below.
    ASSERT_TRUE(graph_mutex.try_lock()) << "graph_mutex is free again";
    graph_mutex.unlock();

    // Output off after the failure leaves the earlier file alone; then a
    // graph draws normally.
    DriverSwap line(8, line_driver);
    EXPECT_EQ(run_call(graphcall::Call(8).set(GS_graph_file_name, "notek")).result, 0);
    EXPECT_EQ(bytes("g.tkf"), file);
    EXPECT_EQ(run_call(graphcall::Call(8).set(GS_graph_file_name, path("g.tkf"))).result, 0);
    const mxview::TkfFile f = decode("g.tkf");
    EXPECT_TRUE(f.end_marker);
    // An assertion rather than an expectation, because strokes[0] is read next. Exactly one stroke
    // also shows that the failed render's short line to (100, 100) did not leak into this graph.
    ASSERT_EQ(f.strokes.size(), 1u) << show(f);
    EXPECT_EQ(f.strokes[0].points, pts({{0, 0}, {4095, 3119}}));
    EXPECT_EQ(f.strokes[0].color, 1);
    // Still the one line from the failure: neither of the two good renders added to the log.
    EXPECT_EQ(log_lines().size(), 1u);
}

TEST_F(Unwinding, SettingsRefusedBeforeDrawing) {
    DriverSwap swap(8, line_driver);
    // Each row breaks one rule and leaves the others satisfied. Five fonts come with five memory
    // sizes, for example, so that only the count can be refused, while two fonts with one size
    // fail on the length of the sizes.
    const struct {
        const char *name;
        graphcall::Call call;
        const char *message;
    } cases[] = {
        {"colours of three", graphcall::Call(8).set(GS_colors, std::vector<double>{1, 2, 3}),
         "Setting colors is too short: 9 elements needed, 3 given"},
        {"clip flags of four", graphcall::Call(8).set(GS_clip_flags, std::vector<double>{1, 1, 1, 1}),
         "Setting clip_flags is too short: 5 elements needed, 4 given"},
        {"a string for the colours", graphcall::Call(8).set(GS_colors, "1"),
         "Setting colors is too short: 9 elements needed, 0 given"},
        {"five fonts", graphcall::Call(8).set(GS_font_count, 5.0).set(GS_font_memory_sizes, std::vector<double>{1, 1, 1, 1, 1}),
         "Too many fonts: 5 (at most 4)"},
        {"font sizes for one of two", graphcall::Call(8).set(GS_font_count, 2.0).set(GS_font_memory_sizes, std::vector<double>{64}),
         "Setting font_memory_sizes is too short: 2 elements needed, 1 given"},
        {"a graph file name of 1024 characters", graphcall::Call(8).set(GS_graph_file_name, std::string(1024, 'n')),
         "Graph file name longer than 1023 characters"},
        {"a font directory of 1024 characters", graphcall::Call(8).set(GS_font_directory, std::string(1024, 'd')),
         "Font directory longer than 1023 characters"},
    };
    for (const auto &c : cases) {
        // The log is removed for each case so that the count of one line below belongs to this
        // case alone.
        std::filesystem::remove(test_files::private_folder(dir_) / "grapherr.log");
        graphcall::Call call = c.call;
        // Gives the cases a usable file name, so that the setting under test is what fails. This
        // also overwrites the overlong name of the file name case, which the next step puts back.
        // That step finds the case by its label, so the label must keep the words "graph file
        // name".
        call.set(GS_graph_file_name, path("g.tkf"));
        if (std::string(c.name).find("graph file name") != std::string::npos)
            call.set(GS_graph_file_name, std::string(1024, 'n'));
        const RunResult run = run_call(call);
        EXPECT_EQ(run.result, 1) << c.name;
        EXPECT_NE(run.errors.find("Failure generating graph"), std::string::npos) << c.name << ": " << run.errors;
        const std::vector<std::string> lines = log_lines();
        ASSERT_EQ(lines.size(), 1u) << c.name << ": " << log_text();
        EXPECT_NE(lines[0].find(c.message), std::string::npos) << c.name << ": " << lines[0];
    }
    // A name of 1024 characters is itself too long for the file system. With the error_code
    // argument exists() answers false, where the other overload would throw.
    std::error_code too_long;
    EXPECT_FALSE(fs::exists(std::string(1024, 'n'), too_long)) << "nothing was created";
}

TEST_F(Unwinding, LogLines) {
    grapherr_log("%s", std::string(2000, 'a').c_str());
    grapherr_log("%s", "x");
    grapherr_log("%s", "------ a rule");
    grapherr_log("two %s", "words");
    const std::string text = log_text();
    const size_t first = text.find('\n');
    ASSERT_NE(first, std::string::npos);
    // "YYYY/MM/DD HH:MM:SS " is 20 characters.
    EXPECT_EQ(text.substr(20, first + 2 - 20), std::string(1020, 'a') + "***\n\n");
    // The first newline is at 20 + 1020 + 3 = 1043 and the second at 1044, so the next line begins
    // at 1045 and its text 20 characters later. As that text is "two words" and ends the log,
    // neither "x" nor the dashed rule was written.
    EXPECT_EQ(text.substr(first + 2 + 20), "two words\n");
}

TEST_F(Unwinding, AnUnwritableLogLosesOnlyTheLine) {
    // Neither level of this path exists, so there is no folder to hold the log. The render must
    // still return 1 for the bad colour, just as it does when the line can be written.
    setenv("TMPDIR", (dir_ / "missing" / "dir").c_str(), 1);
    EXPECT_EQ(render(path("g.tkf"), [] { graph_set_color(16); }), 1);
    EXPECT_FALSE(fs::exists(test_files::private_folder(dir_) / "grapherr.log"));
}

}  // namespace
}  // namespace graph_test
