// The home directory and its variable, the initialised flag and the
// process constants.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "kernel/base/base.h"
#include "kernel/include/matdesc.h"

// These are zero until init_float_constants has run, so nothing may use them before that.
double float_neg_inf, float_pos_inf, float_lowest_start, float_highest_start;
double float_neg_qnan, float_pos_qnan, float_ln10, float_missing;

namespace {

// Guarded by home_mutex.
char home_var[HOME_VAR_MAX] = "MXRUNHOME11";
// Empty until set_home_dir stores a directory.
char home_dir[HOME_DIR_MAX];
// Nothing here sets this back to false once it is true.
bool home_explicit = false;

// Guarded by init_mutex.
bool initialized = false;


}  // namespace

// Neither accessor locks, because the caller already holds init_mutex and a std::mutex cannot be
// taken twice by one thread.
bool engine_initialized() { return initialized; }

void set_engine_initialized(bool on) { initialized = on; }

// Serves both directions, shared text out and new text in, so the mutex must be the one guarding
// the shared side, and the caller must not hold it already.
void locked_strcpy(char *destination, size_t size, const char *source, std::mutex &mutex) {
    std::lock_guard<std::mutex> guard(mutex);
    std::snprintf(destination, size, "%s", source);
}

void init_float_constants() {
    float_neg_inf = bits_to_double(NEG_INF_BITS);
    float_pos_inf = bits_to_double(POS_INF_BITS);
    // With the infinities set above, the two starts come out as negative and positive infinity.
    float_lowest_start = std::fmin(-std::numeric_limits<double>::max(), float_neg_inf);
    float_highest_start = std::fmax(std::numeric_limits<double>::max(), float_pos_inf);
    float_neg_qnan = bits_to_double(NEG_QNAN_BITS);
    float_pos_qnan = bits_to_double(POS_QNAN_BITS);
    float_ln10 = std::log(10.0);
    float_missing = bits_to_double(MISSING_BITS);
}

void get_home_var(char *buffer) {
    if (buffer != nullptr) locked_strcpy(buffer, HOME_VAR_MAX, home_var, home_mutex);
}

int set_home_var(const char *name) {
    // At most 127 characters fit beside the NUL; longer names are refused, not cut.
    if (std::strlen(name) >= HOME_VAR_MAX) {
        log_error(ERR_CHAR_ARG_TOO_LONG, name);
        set_last_error(ERR_CHAR_ARG_TOO_LONG);
        return ERR_CHAR_ARG_TOO_LONG;
    }
    locked_strcpy(home_var, HOME_VAR_MAX, name, home_mutex);
    return 0;
}

void get_home_dir(char *buffer) {
    if (buffer != nullptr) locked_strcpy(buffer, HOME_DIR_MAX, home_dir, home_mutex);
}

int set_home_dir(const char *directory, int explicit_set) {
    size_t length = std::strlen(directory);
    // Room for the separator that may be added.
    if (length + 1 >= HOME_DIR_MAX) {
        // The longest accepted directory has 1022 characters, which with a separator and the NUL
        // fills all 1024 bytes.
        log_error(ERR_CHAR_ARG_TOO_LONG, directory);
        set_last_error(ERR_CHAR_ARG_TOO_LONG);
        return ERR_CHAR_ARG_TOO_LONG;
    }
    std::lock_guard<std::mutex> guard(home_mutex);
    std::memcpy(home_dir, directory, length + 1);
    // The two bytes copied are the slash and a new NUL, which replaces the one overwritten. An
    // empty directory stays empty and does not become the root.
    if (length > 0 && home_dir[length - 1] != '/') std::memcpy(home_dir + length, "/", 2);
    if (explicit_set == 1) home_explicit = true;
    return 0;
}

bool home_dir_is_explicit() {
    std::lock_guard<std::mutex> guard(home_mutex);
    return home_explicit;
}
