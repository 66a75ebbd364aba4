// The ascor program: one run, its status the process's (-1 shows as 255).
#include <cstdio>

#include "ascor/ascor.h"

int main(int argc, char **argv) { return ascor_main(argc, argv, stdout, stderr); }
