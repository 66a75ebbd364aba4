// ascor's command file: read in three passes, its settings, variable lists
// and names taken, and the conversion of a fixed input run. Separators in
// the input become '_', so that every file the command names lies in the
// private directory.
#include <string>

#include "ascor_fuzz.h"

namespace {

const char input[] = "1 2 3\n4,5,6\n. abc 7e1\n  12345   -6.5x\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ascor_fuzz::enter_work_dir();
    ascor_fuzz::write_file("in.txt", input, sizeof input - 1);
    std::string command(reinterpret_cast<const char *>(data), size);
    for (char &c : command)
        if (c == '/' || c == '\\') c = '_';
    ascor_fuzz::write_file("run.cmd", command.data(), command.size());
    ascor_fuzz::run_command_file();
    ascor_fuzz::clean({"in.txt"});
    return 0;
}
