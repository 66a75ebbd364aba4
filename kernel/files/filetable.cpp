// The workspace's table of 100 open files: low-level files on the binary
// file layer (or its descriptor road), device names, and buffered text
// streams; the language's close and closeall; file tracing.
#include "kernel/files/files.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "kernel/base/base.h"
#include "kernel/platform/platform.h"

namespace {

bool valid_handle(int32_t handle) { return handle >= 1 && handle <= FILE_TABLE_SLOTS; }

bool path_fits(const char *path) { return path != nullptr && std::strlen(path) < FILE_PATH_MAX; }

enum class device { none, null, console, printer, refused };

device device_of(const char *name) {
    if (text_equal_nocase(name, "NUL"))
        return device::null;
    if (text_equal_nocase(name, "CON"))
        return device::console;
    for (const char *p : {"PRN", "LPT1", "LPT2", "LPT3"})
        if (text_equal_nocase(name, p))
            return device::printer;
    for (const char *p : {"AUX", "COM1", "COM2"})
        if (text_equal_nocase(name, p))
            return device::refused;
    return device::none;
}

// The console device writes through the output hook of whichever thread
// writes; the stream is unbuffered, so that is the writing thread.
long console_write(void *, const char *data, size_t size) {
    char piece[1024];
    size_t done = 0;
    while (done < size) {
        const size_t n = size - done < sizeof piece - 1 ? size - done : sizeof piece - 1;
        std::memcpy(piece, data + done, n);
        piece[n] = '\0';
        hook_output(piece);
        done += n;
    }
    return static_cast<long>(size);
}

// Printer spools are appended to, never followed through a link.
plat_file *open_printer_spool(const char *device_name) {
    char path[FILE_PATH_MAX];
    if (!file_table_printer_path(device_name, path, sizeof path))
        return nullptr;
    return plat_file_from_fd(plat_open_log(path, false), "ab");
}

// The stream that stands for a device name; null for a file name, a refused
// device, or a device that cannot serve the mode (read-only opens of the
// console and the printer).
plat_file *open_device(device d, const char *name, bool for_reading) {
    plat_file *stream = nullptr;
    switch (d) {
    case device::null: stream = plat_file_open("/dev/null", for_reading ? "rb" : "r+b"); break;
    case device::console: stream = for_reading ? nullptr : plat_file_writer(console_write, nullptr); break;
    case device::printer: stream = for_reading ? nullptr : open_printer_spool(name); break;
    case device::refused:
    case device::none: break;
    }
    // Unbuffered, so that a short write shows at the write that failed.
    if (stream != nullptr)
        plat_file_set_buffered(stream, false);
    return stream;
}

void trace_file(workspace_state *ws, const run_place *run, const char *what, const char *path, int32_t handle) {
    if (ws->trace_files == 0 || run == nullptr)
        return;
    char file[SRCFILE_NAME_MAX] = "";
    if (run->file != 0 && ws->registry != nullptr)
        srcfile_name(ws->registry, run->file, file);
    char text[FILE_PATH_MAX + SRCFILE_NAME_MAX + 64];
    std::snprintf(text, sizeof text, "%s%s at line %d in %s with handle %d\n", what, path, run->line, file, handle);
    hook_output(text);
}

// File names on this system are case-sensitive: a file that must exist and
// is not found is looked for once more with its last part in lower case.
// False when that gives no other name.
bool lower_case_name(const char *path, char out[FILE_PATH_MAX]) {
    std::snprintf(out, FILE_PATH_MAX, "%s", path);
    bool changed = false;
    for (char *p = out + (path_file_part(path) - path); *p != '\0'; ++p) {
        if (*p >= 'A' && *p <= 'Z') {
            *p = char(*p - 'A' + 'a');
            changed = true;
        }
    }
    return changed;
}

// Runs an open of an existing file, and once more under the lower-case
// name when the first found nothing; the name opened goes into *opened_as.
template <class Open>
auto open_existing(const char *path, char opened_as[FILE_PATH_MAX], Open open) {
    std::snprintf(opened_as, FILE_PATH_MAX, "%s", path);
    auto result = open(path);
    if (result == nullptr && errno == ENOENT) {
        char lower[FILE_PATH_MAX];
        if (lower_case_name(path, lower)) {
            result = open(lower);
            if (result != nullptr)
                std::memcpy(opened_as, lower, FILE_PATH_MAX);
        }
    }
    return result;
}

// What an open produced, to be put into a slot.
struct opened {
    os_file *os = nullptr;
    plat_file *stream = nullptr;
    bool crt = false;
};

void close_opened(const opened &o) {
    if (o.os != nullptr)
        file_close(o.os);
    if (o.stream != nullptr)
        plat_file_close(o.stream);
}

// Puts an open file into the lowest free slot: the handle, or -1 with
// errno EMFILE (the file is then closed again).
int32_t take_slot(workspace_state *ws, const run_place *run, const char *path, const opened &o, int32_t state,
                  int32_t open_mode, const char *mode_text, const char *trace_word) {
    int32_t handle = -1;
    {
        std::lock_guard<std::mutex> lock(ws->files->mutex);
        for (int32_t h = 1; h <= FILE_TABLE_SLOTS && handle < 0; ++h) {
            file_table_entry &slot = ws->files->slots[h];
            if (slot.state != FILE_SLOT_FREE)
                continue;
            std::memset(&slot, 0, sizeof slot);
            slot.state = state;
            slot.os_handle = o.os;
            slot.stream = o.stream;
            slot.uses_crt = o.crt ? 1 : 0;
            slot.open_mode = open_mode;
            std::snprintf(slot.path, sizeof slot.path, "%s", path);
            if (state == FILE_SLOT_STREAM) {
                slot.kind = FILE_KIND_STREAM;
                std::snprintf(slot.mode_text, sizeof slot.mode_text, "%s", mode_text);
            }
            handle = h;
        }
    }
    if (handle < 0) {
        close_opened(o);
        errno = EMFILE;
        return -1;
    }
    trace_file(ws, run, trace_word, path, handle);
    return handle;
}

// Takes a slot's file out of it and frees the slot: false for a handle
// outside 1..100 or a slot not in the state asked for.
bool release_slot(workspace_state *ws, const run_place *run, int32_t handle, int32_t state, opened *out) {
    if (ws->files == nullptr || !valid_handle(handle))
        return false;
    char path[FILE_PATH_MAX];
    {
        std::lock_guard<std::mutex> lock(ws->files->mutex);
        file_table_entry &slot = ws->files->slots[handle];
        if (slot.state != state)
            return false;
        out->os = slot.os_handle;
        out->stream = slot.stream;
        std::memcpy(path, slot.path, sizeof path);
        std::memset(&slot, 0, sizeof slot);
    }
    trace_file(ws, run, "close  ", path, handle);
    return true;
}

// The low-level slot of a handle, or null.
file_table_entry *low_level_slot(workspace_state *ws, int32_t handle) {
    if (ws->files == nullptr || !valid_handle(handle))
        return nullptr;
    file_table_entry *slot = &ws->files->slots[handle];
    return slot->state == FILE_SLOT_LOWLEVEL ? slot : nullptr;
}

// An open of a file name or a device name for the low-level road.
int32_t open_low_level(workspace_state *ws, const run_place *run, const char *path, int32_t mode, bool crt) {
    if (!path_fits(path) || mode < 0 || mode > 2) {
        errno = path_fits(path) ? EINVAL : ENAMETOOLONG;
        return -1;
    }
    opened o;
    o.crt = crt;
    char name[FILE_PATH_MAX];
    std::snprintf(name, sizeof name, "%s", path);
    if (const device d = device_of(path); d != device::none) {
        // A device this road refuses gives no reason of the system's.
        errno = EACCES;
        o.stream = open_device(d, path, mode == 0);
        o.crt = false;
    } else {
        const int os_mode = mode == 0 ? FILE_MODE_READ : FILE_MODE_UPDATE;
        const uint32_t permissions = uint32_t(ws->file_permissions);
        o.os = open_existing(path, name, [&](const char *n) {
            return crt ? file_open_descriptor(n, os_mode, permissions) : file_open(n, os_mode);
        });
    }
    if (o.os == nullptr && o.stream == nullptr)
        return -1;
    return take_slot(ws, run, name, o, FILE_SLOT_LOWLEVEL, mode == 0 ? 0 : 2, "", "open   ");
}

// A create: the file is not deleted by name first (another process may be
// writing it under its lock); it is emptied once the shared lock and the
// writers' lock are held.
int32_t create_low_level(workspace_state *ws, const run_place *run, const char *path, bool crt) {
    if (!path_fits(path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    if (device_of(path) != device::none)
        return open_low_level(ws, run, path, 1, false);
    opened o;
    o.crt = crt;
    o.os = crt ? file_open_descriptor(path, FILE_MODE_CREATE, uint32_t(ws->file_permissions))
               : file_open(path, FILE_MODE_CREATE);
    if (o.os == nullptr)
        return -1;
    return take_slot(ws, run, path, o, FILE_SLOT_LOWLEVEL, 2, "", crt ? "open   " : "create ");
}

}  // namespace

file_table *file_table_new() { return new (std::nothrow) file_table{}; }

void file_table_free(workspace_state *ws) {
    if (ws->files == nullptr)
        return;
    file_table_close_all(ws, nullptr);
    // What the language does not see (files of one statement, the output
    // file) goes too.
    for (int32_t handle = 1; handle <= FILE_TABLE_SLOTS; ++handle) {
        file_table_entry &slot = ws->files->slots[handle];
        plat_free(slot.column_types);
        slot.column_types = nullptr;
        if (slot.state == FILE_SLOT_STREAM)
            file_table_fclose(ws, nullptr, handle);
        else if (slot.state == FILE_SLOT_LOWLEVEL)
            file_table_close(ws, nullptr, handle);
    }
    delete ws->files;
    ws->files = nullptr;
}

int32_t file_table_open(workspace_state *ws, const run_place *run, const char *path, int32_t mode) {
    return open_low_level(ws, run, path, mode, false);
}

int32_t file_table_open_fd(workspace_state *ws, const run_place *run, const char *path, int32_t mode) {
    return open_low_level(ws, run, path, mode, true);
}

int32_t file_table_create(workspace_state *ws, const run_place *run, const char *path) {
    return create_low_level(ws, run, path, false);
}

int32_t file_table_create_fd(workspace_state *ws, const run_place *run, const char *path) {
    return create_low_level(ws, run, path, true);
}

plat_file *file_open_text(const char *path) {
    if (!path_fits(path)) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    char opened_as[FILE_PATH_MAX];
    return open_existing(path, opened_as, [](const char *n) { return plat_file_open_shared(n, "r"); });
}

int32_t file_table_open_append(workspace_state *ws, const run_place *run, const char *path, bool empty) {
    if (!path_fits(path))
        return -1;
    if (device_of(path) != device::none)
        return open_low_level(ws, run, path, 1, false);
    opened o;
    o.os = file_open_append(path, empty);
    if (o.os == nullptr)
        return -1;
    return take_slot(ws, run, path, o, FILE_SLOT_LOWLEVEL, 2, "", empty ? "create " : "open   ");
}

bool file_table_printer_path(const char *device_name, char *out, size_t size) {
    if (device_name == nullptr || device_of(device_name) != device::printer)
        return false;
    char lower[8] = "";
    for (size_t i = 0; i + 1 < sizeof lower && device_name[i] != '\0'; ++i) {
        const char c = device_name[i];
        lower[i] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
        lower[i + 1] = '\0';
    }
    char name[32];
    std::snprintf(name, sizeof name, "moxel_%s.spool", lower);
    return private_file_name(nullptr, name, out, size, ERR_TEMP_OPEN);
}

int file_table_close(workspace_state *ws, const run_place *run, int32_t handle) {
    opened o;
    if (!release_slot(ws, run, handle, FILE_SLOT_LOWLEVEL, &o))
        return -1;
    if (o.os != nullptr)
        return file_close(o.os);
    return plat_file_close(o.stream);
}

int64_t file_table_read(workspace_state *ws, int32_t handle, void *buffer, int64_t n) {
    file_table_entry *slot = low_level_slot(ws, handle);
    if (slot == nullptr || n < 0)
        return -1;
    if (slot->os_handle != nullptr)
        return file_read(slot->os_handle, buffer, uint64_t(n));
    const size_t got = plat_file_read(slot->stream, buffer, size_t(n));
    return got == 0 && plat_file_error(slot->stream) ? -1 : int64_t(got);
}

int64_t file_table_write(workspace_state *ws, int32_t handle, const void *bytes, int64_t n) {
    file_table_entry *slot = low_level_slot(ws, handle);
    if (slot == nullptr || n <= 0)
        return 0;
    if (slot->os_handle != nullptr)
        return file_write(slot->os_handle, bytes, uint64_t(n));
    return int64_t(plat_file_write(slot->stream, bytes, size_t(n)));
}

int64_t file_table_seek(workspace_state *ws, int32_t handle, int64_t offset, int whence) {
    file_table_entry *slot = low_level_slot(ws, handle);
    if (slot == nullptr)
        return -1;
    if (slot->os_handle != nullptr)
        return file_seek(slot->os_handle, offset, whence);
    const int origin = whence == 0 ? PLAT_SEEK_SET : whence == 2 ? PLAT_SEEK_END : PLAT_SEEK_CUR;
    if (!plat_file_seek(slot->stream, offset, origin))
        return -1;
    return plat_file_tell(slot->stream);
}

bool file_table_truncate(workspace_state *ws, int32_t handle, int64_t size) {
    file_table_entry *slot = low_level_slot(ws, handle);
    if (slot == nullptr || size < 0)
        return false;
    if (slot->os_handle != nullptr)
        return file_truncate(slot->os_handle, size) == 0;
    return plat_file_truncate(slot->stream, size) && plat_file_seek(slot->stream, size, PLAT_SEEK_SET);
}

int file_table_lock_writers(workspace_state *ws, int32_t handle, bool exclusive) {
    file_table_entry *slot = low_level_slot(ws, handle);
    if (slot == nullptr)
        return EBADF;
    if (slot->os_handle == nullptr || file_lock_writers(slot->os_handle, exclusive) == 0)
        return 0;
    // A reason the system did not give is a refusal all the same.
    const int reason = plat_last_error();
    return reason != 0 ? reason : ENOLCK;
}

bool file_table_unlock_writers(workspace_state *ws, int32_t handle) {
    file_table_entry *slot = low_level_slot(ws, handle);
    if (slot == nullptr)
        return false;
    return slot->os_handle == nullptr || file_unlock_writers(slot->os_handle) == 0;
}

void file_table_reserve(workspace_state *ws, int32_t handle, int64_t offset, int64_t end) {
    file_table_entry *slot = low_level_slot(ws, handle);
    if (slot != nullptr && slot->os_handle != nullptr && end > offset)
        file_reserve(slot->os_handle, offset, end - offset);
}

int32_t file_table_fopen(workspace_state *ws, run_place *run, const char *path, const char *mode) {
    const int saved = errno;
    errno = 0;
    opened o;
    char name[FILE_PATH_MAX] = "";
    if (!path_fits(path))
        errno = ENAMETOOLONG;
    else if (mode != nullptr && mode[0] == 'r')
        o.stream = open_existing(path, name, [&](const char *n) { return plat_file_open_shared(n, mode); });
    else
        o.stream = plat_file_open_shared(path, mode);
    if (name[0] == '\0' && path_fits(path))
        std::snprintf(name, sizeof name, "%s", path);
    if (o.stream == nullptr) {
        if (errno != 0 && run != nullptr)
            run->file_errno = errno;
        else if (errno == 0)
            errno = saved;
        return 0;
    }
    if (errno == 0)
        errno = saved;
    return take_slot(ws, run, name, o, FILE_SLOT_STREAM, 0, mode, "open   ");
}

int file_table_fclose(workspace_state *ws, const run_place *run, int32_t handle) {
    opened o;
    if (!release_slot(ws, run, handle, FILE_SLOT_STREAM, &o))
        return -1;
    return plat_file_close(o.stream);
}

int file_table_close_handle(workspace_state *ws, run_place *run, int32_t handle) {
    if (ws->files == nullptr || !valid_handle(handle))
        return -1;
    file_table_entry &slot = ws->files->slots[handle];
    const uint32_t kind = slot.kind;
    if (kind == FILE_KIND_FREE)
        return -1;
    if (kind == FILE_KIND_STREAM) {
        const int saved = errno;
        errno = 0;
        const int closed = file_table_fclose(ws, run, handle);
        if (closed != 0 && errno != 0 && run != nullptr)
            run->file_errno = errno;
        else if (errno == 0)
            errno = saved;
        return closed;
    }
    plat_free(slot.column_types);
    slot.column_types = nullptr;
    return file_table_close(ws, run, handle);
}

void file_table_close_all(workspace_state *ws, run_place *run) {
    if (ws->files == nullptr)
        return;
    for (int32_t handle = 1; handle <= FILE_TABLE_SLOTS; ++handle)
        if (ws->files->slots[handle].kind != FILE_KIND_FREE)
            file_table_close_handle(ws, run, handle);
}

file_table_entry *file_table_slot(workspace_state *ws, int32_t handle) {
    if (ws->files == nullptr || !valid_handle(handle))
        return nullptr;
    file_table_entry *slot = &ws->files->slots[handle];
    return slot->state == FILE_SLOT_FREE ? nullptr : slot;
}

int file_handle_open(workspace_state *ws, const matdesc *value) {
    double v;
    if (md_type(value->flags) == TYPE_SCALAR && (value->flags & MD_TARGET_REF) == 0)
        v = value->scalar;
    else if (md_type(value->flags) == TYPE_MATRIX && (value->flags & MD_TARGET_REF) == 0 && value->rows == 1 &&
             value->cols == 1 && value->words == 1 && value->data != nullptr)
        v = value->data[0];
    else
        return 0;
    if (!(v >= 1 && v < FILE_TABLE_SLOTS + 1) || ws->files == nullptr)
        return 0;
    const int32_t handle = static_cast<int32_t>(std::trunc(v));
    std::lock_guard<std::mutex> lock(ws->files->mutex);
    return ws->files->slots[handle].kind != FILE_KIND_FREE ? 1 : 0;
}
