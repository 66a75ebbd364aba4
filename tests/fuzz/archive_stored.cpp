// Stored sparse matrices and structures: a data archive read by
// mdareadsparse, mdareadstruct and mdagetstructtype, and a structure file
// read by loadstruct, each starting from the input's bytes (the input
// serves as both files). The programs define the structures the seeds
// store, so that the readers get past the definition match; a read under
// "outer" comes last, since its value cannot be assigned to the "inner"
// global that takes the others.
#include <string>
#include <vector>

#include "fuzz_engine.h"
#include "kernel/executer/opcodes.h"
#include "kernel/include/matdesc.h"
#include "tests/support/mxbuild/mxbuild.h"

namespace {

std::vector<std::string> programs(const std::string &archive, const std::string &structure) {
    const char *const names[] = {"sp", "z", "h", "e", "w", "v"};
    std::vector<std::string> paths;
    int k = 0;
    for (int opcode : {OPC_intr_mdareadsparse, OPC_intr_mdareadstruct, OPC_intr_mdagetstructtype, OPC_intr_loadstruct}) {
        mxb::Program p;
        const int32_t inner = p.struct_def("inner", {{"a", TYPE_SCALAR}, {"m", TYPE_MATRIX}});
        p.struct_def("outer", {{"in", TYPE_STRUCT, inner}, {"names", TYPE_STRING_ARRAY}, {"sp", TYPE_SPARSE},
                               {"x", TYPE_SCALAR}});
        const int64_t sw = p.global("sw", mxb::Value::structure(inner, 1, 1, {{mxb::Value::scalar_value(0),
                                                                                mxb::Value::matrix(1, 1, {0})}}));
        const int64_t sp = p.global("sp", mxb::Value::sparse());
        const int64_t r = p.scalar("r", 0), q = p.scalar("q", 0);
        mxb::Code &c = p.main();
        const bool two = opcode == OPC_intr_mdareadstruct || opcode == OPC_intr_loadstruct;
        for (const char *name : names) {
            if (two) {
                c.struct_path(512 + TYPE_STRUCT, sw, {});
                c.target_global(q);
            } else {
                c.target_global(opcode == OPC_intr_mdareadsparse ? sp : r,
                                opcode == OPC_intr_mdareadsparse ? TYPE_SPARSE : TYPE_MATRIX);
            }
            c.push_string(opcode == OPC_intr_loadstruct ? structure : archive);
            if (opcode != OPC_intr_loadstruct)
                c.push_string(name);
            if (two)
                c.push_string(name[0] == 'v' ? "outer" : "inner");
            c.op(opcode);
            if (two) {
                c.op(OPC_op_multi_assign);
                c.word(2);
            } else {
                c.op("=");
            }
        }
        c.end_of_code();
        paths.push_back(fuzz::write_program("stored" + std::to_string(++k) + ".mxc", p.image()));
    }
    return paths;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::start_engine();
    static const std::string archive = fuzz::write_file("in.mda", data, size);
    static const std::string structure = fuzz::write_file("in.fsr", data, size);
    static const std::vector<std::string> program_paths = programs(archive, structure);
    fuzz::run_programs_on(program_paths, {"in.mda", "in.fsr"}, data, size);
    return 0;
}
