// Operating-system services of the engine. Every call into the system goes
// through `platform_calls`, a table that tests may patch to make a chosen
// call fail; `platform_calls_reset` puts the real functions back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct plat_file_status {
    bool regular;
    bool directory;
    uint32_t mode;  // permission bits (rwxrwxrwx and the special bits)
    int64_t size;
    int64_t mtime;  // seconds since the epoch
};

struct platform_call_table {
    int (*open)(const char *path, int flags, int mode);
    int (*close)(int fd);
    long (*read)(int fd, void *buffer, size_t size);
    long (*write)(int fd, const void *data, size_t size);
    int (*unlink)(const char *path);
    int (*stat)(const char *path, plat_file_status *out);
    char *(*getcwd)(char *buffer, size_t size);
    const char *(*getenv)(const char *name);
    int (*mkstemp)(char *name_template);
    long (*readlink)(const char *path, char *buffer, size_t size);
    void *(*dlopen)(const char *path);
    int (*dlclose)(void *module);
    int64_t (*time)();
    void *(*malloc)(size_t size);
    void *(*calloc)(size_t count, size_t size);
    void (*free)(void *block);
};

extern platform_call_table platform_calls;
void platform_calls_reset();

// The error code of the last failed call on this thread (errno).
int plat_last_error();

// Process and thread.
int plat_pid();
uint64_t plat_thread_self();  // never 0: 0 is the null thread identity
int64_t plat_time_now();
// Local time as "%Y-%m-%d %H:%M:%S"; an empty text when it cannot be had.
void plat_local_time_text(char *buffer, size_t size);

// Environment and directories.
const char *plat_getenv(const char *name);
// The current directory, ending in no separator unless it is the root.
bool plat_get_cwd(char *buffer, size_t size);
// The directory of the running program, ending in '/'.
bool plat_exe_dir(char *buffer, size_t size);
// $TMPDIR when set and not empty, else "/tmp"; no trailing separator.
const char *plat_temp_dir();

// Files.
bool plat_stat(const char *path, plat_file_status *out);
bool plat_remove(const char *path);
// Opens a log file for appending (or truncating) without following a
// symbolic link at the last component; new files get mode 0600. -1 on failure.
int plat_open_log(const char *path, bool truncate);
bool plat_write_all(int fd, const void *data, size_t size);
void plat_close(int fd);
// Reads a whole regular file of at most limit bytes into a new block (with a
// NUL after the data) that the caller frees with plat_free; false when the
// file cannot be read, is not regular or is larger than limit.
bool plat_read_file(const char *path, size_t limit, char **data, size_t *size);
// Appends one block to a log file: open, write, close.
bool plat_append_log(const char *path, const char *data, size_t size);
// Creates a new empty file named folder/prefix + six unique characters and
// writes its name into buffer; false when no name could be made.
bool plat_create_temp(char *buffer, size_t size, const char *folder, const char *prefix);

// The same, kept open for reading and writing: the name is never opened a
// second time, so nobody can put another file in its place.
FILE *plat_create_temp_stream(char *buffer, size_t size, const char *folder, const char *prefix);

// Dynamic libraries.
void *plat_dlopen(const char *path);
void plat_dlclose(void *module);

// The engine's heap, shared with clients of the embedding interface.
void *plat_malloc(size_t size);
void *plat_calloc(size_t count, size_t size);
void plat_free(void *block);
// Keeps large freed blocks in the heap for reuse, so that an operator's
// result block of the same size does not cost fresh pages on every call.
void plat_tune_heap();
