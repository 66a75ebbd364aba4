// A workspace with its configured defaults, a hand-made run (exec_state,
// frame, operand stack) and captured hooks, for calling the output layer's
// handlers directly with code written by the program builder.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/printing/printing.h"
#include "kernel/executer/exec.h"
#include "kernel/output/output.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/mxbuild/mxbuild.h"

namespace output_test {

// What the hooks of the test thread received.
struct captured {
    std::string out;
    std::string err;
    int out_calls = 0;
    int err_calls = 0;
    int flushes = 0;
};
inline captured &hooks() {
    // One instance serves the whole test program, as the hooks are plain functions with no
    // argument to carry a test's own state. SetUp assigns a fresh value, so text never carries
    // over from one test to the next.
    static captured c;
    return c;
}
inline void capture_out(const char *text) {
    hooks().out += text;
    ++hooks().out_calls;
}
inline void capture_err(const char *text) {
    hooks().err += text;
    ++hooks().err_calls;
}
inline void capture_flush() { ++hooks().flushes; }

// printf into a std::string: the reference side of the byte comparisons.
inline std::string fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
inline std::string fmt(const char *format, ...) {
    // Longer results are cut at 4095 characters, so expected text beyond that has to be built in
    // pieces.
    char buffer[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// Default numeric field: "%#*.*g" with width 16, precision 8, then a blank.
inline std::string gfield(double x) { return fmt("%#*.*g ", 16, 8, x); }

// Value records whose blocks the printer owns (temporaries).
inline matdesc scalar(double x) {
    matdesc m{};
    m.scalar = x;
    m.flags = FLAGS_STACK_SCALAR;
    return m;
}
inline double *block(size_t words) {
    // At least one word is asked for, so a value without elements still gets a block of its own.
    // string() relies on the block being zeroed.
    auto *b = static_cast<double *>(plat_calloc(words > 0 ? words : 1, 8));
    return b;
}
inline matdesc matrix(int64_t rows, int64_t cols, const std::vector<double> &re,
                      const std::vector<double> &im = {}) {
    matdesc m{};
    // Passing imaginary parts is what makes the value complex. The caller keeps rows * cols equal
    // to re.size(), since nothing here checks it.
    m.flags = TYPE_MATRIX | (im.empty() ? 0u : uint32_t(MD_COMPLEX));
    m.words = re.size() + im.size();
    m.data = block(m.words);
    std::copy(re.begin(), re.end(), m.data);
    // The imaginary parts follow all the real ones and are not interleaved: {1, 2} with {3, 4} is
    // stored as 1 2 3 4.
    std::copy(im.begin(), im.end(), m.data + re.size());
    m.rows = rows;
    m.cols = cols;
    return m;
}
inline matdesc empty_matrix() {
    matdesc m = matrix(1, 1, {bits_to_double(EMPTY_MARKER_BITS)});
    m.flags |= MD_EMPTY;
    return m;
}
inline matdesc string(const std::string &text) {
    matdesc m{};
    m.flags = TYPE_STRING;
    // Leaves room for the terminator at every length: 7 characters take one word, 8 take two.
    m.words = text.size() / 8 + 1;
    m.data = block(m.words);
    // The terminator is not copied; it is the zero byte already in the block. The column count
    // below includes it.
    std::memcpy(m.data, text.data(), text.size());
    m.rows = 1;
    m.cols = int64_t(text.size()) + 1;
    return m;
}
inline matdesc string_array(int64_t rows, int64_t cols, const std::vector<std::string> &texts) {
    size_t pool = 0;
    for (const auto &t : texts)
        pool += t.size() + 1;
    matdesc m{};
    m.flags = TYPE_STRING_ARRAY;
    // Two words per entry, then the characters rounded up to whole words: "ab" and "cde" need 3 +
    // 4 = 7 bytes, so 4 + 1 = 5 words.
    m.words = 2 * texts.size() + (pool + 7) / 8;
    m.data = block(m.words);
    auto *entries = reinterpret_cast<sa_entry *>(m.data);
    char *chars = reinterpret_cast<char *>(m.data + 2 * texts.size());
    uint64_t at = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
        // Offsets count from the start of the characters, not of the block, and lengths include
        // the terminator: "ab" and "cde" give {0, 3} and {3, 4}.
        entries[i] = {at, texts[i].size() + 1};
        std::memcpy(chars + at, texts[i].c_str(), texts[i].size() + 1);
        at += texts[i].size() + 1;
    }
    m.rows = rows;
    m.cols = cols;
    return m;
}
inline matdesc array(const std::vector<double> &dims, const std::vector<double> &elements) {
    matdesc m{};
    m.flags = TYPE_ARRAY;
    m.words = dims.size() + elements.size();
    m.data = block(m.words);
    std::copy(dims.begin(), dims.end(), m.data);
    std::copy(elements.begin(), elements.end(), m.data + dims.size());
    // For an array, rows holds the number of dimensions and cols stays 0; the sizes themselves
    // lead the block, before the elements.
    m.rows = int64_t(dims.size());
    return m;
}

class OutputFixture : public host_test::HomeFixture {
protected:
    void SetUp() override {
        HomeFixture::SetUp();
        // Written before the workspace is created, so that its error log and temporary files land
        // in this test's folder.
        write_cfg("err_path = " + dir.str() + "\ntmp_path = " + dir.str() + "\n");
        handle = MOXEL_CreateWorkspace("output");
        ASSERT_NE(handle, nullptr);
        // Borrowed from the handle: a test that frees the workspace itself must set both handle
        // and ws to null, or TearDown would use freed state.
        ws = handle->ws->state;
        es = std::make_unique<exec_state>();
        *es = exec_state{};
        frames[0] = call_frame{};
        es->frames = frames;
        es->current_frame = frames;
        es->ws_state = ws;
        es->outfile.width = 256;
        std::snprintf(es->outfile.name, sizeof es->outfile.name, "%s", (dir / "output.out").c_str());
        stack.assign(size_t(ws->maxlocals) + STACK_SPARE_ENTRIES, matdesc{});
        hooks() = captured{};
        MOXEL_SetOutputHook(capture_out);
        MOXEL_SetErrorHook(capture_err);
        MOXEL_SetFlushHook(capture_flush);
    }
    void TearDown() override {
        // ws is null when creation failed or the test freed the workspace. Otherwise the output
        // file and the spool are let go while the workspace they need still exists.
        if (ws != nullptr) {
            output_close(ws, es.get());
            printer_release(ws);
        }
        MOXEL_SetOutputHook(nullptr);
        MOXEL_SetErrorHook(nullptr);
        MOXEL_SetFlushHook(nullptr);
        MOXEL_FreeWorkspace(handle);
        HomeFixture::TearDown();
    }

    // Pushes values above the frame bottom; returns the new top.
    int32_t push(std::initializer_list<matdesc> values) {
        // Entry 0 is left alone: two values land in stack[1] and stack[2], and the top is 2. Each
        // call starts from the bottom again and overwrites what an earlier one left.
        int32_t top = 0;
        for (const matdesc &v : values)
            stack[size_t(++top)] = v;
        return top;
    }

public:
    // Runs one handler whose opcode starts `code`: the cursor starts just
    // after the opcode. Keeps the code so that tests can see the cursor.
    int32_t run(stack_handler handler, const mxb::Code &code, int32_t top) {
        const auto &bytes = code.bytes();
        // Zeroed words reach 9 to 16 bytes past the code: 20 bytes of code get 4 words, 32 bytes.
        buffer.assign(bytes.size() / 8 + 2, 0);
        std::memcpy(buffer.data(), bytes.data(), bytes.size());
        // Only the context starts afresh; es and ws last between runs, so a file opened by one
        // statement is still open for the next.
        ctx = run_ctx{};
        ctx.wsh = handle;
        ctx.ws = ws;
        ctx.es = es.get();
        ctx.code_start = reinterpret_cast<const uint8_t *>(buffer.data());
        ctx.code_length = int64_t(bytes.size());
        ctx.cursor = ctx.code_start + 4;
        ctx.stack = stack.data();
        return handler(ctx, top);
    }
    // Counts from the opcode, so 4 means that no operand was read.
    int64_t cursor_offset() const { return ctx.cursor - ctx.code_start; }

protected:

    // A print statement with a format change record over the given values.
    int32_t print(std::initializer_list<matdesc> values, uint32_t control = 0, uint32_t value = 0) {
        mxb::Code code;
        code.print(control, value);
        return run(stmt_print, code, push(values));
    }
    int32_t lprint(std::initializer_list<matdesc> values, uint32_t control = 0, uint32_t value = 0) {
        mxb::Code code;
        code.print(control, value);
        const int32_t top = push(values);
        // print_value takes a third argument, so the lambda gives it the shape of a handler.
        return run([](run_ctx &c, int32_t t) { return print_value(c, t, 4); }, code, top);
    }
    // `format` with width and precision operands.
    int32_t format(uint32_t control, uint32_t value, double width, double precision) {
        mxb::Code code;
        // Bit 6 is set whatever the caller passes, to go with the two operands pushed below, width
        // under precision.
        code.format(control | (1u << 6), value);
        return run(stmt_format, code, push({scalar(width), scalar(precision)}));
    }

    // Read anew at each call; it needs ws, so it cannot be used once the workspace is freed.
    std::string errlog() const { return host_test::read_file(ws->errlog_name); }

    // Must stay declared before tmpdir, whose initialiser uses its path.
    host_test::TempDir dir;
    host_test::EnvGuard tmpdir{"TMPDIR", dir.str().c_str()};
    WorkspaceHandle_t *handle = nullptr;
    workspace_state *ws = nullptr;
    std::unique_ptr<exec_state> es;
    call_frame frames[2]{};
    std::vector<matdesc> stack;
    // Holds the code that ctx points into, so the cursor can be looked at until the next run
    // replaces it.
    std::vector<uint64_t> buffer;
    run_ctx ctx{};
};

}  // namespace output_test
