// Buffered files over the call table: every read, write, seek and close of
// an engine file is one of the table's calls, so tests can fail any of them.
#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "kernel/platform/platform.h"
#include "kernel/platform/platform_internal.h"

namespace {

// Gives a stdio-like handle with a single 4096-byte buffer that holds either bytes read ahead or
// output still to be written. The openers build the handle through new_file; reads and writes pass
// through the buffer and reach the descriptor in raw_read, raw_write and raw_seek, which maintain
// the cached offset. Going from writing to reading first writes the pending bytes, and going from
// reading to writing first moves the descriptor back over the read-ahead. A handle can instead
// send its output to a callback, with no descriptor behind it. Output may stay pending until
// plat_file_close, so that result matters too.
constexpr size_t FILE_BUFFER = 4096;

// Decides what pos and len mean. The buffer serves one direction at a time, so it has to be
// emptied before the other one uses it.
enum class buffer_use { idle, reading, writing };

}  // namespace

// Comes from malloc and is filled in by new_file: no constructor runs, so a field added here must
// be set there too. fd is -1 when a callback takes the output.
struct plat_file {
    int fd;
    long (*writer)(void *context, const char *data, size_t size);
    void *context;
    bool can_read;
    bool can_write;
    bool append;
    bool buffered;
    bool error;
    int pushed;  // a byte given back, or -1
    buffer_use use;
    size_t pos;  // reading: next unread byte
    size_t len;  // reading: bytes in the buffer; writing: bytes pending
    // The descriptor's offset when known, else -1.
    int64_t offset;
    char buffer[FILE_BUFFER];
};

namespace {

plat_file *new_file(int fd, bool can_read, bool can_write, bool append) {
    auto *f = static_cast<plat_file *>(platform_calls.malloc(sizeof(plat_file)));
    if (f == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    f->fd = fd;
    f->writer = nullptr;
    f->context = nullptr;
    f->can_read = can_read;
    f->can_write = can_write;
    f->append = append;
    f->buffered = true;
    f->error = false;
    f->pushed = -1;
    f->use = buffer_use::idle;
    f->pos = 0;
    f->len = 0;
    // A freshly opened file stands at 0. In append mode a write lands wherever the end is by then,
    // so the place stays unknown until it is asked for.
    f->offset = append ? -1 : 0;
    return f;
}

// Open flags of a stdio mode; false for a mode this layer does not know.
bool mode_flags(const char *mode, int *flags, bool *can_read, bool *can_write, bool *append) {
    if (mode == nullptr) return false;
    const bool plus = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'r': *flags = plus ? O_RDWR : O_RDONLY; break;
    case 'w': *flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': *flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: return false;
    }
    *can_read = mode[0] == 'r' || plus;
    *can_write = mode[0] != 'r' || plus;
    *append = mode[0] == 'a';
    return true;
}

// One read of the descriptor: the count, 0 at the end, -1 on failure.
long raw_read(plat_file *f, void *buffer, size_t size) {
    for (;;) {
        const long n = platform_calls.read(f->fd, buffer, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            f->error = true;
        } else if (f->offset >= 0) {
            f->offset += n;
        }
        return n;
    }
}

// Writes all of data: the count written, less when a write failed.
size_t raw_write(plat_file *f, const void *data, size_t size) {
    const char *p = static_cast<const char *>(data);
    size_t done = 0;
    while (done < size) {
        const long n = f->writer != nullptr ? f->writer(f->context, p + done, size - done)
                                            : platform_calls.write(f->fd, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that moves nothing counts as a failure, or the loop would go round for ever.
        if (n <= 0) {
            f->error = true;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (f->append) {
        f->offset = -1;  // every write went to the end, wherever that is now
    } else if (f->offset >= 0) {
        // Counts the bytes that did go out even after a failure part way, so the cached offset
        // still matches the descriptor.
        f->offset += static_cast<int64_t>(done);
    }
    return done;
}

bool raw_seek(plat_file *f, int64_t offset, int whence) {
    const int64_t at = platform_calls.seek(f->fd, offset, whence);
    if (at < 0) return false;
    f->offset = at;
    return true;
}

// Writes the pending output; the buffer is free afterwards either way.
bool write_pending(plat_file *f) {
    if (f->use != buffer_use::writing) return true;
    const size_t pending = f->len;
    // Emptied before the write is tried: bytes that fail to go out are dropped rather than kept,
    // so a later flush or close cannot write some of them twice.
    f->use = buffer_use::idle;
    f->len = 0;
    return raw_write(f, f->buffer, pending) == pending;
}

// Bytes read ahead of the caller's position.
int64_t read_ahead(const plat_file *f) {
    int64_t ahead = f->pushed >= 0 ? 1 : 0;
    if (f->use == buffer_use::reading) ahead += static_cast<int64_t>(f->len - f->pos);
    return ahead;
}

// Gives up read-ahead, moving the descriptor back to the caller's position.
bool drop_read_ahead(plat_file *f) {
    const int64_t ahead = read_ahead(f);
    f->pushed = -1;
    f->use = buffer_use::idle;
    f->pos = f->len = 0;
    // With nothing read ahead no seek is made, so a pipe, which cannot seek, gets through. With
    // 3996 bytes unread the descriptor moves by -3996.
    return ahead == 0 || raw_seek(f, -ahead, PLAT_SEEK_CUR);
}

bool refuse(plat_file *f, int code) {
    errno = code;
    f->error = true;
    return false;
}

}  // namespace

plat_file *plat_file_open(const char *path, const char *mode) {
    int flags = 0;
    bool can_read = false, can_write = false, append = false;
    if (!mode_flags(mode, &flags, &can_read, &can_write, &append)) {
        errno = EINVAL;
        return nullptr;
    }
    const int fd = platform_calls.open(path, flags | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    plat_file *f = new_file(fd, can_read, can_write, append);
    if (f == nullptr) {
        platform_calls.close(fd);
        errno = ENOMEM;
    }
    return f;
}

plat_file *plat_file_open_shared(const char *path, const char *mode) {
    int flags = 0;
    bool can_read = false, can_write = false, append = false;
    if (!mode_flags(mode, &flags, &can_read, &can_write, &append)) {
        errno = EINVAL;
        return nullptr;
    }
    // "w" empties the file only once the lock is held.
    const bool empty = (flags & O_TRUNC) != 0;
    // Opened without O_TRUNC, so a file whose lock is refused below keeps its contents.
    const int fd = plat_open_regular(path, flags & ~O_TRUNC, 0666);
    if (fd < 0) return nullptr;
    if (!plat_lock_once(fd, false) || (empty && platform_calls.truncate(fd, 0) != 0)) {
        plat_close_quietly(fd);
        return nullptr;
    }
    plat_file *f = new_file(fd, can_read, can_write, append);
    if (f == nullptr) plat_close_quietly(fd);
    return f;
}

// Takes over fd at once: on an unknown mode or lack of memory the descriptor is closed here, and
// the caller must not close it again. The mode only sets what the handle allows; "w" truncates
// nothing here.
plat_file *plat_file_from_fd(int fd, const char *mode) {
    int flags = 0;
    bool can_read = false, can_write = false, append = false;
    plat_file *f = nullptr;
    if (fd >= 0 && mode_flags(mode, &flags, &can_read, &can_write, &append))
        f = new_file(fd, can_read, can_write, append);
    if (f == nullptr && fd >= 0) {
        const int saved = errno;
        platform_calls.close(fd);
        errno = saved;
    }
    // The descriptor may already stand anywhere, so plat_file_tell has to ask the system for its
    // place.
    if (f != nullptr) f->offset = -1;
    return f;
}

int plat_file_take_mode(plat_file *file, const char *path) {
    if (file->fd < 0) {
        errno = EBADF;
        return -1;
    }
    return plat_take_mode(file->fd, path);
}

plat_file *plat_file_writer(long (*write)(void *context, const char *data, size_t size), void *context) {
    plat_file *f = new_file(-1, false, true, false);
    if (f == nullptr) return nullptr;
    f->writer = write;
    f->context = context;
    f->buffered = false;
    f->offset = -1;
    return f;
}

void plat_file_set_buffered(plat_file *f, bool buffered) {
    if (!buffered) {
        write_pending(f);
        drop_read_ahead(f);
    }
    f->buffered = buffered && f->writer == nullptr;
}

size_t plat_file_read(plat_file *f, void *buffer, size_t size) {
    if (!f->can_read) {
        refuse(f, EBADF);
        return 0;
    }
    // The buffer is about to hold input, and the read must also see what was written before it.
    if (!write_pending(f)) return 0;
    auto *out = static_cast<char *>(buffer);
    size_t done = 0;
    if (size > 0 && f->pushed >= 0) {
        out[done++] = static_cast<char>(f->pushed);
        f->pushed = -1;
    }
    while (done < size) {
        if (f->use == buffer_use::reading && f->pos < f->len) {
            const size_t n = f->len - f->pos < size - done ? f->len - f->pos : size - done;
            std::memcpy(out + done, f->buffer + f->pos, n);
            f->pos += n;
            done += n;
            continue;
        }
        f->use = buffer_use::idle;
        f->pos = f->len = 0;
        // A request for at least a whole buffer skips the copy. Of 10000 bytes asked with 96
        // buffered, the 96 are copied and up to 9904 are read straight into the caller's memory.
        if (!f->buffered || size - done >= FILE_BUFFER) {
            const long n = raw_read(f, out + done, size - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
            continue;
        }
        const long n = raw_read(f, f->buffer, FILE_BUFFER);
        if (n <= 0) break;
        f->use = buffer_use::reading;
        f->len = static_cast<size_t>(n);
    }
    return done;
}

size_t plat_file_write(plat_file *f, const void *data, size_t size) {
    if (!f->can_write) {
        refuse(f, EBADF);
        return 0;
    }
    if (size == 0) return 0;
    // The descriptor stands past the caller's position after reading ahead; without the move back,
    // a write outside append mode would land too far on.
    if (f->use == buffer_use::reading || f->pushed >= 0) {
        if (!drop_read_ahead(f)) {
            f->error = true;
            return 0;
        }
    }
    if (!f->buffered) return raw_write(f, data, size);
    // With 4000 bytes pending, 200 more do not fit, so the 4000 go out and the 200 start the
    // buffer anew. A block of 4096 or more then follows directly, which keeps the order.
    if (f->len + size > FILE_BUFFER && !write_pending(f)) return 0;
    if (size >= FILE_BUFFER) return raw_write(f, data, size);
    std::memcpy(f->buffer + f->len, data, size);
    f->len += size;
    f->use = buffer_use::writing;
    return size;
}

int plat_file_getc(plat_file *f) {
    if (f->pushed >= 0) {
        const int c = f->pushed;
        f->pushed = -1;
        return c;
    }
    // The unsigned cast keeps a byte of 255 apart from the -1 that stands for the end or a
    // failure.
    if (f->use == buffer_use::reading && f->pos < f->len) return static_cast<unsigned char>(f->buffer[f->pos++]);
    unsigned char c;
    return plat_file_read(f, &c, 1) == 1 ? c : -1;
}

// Reads up to and including a newline, at most size - 1 bytes, and adds a zero byte. The result is
// the count, 0 at the end of the file, or -1 when the error flag went up during this call.
long plat_file_gets(plat_file *f, char *buffer, size_t size) {
    if (size == 0) return 0;
    const bool had_error = f->error;
    const size_t room = size - 1;
    size_t n = 0;
    while (n < room) {
        if (f->pushed < 0 && f->use == buffer_use::reading && f->pos < f->len) {
            // Whole runs of the buffer up to the newline.
            const size_t avail = f->len - f->pos < room - n ? f->len - f->pos : room - n;
            const char *from = f->buffer + f->pos;
            const void *newline = std::memchr(from, '\n', avail);
            const size_t take = newline != nullptr ? size_t(static_cast<const char *>(newline) - from) + 1 : avail;
            std::memcpy(buffer + n, from, take);
            f->pos += take;
            n += take;
            if (newline != nullptr) break;
            continue;
        }
        const int c = plat_file_getc(f);
        if (c < 0) break;
        buffer[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buffer[n] = '\0';
    if (f->error && !had_error) return -1;
    return static_cast<long>(n);
}

void plat_file_ungetc(plat_file *f, int c) {
    if (c < 0) return;
    // Stepping back inside the buffer leaves the one-byte slot free; at the buffer's start there
    // is no room, so the slot takes the byte.
    if (f->use == buffer_use::reading && f->pos > 0 && f->pushed < 0) {
        f->buffer[--f->pos] = static_cast<char>(c);
        return;
    }
    f->pushed = c & 0xFF;
}

bool plat_file_seek(plat_file *f, int64_t offset, int whence) {
    if (f->writer != nullptr) return refuse(f, ESPIPE);
    if (!write_pending(f)) return false;
    // A place inside the bytes already read is reached without a call.
    if (whence == PLAT_SEEK_SET && f->use == buffer_use::reading && f->offset >= 0 && f->pushed < 0) {
        // The buffer ends at the descriptor's offset. With offset 8192 and len 4096 it covers 4096
        // to 8192, so a seek to 5000 just sets pos to 904.
        const int64_t start = f->offset - static_cast<int64_t>(f->len);
        if (offset >= start && offset <= f->offset) {
            f->pos = static_cast<size_t>(offset - start);
            return true;
        }
    }
    // The system counts from the descriptor, the caller from its own position: with 3996 bytes
    // read ahead, a move by 10 becomes one by -3986.
    if (whence == PLAT_SEEK_CUR) offset -= read_ahead(f);
    f->pushed = -1;
    f->use = buffer_use::idle;
    f->pos = f->len = 0;
    return raw_seek(f, offset, whence);
}

int64_t plat_file_tell(plat_file *f) {
    if (f->writer != nullptr) {
        errno = ESPIPE;
        return -1;
    }
    // Appended bytes have no known place until they are written.
    if (f->append && !write_pending(f)) return -1;
    if (f->offset < 0 && !raw_seek(f, 0, PLAT_SEEK_CUR)) return -1;
    // A descriptor at 8192 with 96 bytes unread gives 8096; at 8192 with 50 bytes pending it gives
    // 8242.
    int64_t at = f->offset - read_ahead(f);
    if (f->use == buffer_use::writing) at += static_cast<int64_t>(f->len);
    return at;
}

bool plat_file_flush(plat_file *f) { return write_pending(f); }

bool plat_file_truncate(plat_file *f, int64_t size) {
    if (f->writer != nullptr) return refuse(f, EINVAL);
    if (!write_pending(f)) return false;
    return platform_calls.truncate(f->fd, size) == 0;
}

bool plat_file_error(const plat_file *f) { return f->error; }

void plat_file_clear_error(plat_file *f) {
    f->error = false;
}

int plat_file_close(plat_file *f) {
    if (f == nullptr) return 0;
    // The handle is freed even when this write or the close fails, so it must not be used again
    // after either result.
    bool ok = write_pending(f);
    int saved = errno;
    if (f->fd >= 0 && platform_calls.close(f->fd) != 0) {
        ok = false;
        saved = errno;
    }
    platform_calls.free(f);
    errno = saved;
    return ok ? 0 : -1;
}
