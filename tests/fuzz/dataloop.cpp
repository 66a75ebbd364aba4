// A source file through the data-loop translator.
#include "fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::start_engine();
    const std::string source = fuzz::write_file("input.mx", data, size);
    const std::string target = fuzz::write_file("output.mx", nullptr, 0);
    MOXEL_TranslateFile(target.c_str(), source.c_str());
    return 0;
}
