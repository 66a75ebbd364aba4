// Default dynamic libraries, loaded from the home directory at initialisation.
#include <cstdio>

#include "kernel/workspace/workspace.h"
#include "kernel/platform/platform.h"
#include "kernel/system/system.h"

// Opens two libraries from the home directory and keeps their handles, null meaning not loaded,
// with load and unload each holding this mutex for their whole run.
std::mutex dll_mutex;

namespace {

void *moxel_module = nullptr;
void *sheetio_module = nullptr;

void *load_from_home(const char *file, bool to_stream) {
    char home[HOME_DIR_MAX];
    get_home_dir(home);
    char path[HOME_DIR_MAX + 32];
    // Nothing is put between the two parts, so home must already end in a separator.
    std::snprintf(path, sizeof path, "%s%s", home, file);
    void *module = plat_dlopen(path);
    if (module == nullptr) {
        // dlopen sets no errno: its own message says what went wrong.
        const char *why = plat_dlerror();
        if (to_stream) {
            log_printf("ERROR: Opening default dynamic library %s\n", path);
            log_printf("LoadLibrary error occurred: %s\n", why);
        } else {
            log_printf_file("ERROR: Opening default dynamic library %s\n", path);
            log_printf_file("LoadLibrary error occurred: %s\n", why);
        }
    }
    return module;
}

}  // namespace

void load_default_libraries() {
    std::lock_guard<std::mutex> guard(dll_mutex);
    // A failed open leaves the handle null, so a later call tries that library again and skips one
    // already open.
    if (moxel_module == nullptr) moxel_module = load_from_home("moxel.so", true);
    if (sheetio_module == nullptr) sheetio_module = load_from_home("sheetio.so", false);
}

void unload_default_libraries() {
    std::lock_guard<std::mutex> guard(dll_mutex);
    plat_dlclose(sheetio_module);
    plat_dlclose(moxel_module);
    // Null handles let a later load open both libraries again.
    sheetio_module = nullptr;
    moxel_module = nullptr;
}
