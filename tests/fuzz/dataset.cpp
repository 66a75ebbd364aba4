// A data set file, and the ".dht" header file of the oldest form beside it,
// read as the open statement, the row built-ins and the data-set facts read
// them. The first byte says how the input is cut: with its low bit set the
// rest is the data file alone; otherwise the next two bytes give the length
// of the header file that comes first, and the data file follows.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_engine.h"
#include "kernel/executer/opcodes.h"
#include "tests/support/mxbuild/mxbuild.h"

namespace {

// The programs, made once: getname alone; the open statement with index
// variables; the open statement with every fact, a read of every row, two
// seeks, a row written and close.
std::vector<std::string> programs(const std::string &data) {
    std::vector<std::string> paths;
    auto save = [&](mxb::Program &p, const char *name) {
        p.main().end_of_code();
        paths.push_back(fuzz::write_program(name, p.image()));
    };
    auto open = [](mxb::Program &p, int64_t h, const std::string &name, int32_t mode, bool index) {
        mxb::Code &c = p.main();
        if (index) c.push_real(100);
        c.push_string(name);
        c.op(OPC_stmt_open);
        c.word(mode);
        c.word(0);
        c.word(index ? 1 : 0);
        c.target_global(h);
        c.push_int(0);
        c.op("=");
    };
    auto set = [](mxb::Program &p, const char *target, int opcode, const std::vector<int64_t> &globals,
                  const std::vector<double> &numbers) {
        mxb::Code &c = p.main();
        const int64_t at = p.item_of(target);
        c.target_global(at >= 0 ? at : p.scalar(target, 0));
        for (int64_t g : globals) c.push_global(g);
        for (double n : numbers) c.push_real(n);
        c.op(opcode);
        c.op("=");
    };
    {
        mxb::Program p;
        p.main().target_global(p.scalar("short", 0));
        p.main().push_string(data);
        p.main().op(OPC_intr_getname);
        p.main().op("=");
        save(p, "names.mxc");
    }
    {
        mxb::Program p;
        const int64_t h = p.scalar("h", 0);
        open(p, h, data, 0, true);
        set(p, "closed", OPC_intr_close, {h}, {});
        save(p, "index.mxc");
    }
    {
        mxb::Program p;
        const int64_t h = p.scalar("h", 0);
        const int64_t x = p.global("x", mxb::Value::matrix(1, 2, {1, 2}));
        open(p, h, data, 2, false);
        for (int opcode : {OPC_intr_rowsf, OPC_intr_colsf, OPC_intr_typef, OPC_intr_iscplxf, OPC_intr_vartypef,
                           OPC_intr_getnamef})
            set(p, "fact", opcode, {h}, {});
        set(p, "all", OPC_intr_readr, {h}, {1e12});
        set(p, "end", OPC_intr_seekr, {h}, {0});
        set(p, "first", OPC_intr_seekr, {h}, {1});
        set(p, "again", OPC_intr_readr, {h}, {1});
        set(p, "n", OPC_intr_writer, {h, x}, {});
        set(p, "closed", OPC_intr_close, {h}, {});
        save(p, "rows.mxc");
    }
    return paths;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::start_engine();
    static const std::string data_path = fuzz::write_file("in.dat", nullptr, 0);
    static const std::vector<std::string> program_paths = programs(data_path);
    size_t dht = 0;
    size_t at = 1;
    if (size > 0 && (data[0] & 1) == 0 && size >= 3) {
        dht = size_t(data[1]) | size_t(data[2]) << 8;
        at = 3;
    }
    if (at > size) at = size;
    if (dht > size - at) dht = size - at;
    fuzz::write_file("in.dht", data + at, dht);
    fuzz::write_file("in.dat", data + at + dht, size - at - dht);
    for (const std::string &path : program_paths) {
        if (!fuzz::run_program_file(path)) return 0;
    }
    return 0;
}
