// Stored sparse matrices and structures: a data archive read by
// mdareadsparse, mdareadstruct and mdagetstructtype, and a structure file
// read by loadstruct, each starting from the input's bytes (the input
// serves as both files). The programs define the structures the seeds
// store, so that the readers get past the definition match.
#include <string>
#include <vector>

#include "fuzz_engine.h"
#include "kernel/executer/opcodes.h"
#include "tests/support/mxbuild/mxbuild.h"

namespace {

std::vector<std::string> programs(const std::string &archive, const std::string &structure) {
    const char *const names[] = {"sp", "z", "h", "e", "v", "w"};
    std::vector<std::string> paths;
    int k = 0;
    for (int opcode : {OPC_intr_mdareadsparse, OPC_intr_mdareadstruct, OPC_intr_mdagetstructtype, OPC_intr_loadstruct}) {
        mxb::Program p;
        const int32_t inner = p.struct_def("inner", {{"a", TYPE_SCALAR}, {"m", TYPE_MATRIX}});
        p.struct_def("outer", {{"in", TYPE_STRUCT, inner}, {"names", TYPE_STRING_ARRAY}, {"sp", TYPE_SPARSE},
                               {"x", TYPE_SCALAR}});
        mxb::Code &c = p.main();
        const int64_t r = p.scalar("r", 0), q = p.scalar("q", 0);
        for (const char *name : names) {
            c.target_global(r);
            if (opcode == OPC_intr_mdareadstruct || opcode == OPC_intr_loadstruct)
                c.target_global(q);
            c.push_string(opcode == OPC_intr_loadstruct ? structure : archive);
            if (opcode != OPC_intr_loadstruct)
                c.push_string(name);
            if (opcode == OPC_intr_mdareadstruct || opcode == OPC_intr_loadstruct)
                c.push_string(name[0] == 'w' ? "inner" : "outer");
            c.op(opcode);
            if (opcode == OPC_intr_mdareadstruct || opcode == OPC_intr_loadstruct) {
                c.op(OPC_op_multi_assign);
                c.word(2);
            } else {
                c.op("=");
            }
        }
        c.end_of_code();
        const std::vector<uint8_t> image = p.image();
        const std::string file = "stored" + std::to_string(++k) + ".mxc";
        paths.push_back(fuzz::write_file(file.c_str(), image.data(), image.size()));
    }
    return paths;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::start_engine();
    static const std::string archive = fuzz::write_file("in.mda", data, size);
    static const std::string structure = fuzz::write_file("in.fsr", data, size);
    static const std::vector<std::string> program_paths = programs(archive, structure);
    fuzz::write_file("in.mda", data, size);
    fuzz::write_file("in.fsr", data, size);
    for (const std::string &path : program_paths) {
        if (!fuzz::run_program_file(path))
            return 0;
    }
    return 0;
}
