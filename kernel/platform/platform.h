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
    uint32_t owner;  // the owning user's id
    uint64_t links;  // the number of names the file has
    uint64_t device;  // with the inode, the file's identity whatever name reaches it
    uint64_t inode;
};

// Every entry fails as the system call it stands for does: -1 (or null)
// with errno set. Tests replace entries to make a chosen call fail.
struct platform_call_table {
    int (*open)(const char *path, int flags, int mode);
    int (*close)(int fd);
    long (*read)(int fd, void *buffer, size_t size);
    long (*write)(int fd, const void *data, size_t size);
    int64_t (*seek)(int fd, int64_t offset, int whence);  // the new offset
    int (*truncate)(int fd, int64_t size);
    // An advisory lock on the whole file, shared or exclusive, never
    // waiting: -1 with EWOULDBLOCK when another holder stands in the way.
    int (*lock)(int fd, bool exclusive);
    // The binary file layer's further calls: releasing a whole-file lock
    // and forcing a file's data to the disk.
    int (*unlock)(int fd);
    int (*sync)(int fd);
    int (*unlink)(const char *path);
    int (*stat)(const char *path, plat_file_status *out);
    int (*fstat)(int fd, plat_file_status *out);
    char *(*getcwd)(char *buffer, size_t size);
    const char *(*getenv)(const char *name);
    int (*mkstemp)(char *name_template);
    long (*readlink)(const char *path, char *buffer, size_t size);
    void *(*dlopen)(const char *path);
    int (*dlclose)(void *module);
    const char *(*dlerror)();
    // The address of an exported function, or null.
    void *(*dlsym)(void *module, const char *name);
    int64_t (*time)();
    int (*sleep)(uint32_t milliseconds);
    // Child processes, the current directory and the clock. spawn starts a
    // program (by its path, with argument vector and this process's
    // environment) and stores its id; waitpid collects an ended child
    // (its id, 0 while it runs with nohang, -1); wait_child waits at most
    // the given time for the child to end (1 ended, 0 still running, -1
    // cannot wait); kill signals one child, never a group.
    int (*spawn)(const char *path, char *const argv[], int64_t *pid);
    int64_t (*waitpid)(int64_t pid, int *status, bool nohang);
    int (*wait_child)(int64_t pid, uint32_t milliseconds);
    int (*kill)(int64_t pid, int signal);
    int (*chdir)(const char *path);
    int (*clock)(int64_t *seconds, int32_t *nanoseconds);  // wall-clock time
    // Streams the engine did not open: standard input and output and the
    // log stream a client hands over.
    size_t (*stream_write)(FILE *stream, const void *data, size_t size);
    int (*stream_flush)(FILE *stream);
    char *(*stream_gets)(char *buffer, int size, FILE *stream);
    void *(*malloc)(size_t size);
    void *(*calloc)(size_t count, size_t size);
    // A block whose address is a multiple of `alignment` (a power of two, at
    // least the size of a pointer), freed with free like any other.
    void *(*aligned_malloc)(size_t alignment, size_t size);
    void (*free)(void *block);
    // Threads: create starts a joinable thread running start(argument) and
    // stores its handle; join waits for it and takes its exit value.
    int (*thread_create)(void *(*start)(void *), void *argument, uint64_t *handle);
    int (*thread_join)(uint64_t handle, void **result);
    // Renames a file, replacing one of the new name.
    int (*rename)(const char *from, const char *to);
    void *(*realloc)(void *block, size_t size);
    // linkat: another name for a file, as the system call takes its five
    // arguments (directory descriptors, paths and the AT_ flags).
    int (*linkat)(int from_dir, const char *from, int to_dir, const char *to, int flags);
    // A lock of the whole file held by one open of it (a record lock of the
    // open file description), apart from the flock every open holds: kind
    // PLAT_RECORD_UNLOCK, _SHARED or _EXCLUSIVE, never waiting: -1 with
    // EWOULDBLOCK when another holder stands in the way.
    int (*record_lock)(int fd, int kind);
    // Reserves the disk blocks of length bytes from offset without changing
    // the file's size (fallocate, FALLOC_FL_KEEP_SIZE): -1 with errno set,
    // EOPNOTSUPP where the file system reserves nothing.
    int (*reserve)(int fd, int64_t offset, int64_t length);
    // The size of the huge pages the system gives memory that asks for them
    // (transparent huge pages): 0 where it gives none.
    size_t (*huge_page_size)();
    // Asks for huge pages for the memory from start, whose address and
    // length are multiples of the huge page size (madvise MADV_HUGEPAGE).
    int (*advise_huge_pages)(void *start, size_t length);
    // The user's own folder: making a directory, setting the permission
    // bits of an open file, and the id of the user this process runs as.
    int (*mkdir)(const char *path, uint32_t mode);
    int (*fchmod)(int fd, uint32_t mode);
    uint32_t (*geteuid)();
    // The BLAS thread count: the address-space limit in bytes (UINT64_MAX
    // without one), the processors this process may run on, and running a
    // program in this process's place (execve; only returns on failure).
    uint64_t (*address_space_limit)();
    int (*cpu_count)();
    int (*exec)(const char *path, char *const argv[], char *const envp[]);
    // Files of a folder reached through its descriptor (openat, unlinkat),
    // and clearing O_NONBLOCK from an open file.
    int (*openat)(int dir, const char *path, int flags, int mode);
    int (*unlinkat)(int dir, const char *path);
    int (*set_blocking)(int fd);
    // The bytes the file's file system has free for this user (fstatvfs):
    // -1 with errno set.
    int64_t (*free_space)(int fd);
};
enum { PLAT_RECORD_UNLOCK = 0, PLAT_RECORD_SHARED = 1, PLAT_RECORD_EXCLUSIVE = 2 };

extern platform_call_table platform_calls;
void platform_calls_reset();

// The error code of the last failed call on this thread (errno).
int plat_last_error();
// True when that error was a lack of memory.
bool plat_last_error_is_memory();

// Process and thread.
int plat_pid();
uint64_t plat_thread_self();  // never 0: 0 is the null thread identity
int64_t plat_time_now();
// Local time as "%Y-%m-%d %H:%M:%S"; an empty text when it cannot be had.
void plat_local_time_text(char *buffer, size_t size);
// Local time in a strftime format of the caller's own; an empty text when
// it cannot be had.
void plat_local_time_format(char *buffer, size_t size, const char *format);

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
// True when both names reach one existing file, links followed: another
// spelling, a symbolic or a hard link.
bool plat_same_file(const char *a, const char *b);
// Removes a name (a file of the user's own folder through the folder, as
// plat_open_in_place reaches it).
bool plat_remove(const char *path);
// Moves a file to a new name, replacing a file of that name in one step.
bool plat_rename(const char *from, const char *to);

// Moves a file to a new name that no file has: 0, or the system error
// number (EEXIST when the new name is taken, which keeps its file).
int plat_rename_noreplace(const char *from, const char *to);

// Files that have no name until they are whole. plat_open_unnamed makes a
// new file in a directory that no name reaches (O_TMPFILE), open for
// writing: the descriptor, or -1 with errno set (EOPNOTSUPP, EISDIR or
// EINVAL where the file system keeps no such files; plat_unnamed_refused
// tells those). A process that ends before it is named leaves nothing.
int plat_open_unnamed(const char *directory);
bool plat_unnamed_refused(int error);
// Gives an unnamed file a name that no file has: 0, or the system error
// number (EEXIST when the name is taken).
int plat_link_unnamed(int fd, const char *path);

// Local broken-down time, as the C library's struct tm counts it (month
// 0-11, years since 1900, day of the week 0 = Sunday, day of the year 0-365).
struct plat_calendar {
    int second, minute, hour, day, month, year, weekday, yearday;
};
// Epoch seconds to local time; false when the C library cannot express it.
bool plat_local_calendar(int64_t seconds, plat_calendar *out);
// Local time back to epoch seconds under the zone's rules (daylight saving
// found by the library); the weekday and yearday are not read.
bool plat_local_seconds(const plat_calendar &in, int64_t *seconds);

// A file's status as the directory listings report it.
struct plat_file_details {
    uint64_t device;
    uint32_t mode;  // file type and permission bits as stat reports them
    uint64_t links;
    int64_t size;
    int64_t atime;  // seconds since the epoch
    int64_t mtime;
    int64_t ctime;
    bool regular;
    bool directory;
    bool owner_writable;
};
// Follows a symbolic link, as stat does.
bool plat_file_details_of(const char *path, plat_file_details *out);

// Reading a directory: the names it holds, "." and ".." included, in the
// order the system gives them. Open: null when it cannot be read. Next:
// false at the end; names longer than size - 1 are skipped.
struct plat_dir;
plat_dir *plat_dir_open(const char *path);
bool plat_dir_next(plat_dir *dir, char *name, size_t size);
void plat_dir_close(plat_dir *dir);
// A shell wildcard pattern ('*', '?', brackets) against a name, without
// regard to case.
bool plat_name_matches(const char *pattern, const char *name);

// The files the system names itself in a shared directory (its logs, the
// list of used libraries, spool files, lock files) live in the user's own
// folder there, so that no other user can plant a file, a link or a FIFO
// at a name that can be foreseen.
// The folder "moxel11-<uid>" of the directory (the temporary directory
// when null or empty), made with mode 0700 when missing. It is taken only
// when it is a directory, not a link, of this user; one that others may
// enter is closed to them. 0 with its name, ending in '/', in buffer; else
// the error number (ENOTDIR: not a directory or a link; EPERM: another
// user's; ENAMETOOLONG: an empty buffer; or the system's own), the name
// tried left in buffer for the report.
int plat_private_dir(const char *directory, char *buffer, size_t size);
// The name `name` in that folder: 0 or the error number, as above.
int plat_private_path(const char *directory, const char *name, char *buffer, size_t size);
// Every file whose folder has that folder's name is reached through the
// folder itself: opened without following a link and checked as above at
// each use (the ENOTDIR or EPERM of a failed check), so that a folder put
// in its place between a check and a use is never entered. The logs, the
// file reader and removal below go that way; plat_open_in_place opens any
// other file so (an open as the system call makes it otherwise).
int plat_open_in_place(const char *path, int flags, int mode);

// Opens a log file for appending (or emptying) without following a link at
// its name and without waiting on a FIFO (O_NONBLOCK, cleared once the
// file is checked): a missing file is made with mode 0600 (*made true); an
// entry there is taken only when it is a regular file of this user with no
// other name (emptied only once checked). -1 with errno on failure: ELOOP
// a link, EISDIR a folder, EINVAL another kind of entry, EPERM another
// user's file, EMLINK a file with a second name; or the system's own.
int plat_open_log(const char *path, bool truncate, bool *made = nullptr);
// Whether a failed log open's error says that an entry the open does not
// take has the name (EACCES and EEXIST too: a file it may not open, an
// entry that kept coming and going).
bool plat_log_refused(int error);
// Opens a log of a name the system chose itself (a process id in it) for
// appending, as plat_open_log: the name in path, or when an entry it
// refuses has that name, the first it takes of the name followed by ".1"
// to ".99", written into path (a buffer of size bytes). -1 with the first
// name's error, and that name left in path, when none could be had.
int plat_open_log_free(char *path, size_t size, bool *made);
// The reason of a failed log open for a message: what has the name, or the
// system's text.
void plat_log_error_text(int error, char *buffer, size_t size);
bool plat_write_all(int fd, const void *data, size_t size);
void plat_close(int fd);
// Reads a whole regular file of at most limit bytes into a new block (with a
// NUL after the data) that the caller frees with plat_free; false when the
// file cannot be read, is not regular (a FIFO never holds the open up) or
// is larger than limit. A file of the user's own folder is reached as
// plat_open_in_place reaches it.
bool plat_read_file(const char *path, size_t limit, char **data, size_t *size);
// Appends one block to a log file: open (plat_open_log), write, close.
bool plat_append_log(const char *path, const char *data, size_t size);
// Creates a new empty file named folder/prefix + six unique characters and
// writes its name into buffer; false when no name could be made.
bool plat_create_temp(char *buffer, size_t size, const char *folder, const char *prefix);

// Buffered files. A plat_file reads and writes through the call table, so
// a failing call shows as a short count, an error flag or a failed close.
// Modes as stdio names them: "rb", "wb", "ab", "r+b", "w+b" ('b' may be
// left out); new files get 0666 less the umask.
struct plat_file;
enum { PLAT_SEEK_SET = 0, PLAT_SEEK_CUR = 1, PLAT_SEEK_END = 2 };
plat_file *plat_file_open(const char *path, const char *mode);
// Takes over an open descriptor (closed again when no handle can be made).
plat_file *plat_file_from_fd(int fd, const char *mode);
// A write-only, unbuffered file whose bytes go to `write` (which returns
// the count it took, or -1).
plat_file *plat_file_writer(long (*write)(void *context, const char *data, size_t size), void *context);
// The same as file_take_mode for a buffered file of a descriptor.
int plat_file_take_mode(plat_file *file, const char *path);
// An anonymous file for reading and writing in the temporary directory,
// gone once it is closed.
plat_file *plat_file_temp();
// The file named as plat_create_temp names it, kept open for reading and
// writing: the name is never opened a second time, so nobody can put
// another file in its place. Both are private (mode 0600).
plat_file *plat_create_temp_file(char *buffer, size_t size, const char *folder, const char *prefix);
// The same for a data file the system writes for the user under such a
// name before the file takes its own: the mode a plain create gives (0666
// less the umask).
plat_file *plat_create_temp_data_file(char *buffer, size_t size, const char *folder, const char *prefix);
// An anonymous file for reading and writing (mode 0600) in the user's own
// folder of the directory (plat_private_dir), gone once it is closed: made
// through the checked folder under the name "<prefix><pid>_" and six
// unique characters, which is dropped at once. The first such file of a
// process clears what processes that no longer run left of that prefix
// (killed between making a name and dropping it). Null with errno set (as
// plat_private_dir's, or the open's).
plat_file *plat_private_temp_file(const char *directory, const char *prefix);
// Unbuffered files write at once, so that a short write shows at the call
// that made it. Pending output is written first.
void plat_file_set_buffered(plat_file *file, bool buffered);
// The count read or written; less at the end of the file or on failure
// (the error flag is then set).
size_t plat_file_read(plat_file *file, void *buffer, size_t size);
size_t plat_file_write(plat_file *file, const void *data, size_t size);
// The next byte, or -1 at the end or on failure.
int plat_file_getc(plat_file *file);
// Gives one byte just read back to the file.
void plat_file_ungetc(plat_file *file, int c);
bool plat_file_seek(plat_file *file, int64_t offset, int whence);
int64_t plat_file_tell(plat_file *file);  // -1 when it cannot be had
bool plat_file_flush(plat_file *file);
// Cuts the file to size bytes (pending output is written first).
bool plat_file_truncate(plat_file *file, int64_t size);
bool plat_file_error(const plat_file *file);
void plat_file_clear_error(plat_file *file);
// Writes what is pending and closes: 0, or -1 when a write or the close
// failed (errno tells why). The handle is gone either way.
int plat_file_close(plat_file *file);

// The language's text streams, and the engine's binary file layer with the
// file table's descriptor road. Every open takes a regular file only
// (anything else fails with EISDIR or EINVAL, and a FIFO never holds the
// open up), without leaking into child processes, under a whole-file flock:
// shared for an ordinary open, exclusive for one without sharing. An open
// that empties a file empties it only once its lock is held, so a file that
// another process holds without sharing keeps its bytes.

// A buffered stream ("r", "w" or "a", with '+' and 'b' in any order) under a
// shared lock; null with errno set.
plat_file *plat_file_open_shared(const char *path, const char *mode);
// One line as fgets reads it: at most size - 1 bytes, up to and with the
// newline, then a NUL. The count read; 0 at the end (nothing read); -1
// when a read failed (errno tells why).
long plat_file_gets(plat_file *file, char *buffer, size_t size);

// Binary files: a handle of the operating system's file, null for none.
// Modes: 1 read an existing file, 2 write a file created or emptied (open
// for reading too where its permissions allow), 3 read and write an
// existing file; any other mode fails. Offsets and counts are
// 64-bit; transfers go in pieces of at most 4 MiB, go on after a partial
// transfer and retry an interrupted call.
struct os_file;
enum { FILE_MODE_READ = 1, FILE_MODE_CREATE = 2, FILE_MODE_UPDATE = 3 };
// Lock waits: a lock that another holder keeps is tried 11 times 100 ms
// apart, about a second, before the file counts as busy (errno
// EWOULDBLOCK); no lock is waited for without bound, so a holder that
// never lets go (a process stopped inside its call, another user) holds
// the others that long at most. Between the tries the wait asks the stop
// probe, and ends at once when it says so (errno ECANCELED). The engine
// sets it to its stop requests for the calling thread; unset, nothing is
// asked.
void plat_set_lock_wait_probe(bool (*stop_asked)());
// Shared with other openers (a shared lock, tried once). In mode 2 the
// file is emptied only once the writers' lock (file_lock_writers) is held
// too, exclusive, after a lock wait for its other holders; it stays held
// until file_unlock_writers or the close, so that the writers and openers
// of other opens never meet the file before it is made again. Null with
// errno set (a busy file is untouched).
os_file *file_open(const char *name, int mode);
// Shared with nobody: an exclusive lock, with a lock wait in modes 2 and 3,
// tried once in mode 1. Null when the lock cannot be had (errno as for a
// lock wait); the file is then untouched.
os_file *file_open_locked(const char *name, int mode);
// The file table's descriptor road: shared as file_open (mode 2 under the
// writers' lock as there), a created file gets the permission bits given
// (less the umask), and writes go out in pieces of at most 64 KiB.
os_file *file_open_descriptor(const char *name, int mode, uint32_t permissions);
// Appends, created when missing, shared; with empty the file is first
// emptied under an exclusive lock, which fails while any other opener holds
// it.
os_file *file_open_append(const char *name, bool empty);
// An unnamed file in the directory (plat_open_unnamed), for writing and
// under an exclusive lock; null with errno set.
os_file *file_create_unnamed(const char *directory);
// Names an unnamed file (plat_link_unnamed): 0 or the error number.
int file_link(os_file *file, const char *path);
// A file that is to take the place of the file at path gets that file's
// permission bits (0777), as a plain create that empties a file keeps them,
// but never its set-user-ID, set-group-ID or sticky bits, and only from a
// file of this user; otherwise it keeps the 0666 less the umask that its
// create gave it: 0 (also when no file is there), or -1.
int file_take_mode(os_file *file, const char *path);
// 0 when closed, 1 when the system refused (the handle is gone either way).
int file_close(os_file *file);
// Whence 0 from the start, 2 from the end, any other value from the current
// position: the new position, or -1.
int64_t file_seek(os_file *file, int64_t offset, int whence);
// The bytes read (less than n only at the end of the file), or -1 when a
// read failed.
int64_t file_read(os_file *file, void *buffer, uint64_t n);
// n, or -1 when a write failed or moved nothing. On the descriptor road a
// failure after some bytes gives the count of those bytes.
int64_t file_write(os_file *file, const void *buffer, uint64_t n);
// Moves to offset and ends the file there: 0, or 1 on failure.
int file_truncate(os_file *file, int64_t offset);
// An exclusive lock of the whole file, with a lock wait: 0, or -1 with
// errno set (EWOULDBLOCK when the file stays busy, ECANCELED on a stop).
int file_lock_exclusive(os_file *file);
int file_unlock(os_file *file);  // 0 or -1
// Forces written data to the disk: 0 or -1.
int file_sync(os_file *file);
// The writers' lock: a record lock of the whole file held by this open
// (record_lock), which never meets the flock of the opens, so that readers
// and writers of one file keep opening it while writers take turns. A lock
// wait for the other holders: 0, or -1 with errno set (EWOULDBLOCK when the
// file stays busy, ECANCELED on a stop, or the system's refusal).
int file_lock_writers(os_file *file, bool exclusive);
int file_unlock_writers(os_file *file);  // 0 or -1
// Reserves the blocks of length bytes from offset before they are written,
// so that a large write (1 MiB or more; nothing is done for a smaller one)
// finds its space allocated; the file's size stays
// until the bytes are written, so a reserved but unwritten tail is never
// part of the file. 0, or -1 where the file system refuses (the writes then
// go on as they would have).
int file_reserve(os_file *file, int64_t offset, int64_t length);
// The bytes the file's file system has free for this user, or -1.
int64_t file_free_space(os_file *file);

// The wall clock: seconds since 1970 and the milliseconds into the second.
bool plat_clock_now(int64_t *seconds, int32_t *milliseconds);
// The calling thread's number (gettid).
uint32_t plat_thread_number();
// Creates a new, empty file of exactly that name (never through a symbolic
// link), mode 0600, for writing: the open descriptor, or -1 with errno set
// (EEXIST when the name is taken).
int plat_create_new(const char *path);
// The same for a data file the system writes for the user, for reading and
// writing: the mode a plain create gives (0666 less the umask).
int plat_create_new_data(const char *path);
// The C library's text for a system error number.
void plat_error_text(int code, char *buffer, size_t size);

// Standard output, standard error and client streams.
void plat_write_stdout(const char *text);
void plat_write_stderr(const char *text);
// One line of standard input with its line end; false at the end.
bool plat_read_stdin_line(char *buffer, int size);
// Writes and flushes: false when either fails.
bool plat_stream_write(FILE *stream, const void *data, size_t size);
FILE *plat_stderr_stream();

// BLAS worker threads. OpenBLAS starts them as it is loaded, before main,
// and each maps a 128 MiB buffer beside its stack; under an address-space
// limit (ulimit -v) that cannot hold them, they retry their mappings for
// ever and the process never ends.
// The thread count that keeps BLAS within half of what the limit leaves
// once `used` bytes are taken (the other half is the program's): 128 MiB
// for the calling thread's buffer and 144 MiB for each further thread;
// between 1 and cores.
int plat_blas_threads_within(uint64_t limit, uint64_t used, int cores);
// The count for this process now, under its address-space limit, with
// `reserved` bytes kept beside what it uses for the program's own needs
// (a GUI's): 0 without a limit, or when the count OpenBLAS would take from
// the environment `envp` fits (the first count above 0, as atoi reads it,
// of OPENBLAS_NUM_THREADS and GOTO_NUM_THREADS, else of OMP_NUM_THREADS,
// else one per processor; never more than the processors). A count that
// is no count (0, a text, empty) or more than the limit holds gives way.
int plat_blas_thread_count(char *const envp[], uint64_t reserved);
// Fits OpenBLAS to the limit before it starts its threads: when there is a
// count, runs this program again at once (/proc/self/exe, the same
// arguments) with OPENBLAS_NUM_THREADS set to it in its environment.
// Called from a program's preinit array with the arguments and
// environment the dynamic loader gives it (MOXEL_FitBlasThreads), which
// runs before every library's initialiser; a variable set there would not
// survive the C library's own start-up. Returns when there is no count, or
// when the new start failed. Each new start takes a smaller count, so the
// starts end. Under a limit the heap also keeps to one arena, before any
// thread starts.
void plat_fit_blas_threads(char *const argv[], char *const envp[], uint64_t reserved);
// The address space this process may still map: true with the bytes its
// limit leaves beyond what it uses (0 when none), false without a limit.
bool plat_address_space_room(uint64_t *room);

// Waits; false when the wait was cut short.
bool plat_sleep(uint32_t milliseconds);

// Programs and child processes.
// The program a name stands for: a name holding '/' as it is, else the
// first of "." (with current_first) and the PATH directories (split at
// ':', up to the first empty entry) that holds it. Found only as a regular
// file with an execute permission bit; false when none is, or no
// candidate fits size.
bool plat_find_program(const char *name, bool current_first, char *buffer, size_t size);
// Starts the program at path with the argument vector (null-terminated)
// and this process's environment, not waiting. 0 with the child's id in
// *pid, else the error code of the failed start (ENOENT, EACCES, ENOEXEC,
// ENOMEM, ...).
int plat_spawn(const char *path, char *const argv[], int64_t *pid);
enum { PLAT_CHILD_GONE = -1, PLAT_CHILD_RUNNING = 0, PLAT_CHILD_ENDED = 1 };
// Waits at most `milliseconds` (0: only looks) for a child to end and
// collects it: PLAT_CHILD_ENDED with *status its exit code (128 + the
// signal for a child a signal ended, as shells report it),
// PLAT_CHILD_RUNNING while it runs, PLAT_CHILD_GONE when no such child of
// this process is left to collect.
int plat_child_wait(int64_t pid, uint32_t milliseconds, int *status);
// Asks a child to end (SIGTERM); ids of 0 and below are refused.
bool plat_child_terminate(int64_t pid);

// The current directory.
bool plat_chdir(const char *path);

// Milliseconds since local midnight; -1 when the time cannot be had.
int64_t plat_local_ms_of_day();

// Dynamic libraries. A failed open or close leaves the loader's own
// message for plat_dlerror and the error code of the system call that
// failed (0 when the loader named none) for plat_last_error.
void *plat_dlopen(const char *path);
// True when the module is unloaded (or was null).
bool plat_dlclose(void *module);
// The loader's own message for the last failed plat_dlopen or plat_dlclose
// on this thread; never null.
const char *plat_dlerror();
// A function a module exports, or null.
using plat_function = void (*)();
plat_function plat_dlsym(void *module, const char *name);

// Threads. plat_thread_start starts a joinable thread of system contention
// scope: 0 with its handle, else the error code. plat_thread_join waits for
// it: 0 with its exit value, else the error code.
int plat_thread_start(void *(*start)(void *), void *argument, uint64_t *handle);
int plat_thread_join(uint64_t handle, void **result);

// 64 bits from the system's random source (the clock and the process id
// when it has none).
uint64_t plat_random64();

// The engine's heap, shared with clients of the embedding interface. A
// block of a huge page or more asks for huge pages where the system gives
// them (from plat_malloc aligned to the huge page size, so that all of it
// can have them), which a block first touched whole takes in far fewer
// faults; a failure is the same null as ever.
void *plat_malloc(size_t size);
void *plat_calloc(size_t count, size_t size);
// The block grown or cut to size (moved when need be); null with the old
// block untouched when memory runs out.
void *plat_realloc(void *block, size_t size);
// For data a library reads and writes with aligned vector loads and stores.
void *plat_aligned_malloc(size_t alignment, size_t size);
void plat_free(void *block);
// Keeps large freed blocks in the heap for reuse, so that an operator's
// result block of the same size does not cost fresh pages on every call.
void plat_tune_heap();
