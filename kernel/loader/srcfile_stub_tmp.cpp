// Stand-in for the source-file registry until the loader provides it.
#include "kernel/loader/symtab.h"

struct srcfile_registry {
    int unused;
};

srcfile_registry *srcfile_registry_new() { return new srcfile_registry{}; }
void srcfile_registry_free(srcfile_registry *registry) { delete registry; }
