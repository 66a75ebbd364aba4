// ascor, the ASCII conversion utility: one run over a command file, as the
// program's main function makes it. Messages go to `out`, the partial-record
// warning to `err`.
#pragma once

#include <cstdio>

// The exit status: 0 after a run that reached its end or printed the
// command summary, -1 after a fatal error.
int ascor_main(int argc, const char *const *argv, FILE *out, FILE *err);
