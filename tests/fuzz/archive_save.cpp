// A data archive updated as mdasave updates it (derived names, then
// replacing) and extended through the file table as mdawrite32 extends it:
// each program starts from the input's bytes.
#include <string>
#include <vector>

#include "fuzz_engine.h"
#include "kernel/executer/opcodes.h"
#include "tests/support/mxbuild/mxbuild.h"

namespace {

// One program a call, over globals x, s and t of three kinds.
std::vector<std::string> programs(const std::string &archive) {
    std::vector<std::string> paths;
    int k = 0;
    for (int mode : {0, 2, 3}) {
        mxb::Program p;
        p.global("x", mxb::Value::matrix(1, 2, {1, 2}));
        p.global("s", mxb::Value::string("text"));
        const int64_t t = p.global("t", mxb::Value::string_array(1, 2, {"a", "longer text"}));
        mxb::Code &c = p.main();
        c.target_global(p.scalar("r", 0));
        c.push_string(archive);
        if (mode == 0) {
            c.push_global(t);
            c.push_string("t");
            c.op(OPC_intr_mdawrite32);
        } else {
            c.push_string("*");
            c.push_real(0);
            c.push_real(mode);
            c.push_real(2);
            c.op(OPC_intr_mdasave);
        }
        c.op("=");
        c.end_of_code();
        paths.push_back(fuzz::write_program("save" + std::to_string(k++) + ".mxc", p.image()));
    }
    return paths;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::run_programs_over_input("in.mda", programs, data, size);
    return 0;
}
