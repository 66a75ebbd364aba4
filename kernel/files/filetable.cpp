// The file table's close, seek and write, as far as closing all handles
// needs them.
#include "kernel/files/filetable.h"

#include <cstring>
#include <mutex>

#include "kernel/host/workspace.h"

namespace {

bool valid_handle(int32_t handle) { return handle >= 1 && handle <= FILE_TABLE_SLOTS; }

// Slot of a live handle, or null.
file_table_entry *open_slot(workspace_state *ws, int32_t handle) {
    if (!valid_handle(handle))
        return nullptr;
    file_table_entry *slot = &ws->file_table[handle];
    return slot->kind == FILE_KIND_FREE && slot->stream == nullptr ? nullptr : slot;
}

int close_and_clear(workspace_state *ws, int32_t handle) {
    std::lock_guard<std::mutex> lock(ws->file_table_mutex);
    file_table_entry *slot = open_slot(ws, handle);
    if (slot == nullptr)
        return -1;
    int result = 0;
    if (slot->stream != nullptr)
        result = std::fclose(slot->stream);
    std::memset(slot, 0, sizeof *slot);
    return result;
}

}  // namespace

int file_table_close(workspace_state *ws, exec_state *, int32_t handle) {
    return close_and_clear(ws, handle);
}

int file_table_fclose(workspace_state *ws, exec_state *, int32_t handle) {
    return close_and_clear(ws, handle);
}

int64_t file_table_seek(workspace_state *ws, int32_t handle, int64_t offset, int whence) {
    file_table_entry *slot = open_slot(ws, handle);
    if (slot == nullptr || slot->stream == nullptr || whence < 0 || whence > 2)
        return -1;
    static constexpr int origin[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (fseeko(slot->stream, static_cast<off_t>(offset), origin[whence]) != 0)
        return -1;
    return static_cast<int64_t>(ftello(slot->stream));
}

int64_t file_table_write(workspace_state *ws, int32_t handle, const void *bytes, int64_t count) {
    file_table_entry *slot = open_slot(ws, handle);
    if (slot == nullptr || slot->stream == nullptr || count <= 0)
        return 0;
    return static_cast<int64_t>(std::fwrite(bytes, 1, static_cast<size_t>(count), slot->stream));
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
