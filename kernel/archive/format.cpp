// The archive's shared services: byte reversal, names, the block mover,
// and opening and checking an archive and its directory.
#include <algorithm>
#include <cstring>

#include "kernel/archive/archive.h"
#include "kernel/archive/archive_internal.h"
#include "kernel/base/base.h"

uint32_t swap_u32(uint32_t v) { return __builtin_bswap32(v); }
uint64_t swap_u64(uint64_t v) { return __builtin_bswap64(v); }

// The memset leaves the descriptor's count and data size at zero, so archive_read_head accepts the
// result and reads it as an archive without variables. The words are copied as they lie in memory,
// which is this system's byte order.
void make_empty_archive_head(uint8_t bytes[ARCHIVE_HEADER_SIZE]) {
    std::memset(bytes, 0, ARCHIVE_HEADER_SIZE);
    make_file_head(bytes, ARCHIVE_KIND, ARCHIVE_VERSION);
    const int32_t layout = 1;
    // 128 is exactly where the descriptor ends (offset 40 plus 88 bytes), the smallest header size
    // archive_read_head accepts.
    const uint32_t header = uint32_t(ARCHIVE_HEADER_SIZE);
    std::memcpy(bytes + ARCHIVE_DESCRIPTOR_OFFSET, &layout, 4);
    std::memcpy(bytes + ARCHIVE_DESCRIPTOR_OFFSET + ARCHIVE_DESC_HEADER_SIZE, &header, 4);
}

void swap_words8(void *words, int64_t n) {
    auto *bytes = static_cast<uint8_t *>(words);
    for (int64_t i = 0; i < n; ++i) {
        uint64_t w;
        // The copy in and out through memcpy lets the words start at an address that is not a
        // multiple of 8.
        std::memcpy(&w, bytes + 8 * i, 8);
        w = swap_u64(w);
        std::memcpy(bytes + 8 * i, &w, 8);
    }
}

// Each 16-byte record is two 8-byte fields, each reversed on its own.
void swap_words16(void *records, int64_t n) {
    if (n > 0)
        swap_words8(records, 2 * n);
}

// Applying it twice gives the entry back, so the same call serves reading and writing. A numeric
// field added to the entry must join one of the two lists by its width.
void swap_entry(archive_entry *e) {
    for (int32_t *f : {&e->type, &e->element_type, &e->dims, &e->complex_or_defs, &e->version, &e->large})
        *f = int32_t(swap_u32(uint32_t(*f)));
    for (int64_t *f : {&e->rows, &e->cols, &e->index, &e->offset, &e->size})
        *f = int64_t(swap_u64(uint64_t(*f)));
}

bool archive_name_equal(const char *a, const char *b) {
    for (size_t i = 0; i < ARCHIVE_NAME_SIZE; ++i) {
        const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
        // Only A to Z are folded; bytes above 127 must match exactly.
        const int la = ca >= 'A' && ca <= 'Z' ? ca + 32 : ca;
        const int lb = cb >= 'A' && cb <= 'Z' ? cb + 32 : cb;
        if (la != lb)
            return false;
        // The folded bytes are equal here, so a NUL in one name is a NUL in the other, and bytes
        // behind it never count.
        if (ca == 0)
            return true;
    }
    // Neither name ended within its 80 bytes and all of them matched.
    return true;
}

// On a failure, pieces already written stay at the destination, so the caller must be able to take
// a half-made move back.
int move_file_block(os_file *file, void *buffer, int64_t source, int64_t destination, int64_t n) {
    if (n <= 0 || source == destination)
        return MDA_OK;
    // A block moved towards the end over itself goes from its end backwards.
    const bool backwards = destination > source && destination < source + n;
    int64_t done = 0;
    while (done < n) {
        const int64_t piece = std::min<int64_t>(n - done, int64_t(ARCHIVE_BLOCK));
        // With n = 0x280000 the offsets run 0x180000, 0x80000, 0 backwards, and 0, 0x100000,
        // 0x200000 forwards. Either way a write covers only source bytes that have already been
        // read; the wrong direction would overwrite bytes still to be moved.
        const int64_t at = backwards ? n - done - piece : done;
        if (file_seek(file, source + at, 0) != source + at || file_read(file, buffer, uint64_t(piece)) != piece)
            return MDA_SHORT_READ;
        if (file_seek(file, destination + at, 0) != destination + at ||
            file_write(file, buffer, uint64_t(piece)) != piece)
            return MDA_SHORT_WRITE;
        done += piece;
    }
    return MDA_OK;
}

int archive_path(const matdesc *name, char *path) {
    const size_t n = archive_text_length(name);
    if (n == 0)
        return MDA_NO_NAME;
    // A length equal to FILE_PATH_MAX is refused too, because the NUL needs the last byte.
    if (n >= FILE_PATH_MAX)
        return MDA_CANNOT_OPEN;
    std::memcpy(path, name->data, n);
    path[n] = '\0';
    // A name the path rules refuse is opened as it stands.
    char normal[FILE_PATH_MAX];
    // normalize_path works on a copy, so path still holds the name as given when the rules refuse
    // it.
    std::memcpy(normal, path, n + 1);
    if (normalize_path(normal) == 0)
        std::memcpy(path, normal, std::strlen(normal) + 1);
    else
        backslashes_to_slashes(path);
    return MDA_OK;
}

size_t archive_text_length(const matdesc *value) {
    if (value->data == nullptr || value->cols < 1)
        return 0;
    // cols counts the closing NUL: a value with 6 columns has at most 5 characters. The block
    // bounds it as well: 21 columns over 2 words give 16, not 20.
    uint64_t limit = uint64_t(value->cols - 1);
    if (limit > value->words * 8)
        limit = value->words * 8;
    const char *text = reinterpret_cast<const char *>(value->data);
    const void *nul = std::memchr(text, 0, size_t(limit));
    return nul != nullptr ? size_t(static_cast<const char *>(nul) - text) : size_t(limit);
}

// The descriptor is kept as stored, so each read turns the word itself; a->swapped must be set
// before, and at + 8 must stay within the descriptor.
int64_t desc_i64(const archive_file *a, size_t at) {
    uint64_t v;
    std::memcpy(&v, a->descriptor + at, 8);
    return int64_t(a->swapped ? swap_u64(v) : v);
}

namespace {

uint32_t head_u32(const archive_file *a, size_t at) {
    uint32_t v;
    std::memcpy(&v, a->head + at, 4);
    return a->swapped ? swap_u32(v) : v;
}


// Opens the archive in the given mode, shared with nobody, finishes what a
// killed writer left in it, and checks its head and descriptor; the version
// word only when asked. A reader that finds such a record finishes it
// through an open for update of its own; when it cannot, it reads on only
// where the archive was not left altered.
int open_checked(const matdesc *name, archive_file *a, int mode, bool refuse_old) {
    // A failure after the file was opened leaves it in a->file, so the caller must still call
    // archive_close.
    char path[FILE_PATH_MAX];
    int status = archive_path(name, path);
    if (status != MDA_OK)
        return status;
    a->file = file_open_locked(path, mode);
    if (a->file == nullptr)
        return MDA_CANNOT_OPEN;
    if (mode != FILE_MODE_READ) {
        // Recovery comes before the head is read, because an unfinished change may have altered
        // the descriptor and directory.
        status = archive_recover(a->file);
    } else if (const archive_record record = archive_record_state(a->file); record != ARCHIVE_RECORD_NONE) {
        // The lock is this open's: it is given up for the update's.
        file_close(a->file);
        // Another process can take the lock between the close and this open; that shows as a null
        // file and counts as a failed recovery.
        os_file *update = file_open_locked(path, FILE_MODE_UPDATE);
        status = update != nullptr ? archive_recover(update) : MDA_CANNOT_OPEN;
        if (update != nullptr)
            file_close(update);
        // A pending record means nothing of the archive was altered yet, and a done one that its
        // change was committed, so both can be read even when the recovery failed. Only a whole
        // record makes that failure final.
        if (record != ARCHIVE_RECORD_WHOLE)
            status = MDA_OK;
        // The old handle is already closed, so a->file must become a new one or null; otherwise
        // archive_close would close it a second time.
        a->file = status == MDA_OK ? file_open_locked(path, mode) : nullptr;
        if (status == MDA_OK && a->file == nullptr)
            status = MDA_CANNOT_OPEN;
    }
    if (status != MDA_OK)
        return status;
    // Looking for a record may have moved the position, and archive_read_head reads from where the
    // file stands.
    if (file_seek(a->file, 0, 0) != 0)
        return MDA_SHORT_READ;
    return archive_read_head(a, refuse_old);
}

// Room for `count` entries behind the directory: MDA_SHORT_READ when the
// file cannot hold them.
bool directory_fits(const archive_file *a, int64_t count) {
    const int64_t at = a->header_size + a->data_size;
    // Dividing the room keeps a huge stored count from overflowing a product. With header 128,
    // data 1000 and a file of 1416 bytes, 288 / 144 gives 2 entries; one byte less gives 1.
    return count <= (a->file_size - at) / int64_t(sizeof(archive_entry));
}

}  // namespace

int archive_read_head(archive_file *a, bool refuse_old) {
    if (file_read(a->file, a->head, FILE_HEAD_SIZE) != int64_t(FILE_HEAD_SIZE))
        return MDA_SHORT_READ;
    int byte_order = 0, bit_order = 0;
    if (check_file_head(a->head, &byte_order, &bit_order) == 0 || bit_order != 0)
        return MDA_NOT_ARCHIVE;
    // Must be set before any head_u32 or desc_i64 call below, since both turn their words by it.
    a->swapped = byte_order != 0;
    if (head_u32(a, FILE_HEAD_KIND_OFFSET) != ARCHIVE_KIND)
        return MDA_NOT_ARCHIVE;
    if (refuse_old && head_u32(a, FILE_HEAD_VERSION_OFFSET) == 1)
        return MDA_OLD_VERSION;
    if (file_seek(a->file, ARCHIVE_DESCRIPTOR_OFFSET, 0) != int64_t(ARCHIVE_DESCRIPTOR_OFFSET) ||
        file_read(a->file, a->descriptor, ARCHIVE_DESCRIPTOR_SIZE) != int64_t(ARCHIVE_DESCRIPTOR_SIZE))
        return MDA_SHORT_READ;
    uint32_t header;
    std::memcpy(&header, a->descriptor + ARCHIVE_DESC_HEADER_SIZE, 4);
    a->header_size = a->swapped ? swap_u32(header) : header;
    a->count = desc_i64(a, ARCHIVE_DESC_COUNT);
    a->data_size = desc_i64(a, ARCHIVE_DESC_DATA_SIZE);
    // This leaves the position at the end of the file, so later readers seek first.
    a->file_size = file_seek(a->file, 0, 2);
    if (a->file_size < 0)
        return MDA_SHORT_READ;
    // The data area may not reach into the head and descriptor.
    if (a->header_size < int64_t(ARCHIVE_DESCRIPTOR_OFFSET + ARCHIVE_DESCRIPTOR_SIZE) || a->data_size < 0)
        return MDA_NOT_ARCHIVE;
    // Written as a difference because header size plus a huge data size could overflow. Once it
    // holds, the directory's start lies within the file, which directory_fits and the directory
    // readers rely on.
    if (a->data_size > a->file_size - a->header_size)
        return MDA_SHORT_READ;
    return MDA_OK;
}

int archive_open(const matdesc *name, archive_file *a) { return open_checked(name, a, FILE_MODE_UPDATE, true); }

// Unlike archive_open, this also takes archives of version 1.
int archive_open_read(const matdesc *name, archive_file *a) { return open_checked(name, a, FILE_MODE_READ, false); }

// Unlike archive_load_directory, it leaves no spare entry and does not check offsets and sizes
// against the data area. After a short read the entries stay allocated until archive_close.
int archive_read_directory(archive_file *a) {
    if (a->count < 1)
        return MDA_NO_VARIABLES;
    if (!directory_fits(a, a->count))
        return MDA_SHORT_READ;
    a->capacity = a->count;
    a->entries = static_cast<archive_entry *>(plat_calloc(size_t(a->count), sizeof(archive_entry)));
    if (a->entries == nullptr)
        return -ERR_NO_MEMORY;
    const int64_t at = a->header_size + a->data_size;
    const int64_t bytes = a->count * int64_t(sizeof(archive_entry));
    if (file_seek(a->file, at, 0) != at || file_read(a->file, a->entries, uint64_t(bytes)) != bytes)
        return MDA_SHORT_READ;
    if (a->swapped)
        for (int64_t k = 0; k < a->count; ++k)
            swap_entry(&a->entries[k]);
    return MDA_OK;
}

int archive_read_entry(archive_file *a, int64_t position, archive_entry *entry) {
    if (position < 1 || position > a->count)
        return MDA_NOT_FOUND;
    // Only the entries up to this position must fit, so an early entry stays readable when the
    // directory's end is cut off.
    if (!directory_fits(a, position))
        return MDA_SHORT_READ;
    const int64_t at = a->header_size + a->data_size + (position - 1) * int64_t(sizeof(archive_entry));
    if (file_seek(a->file, at, 0) != at ||
        file_read(a->file, entry, sizeof(archive_entry)) != int64_t(sizeof(archive_entry)))
        return MDA_SHORT_READ;
    if (a->swapped)
        swap_entry(entry);
    return MDA_OK;
}

int archive_load_directory(archive_file *a, bool strict) {
    if (a->count < 0)
        return MDA_NOT_ARCHIVE;
    const int64_t at = a->header_size + a->data_size;
    if (!directory_fits(a, a->count))
        return MDA_SHORT_READ;
    // The spare entry also keeps the allocation from being of zero size when the archive has no
    // variables.
    a->capacity = a->count + 1;
    a->entries = static_cast<archive_entry *>(plat_calloc(size_t(a->capacity), sizeof(archive_entry)));
    if (a->entries == nullptr)
        return -ERR_NO_MEMORY;
    const int64_t bytes = a->count * int64_t(sizeof(archive_entry));
    if (bytes > 0 && (file_seek(a->file, at, 0) != at || file_read(a->file, a->entries, uint64_t(bytes)) != bytes))
        return MDA_SHORT_READ;
    for (int64_t k = 0; k < a->count; ++k) {
        archive_entry &e = a->entries[k];
        if (a->swapped)
            swap_entry(&e);
        // Offsets count from the header size: with 100 data bytes, a payload of 40 may start at 60
        // at the latest. Both values are known not to be negative here, so the difference cannot
        // overflow.
        if (e.size < 0 || e.offset < 0 || e.offset > a->data_size - e.size)
            return MDA_NOT_ARCHIVE;
    }
    if (!strict || a->count < 2)
        return MDA_OK;
    // Writers that overwrite or move payloads rely on them not overlapping.
    int64_t *order = static_cast<int64_t *>(plat_calloc(size_t(a->count), sizeof(int64_t)));
    if (order == nullptr)
        return -ERR_NO_MEMORY;
    archive_sort_by_offset(a->entries, a->count, order);
    int status = MDA_OK;
    int64_t end = 0;
    for (int64_t p = 0; p < a->count && status == MDA_OK; ++p) {
        const archive_entry &e = a->entries[order[p]];
        if (e.size > 0 && e.offset < end)
            status = MDA_NOT_ARCHIVE;
        // The maximum matters for empty entries, which may lie inside a payload: after bytes 0 to
        // 40, an empty entry at 10 must not pull the end back. Payloads that merely touch pass.
        end = std::max(end, e.offset + e.size);
    }
    plat_free(order);
    return status;
}

void archive_sort_by_offset(const archive_entry *entries, int64_t count, int64_t *order) {
    for (int64_t k = 0; k < count; ++k)
        order[k] = k;
    // Positions are sorted, not entries, so the directory keeps its order.
    std::stable_sort(order, order + count,
                     [entries](int64_t x, int64_t y) { return entries[x].offset < entries[y].offset; });
}

int64_t archive_find(const archive_file *a, const char *name) {
    for (int64_t k = 0; k < a->count; ++k)
        if (archive_name_equal(a->entries[k].name, name))
            return k;
    return -1;
}

void archive_close(archive_file *a) {
    // Must come first, since taking a change back writes through the file that is closed next.
    archive_put_back(a);
    if (a->file != nullptr)
        file_close(a->file);
    a->file = nullptr;
    plat_free(a->entries);
    a->entries = nullptr;
    plat_free(a->block);
    a->block = nullptr;
}

int archive_block(archive_file *a) {
    // Allocated on first use and kept until archive_close; its size is the largest piece
    // move_file_block transfers.
    if (a->block == nullptr)
        a->block = plat_malloc(ARCHIVE_BLOCK);
    return a->block != nullptr ? MDA_OK : -ERR_NO_MEMORY;
}

int archive_write_directory(archive_file *a, const archive_entry *entries, int64_t count, int64_t at) {
    const int64_t bytes = count * int64_t(sizeof(archive_entry));
    if (!a->swapped)
        return archive_file_write_at(a->file, at, entries, bytes) ? MDA_OK : MDA_SHORT_WRITE;
    // The entries are turned in a copy, because the caller's stay in this system's order. At least
    // one byte is asked for, so that null can only mean a lack of memory.
    auto *copy = static_cast<archive_entry *>(plat_malloc(size_t(bytes > 0 ? bytes : 1)));
    if (copy == nullptr)
        return -ERR_NO_MEMORY;
    if (bytes > 0)
        std::memcpy(copy, entries, size_t(bytes));
    for (int64_t k = 0; k < count; ++k)
        swap_entry(&copy[k]);
    const bool ok = archive_file_write_at(a->file, at, copy, bytes);
    plat_free(copy);
    return ok ? MDA_OK : MDA_SHORT_WRITE;
}

bool archive_file_read_at(os_file *file, int64_t at, void *data, int64_t n) {
    if (n <= 0)
        return true;
    return file_seek(file, at, 0) == at && file_read(file, data, uint64_t(n)) == n;
}

// False may leave part of the bytes written.
bool archive_file_write_at(os_file *file, int64_t at, const void *data, int64_t n) {
    if (n <= 0)
        return true;
    return file_seek(file, at, 0) == at && file_write(file, data, uint64_t(n)) == n;
}
