// System interface: the default dynamic libraries of the engine.
#pragma once

#include <mutex>

// Guards the loaded libraries and the cache of resolved foreign functions.
extern std::mutex dll_mutex;

// Loads "moxel.so" and then "sheetio.so" from the engine home directory; a
// library that does not load is written to the engine log and start-up goes on.
void load_default_libraries();
// Unloads the default libraries.
void unload_default_libraries();
