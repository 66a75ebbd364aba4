// What every fuzz target shares: the engine started once from the build's
// home, hooks that swallow output and give no input, a private working
// directory (programs may write "output.out" and the like), and temporary
// files for the targets whose entry points read files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "moxel.h"

namespace fuzz {

// Starts the engine once per process; later calls do nothing.
void start_engine();
// A workspace for one input, freed by the destructor.
struct Workspace {
    Workspace();
    ~Workspace();
    Workspace(const Workspace &) = delete;
    Workspace &operator=(const Workspace &) = delete;
    WorkspaceHandle_t *handle;
};
// Writes bytes to a file in the private working directory and returns its
// path; the same name is reused by each input.
std::string write_file(const char *name, const uint8_t *data, size_t size);
// Runs a program with a watchdog that files a stop request after `budget_ms`
// milliseconds, so that an input that loops for ever still ends.
int run_with_watchdog(ProgramHandle_t *program, int budget_ms);
// Loads the program file into a fresh workspace and runs it with a watchdog
// of 5 seconds; false when no workspace could be made.
bool run_program_file(const std::string &path);
// Writes a program image under `name` in the private working directory and
// returns its path.
std::string write_program(const std::string &name, const std::vector<uint8_t> &image);
// Runs each program file in turn, writing the input afresh under each of
// `inputs` before every run (the writers among the programs change it);
// stops when no workspace can be made.
void run_programs_on(const std::vector<std::string> &programs, const std::vector<const char *> &inputs,
                     const uint8_t *data, size_t size);
// The whole entry of a target whose programs work on one input file: the
// engine started, the programs made once for the input's path, then run
// over the input's bytes.
using ProgramsFor = std::vector<std::string> (*)(const std::string &input_path);
void run_programs_over_input(const char *input, ProgramsFor make, const uint8_t *data, size_t size);

}  // namespace fuzz
