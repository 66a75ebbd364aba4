// ascor's input files: the first byte picks a command file (every delimiter
// rule, the three output paths, COMPLEX, packed records), the rest is the
// input it converts. The last command appends a fixed input to the rest
// taken as an existing data set, whose header is then what is read.
#include <cstring>

#include "ascor_fuzz.h"

namespace {

const char *const commands[] = {
    "INPUT in.txt; OUTPUT out; INVAR a $b c;",
    "INPUT in.txt; OUTPUT out; OUTTYP I; MSYM &; INVAR a b c;",
    "INPUT in.txt; OUTPUT out; INVAR a b c d; OUTVAR d b;",
    "INPUT in.txt; OUTPUT out; COMPLEX; OUTTYP F; INVAR a b;",
    "INPUT in.txt; OUTPUT out; INVAR DELIMIT a $b c;",
    "INPUT in.txt; OUTPUT out; OUTTYP F; INVAR DELIMIT(|,N) a b c;",
    "INPUT in.txt; OUTPUT out; INVAR DELIMIT(\\N) a b c; OUTVAR c a;",
    "INPUT in.txt; OUTPUT out; INVAR DELIMIT(\\N,N) a $b;",
    "INPUT in.txt; OUTPUT out; INVAR DELIMIT(\\R) a b $c;",
    "INPUT in.txt; OUTPUT out; OUTTYP I; INVAR DELIMIT(\\R) a b c;",
    "INPUT in.txt; OUTPUT out; INVAR RECORD=12 $(1,2) s #(*,4.2) a (7,6) b;",
    "INPUT in.txt; OUTPUT out; OUTTYP I; NOCHECK; INVAR RECORD=5 (1,3.1) a (4,2) b;",
    "INPUT in.txt; OUTPUT out; INVAR RECORD=9 $(1,9) t;",
};
constexpr size_t command_count = sizeof commands / sizeof commands[0];
const char append_command[] = "APPEND; INPUT fixed.txt; OUTPUT out; INVAR a b;";
const char fixed_input[] = "1 2\n3 4\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ascor_fuzz::enter_work_dir();
    const size_t pick = size > 0 ? data[0] % (command_count + 1) : 0;
    const uint8_t *rest = size > 0 ? data + 1 : data;
    const size_t rest_size = size > 0 ? size - 1 : 0;
    if (pick == command_count) {
        ascor_fuzz::write_file("fixed.txt", fixed_input, sizeof fixed_input - 1);
        ascor_fuzz::write_file("out.dat", rest, rest_size);
        ascor_fuzz::write_file("run.cmd", append_command, sizeof append_command - 1);
    } else {
        ascor_fuzz::write_file("in.txt", rest, rest_size);
        ascor_fuzz::write_file("run.cmd", commands[pick], std::strlen(commands[pick]));
    }
    ascor_fuzz::run_command_file();
    ascor_fuzz::clean({});
    return 0;
}
