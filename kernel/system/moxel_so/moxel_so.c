/* The engine's default dynamic library, loaded from the home directory at
   initialisation and searched by dllcall after the user's libraries. */
int moxel_lib_version(void) { return 11; }

/* dllcall moxel_version(v): the engine's major version into v[0]. */
int moxel_version(double *major) {
    *major = 11;
    return 0;
}
