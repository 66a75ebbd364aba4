/* The engine's default dynamic library, loaded from the home directory at
   initialisation. It exports only its version for now. */
int moxel_lib_version(void) { return 11; }
