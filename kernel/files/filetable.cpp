// The file table's open, create, close, seek and write, as far as the output
// layer and closing all handles need them.
#include "kernel/files/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "kernel/base/base.h"
#include "kernel/platform/platform.h"

namespace {

bool valid_handle(int32_t handle) { return handle >= 1 && handle <= FILE_TABLE_SLOTS; }

// Slot of a live handle, or null.
file_table_entry *open_slot(workspace_state *ws, int32_t handle) {
    if (!valid_handle(handle))
        return nullptr;
    file_table_entry *slot = &ws->files->slots[handle];
    return slot->kind == FILE_KIND_FREE && slot->stream == nullptr ? nullptr : slot;
}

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
// writes; the stream is unbuffered, so that is the printing thread.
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
    char path[1024];
    if (!file_table_printer_path(device_name, path, sizeof path))
        return nullptr;
    return plat_file_from_fd(plat_open_log(path, false), "ab");
}

void trace_file(workspace_state *ws, const run_place *run, const char *what, const char *path, int32_t handle) {
    if (ws->trace_files == 0)
        return;
    char file[SRCFILE_NAME_MAX] = "";
    int32_t line = 0;
    if (run != nullptr) {
        line = run->line;
        if (run->file != 0 && ws->registry != nullptr)
            srcfile_name(ws->registry, run->file, file);
    }
    char text[2300];
    std::snprintf(text, sizeof text, "%s%s at line %d in %s with handle %d\n", what, path, line, file, handle);
    hook_output(text);
}

// Opens a file under a shared lock, waiting while another process empties
// it; null when it cannot be had.
plat_file *open_shared(const char *path, const char *mode) {
    plat_file *stream = plat_file_open(path, mode);
    if (stream != nullptr && !plat_file_lock(stream, false, true)) {
        plat_file_close(stream);
        return nullptr;
    }
    return stream;
}

// Empties an open file when no other process has it open, and keeps it
// under a shared lock like any other; false (the file closed, untouched)
// when another process holds it.
bool empty_exclusively(plat_file *stream) {
    if (!plat_file_lock(stream, true, false) || !plat_file_truncate(stream, 0) ||
        !plat_file_lock(stream, false, true)) {
        plat_file_close(stream);
        return false;
    }
    return true;
}

// Registers an open stream in the first free slot: the handle, or -1 (the
// stream is then closed).
int32_t register_stream(workspace_state *ws, plat_file *stream, const char *path, int32_t mode) {
    std::lock_guard<std::mutex> lock(ws->files->mutex);
    for (int32_t handle = 1; handle <= FILE_TABLE_SLOTS; ++handle) {
        file_table_entry &slot = ws->files->slots[handle];
        if (slot.kind != FILE_KIND_FREE || slot.stream != nullptr)
            continue;
        std::memset(&slot, 0, sizeof slot);
        // Unbuffered, so that a short write shows at the write that failed.
        plat_file_set_buffered(stream, false);
        slot.kind = FILE_KIND_PLAIN;
        slot.state = FILE_SLOT_LOWLEVEL;
        slot.stream = stream;
        slot.open_mode = mode;
        std::snprintf(slot.path, sizeof slot.path, "%s", path);
        return handle;
    }
    plat_file_close(stream);
    return -1;
}

int close_and_clear(workspace_state *ws, int32_t handle) {
    std::lock_guard<std::mutex> lock(ws->files->mutex);
    file_table_entry *slot = open_slot(ws, handle);
    if (slot == nullptr)
        return -1;
    int result = 0;
    if (slot->stream != nullptr)
        result = plat_file_close(slot->stream);
    std::memset(slot, 0, sizeof *slot);
    return result;
}

}  // namespace

int32_t file_table_open(workspace_state *ws, const run_place *run, const char *path, int32_t mode) {
    if (path == nullptr || mode < 0 || mode > 2)
        return -1;
    plat_file *stream = nullptr;
    switch (device_of(path)) {
    case device::null: stream = plat_file_open("/dev/null", mode == 0 ? "rb" : "r+b"); break;
    case device::console: stream = mode == 0 ? nullptr : plat_file_writer(console_write, nullptr); break;
    case device::printer: stream = mode == 0 ? nullptr : open_printer_spool(path); break;
    case device::refused: break;
    case device::none: stream = open_shared(path, mode == 0 ? "rb" : "r+b"); break;
    }
    if (stream == nullptr)
        return -1;
    const int32_t handle = register_stream(ws, stream, path, mode);
    if (handle > 0)
        trace_file(ws, run, "open   ", path, handle);
    return handle;
}

int32_t file_table_create(workspace_state *ws, const run_place *run, const char *path) {
    if (path == nullptr || device_of(path) != device::none)
        return file_table_open(ws, run, path, 1);
    // The file stays where it is (another process may have it open) and is
    // emptied only under an exclusive lock.
    plat_file *stream = plat_file_open(path, "r+b");
    if (stream == nullptr)
        stream = plat_file_open(path, "w+b");
    if (stream == nullptr || !empty_exclusively(stream))
        return -1;
    const int32_t handle = register_stream(ws, stream, path, 2);
    if (handle > 0)
        trace_file(ws, run, "create ", path, handle);
    return handle;
}

int32_t file_table_open_append(workspace_state *ws, const run_place *run, const char *path, bool empty) {
    if (path == nullptr)
        return -1;
    if (device_of(path) != device::none)
        return file_table_open(ws, run, path, 1);
    plat_file *stream = plat_file_open(path, "ab");
    if (stream == nullptr)
        return -1;
    if (empty ? !empty_exclusively(stream) : !plat_file_lock(stream, false, true)) {
        if (!empty)
            plat_file_close(stream);
        return -1;
    }
    const int32_t handle = register_stream(ws, stream, path, 2);
    if (handle > 0)
        trace_file(ws, run, empty ? "create " : "open   ", path, handle);
    return handle;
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
    const int n = std::snprintf(out, size, "%s/moxel_%s.spool", plat_temp_dir(), lower);
    return n > 0 && size_t(n) < size;
}

int file_table_close(workspace_state *ws, const run_place *run, int32_t handle) {
    if (ws->trace_files != 0 && valid_handle(handle) && ws->files->slots[handle].kind != FILE_KIND_FREE) {
        char path[sizeof ws->files->slots[handle].path];
        std::memcpy(path, ws->files->slots[handle].path, sizeof path);
        trace_file(ws, run, "close  ", path, handle);
    }
    return close_and_clear(ws, handle);
}

int file_table_fclose(workspace_state *ws, const run_place *, int32_t handle) {
    return close_and_clear(ws, handle);
}

int64_t file_table_seek(workspace_state *ws, int32_t handle, int64_t offset, int whence) {
    file_table_entry *slot = open_slot(ws, handle);
    if (slot == nullptr || slot->stream == nullptr || whence < 0 || whence > 2)
        return -1;
    static constexpr int origin[] = {PLAT_SEEK_SET, PLAT_SEEK_CUR, PLAT_SEEK_END};
    if (!plat_file_seek(slot->stream, offset, origin[whence]))
        return -1;
    return plat_file_tell(slot->stream);
}

int64_t file_table_write(workspace_state *ws, int32_t handle, const void *bytes, int64_t count) {
    file_table_entry *slot = open_slot(ws, handle);
    if (slot == nullptr || slot->stream == nullptr || count <= 0)
        return 0;
    return static_cast<int64_t>(plat_file_write(slot->stream, bytes, static_cast<size_t>(count)));
}

int check_file_head(const uint8_t head[FILE_HEAD_SIZE], int *byte_order, int *bit_order) {
    int32_t w[7];
    std::memcpy(w, head, sizeof w);
    if (w[0] != -1 || w[1] != 0 || w[2] != -1 || w[3] != 0 || w[4] != -1)
        return 0;
    if ((w[5] != 0 && w[5] != -1) || (w[6] != 0 && w[6] != -1))
        return 0;
    *byte_order = w[5] == -1;
    *bit_order = w[6] == -1;
    return 1;
}

int file_table_close_dataset(workspace_state *ws, const run_place *run, int32_t handle) {
    file_table_entry &slot = ws->files->slots[handle];
    const uint32_t kind = slot.kind;
    if (kind == FILE_KIND_DATASET_V92 || kind == FILE_KIND_DATASET_V96) {
        // The header's row count is kept current only on close.
        uint32_t rows = static_cast<uint32_t>(slot.rows);
        if (slot.byte_swap)
            rows = __builtin_bswap32(rows);
        const int64_t at = kind == FILE_KIND_DATASET_V92 ? 20 : 80;
        if (file_table_seek(ws, handle, at, 0) == at)
            file_table_write(ws, handle, &rows, sizeof rows);
    }
    plat_free(slot.column_types);
    slot.column_types = nullptr;
    return file_table_close(ws, run, handle);
}

file_table *file_table_new() { return new (std::nothrow) file_table{}; }

void file_table_free(workspace_state *ws) {
    if (ws->files == nullptr)
        return;
    file_table_close_all(ws, nullptr);
    delete ws->files;
    ws->files = nullptr;
}

file_table_entry *file_table_slot(workspace_state *ws, int32_t handle) {
    if (ws->files == nullptr)
        return nullptr;
    return open_slot(ws, handle);
}

void file_table_close_all(workspace_state *ws, int32_t *file_errno) {
    if (ws->files == nullptr)
        return;
    for (int32_t handle = 1; handle <= FILE_TABLE_SLOTS; ++handle) {
        file_table_entry &slot = ws->files->slots[handle];
        const uint32_t kind = slot.kind;
        if (kind == FILE_KIND_FREE)
            continue;
        if (kind == FILE_KIND_STREAM) {
            errno = 0;
            if (file_table_fclose(ws, nullptr, handle) != 0 && errno != 0 && file_errno != nullptr)
                *file_errno = errno;
            std::memset(&slot, 0, sizeof slot);
            continue;
        }
        file_table_close_dataset(ws, nullptr, handle);
    }
}
