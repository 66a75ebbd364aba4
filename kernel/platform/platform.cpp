// The engine's only door to the operating system: the call table and the
// helpers built on it.
#include "kernel/platform/platform.h"
#include "kernel/platform/platform_internal.h"
#include "kernel/platform/process_calls.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fnmatch.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

// Wraps system and C library calls in small functions with plain types and gathers them in
// real_calls, whose changeable copy platform_calls is what the helpers mostly call through.
// Replacing an entry there redirects the helpers that use it, and platform_calls_reset puts the
// real ones back. On top of the table stand helpers for paths, whole-file reads, temporary files,
// module loading and memory with huge-page advice. One group measures the address space left under
// a limit and, when BLAS would start too many threads for it, restarts the program with a smaller
// count in the environment.
static_assert(sizeof(pthread_t) <= sizeof(uint64_t));

namespace {

int real_open(const char *path, int flags, int mode) { return ::open(path, flags, mode); }
int real_close(int fd) { return ::close(fd); }
long real_read(int fd, void *buffer, size_t size) { return ::read(fd, buffer, size); }
long real_write(int fd, const void *data, size_t size) { return ::write(fd, data, size); }
int64_t real_seek(int fd, int64_t offset, int whence) {
    // Indexed by whence, so 0, 1 and 2 mean start, current place and end; the range check below
    // keeps the index inside the array.
    static constexpr int origin[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (whence < 0 || whence > 2) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int64_t>(::lseek(fd, static_cast<off_t>(offset), origin[whence]));
}
int real_truncate(int fd, int64_t size) { return ::ftruncate(fd, static_cast<off_t>(size)); }
// LOCK_NB makes a busy lock fail at once with EWOULDBLOCK, so any waiting is up to the caller's
// own bounded retry.
int real_lock(int fd, bool exclusive) { return ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB); }
int real_unlock(int fd) { return ::flock(fd, LOCK_UN); }
int real_sync(int fd) { return ::fsync(fd); }
int real_unlink(const char *path) { return ::unlink(path); }
void fill_status(const struct stat &st, plat_file_status *out) {
    out->regular = S_ISREG(st.st_mode);
    out->directory = S_ISDIR(st.st_mode);
    // Only the permission and special bits; the file type is told by the two flags above.
    out->mode = st.st_mode & 07777;
    out->size = st.st_size;
    out->mtime = st.st_mtime;
    out->owner = static_cast<uint32_t>(st.st_uid);
    out->links = static_cast<uint64_t>(st.st_nlink);
    out->device = static_cast<uint64_t>(st.st_dev);
    out->inode = static_cast<uint64_t>(st.st_ino);
}
int real_stat(const char *path, plat_file_status *out) {
    struct stat st;
    if (::stat(path, &st) != 0) return -1;
    fill_status(st, out);
    return 0;
}
int real_fstat(int fd, plat_file_status *out) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    fill_status(st, out);
    return 0;
}
char *real_getcwd(char *buffer, size_t size) { return ::getcwd(buffer, size); }
const char *real_getenv(const char *name) { return std::getenv(name); }
int real_mkstemp(char *name_template) { return ::mkstemp(name_template); }
long real_readlink(const char *path, char *buffer, size_t size) { return ::readlink(path, buffer, size); }
// The loader reports through dlerror; errno tells only when a system call
// inside it failed, so it starts at 0.
void *real_dlopen(const char *path) {
    errno = 0;
    // RTLD_NOW resolves the module's functions here, so a missing one fails the load rather than a
    // later call. RTLD_LOCAL keeps its names out of the lookups of modules loaded afterwards.
    return ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
}
int real_dlclose(void *module) {
    errno = 0;
    return ::dlclose(module);
}
const char *real_dlerror() { return ::dlerror(); }
void *real_dlsym(void *module, const char *name) { return ::dlsym(module, name); }
int64_t real_time() { return static_cast<int64_t>(std::time(nullptr)); }
int real_sleep(uint32_t milliseconds) {
    // 1500 ms becomes 1 s and 500000000 ns; the remainder keeps the nanoseconds below the full
    // second that nanosleep refuses. A signal ends the sleep early with -1.
    struct timespec wait = {static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    return ::nanosleep(&wait, nullptr);
}
size_t real_stream_write(FILE *stream, const void *data, size_t size) { return std::fwrite(data, 1, size, stream); }
int real_stream_flush(FILE *stream) { return std::fflush(stream); }
char *real_stream_gets(char *buffer, int size, FILE *stream) { return std::fgets(buffer, size, stream); }
void *real_malloc(size_t size) { return std::malloc(size); }
void *real_calloc(size_t count, size_t size) { return std::calloc(count, size); }
void *real_aligned_malloc(size_t alignment, size_t size) {
    void *block = nullptr;
    // posix_memalign returns its error instead of setting errno, so it is copied there for callers
    // that read errno. Size 0 asks for one byte, so that a null result means failure.
    if (const int e = ::posix_memalign(&block, alignment, size ? size : 1); e != 0) {
        errno = e;
        return nullptr;
    }
    return block;
}
void real_free(void *block) { std::free(block); }
int real_rename(const char *from, const char *to) { return std::rename(from, to); }
// A realloc to size 0 may free the block and return null, which a caller would take for a failure
// that left the block alive; asking for one byte avoids that.
void *real_realloc(void *block, size_t size) { return std::realloc(block, size ? size : 1); }
int real_linkat(int from_dir, const char *from, int to_dir, const char *to, int flags) {
    return ::linkat(from_dir, from, to_dir, to, flags);
}
int real_record_lock(int fd, int kind) {
    // Cleared as a whole because the F_OFD_SETLK call requires l_pid to be 0. Such a lock belongs
    // to the open file, not to the process, so two opens in one process exclude each other as
    // well.
    struct flock range = {};
    range.l_type = static_cast<short>(kind == PLAT_RECORD_UNLOCK   ? F_UNLCK
                                      : kind == PLAT_RECORD_SHARED ? F_RDLCK
                                                                   : F_WRLCK);
    range.l_whence = SEEK_SET;  // l_start and l_len 0: the whole file, however long
    if (::fcntl(fd, F_OFD_SETLK, &range) == 0) return 0;
    // Either code may report a lock held elsewhere; the retry loop that waits for locks knows only
    // EWOULDBLOCK.
    if (errno == EACCES || errno == EAGAIN) errno = EWOULDBLOCK;
    return -1;
}
int real_reserve(int fd, int64_t offset, int64_t length) {
    // KEEP_SIZE sets blocks aside without changing the length, so readers do not see the file grow
    // before data is written.
    return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(length));
}
int64_t real_free_space(int fd) {
    struct statvfs info {};
    if (::fstatvfs(fd, &info) != 0) return -1;
    // The blocks open to ordinary users times the unit they are counted in: 1000 blocks of 4096
    // bytes give 4096000.
    return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}
// A small system file's text; false when it cannot be read.
bool read_system_text(const char *path, char *text, size_t size) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // One byte is kept back for the terminator, so size must be at least 1. A failed read leaves
    // an empty text.
    const long n = ::read(fd, text, size - 1);
    ::close(fd);
    text[n > 0 ? n : 0] = '\0';
    return n > 0;
}
size_t real_huge_page_size() {
    // Read once: "[never]" among the choices switches huge pages off.
    static const size_t size = [] {
        char text[256];
        if (!read_system_text("/sys/kernel/mm/transparent_hugepage/enabled", text, sizeof text) ||
            std::strstr(text, "[never]") != nullptr ||
            !read_system_text("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", text, sizeof text))
            return size_t{0};
        // The number ends at the first character that is no digit. 2097152 passes the test below,
        // as it shares no bit with 2097151; 3145728 fails, since 3145728 & 3145727 is 2097152. The
        // rounding in advise_huge depends on a power of two.
        const uint64_t page = std::strtoull(text, nullptr, 10);
        // A power of two that a block can sensibly be aligned to, else none.
        return page >= 4096 && page <= (uint64_t{1} << 30) && (page & (page - 1)) == 0 ? size_t(page) : size_t{0};
    }();
    return size;
}
int real_advise_huge_pages(void *start, size_t length) { return ::madvise(start, length, MADV_HUGEPAGE); }
int real_mkdir(const char *path, uint32_t mode) { return ::mkdir(path, static_cast<mode_t>(mode)); }
int real_fchmod(int fd, uint32_t mode) { return ::fchmod(fd, static_cast<mode_t>(mode)); }
uint32_t real_geteuid() { return static_cast<uint32_t>(::geteuid()); }
uint64_t real_address_space_limit() {
    struct rlimit limit;
    // UINT64_MAX stands for no limit, and for one that cannot be read; the address-space helpers
    // compare with exactly this value.
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    return static_cast<uint64_t>(limit.rlim_cur);
}
int real_cpu_count() {
    cpu_set_t set;
    // The affinity mask comes first, since a process may be confined to fewer processors than are
    // online. The call fails where the system's mask is larger than cpu_set_t, and then the online
    // count serves, with 1 as the last resort.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}
int real_exec(const char *path, char *const argv[], char *const envp[]) { return ::execve(path, argv, envp); }
int real_openat(int dir, const char *path, int flags, int mode) { return ::openat(dir, path, flags, mode); }
int real_unlinkat(int dir, const char *path) { return ::unlinkat(dir, path, 0); }
int real_set_blocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    // The other status flags are read first and written back, as F_SETFL replaces the whole set.
    return flags < 0 ? -1 : ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// Designated initializers must follow the order in which the table declares its members, so a new
// entry goes at the matching place. A member left out would be null and crash on its first call.
constexpr platform_call_table real_calls = {
    .open = real_open,
    .close = real_close,
    .read = real_read,
    .write = real_write,
    .seek = real_seek,
    .truncate = real_truncate,
    .lock = real_lock,
    .unlock = real_unlock,
    .sync = real_sync,
    .unlink = real_unlink,
    .stat = real_stat,
    .fstat = real_fstat,
    .getcwd = real_getcwd,
    .getenv = real_getenv,
    .mkstemp = real_mkstemp,
    .readlink = real_readlink,
    .dlopen = real_dlopen,
    .dlclose = real_dlclose,
    .dlerror = real_dlerror,
    .dlsym = real_dlsym,
    .time = real_time,
    .sleep = real_sleep,
    .spawn = real_spawn,
    .waitpid = real_waitpid,
    .wait_child = real_wait_child,
    .kill = real_kill,
    .chdir = real_chdir,
    .clock = real_clock,
    .stream_write = real_stream_write,
    .stream_flush = real_stream_flush,
    .stream_gets = real_stream_gets,
    .malloc = real_malloc,
    .calloc = real_calloc,
    .aligned_malloc = real_aligned_malloc,
    .free = real_free,
    .thread_create = real_thread_create,
    .thread_join = real_thread_join,
    .rename = real_rename,
    .realloc = real_realloc,
    .linkat = real_linkat,
    .record_lock = real_record_lock,
    .reserve = real_reserve,
    .huge_page_size = real_huge_page_size,
    .advise_huge_pages = real_advise_huge_pages,
    .mkdir = real_mkdir,
    .fchmod = real_fchmod,
    .geteuid = real_geteuid,
    .address_space_limit = real_address_space_limit,
    .cpu_count = real_cpu_count,
    .exec = real_exec,
    .openat = real_openat,
    .unlinkat = real_unlinkat,
    .set_blocking = real_set_blocking,
    .free_space = real_free_space,
};

}  // namespace

// Shared by the whole process and not guarded by a lock, so entries should be replaced only while
// no other thread is calling through them.
platform_call_table platform_calls = real_calls;

void platform_calls_reset() { platform_calls = real_calls; }

int plat_open_unnamed(const char *directory) {
    int fd;
    do {
        // O_TMPFILE needs write access, and without O_EXCL the nameless file can still be given a
        // name later, which plat_link_unnamed does.
        fd = platform_calls.open(directory, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Picks out the errors by which a system or file system shows that it has no nameless files.
// Others, such as a full disk or missing permission, give false, as they are failures in their own
// right.
bool plat_unnamed_refused(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// Returns 0 or the error number itself, not -1. An existing path is not replaced: EEXIST from the
// first try is final, while other errors lead to the second.
int plat_link_unnamed(int fd, const char *path) {
    // AT_EMPTY_PATH names the descriptor itself, but only for a process
    // with CAP_DAC_READ_SEARCH; elsewhere the link goes through /proc.
    if (platform_calls.linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH) == 0) return 0;
    if (errno == EEXIST) return EEXIST;
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    // The /proc entry is a symbolic link, so AT_SYMLINK_FOLLOW is needed to link the open file and
    // not the entry.
    if (platform_calls.linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0) return 0;
    // Should errno be 0 after a failure, EIO is returned, because 0 would read as success.
    return errno != 0 ? errno : EIO;
}

int plat_last_error() { return errno; }

bool plat_last_error_is_memory() { return errno == ENOMEM; }

int plat_pid() { return static_cast<int>(::getpid()); }

// The assertion at the top guarantees that the thread handle fits into 64 bits.
uint64_t plat_thread_self() { return static_cast<uint64_t>(::pthread_self()); }

int64_t plat_time_now() { return platform_calls.time(); }

void plat_local_time_text(char *buffer, size_t size) { plat_local_time_format(buffer, size, "%Y-%m-%d %H:%M:%S"); }

void plat_local_time_format(char *buffer, size_t size, const char *format) {
    if (size == 0) return;
    buffer[0] = '\0';
    time_t now = static_cast<time_t>(platform_calls.time());
    struct tm parts;
    if (::localtime_r(&now, &parts) == nullptr) return;
    // A result of 0 means the text did not fit and the buffer's contents are undefined, so it is
    // emptied again.
    if (std::strftime(buffer, size, format, &parts) == 0) buffer[0] = '\0';
}

const char *plat_getenv(const char *name) { return platform_calls.getenv(name); }

bool plat_get_cwd(char *buffer, size_t size) {
    if (size == 0) return false;
    if (platform_calls.getcwd(buffer, size) == nullptr) {
        buffer[0] = '\0';
        return false;
    }
    return true;
}

bool plat_exe_dir(char *buffer, size_t size) {
    if (size < 2) return false;
    long n = platform_calls.readlink("/proc/self/exe", buffer, size - 1);
    // readlink cuts a long path without saying so and adds no terminator. A count that fills the
    // room may be a cut path and is refused: with size 8, seven characters already fail.
    if (n <= 0 || static_cast<size_t>(n) >= size - 1) {
        buffer[0] = '\0';
        return false;
    }
    buffer[n] = '\0';
    char *slash = std::strrchr(buffer, '/');
    if (slash == nullptr) {
        buffer[0] = '\0';
        return false;
    }
    // Cuts after the last slash and keeps it, so "/opt/app/run" becomes "/opt/app/" and a file
    // name can be added directly.
    slash[1] = '\0';
    return true;
}

const char *plat_temp_dir() {
    const char *dir = platform_calls.getenv("TMPDIR");
    // An empty TMPDIR counts as unset, so the result is never empty. The pointer may lead into the
    // environment and is not to be freed.
    return (dir != nullptr && dir[0] != '\0') ? dir : "/tmp";
}

bool plat_stat(const char *path, plat_file_status *out) {
    return platform_calls.stat(path, out) == 0;
}

bool plat_same_file(const char *a, const char *b) {
    plat_file_status first{}, second{};
    // Links are followed, so a symbolic link equals its target and two hard links equal each
    // other. An inode number is unique only within a device, so both are compared. If either path
    // cannot be read the answer is false.
    return plat_stat(a, &first) && plat_stat(b, &second) && first.device == second.device &&
           first.inode == second.inode;
}

bool plat_rename(const char *from, const char *to) { return platform_calls.rename(from, to) == 0; }

bool plat_file_details_of(const char *path, plat_file_details *out) {
    struct stat st;
    if (::stat(path, &st) != 0)
        return false;
    out->device = static_cast<uint64_t>(st.st_dev);
    // The full mode with its file type bits, unlike the masked one in plat_file_status.
    out->mode = static_cast<uint32_t>(st.st_mode);
    out->links = static_cast<uint64_t>(st.st_nlink);
    out->size = static_cast<int64_t>(st.st_size);
    out->atime = static_cast<int64_t>(st.st_atime);
    out->mtime = static_cast<int64_t>(st.st_mtime);
    out->ctime = static_cast<int64_t>(st.st_ctime);
    out->regular = S_ISREG(st.st_mode);
    out->directory = S_ISDIR(st.st_mode);
    out->owner_writable = (st.st_mode & S_IWUSR) != 0;
    return true;
}

struct plat_dir {
    DIR *dir;
};

plat_dir *plat_dir_open(const char *path) {
    DIR *d = ::opendir(path);
    if (d == nullptr)
        return nullptr;
    auto *out = static_cast<plat_dir *>(std::malloc(sizeof(plat_dir)));
    if (out == nullptr) {
        ::closedir(d);
        return nullptr;
    }
    out->dir = d;
    return out;
}

bool plat_dir_next(plat_dir *dir, char *name, size_t size) {
    for (;;) {
        const struct dirent *e = ::readdir(dir->dir);
        if (e == nullptr)
            return false;
        const size_t n = std::strlen(e->d_name);
        // A name that does not fit with its terminator is skipped and the search goes on, so a
        // caller that wants them all needs room for the longest. "." and ".." are returned like
        // other entries.
        if (n < size) {
            std::memcpy(name, e->d_name, n + 1);
            return true;
        }
    }
}

void plat_dir_close(plat_dir *dir) {
    if (dir == nullptr)
        return;
    ::closedir(dir->dir);
    std::free(dir);
}

bool plat_name_matches(const char *pattern, const char *name) {
    // Case is ignored, so "*.CSV" matches "data.csv". Without further flags a star also matches a
    // slash or a leading dot.
    return ::fnmatch(pattern, name, FNM_CASEFOLD) == 0;
}

// Plans with half of the free address space: 128 MiB for the calling thread and 144 MiB for each
// worker. A limit of 4096 MiB with 1024 used leaves a half of 1536; (1536 - 128) / 144 gives 9
// workers, so 10 threads, or 8 on 8 cores. The result is at least 1, even when nothing is left.
int plat_blas_threads_within(uint64_t limit, uint64_t used, int cores) {
    constexpr uint64_t MIB = uint64_t(1) << 20;
    constexpr uint64_t CALLER = 128 * MIB, WORKER = 144 * MIB;
    // Compared before subtracting, because the unsigned difference would wrap round to a huge
    // amount of room.
    const uint64_t half = limit > used ? (limit - used) / 2 : 0;
    const uint64_t workers = half > CALLER ? (half - CALLER) / WORKER : 0;
    const uint64_t most = cores > 1 ? static_cast<uint64_t>(cores) : 1;
    return static_cast<int>(workers + 1 < most ? workers + 1 : most);
}

namespace {

// The process's address space in use, from the "VmSize:" line of
// /proc/self/status (kB); 0 when it cannot be read.
uint64_t address_space_used() {
    const int fd = platform_calls.open("/proc/self/status", O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return 0;
    char text[4096];
    size_t length = 0;
    while (length < sizeof text - 1) {
        // The text may arrive in several pieces, so reading goes on until the end or until the
        // buffer is full but for its terminator.
        const long n = platform_calls.read(fd, text + length, sizeof text - 1 - length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        length += static_cast<size_t>(n);
    }
    platform_calls.close(fd);
    text[length] = '\0';
    const char *line = std::strstr(text, "VmSize:");
    // Skips the seven characters of the label; strtoull passes over the blanks. "VmSize: 20480 kB"
    // gives 20971520 bytes.
    return line != nullptr ? std::strtoull(line + 7, nullptr, 10) * 1024 : 0;
}

constexpr const char *BLAS_COUNT_NAME = "OPENBLAS_NUM_THREADS";
// The order is the order of precedence, and blas_threads_taken picks the names by index.
constexpr const char *BLAS_COUNT_NAMES[] = {BLAS_COUNT_NAME, "GOTO_NUM_THREADS", "OMP_NUM_THREADS"};

// The value in an environment entry "NAME=value" that names `name`, or null.
const char *value_in(const char *entry, const char *name) {
    const size_t length = std::strlen(name);
    // The equals sign must follow directly, so "OMP_NUM_THREADS_X=4" does not count as
    // OMP_NUM_THREADS. The comparison comes first and ensures that the entry is long enough to be
    // indexed there.
    return std::strncmp(entry, name, length) == 0 && entry[length] == '=' ? entry + length + 1 : nullptr;
}

// The value of `name` in the environment (its first entry), or null.
const char *environment_value(char *const envp[], const char *name) {
    for (size_t i = 0; envp != nullptr && envp[i] != nullptr; ++i)
        if (const char *value = value_in(envp[i], name)) return value;
    return nullptr;
}

// A count as OpenBLAS reads one (atoi: blanks, a sign, the digits up to
// the first other character): 0 for none, for a text without digits and
// for a count below 1.
int count_in(const char *value) {
    if (value == nullptr) return 0;
    while (*value == ' ' || (*value >= '\t' && *value <= '\r')) ++value;
    const bool negative = *value == '-';
    if (*value == '-' || *value == '+') ++value;
    long count = 0;
    // Digits past the cap are read but not added, so the value stays far inside an int:
    // "99999999999" stops at 9999999, which is later cut to the processor count.
    for (; *value >= '0' && *value <= '9'; ++value)
        if (count <= 1000000) count = count * 10 + (*value - '0');
    return negative || count < 1 ? 0 : static_cast<int>(count);
}

// The threads OpenBLAS starts with this environment: the first count of
// OPENBLAS_NUM_THREADS and GOTO_NUM_THREADS, else of OMP_NUM_THREADS,
// else one per processor; never more than the processors.
int blas_threads_taken(char *const envp[], int cores) {
    // With 8 processors, a first name set to 0, no second and a third of 4 give 4; a first name of
    // 32 gives 8.
    int count = count_in(environment_value(envp, BLAS_COUNT_NAMES[0]));
    if (count == 0) count = count_in(environment_value(envp, BLAS_COUNT_NAMES[1]));
    if (count == 0) count = count_in(environment_value(envp, BLAS_COUNT_NAMES[2]));
    const int most = cores > 1 ? cores : 1;
    return count == 0 || count > most ? most : count;
}

}  // namespace

// False means there is no limit, and room is then left untouched. A limit already used up gives
// true with a room of 0. If the use cannot be read it counts as 0, so room is the whole limit.
bool plat_address_space_room(uint64_t *room) {
    const uint64_t limit = platform_calls.address_space_limit();
    if (limit == UINT64_MAX) return false;
    const uint64_t used = address_space_used();
    *room = limit > used ? limit - used : 0;
    return true;
}

// Returns the count to impose, or 0 when the environment can stay as it is. With 16 processors and
// room for 10 threads, no setting gives 10, while a user's own 4 gives 0. The reserved bytes are
// treated as already in use.
int plat_blas_thread_count(char *const envp[], uint64_t reserved) {
    const uint64_t limit = platform_calls.address_space_limit();
    if (limit == UINT64_MAX) return 0;
    const int cores = platform_calls.cpu_count();
    const int fitted = plat_blas_threads_within(limit, address_space_used() + reserved, cores);
    // A count of the user's own that the limit can hold stands.
    return blas_threads_taken(envp, cores) > fitted ? fitted : 0;
}

// A successful restart does not return: the program begins again from its start with the same
// arguments, so this belongs before any work that must not be lost or done twice. A restart always
// sets a lower count than the one it replaces, and at least 1, so restarts come to an end.
void plat_fit_blas_threads(char *const argv[], char *const envp[], uint64_t reserved) {
    // Each further heap arena takes 64 MiB of address space as the first
    // thread that meets it allocates: under a limit they would take what
    // the threads' stacks and BLAS's buffers need.
    if (platform_calls.address_space_limit() != UINT64_MAX) mallopt(M_ARENA_MAX, 1);
    const int threads = plat_blas_thread_count(envp, reserved);
    if (threads == 0 || argv == nullptr || argv[0] == nullptr) return;
    // The environment as it is, less its OPENBLAS_NUM_THREADS (the first
    // entry of a name is the one read) and the empty counts, with the count
    // added: it wins over the other two names, whose counts stay for
    // whatever else reads them.
    size_t count = 0;
    while (envp != nullptr && envp[count] != nullptr) ++count;
    // Two places beyond the present entries: the added setting and the closing null. The strings
    // themselves are shared, not copied.
    auto **environment = static_cast<char **>(platform_calls.malloc((count + 2) * sizeof(char *)));
    if (environment == nullptr) return;
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
        // Drops repeated entries of the name too, so the added one is the sole setting of it.
        bool dropped = value_in(envp[i], BLAS_COUNT_NAME) != nullptr;
        for (const char *name : BLAS_COUNT_NAMES) {
            const char *value = value_in(envp[i], name);
            dropped = dropped || (value != nullptr && value[0] == '\0');
        }
        if (!dropped) environment[kept++] = envp[i];
    }
    static char setting[48];
    std::snprintf(setting, sizeof setting, "%s=%d", BLAS_COUNT_NAME, threads);
    environment[kept++] = setting;
    environment[kept] = nullptr;
    // Comes back only on failure; the program then goes on with its old environment, and just the
    // array is freed.
    platform_calls.exec("/proc/self/exe", argv, environment);
    platform_calls.free(environment);
}

bool plat_write_all(int fd, const void *data, size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        long n = platform_calls.write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        // A write of nothing ends the loop as a failure; asking again could go on for ever.
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void plat_close(int fd) { platform_calls.close(fd); }

// On success the caller owns the block and gives it back with plat_free. An empty file still
// yields a block, holding just the terminator; on failure data is null and size 0.
bool plat_read_file(const char *path, size_t limit, char **data, size_t *size) {
    *data = nullptr;
    *size = 0;
    // With O_NONBLOCK, opening a pipe that has no writer does not hang before the check for a
    // regular file can refuse it.
    int fd = plat_open_in_place(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
    if (fd < 0) return false;
    plat_file_status st{};
    bool ok = platform_calls.fstat(fd, &st) == 0 && st.regular && st.size >= 0 &&
              static_cast<uint64_t>(st.size) <= limit;
    char *block = nullptr;
    size_t have = 0;
    if (ok) {
        size_t want = static_cast<size_t>(st.size);
        // The extra byte is for the terminator, which is not counted in the size handed back.
        block = static_cast<char *>(platform_calls.malloc(want + 1));
        ok = block != nullptr;
        // The file may shrink while it is read; it may not grow past its size.
        while (ok && have < want) {
            long n = platform_calls.read(fd, block + have, want - have);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ok = false;
            // The end came before the expected size: the bytes so far are kept and the read still
            // succeeds.
            if (n <= 0) break;
            have += static_cast<size_t>(n);
        }
    }
    platform_calls.close(fd);
    if (!ok) {
        if (block != nullptr) platform_calls.free(block);
        return false;
    }
    block[have] = '\0';
    *data = block;
    *size = have;
    return true;
}

// Uses one random number as a row of digits in the base of the alphabet's length. With ten
// letters, 4273 would pick entries 3, 7, 2 and 4. No terminator is written, so the one behind the
// letters must already be there.
void plat_unique_letters(char *out) {
    constexpr uint64_t kinds = sizeof PLAT_UNIQUE_ALPHABET - 1;
    uint64_t bits = plat_random64();
    for (int i = 0; i < PLAT_UNIQUE_LETTERS; ++i, bits /= kinds) out[i] = PLAT_UNIQUE_ALPHABET[bits % kinds];
}

namespace {

// "<folder>/<prefix>XXXXXX" into buffer; false (with an empty name) when
// it does not fit.
bool temp_template(char *buffer, size_t size, const char *folder, const char *prefix) {
    if (size == 0) return false;
    buffer[0] = '\0';
    if (folder == nullptr || folder[0] == '\0') folder = plat_temp_dir();
    size_t flen = std::strlen(folder);
    // folder cannot be empty here, so its last character exists. "/tmp" and "/tmp/" both give
    // "/tmp/abcXXXXXX" for the prefix "abc".
    const char *sep = (folder[flen - 1] == '/') ? "" : "/";
    int n = std::snprintf(buffer, size, "%s%s%sXXXXXX", folder, sep, prefix ? prefix : "");
    // snprintf returns the length it needed; a cut name would lose its closing X's, which mkstemp
    // insists on, so it is refused.
    if (n < 0 || static_cast<size_t>(n) >= size) {
        buffer[0] = '\0';
        return false;
    }
    return true;
}

// Creates a new private file (mode 0600) of the template's form
// exclusively; its name goes into buffer. The open descriptor, or -1 with
// an empty name.
int create_temp_fd(char *buffer, size_t size, const char *folder, const char *prefix) {
    if (!temp_template(buffer, size, folder, prefix)) return -1;
    int fd = platform_calls.mkstemp(buffer);
    if (fd < 0) buffer[0] = '\0';
    return fd;
}

}  // namespace

plat_file *plat_create_temp_data_file(char *buffer, size_t size, const char *folder, const char *prefix) {
    if (!temp_template(buffer, size, folder, prefix)) return nullptr;
    // Named as mkstemp names its files, made with a plain create's mode.
    char *tail = buffer + std::strlen(buffer) - 6;
    int fd = -1;
    for (int attempt = 0; attempt < PLAT_UNIQUE_TRIES && fd < 0; ++attempt) {
        plat_unique_letters(tail);
        fd = plat_create_new_data(buffer);
        // Only a name already taken is worth another draw; an error such as a missing folder would
        // come back with any letters.
        if (fd < 0 && errno != EEXIST) break;
    }
    // The mode gives the handle both directions. On failure plat_file_from_fd has already closed
    // the descriptor, so just the name is left to remove.
    plat_file *file = fd >= 0 ? plat_file_from_fd(fd, "w+b") : nullptr;
    if (file == nullptr) {
        if (fd >= 0) platform_calls.unlink(buffer);
        buffer[0] = '\0';
    }
    return file;
}

// Leaves the empty file in place, so the name stays taken until the caller uses or removes it.
bool plat_create_temp(char *buffer, size_t size, const char *folder, const char *prefix) {
    int fd = create_temp_fd(buffer, size, folder, prefix);
    if (fd < 0) return false;
    platform_calls.close(fd);
    return true;
}

plat_file *plat_create_temp_file(char *buffer, size_t size, const char *folder, const char *prefix) {
    int fd = create_temp_fd(buffer, size, folder, prefix);
    if (fd < 0) return nullptr;
    plat_file *file = plat_file_from_fd(fd, "w+b");
    if (file == nullptr) {
        platform_calls.unlink(buffer);
        buffer[0] = '\0';
    }
    return file;
}

plat_file *plat_file_temp() {
    char name[1024];
    int fd = create_temp_fd(name, sizeof name, nullptr, "moxel_");
    if (fd < 0) return nullptr;
    // Unlinked at once: only this handle reaches it, and closing frees it.
    if (platform_calls.unlink(name) != 0) {
        platform_calls.close(fd);
        return nullptr;
    }
    // If no handle can be made the descriptor is closed inside, and that frees the nameless file
    // too.
    return plat_file_from_fd(fd, "w+b");
}

void plat_write_stdout(const char *text) { platform_calls.stream_write(stdout, text, std::strlen(text)); }

void plat_write_stderr(const char *text) { platform_calls.stream_write(stderr, text, std::strlen(text)); }

bool plat_read_stdin_line(char *buffer, int size) {
    return platform_calls.stream_gets(buffer, size, stdin) != nullptr;
}

bool plat_stream_write(FILE *stream, const void *data, size_t size) {
    bool ok = platform_calls.stream_write(stream, data, size) == size;
    // The flush stands first so that it runs even after a short write; both must succeed.
    return platform_calls.stream_flush(stream) == 0 && ok;
}

FILE *plat_stderr_stream() { return stderr; }

bool plat_sleep(uint32_t milliseconds) { return platform_calls.sleep(milliseconds) == 0; }

void *plat_dlopen(const char *path) { return platform_calls.dlopen(path); }

bool plat_dlclose(void *module) { return module == nullptr || platform_calls.dlclose(module) == 0; }

plat_function plat_dlsym(void *module, const char *name) {
    // On Linux a null module would make dlsym search the whole program, and an unrelated function
    // of the same name could be found.
    if (module == nullptr) return nullptr;
    // POSIX makes an exported function's address representable as void *.
    return reinterpret_cast<plat_function>(platform_calls.dlsym(module, name));
}

const char *plat_dlerror() {
    // The loader hands over each message once and then returns null, so the text has to be fetched
    // before further loader calls.
    const char *text = platform_calls.dlerror();
    return text != nullptr ? text : "unknown dynamic loader error";
}

namespace {

// The huge page size for a block of this size, or 0 when it stays in
// small pages.
size_t huge_page_for(size_t size) {
    const size_t page = platform_calls.huge_page_size();
    return page != 0 && size >= page ? page : 0;
}

// Asks for huge pages for the whole huge pages inside a block, before its
// first touch; where the system refuses, the block keeps small pages.
void advise_huge(void *block, size_t size, size_t page) {
    // The start is rounded up and the end down, so that memory of neighbouring blocks is left out.
    // With 2 MiB pages, a block at 3 MiB of 4 MiB length is advised from 4 to 6 MiB; one that
    // holds no whole page gets no call.
    const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~uintptr_t(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~uintptr_t(page - 1);
    if (end > start) platform_calls.advise_huge_pages(reinterpret_cast<void *>(start), end - start);
}

}  // namespace

void *plat_malloc(size_t size) {
    const size_t page = huge_page_for(size);
    if (page == 0) return platform_calls.malloc(size);
    // Aligned, so that the block starts on a huge page; a block the aligned
    // allocation cannot give still comes as it always came.
    void *block = platform_calls.aligned_malloc(page, size);
    if (block == nullptr) return platform_calls.malloc(size);
    advise_huge(block, size, page);
    return block;
}

void plat_tune_heap() {
    // Matrices of up to this size are taken from and returned to the heap
    // rather than mapped and unmapped per block; the heap keeps up to this
    // much free memory before giving it back to the system.
    constexpr int kHeldBytes = 1 << 30;
    mallopt(M_MMAP_THRESHOLD, kHeldBytes);
    mallopt(M_TRIM_THRESHOLD, kHeldBytes);
}
void *plat_calloc(size_t count, size_t size) {
    void *block = platform_calls.calloc(count, size);
    // Fresh memory is not touched by the zeroing, so the advice still finds
    // its pages unmade.
    size_t bytes;
    // calloc refuses a product that overflows, and the check also yields the byte count the advice
    // needs.
    if (block != nullptr && !__builtin_mul_overflow(count, size, &bytes))
        if (const size_t page = huge_page_for(bytes); page != 0) advise_huge(block, bytes, page);
    return block;
}
void *plat_realloc(void *block, size_t size) {
    void *moved = platform_calls.realloc(block, size);
    // realloc promises no huge-page alignment, so the advice covers just the whole pages inside.
    // On failure the old block is still the caller's and is not touched.
    if (const size_t page = huge_page_for(size); moved != nullptr && page != 0) advise_huge(moved, size, page);
    return moved;
}
void *plat_aligned_malloc(size_t alignment, size_t size) { return platform_calls.aligned_malloc(alignment, size); }
void plat_free(void *block) { platform_calls.free(block); }
