// Home directory, engine initialisation and shut-down, process constants
// and the named engine properties.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "kernel/executer/matdesc.h"
#include "kernel/host/host.h"
#include "kernel/host/host_internal.h"
#include "kernel/platform/platform.h"
#include "kernel/system/system.h"

// Holds the engine's process-wide state and answers the calls that bring it up, take it down and
// describe it. The home directory comes from an explicit call or, failing that, from an
// environment variable read during initialisation; both routes end in the same setter, which adds
// the trailing separator. Initialisation then loads libraries and checks the engine file in that
// directory before it marks the engine as running. Initialisation takes init_mutex first and
// home_mutex inside it.
double float_neg_inf, float_pos_inf, float_lowest_start, float_highest_start;
double float_neg_qnan, float_pos_qnan, float_ln10, float_missing;

namespace {

// Guarded by home_mutex.
char home_var[HOME_VAR_MAX] = "MXRUNHOME11";
// Either empty or ending in '/', so a file name can be appended directly.
char home_dir[HOME_DIR_MAX];
// A directory taken from the environment leaves this false, so an initialisation after a shut-down
// reads the variable again.
bool home_explicit = false;

// Guarded by init_mutex.
bool initialized = false;

constexpr int KERNEL_MAJOR = 11, KERNEL_MINOR = 0, KERNEL_PATCH = 22;

}  // namespace

bool engine_initialized() { return initialized; }

void locked_strcpy(char *destination, size_t size, const char *source, std::mutex &mutex) {
    std::lock_guard<std::mutex> guard(mutex);
    std::snprintf(destination, size, "%s", source);
}

void init_float_constants() {
    float_neg_inf = bits_to_double(NEG_INF_BITS);
    float_pos_inf = bits_to_double(POS_INF_BITS);
    // Needs float_neg_inf set first: fmin returns the smaller operand, so an infinity there wins
    // over the largest finite magnitude.
    float_lowest_start = std::fmin(-std::numeric_limits<double>::max(), float_neg_inf);
    float_highest_start = std::fmax(std::numeric_limits<double>::max(), float_pos_inf);
    float_neg_qnan = bits_to_double(NEG_QNAN_BITS);
    float_pos_qnan = bits_to_double(POS_QNAN_BITS);
    float_ln10 = std::log(10.0);
    float_missing = bits_to_double(MISSING_BITS);
}

void MOXEL_GetHomeVar(char *buffer) {
    if (buffer != nullptr) locked_strcpy(buffer, HOME_VAR_MAX, home_var, home_mutex);
}

int MOXEL_SetHomeVar(const char *name) {
    if (name == nullptr) return 471;
    if (std::strlen(name) >= HOME_VAR_MAX) {
        log_error(486, name);
        set_last_error(486);
        return 486;
    }
    locked_strcpy(home_var, HOME_VAR_MAX, name, home_mutex);
    return 0;
}

void MOXEL_GetHome(char *buffer) {
    if (buffer != nullptr) locked_strcpy(buffer, HOME_DIR_MAX, home_dir, home_mutex);
}

// The directory must not be null; both callers check. "/opt/mx" is stored as "/opt/mx/", while an
// empty text stays empty.
int set_home_dir(const char *directory, int explicit_set) {
    size_t length = std::strlen(directory);
    // Room for the separator that may be added.
    if (length + 1 >= HOME_DIR_MAX) {
        log_error(486, directory);
        set_last_error(486);
        return 486;
    }
    std::lock_guard<std::mutex> guard(home_mutex);
    std::memcpy(home_dir, directory, length + 1);
    if (length > 0 && home_dir[length - 1] != '/') std::memcpy(home_dir + length, "/", 2);
    if (explicit_set == 1) home_explicit = true;
    return 0;
}

int MOXEL_SetHome(const char *directory) {
    if (directory == nullptr) return 471;
    return set_home_dir(directory, 1);
}

int MOXEL_Initialize(void) {
    std::lock_guard<std::mutex> guard(init_mutex);
    if (initialized) {
        log_error(482, nullptr);
        return 482;
    }
    init_float_constants();

    bool explicit_home;
    char variable[HOME_VAR_MAX];
    {
        // Copies both values and drops home_mutex at once, because set_home_dir below locks the
        // same non-recursive mutex.
        std::lock_guard<std::mutex> home_guard(home_mutex);
        explicit_home = home_explicit;
        std::memcpy(variable, home_var, sizeof variable);
    }
    if (!explicit_home) {
        const char *value = plat_getenv(variable);
        if (value == nullptr) {
            log_error(483, nullptr);
            return 483;
        }
        if (int rc = set_home_dir(value, 0); rc != 0) return rc;
    }

    load_default_libraries();

    char home[HOME_DIR_MAX];
    MOXEL_GetHome(home);
    char path[HOME_DIR_MAX + 16];
    std::snprintf(path, sizeof path, "%smoxel.so", home);
    plat_file_status status{};
    int number = 0;
    if (!plat_stat(path, &status))
        number = 488;
    else if (!status.regular)
        number = 85;
    else if ((status.mode & 0500) == 0)  // neither owner read nor owner execute
        number = 489;
    // The libraries are already loaded here, so a failed check unloads them and leaves the engine
    // uninitialised; a later call may try again.
    if (number != 0) {
        unload_default_libraries();
        log_error(number, path);
        return number;
    }
    initialized = true;
    return 0;
}

// Does nothing unless the engine is initialised. The home settings survive for the next
// initialisation.
void MOXEL_Shutdown(void) {
    std::lock_guard<std::mutex> guard(init_mutex);
    if (!initialized) return;
    stop_remove_all_locked();
    unload_default_libraries();
    initialized = false;
}

// On an error the buffer is left untouched. The home variable's name is compared first, so it wins
// over a built-in key of the same name.
int MOXEL_GetProperty(char *buffer, const char *key) {
    if (key == nullptr || buffer == nullptr) {
        set_last_error(471);
        return 471;
    }
    if (key[0] == '\0') {
        set_last_error(472);
        return 472;
    }
    char variable[HOME_VAR_MAX];
    MOXEL_GetHomeVar(variable);
    if (text_equal_nocase(key, variable)) {
        MOXEL_GetHome(buffer);
    } else if (text_equal_nocase(key, "KERNEL_VERSION") || text_equal_nocase(key, "KERNEL_RELEASE")) {
        std::snprintf(buffer, HOME_DIR_MAX, "%d.%d.%d", KERNEL_MAJOR, KERNEL_MINOR, KERNEL_PATCH);
    } else if (text_equal_nocase(key, "KERNEL_TYPE")) {
        std::snprintf(buffer, HOME_DIR_MAX, "10");
    } else {
        set_last_error(472);
        return 472;
    }
    return 0;
}

// Builds the value from its bit pattern, so it works before MOXEL_Initialize has set
// float_missing.
double MOXEL_GetMissing(void) { return bits_to_double(MISSING_BITS); }

// The shift keeps the sign, the exponent and the top four fraction bits, and the mask drops the
// sign. Infinity gives 0x7FF0 and is not missing; a quiet NaN gives at least 0x7FF8 and is,
// whatever its payload.
int MOXEL_IsMissing(double x) {
    uint64_t top = (double_to_bits(x) >> 48) & 0x7FFF;
    return top > 0x7FF0 ? 1 : 0;
}
