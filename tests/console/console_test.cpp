// Console input, the console matrix editor and the console built-ins, driven
// by scripted input hooks on the test's thread.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "kernel/executer/exec.h"
#include "kernel/values/values.h"
#include "kernel/console/console.h"
#include "kernel/workspace/workspace.h"
#include "kernel/platform/platform.h"

// The handlers take the index of the top stack entry. Those that give a value return the new top,
// so con turns top 2 into 1; the statements return 0, and a negative result is an error number.
int32_t intr_keyav(run_ctx &ctx, int32_t top);
int32_t intr_csrcol(run_ctx &ctx, int32_t top);
int32_t intr_csrlin(run_ctx &ctx, int32_t top);
int32_t intr_keyw(run_ctx &ctx, int32_t top);
int32_t intr_tab(run_ctx &ctx, int32_t top);
int32_t intr_con(run_ctx &ctx, int32_t top);
int32_t intr_ndpcntrl(run_ctx &ctx, int32_t top);
int32_t stmt_locate(run_ctx &ctx, int32_t top);
int32_t stmt_scroll(run_ctx &ctx, int32_t top);

namespace {

// The hooks are plain functions with no argument for state, so the script and the captured output
// live here. SetUp clears both, or one test's leftovers would feed the next.
std::deque<std::string> script;
std::string screen;

// Hands out one scripted line per call, as a terminal does; no line left is
// the end of input.
int scripted_line(char *buffer, int size) {
    // The result is the same as for an empty scripted line: length 0 and an empty buffer.
    if (script.empty()) {
        buffer[0] = '\0';
        return 0;
    }
    std::string line = script.front();
    script.pop_front();
    std::snprintf(buffer, size_t(size), "%s", line.c_str());
    // Measured from the buffer, because snprintf returns the untruncated length. A line too long
    // for the buffer is cut, and its tail is lost with the popped entry.
    return int(std::strlen(buffer));
}
// Takes one character at a time from the front entry and drops the entry once it is used up, so
// "ab" answers two calls. An empty script gives 0.
int scripted_key() {
    if (script.empty() || script.front().empty()) return 0;
    // Through unsigned char, a byte above 127 stays positive where char is signed.
    const int c = static_cast<unsigned char>(script.front()[0]);
    script.front().erase(0, 1);
    if (script.front().empty()) script.pop_front();
    return c;
}
void capture(const char *text) { screen += text; }

class Console : public ::testing::Test {
protected:
    void SetUp() override {
        MOXEL_ProcessInit();
        MOXEL_SetOutputHook(capture);
        MOXEL_SetInputStringHook(scripted_line);
        MOXEL_SetInputCharWaitHook(scripted_key);
        // With these hooks null, the built-ins that ask for the cursor or for type-ahead give
        // their fixed answers.
        MOXEL_SetFlushHook(nullptr);
        MOXEL_SetCursorPosHook(nullptr);
        MOXEL_SetInputCheckHook(nullptr);
        script.clear();
        screen.clear();
    }
    void TearDown() override { MOXEL_ProcessInit(); }

    // Runs the editor on a zeroed rows x cols block.
    int edit(int64_t rows, int64_t cols, std::vector<std::string> lines) {
        // Each call replaces the script and the data but not the screen, so the output of several
        // edits in one test runs together.
        script.assign(lines.begin(), lines.end());
        // Twice the element count: the real parts row by row, then the imaginary parts in the same
        // order. In a 1 x 3 block, element 2 has its parts at data[1] and data[4].
        data.assign(size_t(2 * rows * cols), 0.0);
        is_complex = 0;
        return console_matrix_editor(data.data(), rows, cols, &is_complex);
    }
    std::vector<double> data;
    int32_t is_complex = 0;
};

// A single element is asked for without its position, and the editor ends after the one answer.
TEST_F(Console, SingleElementPromptsOnce) {
    EXPECT_EQ(edit(1, 1, {"5"}), 1);
    EXPECT_EQ(screen, "? ");
    EXPECT_EQ(data[0], 5.0);
}

// After 4 fills the last element the cursor has nowhere to go, so the same element is offered
// again with its value in brackets. The 5 overwrites it, and only x ends the edit. The last four
// zeros are the unused imaginary half.
TEST_F(Console, FillsRowByRowAndStaysOnTheLastElement) {
    EXPECT_EQ(edit(2, 2, {"1", "2", "3", "4", "5", "x"}), 1);
    EXPECT_EQ(data, (std::vector<double>{1, 2, 3, 5, 0, 0, 0, 0}));
    EXPECT_EQ(screen, "- (1,1) - (1,2) - (2,1) - (2,2) - (2,2) [ 4.000000000000000e+00 ] "
                      "- (2,2) [ 5.000000000000000e+00 ] ");
}

TEST_F(Console, ComplexEntries) {
    // No x is needed: a vector ends the editor once its last element is stored. The second entry
    // shows that spaces around the sign are accepted.
    EXPECT_EQ(edit(1, 3, {"1-2i", "1 + 2i", "1e-5"}), 1);
    EXPECT_EQ(is_complex, 1);
    EXPECT_EQ(data, (std::vector<double>{1, 1, 1e-5, -2, 2, 0}));
    // An exponent's sign is not an imaginary part.
    EXPECT_EQ(edit(1, 1, {"1e-5"}), 1);
    EXPECT_EQ(is_complex, 0);
    EXPECT_EQ(data[0], 1e-5);
}

TEST_F(Console, MovesGotoAndDisplay) {
    // 2 x 2: 'quote abc' stores characters; goto checks rows and columns; t
    // and b jump to the ends; '.' stores the missing value.
    EXPECT_EQ(edit(2, 2, {"'abc", "g2,3", "g3,1", "g1", "c", "t", "b", ".", "g2,2", "d", "r", "s", "\\", "x"}), 1);
    char chars[9] = {};
    // The characters are stored as the bytes of the double itself. The ninth byte of the array
    // stays zero, so the text is terminated even if all eight are used.
    std::memcpy(chars, &data[0], 8);
    EXPECT_STREQ(chars, "abc");
    // Index 3 is element (2,2) of the first, real half.
    EXPECT_TRUE(MOXEL_IsMissing(data[3]));
    // The refused gotos and the display command leave the cursor at (1,2). On the last element d
    // and r cannot move it either, so (2,2) repeats. The first character of a prompt shows the
    // direction and changes to a backslash for diagonal.
    EXPECT_EQ(screen,
              "- (1,1) "
              "- (1,2) Column out of range\n"
              "- (1,2) Row out of range\n"
              "- (1,2) Indexing matrix as vector\n"
              "- (1,2) Display element as character\n"
              "- (1,2) "
              "- (1,1) [ 'abc' ] "
              "- (2,2) "
              "- (2,2) [ . ] "
              "- (2,2) [ . ] "
              "- (2,2) [ . ] "
              "- (2,2) [ . ] 2 rows, 2 columns\n"
              "- (2,2) [ . ] "
              "\\ (2,2) [ . ] ");
}

TEST_F(Console, VectorGotoAndVerticalTraversal) {
    // One index is enough for a vector. The 7 goes into its last element, which ends the edit.
    EXPECT_EQ(edit(3, 1, {"g4", "g3", "7", }), 1);
    EXPECT_EQ(screen, "- (1,1) Index out of range\n- (1,1) - (3,1) ");
    EXPECT_EQ(data[2], 7.0);
    EXPECT_EQ(edit(2, 2, {"v", "1", "2", "3", "x"}), 1);
    // Going down the columns, 1, 2, 3 land in (1,1), (2,1), (1,2). Storage stays row by row, so
    // they read back as 1, 3, 2.
    EXPECT_EQ(data, (std::vector<double>{1, 3, 2, 0, 0, 0, 0, 0}));
}

TEST_F(Console, ConstantsAndHelp) {
    // Help leaves the cursor where it is, so the three constants that follow still fill all three
    // elements and end the edit.
    EXPECT_EQ(edit(1, 3, {"?", "p", "e", "."}), 1);
    EXPECT_EQ(data[0], 3.1415926535897931);
    EXPECT_EQ(data[1], std::exp(1.0));
    EXPECT_TRUE(MOXEL_IsMissing(data[2]));
    const std::string help =
        "\n"
        "   u   up one row               U   first row\n"
        "   d   down one row             D   last row\n"
        "   l   left one column          L   first column\n"
        "   r   right one column         R   last column\n"
        "\n"
        "   t   first element\n"
        "   b   last element\n"
        "\n"
        "   g #, #   goto element\n"
        "   g #      goto element of vector\n"
        "\n"
        "   h   move horizontally, default\n"
        "   v   move vertically\n"
        "   \\   move diagonally\n"
        "\n"
        "   s   show size of matrix\n"
        "   n   display element as numeric, default\n"
        "   c   display element as character\n"
        "\n"
        "   e   exp(1)\n"
        "   p   pi\n"
        "   .   missing value\n"
        "\n"
        "   ?   help\n"
        "   x   exit\n"
        "\n"
        "\n   Use a leading single quote for character input.\n\n";
    // The prompt before the help is 8 characters long. Only this start is compared, since the
    // later prompts follow it on the screen.
    EXPECT_EQ(screen.substr(0, 8 + help.size()), "- (1,1) " + help);
}

TEST_F(Console, EndOfInputEndsTheEditor) {
    // A vector is walked to its end; a matrix stops on its last element
    // instead of asking for ever.
    EXPECT_EQ(edit(1, 3, {}), 1);
    // The entry made before the input ran out is kept, though the editor reports 0.
    EXPECT_EQ(edit(2, 2, {"1"}), 0);
    EXPECT_EQ(data[0], 1.0);
}

TEST_F(Console, AskContinue) {
    const std::pair<const char *, int> cases[] = {{"n", 0}, {"Q", 0}, {"y", 1}, {" ", 1}};
    for (const auto &[key, answer] : cases) {
        // Assigning replaces whatever the previous case left, so each answer comes from its own
        // key.
        script.assign({key});
        EXPECT_EQ(ask_continue(), answer) << key;
    }
}

// A run context over a small stack for calling handlers directly.
class ConsoleBuiltins : public Console {
protected:
    void SetUp() override {
        Console::SetUp();
        // The stack limit the handlers check: a value pushed on top of entry 9 is refused. The
        // array has 12 entries, and arguments start at entry 1.
        ws.maxlocals = 10;
        es.ws_state = &ws;
        es.current_frame = &frame;
        ctx.ws = &ws;
        ctx.es = &es;
        ctx.stack = stack;
    }
    void TearDown() override {
        // Frees the blocks still held by temporary, non-scalar entries. A test that frees a block
        // itself must therefore overwrite the entry before it ends, or the block would be freed
        // twice.
        for (matdesc &e : stack)
            if (md_state(e.flags) == STATE_TEMP && e.data != nullptr && md_type(e.flags) != TYPE_SCALAR) plat_free(e.data);
        Console::TearDown();
    }
    // The value sits in the descriptor itself, so there is no block to free.
    static matdesc scalar(double v) { return matdesc{v, FLAGS_STACK_SCALAR, 0, 0, nullptr, 0, 0}; }
    // The block comes from plat_malloc because it is released with plat_free. The values are given
    // row by row and must number rows * cols.
    static matdesc matrix(int64_t rows, int64_t cols, std::vector<double> values) {
        auto *block = static_cast<double *>(plat_malloc(values.size() * sizeof(double)));
        std::memcpy(block, values.data(), values.size() * sizeof(double));
        return matdesc{0, TYPE_MATRIX, 0, values.size(), block, rows, cols};
    }
    workspace_state ws{};
    exec_state es{};
    call_frame frame{};
    run_ctx ctx{};
    matdesc stack[12]{};
};

TEST_F(ConsoleBuiltins, HookAnswersWithoutHooks) {
    // No type-ahead hook: -1; no cursor hook: line 0, column 1.
    EXPECT_EQ(intr_keyav(ctx, 0), 1);
    EXPECT_EQ(stack[1].scalar, -1.0);
    EXPECT_EQ(stack[1].flags, FLAGS_STACK_SCALAR);
    EXPECT_EQ(intr_csrlin(ctx, 1), 2);
    EXPECT_EQ(stack[2].scalar, 0.0);
    EXPECT_EQ(intr_csrcol(ctx, 2), 3);
    EXPECT_EQ(stack[3].scalar, 1.0);
    // An empty line given to the waiting key hook is the newline.
    script.assign({"\n"});
    // The key's code is returned as a number, 10 for the newline.
    EXPECT_EQ(intr_keyw(ctx, 3), 4);
    EXPECT_EQ(stack[4].scalar, 10.0);
    // At the stack limit: 31.
    EXPECT_EQ(intr_keyav(ctx, 9), -31);
}

TEST_F(ConsoleBuiltins, LocateScrollTabAndNdp) {
    stack[1] = scalar(3);
    // A 1 x 1 matrix serves as a scalar argument here.
    stack[2] = matrix(1, 1, {5});
    EXPECT_EQ(stmt_locate(ctx, 2), 0);
    stack[1] = matrix(2, 3, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(stmt_scroll(ctx, 1), 0);
    // Locate writes row 3 and column 5; scroll joins its six elements row by row. The 2 x 3 shape
    // is accepted, while five elements, a scalar and a second argument each get their own error
    // below.
    EXPECT_EQ(screen, "\33[3;5H\33[1;2;3;4;5;6Z");
    stack[1] = matrix(1, 5, {1, 2, 3, 4, 5});
    EXPECT_EQ(stmt_scroll(ctx, 1), -446);
    stack[1] = scalar(1);
    EXPECT_EQ(stmt_scroll(ctx, 1), -71);
    stack[1] = scalar(1);
    stack[2] = scalar(2);
    EXPECT_EQ(stmt_scroll(ctx, 2), -159);
    stack[1] = scalar(5);
    EXPECT_EQ(intr_tab(ctx, 1), 0);
    stack[1] = matrix(1, 2, {5, 6});
    EXPECT_EQ(intr_tab(ctx, 1), -41);
    stack[1] = matrix(1, 1, {1});
    stack[2] = scalar(2);
    // Two arguments are replaced by one result, written over the first entry.
    EXPECT_EQ(intr_ndpcntrl(ctx, 2), 1);
    EXPECT_EQ(stack[1].flags, FLAGS_STACK_SCALAR);
    EXPECT_EQ(stack[1].scalar, 0.0);
}

TEST_F(ConsoleBuiltins, ConBuildsRealOrComplexMatrices) {
    stack[1] = scalar(2);
    stack[2] = scalar(3);
    // The x is needed because a matrix stays on its last element after the 6.
    script.assign({"1", "2", "3", "4", "5", "6", "x"});
    ASSERT_EQ(intr_con(ctx, 2), 1);
    EXPECT_EQ(stack[1].flags, uint32_t(TYPE_MATRIX));
    // A real result counts only its 2 * 3 elements, with no imaginary half.
    EXPECT_EQ(stack[1].words, 6u);
    EXPECT_EQ(stack[1].rows, 2);
    EXPECT_EQ(stack[1].cols, 3);
    EXPECT_EQ(std::vector<double>(stack[1].data, stack[1].data + 6), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    plat_free(stack[1].data);
    stack[1] = scalar(1);
    stack[2] = matrix(1, 1, {2});
    script.assign({"1+2i", "3"});
    ASSERT_EQ(intr_con(ctx, 2), 1);
    EXPECT_EQ(stack[1].flags, uint32_t(TYPE_MATRIX) | uint32_t(MD_COMPLEX));
    EXPECT_EQ(stack[1].words, 4u);
    // The real parts 1 and 3 come first, then the imaginary parts 2 and 0, so 1+2i is split over
    // positions 0 and 2.
    EXPECT_EQ(std::vector<double>(stack[1].data, stack[1].data + 4), (std::vector<double>{1, 3, 2, 0}));
    // The entry keeps the freed address until the next assignment replaces it, which must happen
    // before TearDown looks at the stack.
    plat_free(stack[1].data);
    // Sizes below 1 are refused.
    stack[1] = scalar(0);
    stack[2] = scalar(3);
    EXPECT_EQ(intr_con(ctx, 2), -104);
}

}  // namespace
