// The update protocol and its undo record. A change keeps, behind
// everything it writes, what taking it back needs: the bytes of the archive
// it alters (never a block it moves), the moves with a cell of their
// progress, and the old length. The record ends in a trailer that says
// whether it is being written, whole or done, so that whoever opens the
// archive next after a kill, a power loss or a crash finds it at the
// file's end and finishes it. A change that alters nothing the archive
// holds but its descriptor needs no done mark: its trailer names the final
// length before the descriptor is written, and the new descriptor on the
// disk says the change is made.
//
// What a sync has not yet forced to the disk may reach it in part and in
// any order, so every step is ordered by a sync: the trailer that fixes
// the file's end before the record, the record before what it keeps is
// written over, a slot before the cell that names it, each piece before
// the slot it was recorded in is written again (a move has two slots and
// takes turns), and a trailer before the descriptor it names.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/archive/archive.h"
#include "kernel/archive/archive_internal.h"
#include "kernel/base/base.h"

namespace {

constexpr int64_t ENTRY_SIZE = int64_t(sizeof(archive_entry));
// The record's head, cell and trailer: eight words each, at file positions
// that are multiples of their size, so that none of them crosses a page
// (or a sector) and each is written whole or not at all.
constexpr int64_t UNIT = 64;
constexpr int64_t PIECE = int64_t(ARCHIVE_BLOCK);

uint64_t mark(const char (&text)[9]) {
    uint64_t v;
    std::memcpy(&v, text, 8);
    return v;
}
const uint64_t HEAD_MARK = mark("MXAUNDO1"), CELL_MARK = mark("MXAUCELL");
// The trailer's mark says the record's state.
const uint64_t PENDING_MARK = mark("MXAUPEND"), WHOLE_MARK = mark("MXAUWHOL"), DONE_MARK = mark("MXAUDONE");

// FNV-1a, which tells a whole block from a torn or a foreign one.
constexpr uint64_t FNV_START = 0xcbf29ce484222325ULL;
uint64_t fnv(const void *data, size_t n, uint64_t h = FNV_START) {
    const auto *p = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 0x100000001b3ULL;
    return h;
}

int64_t round_up(int64_t n, int64_t unit) { return (n + unit - 1) / unit * unit; }

bool sealed(const uint64_t block[8]) { return block[7] == fnv(block, 56); }
void seal(uint64_t block[8]) { block[7] = fnv(block, 56); }

// Ranges sorted and joined; empty ones dropped.
std::vector<archive_range> joined(std::vector<archive_range> r) {
    r.erase(std::remove_if(r.begin(), r.end(), [](const archive_range &x) { return x.end <= x.begin; }), r.end());
    std::sort(r.begin(), r.end(), [](const archive_range &x, const archive_range &y) { return x.begin < y.begin; });
    std::vector<archive_range> out;
    for (const archive_range &x : r)
        if (!out.empty() && x.begin <= out.back().end)
            out.back().end = std::max(out.back().end, x.end);
        else
            out.push_back(x);
    return out;
}

// Of joined ranges: the bytes in both, and the bytes of a not in b.
std::vector<archive_range> both(const std::vector<archive_range> &a, const std::vector<archive_range> &b) {
    std::vector<archive_range> out;
    for (size_t i = 0, j = 0; i < a.size() && j < b.size();) {
        const int64_t begin = std::max(a[i].begin, b[j].begin), end = std::min(a[i].end, b[j].end);
        if (begin < end)
            out.push_back({begin, end});
        (a[i].end < b[j].end ? i : j) += 1;
    }
    return out;
}

std::vector<archive_range> without(const std::vector<archive_range> &a, const std::vector<archive_range> &b) {
    std::vector<archive_range> out;
    size_t j = 0;
    for (archive_range x : a) {
        while (j < b.size() && b[j].end <= x.begin)
            ++j;
        for (size_t k = j; k < b.size() && b[k].begin < x.end; ++k) {
            if (b[k].begin > x.begin)
                out.push_back({x.begin, b[k].begin});
            x.begin = std::max(x.begin, b[k].end);
        }
        if (x.begin < x.end)
            out.push_back(x);
    }
    return out;
}

bool overlap(int64_t a0, int64_t a1, int64_t b0, int64_t b1) { return a0 < b1 && b0 < a1; }

// Where a move stands is one boundary b: the block's bytes [0, b) lie at
// its lower place, [b, size) at its upper one. A down move begins at 0 and
// is done at size, an up move the other way round.
int64_t start_of(const archive_move &m) { return m.down ? 0 : m.size; }
int64_t done_of(const archive_move &m) { return m.down ? m.size : 0; }

}  // namespace

// Progress counts moves before `move` done, that one at `boundary`, and
// the others not begun; the same of what the cell on disk says.
struct archive_undo {
    os_file *file = nullptr;  // the archive's; not owned
    void *buffer = nullptr;   // PIECE bytes; not owned
    int64_t old_length = 0;
    int64_t start = 0;  // the record's first byte
    int64_t cell_at = 0, slot_at = 0, slot_capacity = 0, tail_at = 0;
    int64_t piece = PIECE;  // the most a move takes at a time
    // The slots behind the cell: two, or one in a record of the earlier
    // form; and the one the cell on disk names (-1 none).
    int slots = 2;
    int recorded_slot = -1;
    bool whole = false;  // the record is whole on disk
    // The change alters nothing the archive holds but its descriptor (the
    // first variable of an archive): the commit syncs the record with the
    // rest before the descriptor, whose new bytes then say it is made.
    bool descriptor_commits = false;
    uint64_t body_sum = 0;
    // The descriptor's bytes before the change and after it, as sums: a
    // record is followed only while the archive still has one of them.
    uint64_t old_descriptor = 0, new_descriptor = 0;
    std::vector<archive_move> moves;
    std::vector<archive_range> extents;  // the bytes it keeps, and where in the record they lie
    std::vector<int64_t> kept_at;
    int64_t move = 0, boundary = 0;
    int64_t recorded_move = 0, recorded_boundary = 0;
    // The directory the change began from, for the commit.
    std::vector<archive_entry> entries;
    int64_t count = 0, data_size = 0;

    int64_t slot(int index) const { return slot_at + index * ((slot_capacity + UNIT - 1) / UNIT * UNIT); }
    int64_t boundary_of(size_t i, int64_t at_move, int64_t at_boundary) const {
        const int64_t k = int64_t(i);
        return k < at_move ? done_of(moves[i]) : k == at_move ? at_boundary : start_of(moves[i]);
    }
};

namespace {

// True when the bytes [at, end) hold what taking the change back from the
// state the cell records needs. Only the moves whose state differs from
// the present one are looked at: the present state's own bytes are never
// written over but by the piece that records them.
bool harmful(const archive_undo &u, int64_t at, int64_t end) {
    const int64_t n = int64_t(u.moves.size());
    const int64_t last = std::min(std::max(u.move, u.recorded_move), n - 1);
    for (int64_t i = std::min(u.move, u.recorded_move); i <= last; ++i) {
        const archive_move &m = u.moves[size_t(i)];
        const int64_t b = u.boundary_of(size_t(i), u.recorded_move, u.recorded_boundary);
        if (overlap(at, end, m.lower, m.lower + b) || overlap(at, end, m.upper + b, m.upper + m.size))
            return true;
    }
    return false;
}

// Writes the present state into the cell, with the bytes a piece about to
// be written covers of its own block (in a slot) and which slot holds them:
// the slot, a sync (with it every piece before), the cell, a sync. The
// slot is the one the cell on disk does not name, whose bytes taking the
// change back needs until the new cell is on the disk; the piece recorded
// in it last is synced before it is written again. The earlier form's one
// slot is written again by the next piece, so the pieces before it are
// synced first; its cell says where the piece ends instead.
int record(archive_undo &u, int64_t slot_pos, const uint8_t *slot, int64_t slot_length, int64_t piece_end) {
    const int index = slot_length > 0 && u.slots == 2 && u.recorded_slot == 0 ? 1 : 0;
    if (slot_length > 0 && u.slots == 1 && file_sync(u.file) != 0)
        return MDA_SHORT_WRITE;
    if (!archive_file_write_at(u.file, u.slot(index), slot, slot_length) || file_sync(u.file) != 0)
        return MDA_SHORT_WRITE;
    uint64_t cell[8] = {CELL_MARK,
                        uint64_t(u.move),
                        uint64_t(u.boundary),
                        u.slots == 2 ? uint64_t(index) : uint64_t(piece_end),
                        uint64_t(slot_pos),
                        uint64_t(slot_length),
                        slot_length > 0 ? fnv(slot, size_t(slot_length)) : 0,
                        0};
    seal(cell);
    if (!archive_file_write_at(u.file, u.cell_at, cell, UNIT) || file_sync(u.file) != 0)
        return MDA_SHORT_WRITE;
    u.recorded_move = u.move;
    u.recorded_boundary = u.boundary;
    u.recorded_slot = slot_length > 0 ? index : -1;
    return MDA_OK;
}

// Moves the boundary of the present move to `target`, a piece at a time.
int advance(archive_undo &u, int64_t target) {
    const archive_move &m = u.moves[size_t(u.move)];
    auto *buffer = static_cast<uint8_t *>(u.buffer);
    while (u.boundary != target) {
        const int64_t x = u.boundary;
        const bool to_lower = target > x;  // bytes [x, x + p) go down; else [x - p, x) go up
        const int64_t p = std::min(u.piece, to_lower ? target - x : x - target);
        const int64_t first = to_lower ? x : x - p;
        const int64_t from = (to_lower ? m.upper : m.lower) + first;
        const int64_t to = (to_lower ? m.lower : m.upper) + first;
        if (!archive_file_read_at(u.file, from, buffer, p))
            return MDA_SHORT_READ;
        // What the piece covers of the bytes the present state keeps: a
        // block moved by less than a piece covers part of itself.
        const int64_t own_begin = to_lower ? std::max(to, m.upper + x) : std::max(to, m.lower);
        const int64_t own_end = to_lower ? std::min(to + p, m.upper + m.size) : std::min(to + p, m.lower + x);
        const bool own = own_begin < own_end;
        if (own || harmful(u, to, to + p)) {
            const int status = own ? record(u, own_begin, buffer + (own_begin - from), own_end - own_begin,
                                            to_lower ? x + p : x - p)
                                   : record(u, 0, nullptr, 0, 0);
            if (status != MDA_OK)
                return status;
        }
        if (!archive_file_write_at(u.file, to, buffer, p))
            return MDA_SHORT_WRITE;
        u.boundary = to_lower ? x + p : x - p;
    }
    return MDA_OK;
}

// Copies n bytes from the file through the buffer, adding them to a sum.
bool copy_bytes(os_file *file, void *buffer, int64_t from, int64_t to, int64_t n, uint64_t *sum) {
    for (int64_t done = 0; done < n;) {
        const int64_t piece = std::min(PIECE, n - done);
        if (!archive_file_read_at(file, from + done, buffer, piece) || !archive_file_write_at(file, to + done, buffer, piece))
            return false;
        if (sum != nullptr)
            *sum = fnv(buffer, size_t(piece), *sum);
        done += piece;
    }
    return true;
}

// Appends words to the record, adding them to its sum.
struct record_writer {
    os_file *file;
    int64_t at;
    uint64_t sum = FNV_START;
    bool ok = true;
    void put(const void *data, int64_t n) {
        ok = ok && archive_file_write_at(file, at, data, n);
        sum = fnv(data, size_t(n), sum);
        at += n;
    }
    void put(std::initializer_list<uint64_t> words) {
        const std::vector<uint64_t> v(words);
        put(v.data(), int64_t(8 * v.size()));
    }
    void pad(int64_t to) {
        static const uint8_t zero[UNIT] = {};
        if (to > at)
            put(zero, to - at);
    }
};

// The trailer: its state's mark, the record's start, the new descriptor's
// sum, the old length, the final length (of a done change), the body's
// sum, the old descriptor's sum, and its seal.
int write_tail(const archive_undo &u, uint64_t state_mark, int64_t final_length) {
    uint64_t tail[8] = {state_mark,           uint64_t(u.start), u.new_descriptor,   uint64_t(u.old_length),
                        uint64_t(final_length), u.body_sum,       u.old_descriptor, 0};
    seal(tail);
    return archive_file_write_at(u.file, u.tail_at, tail, UNIT) ? MDA_OK : MDA_SHORT_WRITE;
}

// The descriptor as read, with the count and the data size set, in the
// archive's byte order.
void descriptor_with(const archive_file *a, int64_t count, int64_t data_size, uint8_t out[ARCHIVE_DESCRIPTOR_SIZE]) {
    std::memcpy(out, a->descriptor, ARCHIVE_DESCRIPTOR_SIZE);
    uint64_t c = uint64_t(count), d = uint64_t(data_size);
    if (a->swapped)
        c = swap_u64(c), d = swap_u64(d);
    std::memcpy(out + ARCHIVE_DESC_COUNT, &c, 8);
    std::memcpy(out + ARCHIVE_DESC_DATA_SIZE, &d, 8);
}

// The trailer at the end of the file, when it is one.
bool read_tail(os_file *file, int64_t size, uint64_t tail[8]) {
    if (size < ARCHIVE_HEADER_SIZE + 3 * UNIT || !archive_file_read_at(file, size - UNIT, tail, UNIT))
        return false;
    if ((tail[0] != PENDING_MARK && tail[0] != WHOLE_MARK && tail[0] != DONE_MARK) || !sealed(tail))
        return false;
    const uint64_t start = tail[1];
    return start % UNIT == 0 && start <= uint64_t(size) - 3 * UNIT && tail[3] >= uint64_t(ARCHIVE_HEADER_SIZE) &&
           tail[3] <= start && tail[4] <= start;
}

// The sum of the descriptor the archive has now.
bool descriptor_sum(os_file *file, uint64_t *sum) {
    uint8_t descriptor[ARCHIVE_DESCRIPTOR_SIZE];
    if (!archive_file_read_at(file, int64_t(ARCHIVE_DESCRIPTOR_OFFSET), descriptor, int64_t(ARCHIVE_DESCRIPTOR_SIZE)))
        return false;
    *sum = fnv(descriptor, sizeof descriptor);
    return true;
}

// Reads a whole record's head, extents and moves into u: false for one
// whose words disagree with each other or with its sum.
bool load_record(archive_undo &u, const uint64_t tail[8]) {
    uint64_t head[8];
    if (!archive_file_read_at(u.file, u.start, head, UNIT) || head[0] != HEAD_MARK || head[1] != tail[3] ||
        head[6] != uint64_t(u.tail_at + UNIT - u.start) || head[7] > uint64_t(PIECE) ||
        head[4] > (head[7] == 0 ? uint64_t(PIECE) : head[7]) || head[5] % UNIT != 0 || head[5] < UNIT)
        return false;
    // A record names its moves' piece when it is not a whole block.
    u.piece = head[7] == 0 ? PIECE : int64_t(head[7]);
    const uint64_t length = head[6], cell = head[5], capacity = round_up(int64_t(head[4]), UNIT);
    if (cell > length || length - cell < 2 * UNIT)
        return false;
    // Two slots, or the earlier form's one.
    if (length - cell == 2 * UNIT + 2 * capacity)
        u.slots = 2;
    else if (length - cell == 2 * UNIT + capacity)
        u.slots = 1;
    else
        return false;
    u.cell_at = u.start + int64_t(cell);
    u.slot_at = u.cell_at + UNIT;
    u.slot_capacity = int64_t(head[4]);
    uint64_t sum = fnv(head, UNIT);
    int64_t at = u.start + UNIT;
    for (uint64_t e = 0; e < head[2]; ++e) {
        uint64_t range[2];
        if (at + 16 > u.cell_at || !archive_file_read_at(u.file, at, range, 16))
            return false;
        sum = fnv(range, 16, sum);
        const uint64_t pos = range[0], n = range[1];
        if (n == 0 || pos > uint64_t(u.old_length) || n > uint64_t(u.old_length) - pos ||
            n > uint64_t(u.cell_at - at - 16))
            return false;
        u.extents.push_back({int64_t(pos), int64_t(pos + n)});
        u.kept_at.push_back(at + 16);
        const int64_t padded = round_up(int64_t(n), 8);
        if (padded > u.cell_at - at - 16)
            return false;
        // The kept bytes count towards the sum as they are read.
        for (int64_t done = 0; done < padded;) {
            const int64_t piece = std::min(PIECE, padded - done);
            if (!archive_file_read_at(u.file, at + 16 + done, u.buffer, piece))
                return false;
            sum = fnv(u.buffer, size_t(piece), sum);
            done += piece;
        }
        at += 16 + padded;
    }
    for (uint64_t k = 0; k < head[3]; ++k) {
        uint64_t m[4];
        if (at + 32 > u.cell_at || !archive_file_read_at(u.file, at, m, 32))
            return false;
        sum = fnv(m, 32, sum);
        const uint64_t top = uint64_t(u.start);
        if (m[2] == 0 || m[0] >= m[1] || m[1] > top || m[2] > top - m[1] || m[3] > 1)
            return false;
        u.moves.push_back({int64_t(m[0]), int64_t(m[1]), int64_t(m[2]), m[3] == 1});
        at += 32;
    }
    // The body is padded to the cell's place, less than a unit.
    uint8_t padding[UNIT];
    if (at > u.cell_at || u.cell_at - at >= UNIT || !archive_file_read_at(u.file, at, padding, u.cell_at - at))
        return false;
    sum = fnv(padding, size_t(u.cell_at - at), sum);
    // The cell is written with the body and only ever again whole, so one
    // that is not belongs to a record not yet synced.
    uint64_t cell_unit[8];
    return sum == tail[5] && archive_file_read_at(u.file, u.cell_at, cell_unit, UNIT) && cell_unit[0] == CELL_MARK &&
           sealed(cell_unit);
}

// The state the cell records, with the piece bytes of the slot it names
// put back; the slot was synced before the cell named it and is not
// written again until another cell is synced. In the earlier form's one
// slot, bytes that are not whole belong to a piece that was finished (the
// slot was written again only after it). A status: MDA_NOT_ARCHIVE for a
// cell that cannot be followed.
int load_progress(archive_undo &u) {
    uint64_t cell[8];
    if (!archive_file_read_at(u.file, u.cell_at, cell, UNIT))
        return MDA_SHORT_READ;
    const uint64_t n = u.moves.size();
    if (cell[0] != CELL_MARK || !sealed(cell) || cell[1] > n || cell[5] > uint64_t(u.slot_capacity))
        return MDA_NOT_ARCHIVE;
    u.move = int64_t(cell[1]);
    u.boundary = int64_t(cell[2]);
    const uint64_t index = u.slots == 2 ? cell[3] : 0;
    if (cell[1] < n) {
        const archive_move &m = u.moves[size_t(cell[1])];
        if (cell[2] > uint64_t(m.size) || (u.slots == 1 && cell[3] > uint64_t(m.size)))
            return MDA_NOT_ARCHIVE;
    }
    if (cell[5] > 0) {
        if (cell[1] >= n || cell[4] > uint64_t(u.start) || cell[5] > uint64_t(u.start) - cell[4] ||
            index >= uint64_t(u.slots))
            return MDA_NOT_ARCHIVE;
        std::vector<uint8_t> slot(static_cast<size_t>(cell[5]));
        if (!archive_file_read_at(u.file, u.slot(int(index)), slot.data(), int64_t(slot.size())))
            return MDA_SHORT_READ;
        if (fnv(slot.data(), slot.size()) == cell[6]) {
            if (!archive_file_write_at(u.file, int64_t(cell[4]), slot.data(), int64_t(slot.size())))
                return MDA_SHORT_WRITE;
            u.recorded_slot = int(index);
        } else if (u.slots == 1) {
            u.boundary = int64_t(cell[3]);
        } else {
            return MDA_NOT_ARCHIVE;
        }
    }
    u.recorded_move = u.move;
    u.recorded_boundary = u.boundary;
    return MDA_OK;
}

// Takes the change a whole record describes back: the moves from where the
// cell says they stand, then the kept bytes, a sync, and the cut.
int take_back(archive_undo &u) {
    if (!u.moves.empty()) {
        for (int64_t i = std::min<int64_t>(u.move, int64_t(u.moves.size()) - 1); i >= 0; --i) {
            if (u.move > i)
                u.move = i, u.boundary = done_of(u.moves[size_t(i)]);
            const int status = advance(u, start_of(u.moves[size_t(i)]));
            if (status != MDA_OK)
                return status;
        }
    }
    for (size_t e = 0; e < u.extents.size(); ++e) {
        const archive_range &r = u.extents[e];
        if (harmful(u, r.begin, r.end)) {
            const int status = record(u, 0, nullptr, 0, 0);
            if (status != MDA_OK)
                return status;
        }
        if (!copy_bytes(u.file, u.buffer, u.kept_at[e], r.begin, r.end - r.begin, nullptr))
            return MDA_SHORT_WRITE;
    }
    if (file_sync(u.file) != 0 || file_truncate(u.file, u.old_length) != 0)
        return MDA_SHORT_WRITE;
    return MDA_OK;
}

// Finishes the record at the end of the file. A done one is taken back
// too when asked: the call that made it has not reported it made.
int recover(os_file *file, bool done_too) {
    uint64_t tail[8], now = 0;
    const int64_t size = file_seek(file, 0, 2);
    if (!read_tail(file, size, tail))
        return MDA_OK;
    if (!descriptor_sum(file, &now))
        return MDA_SHORT_READ;
    const bool was_old = now == tail[6], was_new = now == tail[2];
    // A whole record that names the final length was committed by its
    // descriptor: everything else was on the disk before it was written.
    if (tail[0] == WHOLE_MARK && tail[4] != 0 && !done_too && was_new && !was_old)
        return file_truncate(file, int64_t(tail[4])) == 0 ? MDA_OK : MDA_SHORT_WRITE;
    if (tail[0] == PENDING_MARK || (tail[0] == DONE_MARK && !done_too)) {
        // Nothing of the archive was altered yet, or all of it was; a
        // record behind an archive that has changed since is left alone.
        if (!(tail[0] == PENDING_MARK ? was_old : was_new))
            return MDA_OK;
        const int64_t length = int64_t(tail[0] == PENDING_MARK ? tail[3] : tail[4]);
        return file_truncate(file, length) == 0 ? MDA_OK : MDA_SHORT_WRITE;
    }
    if (!was_old && !was_new)
        return MDA_NOT_ARCHIVE;
    archive_undo u;
    u.file = file;
    u.start = int64_t(tail[1]);
    u.tail_at = size - UNIT;
    u.old_length = int64_t(tail[3]);
    std::unique_ptr<void, void (*)(void *)> buffer(plat_malloc(size_t(PIECE)), plat_free);
    if (buffer == nullptr)
        return -ERR_NO_MEMORY;
    u.buffer = buffer.get();
    // A record whose words do not add up was not yet synced whole, so
    // nothing of the archive was altered either.
    if (!load_record(u, tail))
        return file_truncate(file, u.old_length) == 0 ? MDA_OK : MDA_SHORT_WRITE;
    const int status = load_progress(u);
    return status != MDA_OK ? status : take_back(u);
}

}  // namespace

archive_record archive_record_state(os_file *file) {
    uint64_t tail[8];
    const int64_t size = file_seek(file, 0, 2);
    if (!read_tail(file, size, tail))
        return ARCHIVE_RECORD_NONE;
    // One that names the final length altered nothing but the descriptor,
    // which is the old or the new one whole: the archive stands as it is.
    return tail[0] == PENDING_MARK                  ? ARCHIVE_RECORD_PENDING
           : tail[0] == WHOLE_MARK && tail[4] == 0 ? ARCHIVE_RECORD_WHOLE
                                                   : ARCHIVE_RECORD_DONE;
}

int archive_recover(os_file *file) { return recover(file, false); }

namespace {

// A change's record as planned: the bytes it keeps, whether the directory
// stays where it is, its moves' piece and slots, and its places.
struct record_plan {
    std::vector<archive_range> kept;
    bool stays = false, descriptor_commits = false;
    int64_t piece = PIECE, capacity = 0;
    int64_t start = 0, cell_at = 0, slot_at = 0, tail_at = 0;
};

record_plan plan_record(const archive_file *a, const archive_plan &plan) {
    record_plan r;
    const int64_t dir_at = a->header_size + a->data_size;
    std::vector<archive_range> altered = plan.writes, held, sources;
    r.piece = plan.piece > 0 ? std::min(plan.piece, PIECE) : PIECE;
    for (const archive_move &m : plan.moves) {
        (m.down ? altered : sources).push_back({m.lower, m.lower + m.size});
        (m.down ? sources : altered).push_back({m.upper, m.upper + m.size});
        r.capacity = std::max(r.capacity, std::min(r.piece, m.size) - (m.upper - m.lower));
    }
    r.stays = plan.data_size == a->data_size && plan.count == a->count;
    if (r.stays) {
        for (int64_t k : plan.entries)
            altered.push_back({dir_at + k * ENTRY_SIZE, dir_at + (k + 1) * ENTRY_SIZE});
    } else {
        const int64_t at = a->header_size + plan.data_size;
        altered.push_back({at, at + plan.count * ENTRY_SIZE});
        altered.push_back({int64_t(ARCHIVE_DESCRIPTOR_OFFSET), int64_t(ARCHIVE_DESCRIPTOR_OFFSET + ARCHIVE_DESCRIPTOR_SIZE)});
    }
    held.push_back({0, a->header_size});
    held.push_back({dir_at, dir_at + a->count * ENTRY_SIZE});
    for (int64_t k = 0; k < a->count; ++k)
        held.push_back({a->header_size + a->entries[k].offset, a->header_size + a->entries[k].offset + a->entries[k].size});
    altered = joined(altered);
    // A moved block is not kept: its progress is.
    r.kept = without(both(altered, joined(held)), joined(sources));
    const auto in_descriptor = [](const archive_range &k) {
        return k.begin >= int64_t(ARCHIVE_DESCRIPTOR_OFFSET) &&
               k.end <= int64_t(ARCHIVE_DESCRIPTOR_OFFSET + ARCHIVE_DESCRIPTOR_SIZE);
    };
    r.descriptor_commits = !r.stays && plan.moves.empty() && std::all_of(r.kept.begin(), r.kept.end(), in_descriptor);
    int64_t end = std::max(a->file_size, a->header_size + plan.data_size + plan.count * ENTRY_SIZE);
    if (!altered.empty())
        end = std::max(end, altered.back().end);
    r.start = round_up(end, UNIT);
    int64_t body = UNIT + 32 * int64_t(plan.moves.size());
    for (const archive_range &k : r.kept)
        body += 16 + round_up(k.end - k.begin, 8);
    r.cell_at = r.start + round_up(body, UNIT);
    r.slot_at = r.cell_at + UNIT;
    r.tail_at = r.slot_at + 2 * round_up(std::max<int64_t>(r.capacity, 0), UNIT);
    return r;
}

}  // namespace

int64_t archive_change_room(const archive_file *a, const archive_plan &plan) {
    return plan_record(a, plan).tail_at + UNIT - a->file_size;
}

int archive_change_begin(archive_file *a, const archive_plan &plan) {
    const record_plan planned = plan_record(a, plan);
    const std::vector<archive_range> &kept = planned.kept;
    const bool stays = planned.stays;

    auto u = std::make_unique<archive_undo>();
    int status = archive_block(a);
    if (status != MDA_OK)
        return status;
    u->file = a->file;
    u->buffer = a->block;
    u->old_length = a->file_size;
    u->moves = plan.moves;
    u->extents = kept;
    u->entries.assign(a->entries, a->entries + a->count);
    u->count = a->count;
    u->data_size = a->data_size;
    u->boundary = u->recorded_boundary = plan.moves.empty() ? 0 : start_of(plan.moves[0]);
    uint8_t descriptor[ARCHIVE_DESCRIPTOR_SIZE];
    descriptor_with(a, plan.count, plan.data_size, descriptor);
    u->old_descriptor = fnv(a->descriptor, ARCHIVE_DESCRIPTOR_SIZE);
    u->new_descriptor = stays ? u->old_descriptor : fnv(descriptor, sizeof descriptor);
    u->slot_capacity = std::max<int64_t>(planned.capacity, 0);
    u->piece = planned.piece;
    u->descriptor_commits = planned.descriptor_commits;
    u->start = planned.start;
    u->cell_at = planned.cell_at;
    u->slot_at = planned.slot_at;
    u->tail_at = planned.tail_at;
    archive_undo &r = *u;
    a->undo = u.release();

    // The trailer first: it fixes the file's end, where the next open looks
    // for it, and says that nothing of the archive has changed yet. It is
    // synced before the record, whose writes would otherwise reach past the
    // old end of the file with nothing at the new end to say why.
    status = write_tail(r, PENDING_MARK, 0);
    if (status == MDA_OK && file_sync(a->file) != 0)
        status = MDA_SHORT_WRITE;
    if (status != MDA_OK)
        return status;
    record_writer out{a->file, r.start};
    out.put({HEAD_MARK, uint64_t(r.old_length), kept.size(), plan.moves.size(), uint64_t(r.slot_capacity),
             uint64_t(r.cell_at - r.start), uint64_t(r.tail_at + UNIT - r.start),
             r.piece == PIECE ? 0 : uint64_t(r.piece)});
    for (const archive_range &k : kept) {
        out.put({uint64_t(k.begin), uint64_t(k.end - k.begin)});
        r.kept_at.push_back(out.at);
        out.ok = out.ok && copy_bytes(a->file, a->block, k.begin, out.at, k.end - k.begin, &out.sum);
        out.at += k.end - k.begin;
        out.pad(r.start + round_up(out.at - r.start, 8));
    }
    for (const archive_move &m : plan.moves)
        out.put({uint64_t(m.lower), uint64_t(m.upper), uint64_t(m.size), m.down ? 1u : 0u});
    out.pad(r.cell_at);
    r.body_sum = out.sum;
    uint64_t cell[8] = {CELL_MARK, 0, uint64_t(r.boundary), 0, 0, 0, 0, 0};
    seal(cell);
    out.put(cell, UNIT);
    if (!out.ok)
        return MDA_SHORT_WRITE;
    status = write_tail(r, WHOLE_MARK, 0);
    // Nothing the archive holds changes before the commit's first sync
    // when only the descriptor is kept: that sync takes the record along.
    if (status == MDA_OK && !r.descriptor_commits && file_sync(a->file) != 0)
        status = MDA_SHORT_WRITE;
    if (status == MDA_OK)
        r.whole = true;
    return status;
}

int archive_change_move(archive_file *a, size_t move) {
    archive_undo &u = *a->undo;
    if (u.move != int64_t(move))
        return MDA_SHORT_WRITE;
    const int status = advance(u, done_of(u.moves[move]));
    if (status != MDA_OK)
        return status;
    u.move = int64_t(move) + 1;
    u.boundary = move + 1 < u.moves.size() ? start_of(u.moves[move + 1]) : 0;
    return MDA_OK;
}

int archive_change_writable(archive_file *a, int64_t at, int64_t n) {
    archive_undo *u = a->undo;
    if (u == nullptr || n <= 0 || !harmful(*u, at, at + n))
        return MDA_OK;
    return record(*u, 0, nullptr, 0, 0);
}

int archive_change_commit(archive_file *a, const archive_entry *entries, int64_t count, int64_t data_size,
                          int64_t length) {
    archive_undo *u = a->undo;
    int status = MDA_OK;
    // A change of the archive's first variable is made by its descriptor
    // (the count and data size differ); any other by the done mark.
    bool by_descriptor = false;
    if (u != nullptr && count == u->count && data_size == u->data_size) {
        // The directory stays: only the entries that changed are written.
        // So does the descriptor, also where the change planned another
        // (a save that keeps what it completed): the done mark names it.
        u->new_descriptor = u->old_descriptor;
        const int64_t dir_at = a->header_size + data_size;
        for (int64_t k = 0; k < count && status == MDA_OK; ++k)
            if (std::memcmp(&entries[k], &u->entries[size_t(k)], sizeof(archive_entry)) != 0) {
                status = archive_change_writable(a, dir_at + k * ENTRY_SIZE, ENTRY_SIZE);
                if (status == MDA_OK)
                    status = archive_write_directory(a, &entries[k], 1, dir_at + k * ENTRY_SIZE);
            }
    } else {
        const int64_t at = a->header_size + data_size;
        uint8_t descriptor[ARCHIVE_DESCRIPTOR_SIZE];
        descriptor_with(a, count, data_size, descriptor);
        status = archive_change_writable(a, at, count * ENTRY_SIZE);
        // A change that ends otherwise than it planned (a save that keeps
        // what it completed) says so before its descriptor is written; one
        // that its descriptor commits names its final length. The trailer,
        // and with it all but the descriptor, is synced first.
        by_descriptor = u != nullptr && u->descriptor_commits;
        bool retold = false;
        if (status == MDA_OK && u != nullptr &&
            (fnv(descriptor, sizeof descriptor) != u->new_descriptor || by_descriptor)) {
            u->new_descriptor = fnv(descriptor, sizeof descriptor);
            status = write_tail(*u, WHOLE_MARK, by_descriptor ? (length >= 0 ? length : u->old_length) : 0);
            retold = true;
        }
        if (status == MDA_OK)
            status = archive_write_directory(a, entries, count, at);
        if (status == MDA_OK && retold && file_sync(a->file) != 0)
            status = MDA_SHORT_WRITE;
        if (status == MDA_OK)
            status = archive_change_writable(a, int64_t(ARCHIVE_DESCRIPTOR_OFFSET), int64_t(ARCHIVE_DESCRIPTOR_SIZE));
        if (status == MDA_OK && !archive_file_write_at(a->file, int64_t(ARCHIVE_DESCRIPTOR_OFFSET), descriptor,
                                          int64_t(ARCHIVE_DESCRIPTOR_SIZE)))
            status = MDA_SHORT_WRITE;
    }
    if (status == MDA_OK && file_sync(a->file) != 0)
        status = MDA_SHORT_WRITE;
    if (status == MDA_OK && by_descriptor) {
        a->undo = nullptr;
        delete u;
        u = nullptr;
    }
    if (status != MDA_OK || u == nullptr) {
        if (status == MDA_OK && length >= 0 && file_truncate(a->file, length) != 0)
            return MDA_CANNOT_CUT;
        return status;
    }
    // The new archive is on disk: the record is marked done before it goes,
    // so that no later open takes back what this call reports as made.
    status = write_tail(*u, DONE_MARK, length >= 0 ? length : u->old_length);
    if (status == MDA_OK && file_sync(a->file) != 0)
        status = MDA_SHORT_WRITE;
    if (status != MDA_OK)
        return status;
    a->undo = nullptr;
    delete u;
    if (length >= 0 && file_truncate(a->file, length) != 0)
        return MDA_CANNOT_CUT;
    return MDA_OK;
}

void archive_put_back(archive_file *a) {
    archive_undo *u = a->undo;
    if (u == nullptr)
        return;
    a->undo = nullptr;
    if (a->file != nullptr) {
        // A record not yet whole stands for an archive not yet altered.
        const bool done = u->whole ? recover(a->file, true) == MDA_OK
                                   : file_truncate(a->file, u->old_length) == 0;
        if (done)
            a->file_size = u->old_length;
    }
    delete u;
}
