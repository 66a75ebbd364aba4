// System interface: dynamic libraries and foreign calls, the small
// routines other subsystems share (environment, sleeping, texts of values,
// the program search) and the collection of programs started in the
// background.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "kernel/include/matdesc.h"

// Guards the loaded libraries and the cache of resolved foreign functions.
extern std::mutex dll_mutex;

// Loads "moxel.so" and then "sheetio.so" from the engine home directory; a
// library that does not load is written to the engine log and start-up goes on.
void load_default_libraries();
// Empties the cache of resolved functions and unloads the default libraries
// and every library `dlibrary` loaded, once no call into them runs.
void unload_default_libraries();
// Calls function with args[0] .. args[argc - 1] as its argc pointer
// arguments and returns its int result; for argc from 1 to 100 (any other
// count calls nothing and gives 1).
int dllcall_dispatch(void (*function)(), void *const *args, int argc);

// The value of an environment variable with its leading blanks skipped, at
// most size - 1 characters, always NUL-terminated; empty when it is unset.
void getenv_copy(char *buffer, size_t size, const char *name);
// Flushes the calling thread's output, then waits the whole milliseconds in
// seconds x 1000, in slices of at most 100 ms; a stop request of the
// calling thread ends the wait at once. Missing values, NaNs and values
// of 0 or less wait no time.
void sleep_seconds(double seconds);
// The characters of a value as a NUL-terminated text of at most
// max_length characters: a scalar its up to 8 characters, a matrix those of
// its first element (both up to the first NUL; the empty matrix none), any
// other value (a string) its length. Returns buffer, which holds
// max_length + 1 bytes.
char *value_to_cstring(char *buffer, const matdesc *value, size_t max_length);
// The full name of the program a name stands for (a name with '/' or '\'
// as it is, else along "." and PATH) into a buffer of 1024 characters;
// null when there is none.
char *find_on_path(const char *name, char *buffer);

// Collects the programs `execbg` started that have ended since (and those
// whose wait was stopped), so that none is left a zombie. Called at every
// program start and at shut-down.
void reap_background_children();
