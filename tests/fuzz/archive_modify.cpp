// A data archive changed in part as mdawritesome and mdaappend change it:
// each program starts from the input's bytes and puts one value into the
// variable "x", whatever it holds.
#include <string>
#include <vector>

#include "fuzz_engine.h"
#include "kernel/executer/opcodes.h"
#include "tests/support/mxbuild/mxbuild.h"

namespace {

// One program a call: r = built-in(archive, value, "x"[, index]).
std::vector<std::string> programs(const std::string &archive) {
    const mxb::Value values[] = {
        mxb::Value::matrix(1, 2, {1, 2}), mxb::Value::complex_matrix(1, 2, {1, 2}, {3, 4}),
        mxb::Value::scalar_value(7),      mxb::Value::array({1, 2, 2}, {1, 2, 3, 4}),
        mxb::Value::string("text"),       mxb::Value::string_array(1, 2, {"a", "longer text"}),
    };
    const mxb::Value indices[] = {mxb::Value::scalar_value(2), mxb::Value::matrix(3, 1, {1, 2, 1})};
    std::vector<std::string> paths;
    int k = 0;
    for (const mxb::Value &value : values)
        for (int opcode : {OPC_intr_mdaappend, OPC_intr_mdawritesome})
            for (const mxb::Value &index : indices) {
                if (opcode == OPC_intr_mdaappend && &index != &indices[0])
                    continue;
                mxb::Program p;
                const int64_t v = p.global("v", value);
                const int64_t i = p.global("i", index);
                mxb::Code &c = p.main();
                c.target_global(p.scalar("r", 0));
                c.push_string(archive);
                c.push_global(v);
                c.push_string("x");
                if (opcode == OPC_intr_mdawritesome)
                    c.push_global(i);
                c.op(opcode);
                c.op("=");
                c.end_of_code();
                paths.push_back(fuzz::write_program("modify" + std::to_string(k++) + ".mxc", p.image()));
            }
    return paths;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::run_programs_over_input("in.mda", programs, data, size);
    return 0;
}
