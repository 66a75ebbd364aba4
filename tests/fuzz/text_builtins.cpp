// The text readers of the string and date built-ins: the input, cut at its
// first NUL into a text and a format, goes through stof, strtofcplx,
// strsplit, strsplitpad, parse, the date-text readers and writer, ftostrc,
// ftos and the searches, each call a program of its own.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_engine.h"
#include "kernel/executer/opcodes.h"
#include "tests/support/mxbuild/mxbuild.h"

namespace {

struct Call {
    int opcode;
    // Arguments: 't' the text, 'f' the format, a digit that number, 'x' a
    // 1x2 matrix holding a number and the missing value.
    const char *args;
};

const Call calls[] = {
    {OPC_intr_stof, "t"},          {OPC_intr_strtofcplx, "t"}, {OPC_intr_strtof, "t"},
    {OPC_intr_strsplit, "t"},      {OPC_intr_strsplitpad, "t3"}, {OPC_intr_parse, "tf"},
    {OPC_intr_strtodt, "tf"},      {OPC_intr_strtodtd, "tf"},  {OPC_intr_dttostr, "xf"},
    {OPC_intr_ftostrc, "xf"},      {OPC_intr_ftos, "xf52"},    {OPC_intr_strindx, "tf1"},
    {OPC_intr_strrindx, "tf9"},    {OPC_intr_strsect, "t23"},  {OPC_intr_vals, "t"},
    {OPC_intr_stocv, "t"},         {OPC_intr_upper, "t"},      {OPC_intr_strtruncpad, "t4"},
};

std::vector<uint8_t> program(const Call &call, const std::string &text, const std::string &format) {
    mxb::Program p;
    const int64_t y = p.scalar("y", 0);
    const int64_t x = p.global("x", mxb::Value::matrix(1, 2, {20120215093005.0, 0}));
    mxb::Code &c = p.main();
    c.target_global(y);
    for (const char *a = call.args; *a != '\0'; ++a) {
        if (*a == 't')
            c.push_string(text);
        else if (*a == 'f')
            c.push_string(format);
        else if (*a == 'x')
            c.push_global(x);
        else
            c.push_int(*a - '0');
    }
    c.op(call.opcode);
    c.op("=");
    c.end_of_code();
    return p.image();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::start_engine();
    const char *bytes = reinterpret_cast<const char *>(data);
    const void *cut = std::memchr(bytes, 0, size);
    const size_t n = cut != nullptr ? size_t(static_cast<const char *>(cut) - bytes) : size;
    const std::string text(bytes, n), format = n < size ? std::string(bytes + n + 1, size - n - 1) : "%f";
    for (const Call &call : calls) {
        fuzz::Workspace ws;
        if (ws.handle == nullptr)
            return 0;
        const std::vector<uint8_t> image = program(call, text, format);
        if (ProgramHandle_t *h = MOXEL_LoadProgramFromMemory(ws.handle, image.data(), image.size())) {
            fuzz::run_with_watchdog(h, 2000);
            MOXEL_FreeProgram(h);
        }
    }
    return 0;
}
