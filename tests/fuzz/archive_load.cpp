// A data archive loaded into the globals by mdaload under several sets of
// switches, over a workspace whose globals clash with the seeds' names in
// kind (a scalar, a string, a sparse matrix, a structure), starting from
// the input's bytes.
#include <string>
#include <vector>

#include "fuzz_engine.h"
#include "kernel/executer/opcodes.h"
#include "tests/support/mxbuild/mxbuild.h"

namespace {

// One program per set of switches (create, modify, rename, retype,
// strictness, report level): a raised error ends its run.
std::vector<std::string> programs(const std::string &archive) {
    const double switches[][6] = {{1, 1, 1, 1, 0, 3}, {1, 0, 1, 0, 1, 1}, {0, 1, 0, 1, 2, 2}, {1, 1, 0, 0, 0, 0}};
    std::vector<std::string> paths;
    int k = 0;
    for (const auto &n : switches) {
        mxb::Program p;
        const int32_t d = p.struct_def("inner", {{"a", 16}, {"m", 6}});
        p.scalar("m", 1);
        p.global("s", mxb::Value::string("old"));
        p.global("sa8", mxb::Value::sparse());
        p.global("st", mxb::Value::structure(d, 1, 1, {{mxb::Value::scalar_value(0), mxb::Value::matrix(1, 1, {0})}}));
        const int64_t r = p.scalar("r", 0);
        mxb::Code &c = p.main();
        for (int pass = 0; pass < 2; ++pass) {
            c.target_global(r);
            c.push_string(archive);
            for (double x : n)
                c.push_real(x);
            c.op(OPC_intr_mdaload);
            c.op("=");
        }
        c.end_of_code();
        paths.push_back(fuzz::write_program("load" + std::to_string(++k) + ".mxc", p.image()));
    }
    return paths;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::run_programs_over_input("in.mda", programs, data, size);
    return 0;
}
