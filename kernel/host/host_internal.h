// Cross-file internals of the engine host.
#pragma once

// Engine log defaults: standard error and the per-process log file.
void log_set_defaults();

// Removes every stop request; the caller holds init_mutex.
void stop_remove_all_locked();

// Compares two texts without regard to ASCII case.
inline bool text_equal_nocase(const char *a, const char *b) {
    for (;; ++a, ++b) {
        char x = (*a >= 'A' && *a <= 'Z') ? char(*a - 'A' + 'a') : *a;
        char y = (*b >= 'A' && *b <= 'Z') ? char(*b - 'A' + 'a') : *b;
        if (x != y) return false;
        if (x == '\0') return true;
    }
}
