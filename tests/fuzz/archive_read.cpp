// A data archive read by every reading built-in: one program calls each
// of them on every name the seed archives use and on the first positions,
// starting from the input's bytes.
#include <string>
#include <vector>

#include "fuzz_engine.h"
#include "kernel/executer/opcodes.h"
#include "tests/support/mxbuild/mxbuild.h"

namespace {

// r = built-in(archive, operands...) for each call; a raised error ends
// the run, so every built-in also has a program of its own.
std::vector<std::string> programs(const std::string &archive) {
    const char *const names[] = {"m", "z", "a", "s", "sa7", "sa8", "sa9", "e", "x"};
    const int opcodes[] = {OPC_intr_mdaread,    OPC_intr_mdareadsome, OPC_intr_mdareadbyindex, OPC_intr_mdagetindex,
                           OPC_intr_mdagetname, OPC_intr_mdagetorders, OPC_intr_mdagetnames,   OPC_intr_mdagettype,
                           OPC_intr_mdagettypes, OPC_intr_mdaiscplx};
    std::vector<std::string> paths;
    int k = 0;
    for (int opcode : opcodes) {
        mxb::Program p;
        const int64_t pair = p.global("pair", mxb::Value::matrix(2, 1, {1, 2}));
        mxb::Code &c = p.main();
        const int64_t r = p.scalar("r", 0);
        for (int n = 0; n < 9; ++n) {
            c.target_global(r);
            c.push_string(archive);
            if (opcode == OPC_intr_mdareadbyindex || opcode == OPC_intr_mdagetname) {
                c.push_real(n + 1);
            } else if (opcode != OPC_intr_mdagetnames && opcode != OPC_intr_mdagettypes) {
                c.push_string(names[n]);
                if (opcode == OPC_intr_mdareadsome) {
                    c.push_real(2);
                    if (n % 2 == 0)
                        c.push_real(2);
                    else
                        c.push_global(pair);
                }
            }
            c.op(opcode);
            c.op("=");
        }
        c.end_of_code();
        paths.push_back(fuzz::write_program("read" + std::to_string(++k) + ".mxc", p.image()));
    }
    return paths;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::run_programs_over_input("in.mda", programs, data, size);
    return 0;
}
