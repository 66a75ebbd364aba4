// A data archive, read and changed as mdawrite, mdaupdate,
// mdaupdateandpack and mdapack read and change it: each program starts from
// the input's bytes.
#include <string>
#include <vector>

#include "fuzz_engine.h"
#include "kernel/executer/opcodes.h"
#include "tests/support/mxbuild/mxbuild.h"

namespace {

// One program a writer: r = built-in(archive[, value, name]).
std::vector<std::string> programs(const std::string &archive) {
    struct Call {
        const char *file;
        int opcode;
        const char *name;  // null: mdapack
        bool large;
    };
    const Call calls[] = {
        {"write.mxc", OPC_intr_mdawrite, "new", false},
        {"update.mxc", OPC_intr_mdaupdate, "x", true},
        {"small.mxc", OPC_intr_mdaupdate, "x", false},
        {"andpack.mxc", OPC_intr_mdaupdateandpack, "x", true},
        {"shrink.mxc", OPC_intr_mdaupdateandpack, "x", false},
        {"pack.mxc", OPC_intr_mdapack, nullptr, false},
    };
    std::vector<std::string> paths;
    for (const Call &call : calls) {
        mxb::Program p;
        const int64_t value = p.global("v", call.large ? mxb::Value::matrix(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9})
                                                       : mxb::Value::matrix(1, 1, {1}));
        mxb::Code &c = p.main();
        c.target_global(p.scalar("r", 0));
        c.push_string(archive);
        if (call.name != nullptr) {
            c.push_global(value);
            c.push_string(call.name);
        }
        c.op(call.opcode);
        c.op("=");
        c.end_of_code();
        paths.push_back(fuzz::write_program(call.file, p.image()));
    }
    return paths;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::run_programs_over_input("in.mda", programs, data, size);
    return 0;
}
