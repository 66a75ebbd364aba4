/* A program for the tests of program starts: writes its arguments after its
   own name, each with a NUL after it, to the file that MOXEL_ARGV_RECORD
   names. Exits with 0, or 2 when it cannot. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv) {
    const char *path = getenv("MOXEL_ARGV_RECORD");
    if (path == NULL) return 2;
    FILE *file = fopen(path, "wb");
    if (file == NULL) return 2;
    for (int i = 1; i < argc; ++i) fwrite(argv[i], 1, strlen(argv[i]) + 1, file);
    return fclose(file) == 0 ? 0 : 2;
}
