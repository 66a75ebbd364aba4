// The index operators: `.`, `:`, the blank between indices, `,`, `]`, their
// structure forms, and indexcat. They turn what a bracket holds into one
// index list and hand it, with the indexed value, to an extraction kernel.
#include <cmath>
#include <cstring>

#include "kernel/executer/exec_internal.h"
#include "kernel/executer/index_internal.h"
#include "kernel/output/output.h"
#include "kernel/workspace/workspace.h"
#include "kernel/platform/platform.h"

// Turns what stands between index brackets into one index list and applies it to a value, working
// on the top slots of the evaluation stack. Operands go through one_number or append_operand into
// a growing list_buf, whose block then replaces an operand slot and is extended in place by later
// operators. The closing operator resolves the reference below the list and passes both to
// index_extract, or leaves both on the stack when the reference is an assignment target. Plain
// scalar and vector cases skip the list: the range and comma operators look one word ahead for the
// closing bracket, do its work and step the cursor over it. Operators return the new stack top, or
// the result of raising an error.
int32_t index_raise(workspace_state *ws, matdesc *stack, int32_t top, int e) {
    if (e == INDEX_LIST_FAULT) {
        internal_executer_error(ws, INTERNAL_INDEX_LIST_FAULT);
        return raise_runtime_error(stack, top, 0);
    }
    return raise_runtime_error(stack, top, e);
}

namespace {

// A list holds its words in use in word 0 and its block count in word 1, then the blocks. A block
// is its own length, a mark, the number of runs, the number of positions, the largest index, then
// the runs. A run is a single index, or four words: MARK_PLAIN, first, stop, step, where stop lies
// one step past the last index. MARK_PLAIN thus serves both as a block mark and as the head of a
// range, and the two differ by position alone.
constexpr int64_t MARK_PLAIN = INDEX_MARK_PLAIN;
constexpr int64_t MARK_RUNS = INDEX_MARK_RUNS;
constexpr int64_t MARK_ALL = INDEX_MARK_ALL;

// Index values are truncated toward zero; NaN and huge values are out of
// range.
bool index_number(double v, int64_t *out) {
    // The comparison is written so that NaN fails it too. The bound stays well under the 64-bit
    // limit, so later sums such as end + step and end - start cannot overflow. After truncation
    // 2.9 gives 2 and -0.5 gives 0; on failure *out is left untouched.
    if (!(v > -4.0e18 && v < 4.0e18))
        return false;
    *out = static_cast<int64_t>(v);
    return true;
}

// The number of a type-16 scalar or a 1 x 1 matrix (its real part).
bool one_number(const matdesc &m, double *v) {
    // With a reference bit set, the type bits hold the kind of reference and not a value type, so
    // the number test must exclude both bits.
    if (md_type(m.flags) == TYPE_SCALAR && !(m.flags & (MD_TARGET_REF | MD_INDEXED_REF))) {
        *v = m.scalar;
        return true;
    }
    if (md_type(m.flags) == TYPE_MATRIX && m.rows == 1 && m.cols == 1 && m.data != nullptr && m.words >= 1) {
        *v = m.data[0];
        return true;
    }
    return false;
}

// The reference bits are tested as well because a reference keeps its own kind in the type bits,
// and that number alone does not prove that data points to a list.
bool is_list(const matdesc &m) {
    return md_type(m.flags) == TYPE_INDEX_LIST && !(m.flags & (MD_TARGET_REF | MD_INDEXED_REF));
}

// Frees an operand's block when it is a temporary the handler consumes.
void drop_operand(matdesc *m) {
    // A borrowed block still belongs to its variable and a scalar has no block, so neither is
    // freed. The record merely loses its pointer.
    if (md_state(m->flags) == STATE_TEMP && !(m->flags & (MD_TARGET_REF | MD_INDEXED_REF)) &&
        md_type(m->flags) != TYPE_SCALAR)
        value_block_free(m);
    m->data = nullptr;
}

// A growing index list.
struct list_buf {
    // w[0] is at once the number of words in use and the position of the next free word; cap is
    // the size of the block. Nothing frees w automatically: it is either handed to a stack slot or
    // freed by the function that filled it.
    int64_t *w = nullptr;
    int64_t cap = 0;
    bool init(int64_t capacity) {
        w = static_cast<int64_t *>(static_cast<void *>(words_alloc(static_cast<uint64_t>(capacity))));
        if (w == nullptr)
            return false;
        cap = capacity;
        // An empty list already uses its two header words and has no blocks.
        w[0] = 2;
        w[1] = 0;
        return true;
    }
    bool reserve(int64_t more) {
        // Both limits keep (w[0] + more) * 2, and its size in bytes, inside 64 bits.
        if (more > (int64_t{1} << 56) || w[0] > (int64_t{1} << 56))
            return false;
        if (w[0] + more <= cap)
            return true;
        // Doubling keeps long bracket lists from being copied at each index: 9 words in use plus 1
        // more gives a block of 20.
        const int64_t n = (w[0] + more) * 2;
        auto *bigger = static_cast<int64_t *>(static_cast<void *>(words_alloc(static_cast<uint64_t>(n))));
        // On failure w and cap are unchanged, so a list borrowed from a stack slot remains valid
        // there. After success the old block is gone, and such a slot must be given the new
        // pointer and capacity.
        if (bigger == nullptr)
            return false;
        std::memcpy(bigger, w, static_cast<size_t>(w[0]) * 8);
        plat_free(w);
        w = bigger;
        cap = n;
        return true;
    }
    // There is no capacity check here; the caller must have made room with init or reserve. Block
    // lengths and counts are also the caller's to keep in step.
    void put(int64_t v) { w[w[0]++] = v; }
};

// Appends the dimension block(s) an index operand stands for; 0 or an
// error number (INDEX_LIST_FAULT for a malformed list).
int append_operand(list_buf &l, const matdesc &op) {
    double v;
    if (one_number(op, &v)) {
        int64_t k = 0;
        // Zero is allowed here and means the whole dimension, so -0.5, truncated to 0, selects
        // everything while -1 is refused.
        if (!index_number(v, &k) || k < 0)
            return ERR_INDEX_OUT_OF_RANGE;
        // Six words cover the longer of the two forms below; the all block needs five.
        if (!l.reserve(6))
            return ERR_NO_MEMORY;
        if (k == 0) {
            for (int64_t x : {int64_t{5}, MARK_ALL, int64_t{0}, int64_t{0}, int64_t{0}})
                l.put(x);
        } else {
            // Index 4 becomes 6, MARK_PLAIN, 1, 1, 4, 4: one run, one position, largest 4, and
            // then the index itself.
            for (int64_t x : {int64_t{6}, MARK_PLAIN, int64_t{1}, int64_t{1}, k, k})
                l.put(x);
        }
        ++l.w[1];
        return 0;
    }
    // A 1 x 1 matrix was taken above as a number, so this branch sees two or more elements, read
    // in row-major order. A complex matrix contributes its real part, which fills the first n
    // words.
    if (md_type(op.flags) == TYPE_MATRIX && !(op.flags & (MD_TARGET_REF | MD_INDEXED_REF))) {
        const int64_t n = shape_elements(op.rows, op.cols);
        if (n < 1 || op.data == nullptr || static_cast<uint64_t>(n) > op.words)
            return ERR_INDEX_OUT_OF_RANGE;
        if (!l.reserve(n + 5))
            return ERR_NO_MEMORY;
        // The head is written before the elements are known, so its position is kept to fill in
        // the largest index afterwards. Elements 3, 1, 7 give a block of 8 words with largest 7.
        const int64_t at = l.w[0];
        for (int64_t x : {n + 5, MARK_PLAIN, n, n, int64_t{0}})
            l.put(x);
        int64_t largest = 0;
        for (int64_t i = 0; i < n; ++i) {
            int64_t k;
            // Unlike a lone number, an element of a longer index vector may not be 0: "all" cannot
            // be mixed with single positions.
            if (!index_number(op.data[i], &k) || k < 1)
                return ERR_INDEX_OUT_OF_RANGE;
            largest = k > largest ? k : largest;
            l.put(k);
        }
        l.w[at + 4] = largest;
        ++l.w[1];
        return 0;
    }
    if (is_list(op)) {
        index_block b[INDEX_MAX_BLOCKS];
        int nb;
        // The list is checked before its words are copied, because the copy length below comes
        // from the list's own first word.
        if (int e = index_list_read(&op, b, &nb))
            return e;
        const auto *w = reinterpret_cast<const int64_t *>(op.data);
        // The two header words are dropped and the blocks are copied as they stand, since block
        // lengths are relative. Joining a list of 8 words and 1 block to an empty one gives w[0] =
        // 8 and w[1] = 1.
        const int64_t n = w[0] - 2;
        if (!l.reserve(n))
            return ERR_NO_MEMORY;
        std::memcpy(&l.w[l.w[0]], &w[2], static_cast<size_t>(n) * 8);
        l.w[0] += n;
        l.w[1] += nb;
        return 0;
    }
    return ERR_TYPE_OR_MISSING_ARGS;
}

// Puts a finished list in place of an operand, freeing the operand's block.
void replace_with_list(matdesc *slot, list_buf &l) {
    drop_operand(slot);
    std::memset(slot, 0, sizeof *slot);
    slot->flags = TYPE_INDEX_LIST | STATE_BITS_TEMP;
    // The record stores the capacity, not the used length, which stays in word 0. The operators
    // that extend a list take their spare room from here.
    slot->words = static_cast<uint64_t>(l.cap);
    slot->data = reinterpret_cast<double *>(l.w);
    l.w = nullptr;
}

// Normalises the operand in `slot` into an index list of its own.
int normalise(matdesc *slot) {
    // A list is kept as it is, blocks and all. On an error below the slot keeps its operand,
    // because replacement comes last.
    if (is_list(*slot))
        return 0;
    list_buf l;
    // Eight words are two for the header and six for one number, so a single index needs no
    // growth.
    if (!l.init(8))
        return ERR_NO_MEMORY;
    if (int e = append_operand(l, *slot)) {
        plat_free(l.w);
        return e;
    }
    replace_with_list(slot, l);
    return 0;
}

// The word is looked at without moving the cursor. A caller that then does the closing operator's
// work must advance the cursor by 4 itself, or the close would run again on the result.
bool next_word_is_close(const run_ctx &ctx) {
    if (!code_has(ctx, ctx.cursor, 4))
        return false;
    int32_t w;
    std::memcpy(&w, ctx.cursor, 4);
    return w == OPC_op_index_close;
}

bool is_reading_ref(const matdesc &ref) {
    return (ref.flags & MD_INDEXED_REF) && !(ref.flags & MD_TARGET_REF);
}

// A one-element result: a type-16 scalar, or a complex 1 x 1 matrix.
int element_result(const matdesc *v, int64_t at, int64_t len, matdesc *out) {
    std::memset(out, 0, sizeof *out);
    if (!(v->flags & MD_COMPLEX)) {
        out->scalar = v->data[at];
        out->flags = FLAGS_STACK_SCALAR;
        return 0;
    }
    double *b = words_alloc(2);
    if (b == nullptr)
        return ERR_NO_MEMORY;
    b[0] = v->data[at];
    b[1] = v->data[len + at];
    out->flags = uint32_t{TYPE_MATRIX} | MD_COMPLEX | STATE_BITS_TEMP;
    out->data = b;
    out->words = 2;
    out->rows = out->cols = 1;
    return 0;
}

// A matrix's checked element count, or -1 when its block does not hold it.
int64_t matrix_length(const matdesc *v) {
    const int64_t len = shape_elements(v->rows, v->cols);
    // A complex value needs twice the words. Callers treat -1 as "not for the short path" or raise
    // an error; an empty matrix gives -1 too.
    if (len < 1 || v->data == nullptr ||
        static_cast<uint64_t>(len) * ((v->flags & MD_COMPLEX) ? 2 : 1) > v->words)
        return -1;
    return len;
}

// Elements first..last (1-based, either direction) of a vector, strided by
// `step` words through a block, as a new vector.
int vector_part(const matdesc *v, int64_t len, int64_t first, int64_t last, int64_t stride, int64_t base,
                bool as_row, matdesc *out) {
    const int64_t n = (last >= first ? last - first : first - last) + 1;
    if (n == 1)
        return element_result(v, base + (first - 1) * stride, len, out);
    const bool cplx = (v->flags & MD_COMPLEX) != 0;
    double *b = words_alloc(static_cast<uint64_t>(cplx ? 2 * n : n));
    if (b == nullptr)
        return ERR_NO_MEMORY;
    const int64_t dir = last >= first ? 1 : -1;
    for (int64_t i = 0; i < n; ++i) {
        const int64_t at = base + (first - 1 + i * dir) * stride;
        b[i] = v->data[at];
        if (cplx)
            b[n + i] = v->data[len + at];
    }
    std::memset(out, 0, sizeof *out);
    out->flags = TYPE_MATRIX | (v->flags & MD_COMPLEX) | STATE_BITS_TEMP;
    out->data = b;
    out->words = static_cast<uint64_t>(cplx ? 2 * n : n);
    out->rows = as_row ? 1 : n;
    out->cols = as_row ? n : 1;
    return 0;
}

// The whole value, sharing the variable's block.
void share_whole(const matdesc *v, matdesc *out) {
    *out = *v;
    // Marking the copy as borrowed keeps drop_operand from freeing the variable's block through
    // it.
    out->flags = md_with_depth(md_with_state(v->flags & ~(MD_TARGET_REF | MD_INDEXED_REF), STATE_BORROWED), 0);
    out->aux = 0;
}

}  // namespace

// Structure references carry a pointer to the record they reach; the
// column field holds its complement so that no other reference passes.
matdesc *index_resolve_ref(run_ctx &ctx, const matdesc &ref, int32_t limit) {
    // limit is the highest stack slot that may count as a local. Callers pass the slot just under
    // the reference, so that a reference cannot resolve to itself or to the operands above it.
    const exec_state *es = ctx.es;
    switch (md_type(ref.flags)) {
    case 2:
    case 7:
    case 10:
    case 39:
        return local_record(ctx.stack, es->current_frame->arg_base, ref.rows, limit);
    case 6:
    case 13:
    case 15:
    case 38:
        return global_record(ctx.ws, ref.rows);
    case 14:
        // This kind names a local of the calling frame, which the outermost frame does not have.
        if (es->current_frame == es->frames)
            return nullptr;
        return local_record(ctx.stack, (es->current_frame - 1)->arg_base, ref.rows, limit);
    case 19:
    case 21:
        if (ref.rows == 0 || ref.cols != ~ref.rows)
            return nullptr;
        return reinterpret_cast<matdesc *>(static_cast<uintptr_t>(ref.rows));
    default:
        return nullptr;
    }
}

// The pushed scalar is 0, which append_operand later turns into an all block and the short paths
// read as the whole dimension.
int32_t op_all_index(run_ctx &ctx, int32_t top) {
    if (top >= ctx.ws->maxlocals)
        return raise_runtime_error(ctx.stack, top, ERR_EXEC_STACK_DEEP);
    matdesc *m = &ctx.stack[top + 1];
    std::memset(m, 0, sizeof *m);
    m->flags = FLAGS_STACK_SCALAR;
    return top + 1;
}

// Two numbers start a list; a number after a list joins its last block. Since that block lies at
// the end, no other block has to move. After 3 and 5 a further 2 makes the runs 3, 5, 2, with
// three positions and largest still 5.
int32_t op_index_list(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 2))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    matdesc *left = &ctx.stack[top - 1], *right = &ctx.stack[top];
    double rv;
    int64_t r;
    if (!one_number(*right, &rv))
        return raise_runtime_error(ctx.stack, top, ERR_NOT_SCALAR);
    // Zero is refused because the index joins others in one block, where "all" has no place.
    if (!index_number(rv, &r) || r < 1)
        return raise_runtime_error(ctx.stack, top, ERR_INDEX_OUT_OF_RANGE);
    if (is_list(*left)) {
        index_block b[INDEX_MAX_BLOCKS];
        int nb;
        if (int e = index_list_read(left, b, &nb))
            return index_raise(ctx.ws, ctx.stack, top, e);
        if (b[nb - 1].all)
            return raise_runtime_error(ctx.stack, top, ERR_NOT_SCALAR);
        list_buf l;
        // l borrows the slot's block so that it can grow in place. Growth is allowed just for a
        // temporary list, whose block this operator may change and free.
        l.w = reinterpret_cast<int64_t *>(left->data);
        l.cap = static_cast<int64_t>(left->words);
        if (md_state(left->flags) != STATE_TEMP || !l.reserve(1)) {
            return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
        }
        // The last block ends where the list ends: find its head.
        int64_t at = 2;
        for (int i = 0; i + 1 < nb; ++i)
            at += l.w[at];
        // The length, run count and position count all rise by one with the added word;
        // index_list_read checks that the words add up.
        l.put(r);
        l.w[at] += 1;
        l.w[at + 2] += 1;
        l.w[at + 3] += 1;
        if (r > l.w[at + 4])
            l.w[at + 4] = r;
        // reserve may have moved the block, so the slot has to take the new pointer and capacity.
        left->data = reinterpret_cast<double *>(l.w);
        left->words = static_cast<uint64_t>(l.cap);
    } else {
        double lv;
        int64_t k = 0;
        if (!one_number(*left, &lv))
            return raise_runtime_error(ctx.stack, top, ERR_NOT_SCALAR);
        if (!index_number(lv, &k) || k < 1)
            return raise_runtime_error(ctx.stack, top, ERR_INDEX_OUT_OF_RANGE);
        list_buf l;
        if (!l.init(9))
            return raise_runtime_error(ctx.stack, top, ERR_NO_MEMORY);
        l.w[0] = 9;
        l.w[1] = 1;
        // Indices 3 and 5 give 7, MARK_PLAIN, 2, 2, 5, 3, 5, which with the two header words makes
        // the 9 words in use.
        const int64_t block[7] = {7, MARK_PLAIN, 2, 2, k > r ? k : r, k, r};
        std::memcpy(&l.w[2], block, sizeof block);
        replace_with_list(left, l);
    }
    drop_operand(right);
    return top - 1;
}

// A range after a list continues from the last index there, so 2 5:8 selects 2, 5, 6, 7, 8. With
// two plain numbers the selection is taken directly when the bracket closes next, and otherwise
// becomes a new list.
int32_t op_range_index(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 2))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    matdesc *s = ctx.stack;
    matdesc *left = &s[top - 1], *right = &s[top];
    double ev;
    int64_t end;
    if (!one_number(*right, &ev))
        return raise_runtime_error(s, top, ERR_NOT_SCALAR);
    if (!index_number(ev, &end) || end < 1)
        return raise_runtime_error(s, top, ERR_INDEX_OUT_OF_RANGE);
    if (is_list(*left)) {
        index_block b[INDEX_MAX_BLOCKS];
        int nb;
        if (int e = index_list_read(left, b, &nb))
            return index_raise(ctx.ws, ctx.stack, top, e);
        if (b[nb - 1].all || md_state(left->flags) != STATE_TEMP)
            return raise_runtime_error(s, top, ERR_NOT_SCALAR);
        list_buf l;
        l.w = reinterpret_cast<int64_t *>(left->data);
        l.cap = static_cast<int64_t>(left->words);
        int64_t at = 2;
        for (int i = 0; i + 1 < nb; ++i)
            at += l.w[at];
        // The last run: a single index, or a range whose last index starts
        // the new range (which then does not repeat it).
        const int64_t *runs = b[nb - 1].runs;
        int64_t last_run = 0;
        // Runs have to be walked from the front: a range takes four words and a single index one,
        // and the last word alone does not tell which of them it ends.
        for (int64_t i = 0; i < b[nb - 1].run_words; i += runs[i] == MARK_PLAIN ? 4 : 1)
            last_run = i;
        const bool after_range = runs[last_run] == MARK_PLAIN;
        // The stop word minus the step is the last index of a range: first 2, stop 6, step 1 ends
        // at 5. The value is taken before reserve, which may free the words that runs points into.
        const int64_t e = after_range ? runs[last_run + 2] - runs[last_run + 3] : runs[last_run];
        // When the range ends where the list already ends, as in 5:5, the index is present and the
        // list stays as it is.
        if (end != e) {
            const int64_t step = end > e ? 1 : -1;
            const int64_t added = end > e ? end - e : e - end;
            if (!l.reserve(4))
                return raise_runtime_error(s, top, ERR_NO_MEMORY);
            if (after_range) {
                // A new run starts one step beyond e. Continuing 2:5 to 8 appends 6, 9, 1 behind
                // the marker, adding one run and three positions.
                for (int64_t x : {MARK_PLAIN, e + step, end + step, step})
                    l.put(x);
                l.w[at] += 4;
                l.w[at + 2] += 1;
            } else {
                // The single index is removed and becomes the first index of the range, so the run
                // count stays and the block grows by 3 words, not 4. For 2 5:8 the runs become 2,
                // MARK_PLAIN, 5, 9, 1, and the position count goes from 2 to 5.
                l.w[0] -= 1;
                for (int64_t x : {MARK_PLAIN, e, end + step, step})
                    l.put(x);
                l.w[at] += 3;
            }
            l.w[at + 1] = MARK_RUNS;
            l.w[at + 3] += added;
            // A descending range cannot raise the maximum: its highest index e was already
            // counted.
            if (end > l.w[at + 4])
                l.w[at + 4] = end;
        }
        left->data = reinterpret_cast<double *>(l.w);
        left->words = static_cast<uint64_t>(l.cap);
        drop_operand(right);
        return top - 1;
    }
    double sv;
    int64_t start;
    if (!one_number(*left, &sv))
        return raise_runtime_error(s, top, ERR_NOT_SCALAR);
    if (!index_number(sv, &start) || start < 1)
        return raise_runtime_error(s, top, ERR_INDEX_OUT_OF_RANGE);
    // start:end] on a vector variable is taken at once.
    if (next_word_is_close(ctx) && have_operands(ctx, top, 3) && is_reading_ref(s[top - 2]) &&
        (md_type(s[top - 2].flags) == 6 || md_type(s[top - 2].flags) == 7)) {
        const matdesc *v = index_resolve_ref(ctx, s[top - 2], top - 3);
        const uint32_t t = v == nullptr ? 0 : md_type(v->flags);
        if (t == TYPE_SCALAR) {
            if (start != 1 || end != 1)
                return raise_runtime_error(s, top, ERR_INDEX_OUT_OF_RANGE);
            std::memset(&s[top - 2], 0, sizeof(matdesc));
            s[top - 2].scalar = v->scalar;
            s[top - 2].flags = FLAGS_STACK_SCALAR;
            ctx.cursor += 4;
            return top - 2;
        }
        // A value of another type, or a matrix whose block fails the check, gives -1 and falls
        // through to the list below, which the closing operator then handles.
        const int64_t len = t == TYPE_MATRIX ? matrix_length(v) : -1;
        if (len > 0) {
            if (v->rows > 1 && v->cols > 1)
                return raise_runtime_error(s, top, ERR_MATRIX_AS_VECTOR);
            // Both ends are tested because a range may run downwards, with start as the larger.
            if (start > len || end > len)
                return raise_runtime_error(s, top, ERR_INDEX_OUT_OF_RANGE);
            // The result is built aside, so a failure leaves all three slots as they were. On
            // success the reference, start and end shrink to one slot.
            matdesc out;
            if (int e = vector_part(v, len, start, end, 1, 0, v->rows == 1, &out))
                return raise_runtime_error(s, top, e);
            drop_operand(left);
            drop_operand(right);
            s[top - 2] = out;
            ctx.cursor += 4;
            return top - 2;
        }
    }
    list_buf l;
    if (!l.init(11))
        return raise_runtime_error(s, top, ERR_NO_MEMORY);
    if (start == end) {
        const int64_t w[8] = {8, 1, 6, MARK_PLAIN, 1, 1, start, start};
        std::memcpy(l.w, w, sizeof w);
    } else {
        const int64_t step = end > start ? 1 : -1;
        const int64_t count = (end > start ? end - start : start - end) + 1;
        // 3:5 gives count 3, largest 5 and the run 3, 6, 1; 5:3 gives the same count and largest
        // with the run 5, 2, -1. The nine block words plus the header fill the 11 words reserved.
        const int64_t w[11] = {11, 1, 9, MARK_RUNS, 1, count, end > start ? end : start,
                               MARK_PLAIN, start, end + step, step};
        std::memcpy(l.w, w, sizeof w);
    }
    replace_with_list(left, l);
    drop_operand(right);
    return top - 1;
}

namespace {

// `,` and the structure `,` after their look-ahead: row index, then column.
int32_t comma_general(run_ctx &ctx, int32_t top, bool structure) {
    matdesc *s = ctx.stack;
    matdesc *row = &s[top - 1], *col = &s[top];
    if (structure && md_type(row->flags) == TYPE_ARRAY && !(row->flags & (MD_TARGET_REF | MD_INDEXED_REF))) {
        // The conversion moves elements in place: work on a copy.
        if (md_state(row->flags) != STATE_TEMP && value_private_copy(row) != 0)
            return raise_runtime_error(s, top, ERR_NO_MEMORY);
        const int e = array_to_matrix(row);
        if (e != 0)
            return raise_runtime_error(s, top, e == ERR_NO_MEMORY ? ERR_NO_MEMORY : ERR_ARRAY_INDEX_CONFORM);
    }
    list_buf l;
    // Two plain numbers need 2 + 6 + 6 = 14 words and so fit without growing.
    if (!l.init(16))
        return raise_runtime_error(s, top, ERR_NO_MEMORY);
    int e = append_operand(l, *row);
    if (e == 0)
        e = append_operand(l, *col);
    if (e != 0) {
        plat_free(l.w);
        return index_raise(ctx.ws, ctx.stack, top, e);
    }
    replace_with_list(row, l);
    drop_operand(col);
    return top - 1;
}

}  // namespace

// The short path needs both indices to be scalars, the closing bracket next and a reading
// reference of a known kind. In any other case the indices become a two-block list.
int32_t op_index_comma(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 2))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    matdesc *s = ctx.stack;
    const matdesc &ri = s[top - 1], &ci = s[top];
    // ref[i, j] with two scalars on a scalar or matrix variable.
    if (next_word_is_close(ctx) && md_type(ri.flags) == TYPE_SCALAR && md_type(ci.flags) == TYPE_SCALAR &&
        have_operands(ctx, top, 3) && is_reading_ref(s[top - 2])) {
        const uint32_t kind = md_type(s[top - 2].flags);
        const matdesc *v = (kind == 6 || kind == 7 || kind == 21 || kind == 38)
                               ? index_resolve_ref(ctx, s[top - 2], top - 3)
                               : nullptr;
        const uint32_t t = v == nullptr ? 0 : md_type(v->flags);
        int64_t i = 0, j = 0;
        // The result is kept and not raised at once, since for a sparse value or an unresolved
        // reference the list path must judge the indices.
        const bool numbers = index_number(ri.scalar, &i) && index_number(ci.scalar, &j);
        // A sparse selection goes through the index list to the library.
        if (t == TYPE_SPARSE)
            return comma_general(ctx, top, false);
        if (t == TYPE_SCALAR) {
            // A scalar acts as a 1 x 1 matrix, so 0 (all) and 1 are valid in both places.
            if (!numbers || i < 0 || i > 1 || j < 0 || j > 1)
                return raise_runtime_error(s, top, ERR_INDEX_OUT_OF_RANGE);
            const double x = v->scalar;
            std::memset(&s[top - 2], 0, sizeof(matdesc));
            s[top - 2].scalar = x;
            s[top - 2].flags = FLAGS_STACK_SCALAR;
            ctx.cursor += 4;
            return top - 2;
        }
        const int64_t len = t == TYPE_MATRIX ? matrix_length(v) : -1;
        if (len > 0) {
            const int64_t rows = v->rows, cols = v->cols;
            // Zero passes as "all", so the lower bound is 0 and not 1. After this test the offsets
            // below stay inside the block.
            if (!numbers || i < 0 || j < 0 || i > rows || j > cols)
                return raise_runtime_error(s, top, ERR_INDEX_OUT_OF_RANGE);
            matdesc out;
            int e = 0;
            if (i == 0 && j == 0)
                share_whole(v, &out);
            else if (i == 0)
                e = vector_part(v, len, 1, rows, cols, j - 1, false, &out);
            else if (j == 0)
                e = vector_part(v, len, 1, cols, 1, (i - 1) * cols, true, &out);
            else
                e = element_result(v, (i - 1) * cols + (j - 1), len, &out);
            if (e != 0)
                return raise_runtime_error(s, top, e);
            s[top - 2] = out;
            ctx.cursor += 4;
            return top - 2;
        }
    }
    return comma_general(ctx, top, false);
}

// Expects a value, a row index and a column index on the stack, and leaves the selected part in
// the value's slot. The value itself is indexed here, not a reference to it.
int32_t index_rows_cols(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 3))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    // Never the look-ahead of the "," operator: the word after a built-in's
    // opcode is not a closing bracket of this index.
    const int32_t listed = comma_general(ctx, top, false);
    if (listed < 0)
        return listed;
    matdesc *s = ctx.stack;
    matdesc *x = &s[top - 2], *index = &s[top - 1];
    matdesc out;
    // comma_general has already merged the two indices, so errors from here on are raised with top
    // - 1.
    if (int e = index_extract(x, index, &out))
        return index_raise(ctx.ws, s, top - 1, e);
    // The extracted part is a new value of its own, so the list and the source may be released
    // before it is stored.
    drop_operand(index);
    drop_operand(x);
    *x = out;
    return top - 2;
}

int32_t op_struct_index_comma(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 2))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    // No look-ahead is done for this form, so the list is built even for two scalars and the
    // closing operator still runs.
    return comma_general(ctx, top, true);
}

int32_t op_struct_index_close(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 1))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    // The slot ends up holding a list whether it held a number, an index vector or a list; nothing
    // is extracted here.
    if (int e = normalise(&ctx.stack[top]))
        return index_raise(ctx.ws, ctx.stack, top, e);
    return top;
}

// Handles what the look-ahead of the other operators did not consume. A scalar index on a scalar
// or vector variable is answered directly, and everything else goes through a list and
// index_extract.
int32_t op_index_close(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 2))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    matdesc *s = ctx.stack;
    matdesc *ref = &s[top - 1], *index = &s[top];
    if (md_type(index->flags) == TYPE_SCALAR && is_reading_ref(*ref)) {
        const uint32_t kind = md_type(ref->flags);
        const matdesc *v = (kind == 6 || kind == 7 || kind == 21 || kind == 38)
                               ? index_resolve_ref(ctx, *ref, top - 2)
                               : nullptr;
        const uint32_t t = v == nullptr ? 0 : md_type(v->flags);
        int64_t k = 0;
        const bool number = index_number(index->scalar, &k);
        if (t == TYPE_SCALAR) {
            if (!number || k < 0 || k > 1)
                return raise_runtime_error(s, top, ERR_INDEX_OUT_OF_RANGE);
            // The number is saved before the reference slot is cleared and reused for the result.
            const double x = v->scalar;
            std::memset(ref, 0, sizeof *ref);
            ref->scalar = x;
            ref->flags = FLAGS_STACK_SCALAR;
            return top - 1;
        }
        const int64_t len = t == TYPE_MATRIX ? matrix_length(v) : -1;
        if (len > 0) {
            // One index needs a vector. A value with several rows and several columns is refused
            // even for index 0.
            if (v->rows > 1 && v->cols > 1)
                return raise_runtime_error(s, top, ERR_MATRIX_AS_VECTOR);
            if (!number || k < 0 || k > len)
                return raise_runtime_error(s, top, ERR_INDEX_OUT_OF_RANGE);
            matdesc out;
            if (k == 0) {
                share_whole(v, &out);
            } else if (int e = element_result(v, k - 1, len, &out)) {
                return raise_runtime_error(s, top, e);
            }
            *ref = out;
            return top - 1;
        }
    }
    if (int e = normalise(index))
        return index_raise(ctx.ws, ctx.stack, top, e);
    // For an assignment target nothing is read: the reference and its normalised list both stay on
    // the stack, so top does not change.
    if (ref->flags & MD_TARGET_REF)
        return top;
    const matdesc *v = (ref->flags & MD_INDEXED_REF) ? index_resolve_ref(ctx, *ref, top - 2) : nullptr;
    // This also catches a slot that is no reference at all. It counts as an internal fault and is
    // raised with error number 0.
    if (v == nullptr) {
        internal_executer_error(ctx.ws, INTERNAL_BAD_REFERENCE_KIND);
        return raise_runtime_error(s, top, 0);
    }
    matdesc out;
    if (int e = index_extract(v, index, &out))
        return index_raise(ctx.ws, ctx.stack, top, e);
    drop_operand(index);
    *ref = out;
    return top - 1;
}

// Returns the 1-based positions in column x that match v. One number in v asks for equality; two
// give a range open below and closed above, so v = 1, 3 on x = 1, 2, 3 finds positions 2 and 3.
int32_t intr_indexcat(run_ctx &ctx, int32_t top) {
    if (!have_operands(ctx, top, 2))
        return raise_runtime_error(ctx.stack, top, ERR_BAD_EXPRESSION);
    matdesc *s = ctx.stack;
    matdesc *x = &s[top - 1], *v = &s[top];
    double lo = 0, hi = 0;
    int nv;
    if (md_type(v->flags) == TYPE_SCALAR && !(v->flags & (MD_TARGET_REF | MD_INDEXED_REF))) {
        lo = v->scalar;
        nv = 1;
    } else if (md_type(v->flags) == TYPE_MATRIX && !(v->flags & (MD_TARGET_REF | MD_INDEXED_REF))) {
        if (v->cols != 1 || v->rows < 1 || v->rows > 2 || v->data == nullptr || v->words < uint64_t(v->rows))
            return raise_runtime_error(s, top, ERR_NOT_CONFORMABLE);
        nv = static_cast<int>(v->rows);
        lo = v->data[0];
        hi = nv == 2 ? v->data[1] : 0;
    } else {
        return raise_runtime_error(s, top, ERR_TYPE_OR_MISSING_ARGS);
    }
    if (x->flags & MD_TARGET_REF)
        return raise_runtime_error(s, top, ERR_BAD_EXPRESSION);
    const uint32_t xt = md_type(x->flags);
    if (x->flags & MD_INDEXED_REF || (xt != TYPE_SCALAR && xt != TYPE_MATRIX))
        return raise_runtime_error(s, top, ERR_TYPE_OR_MISSING_ARGS);
    int64_t n = 1;
    // A scalar x is read through its own record as a one-element column. e points into x, so x may
    // not be dropped or cleared before the loop is over.
    const double *e = &x->scalar;
    if (xt == TYPE_MATRIX) {
        n = matrix_length(x);
        if (n < 0)
            return raise_runtime_error(s, top, ERR_NOT_INITIALIZED);
        if (x->cols != 1)
            return raise_runtime_error(s, top, ERR_NOT_CONFORMABLE);
        e = x->data;
    }
    // The shift and mask keep the exponent and the top four fraction bits without the sign.
    // Infinity gives exactly 0x7FF0 and is not missing; a quiet NaN gives at least 0x7FF8.
    auto missing = [](double d) { return ((double_to_bits(d) >> 48) & 0x7FFF) > 0x7FF0; };
    // NaN never compares equal, so a search for a missing value needs its own test. A missing
    // bound in a two-element v matches nothing, since both comparisons must hold.
    const bool want_missing = nv == 1 && missing(lo);
    // Room is taken for the case that all n elements match, so the loop needs no growth.
    double *out = words_alloc(static_cast<uint64_t>(n));
    if (out == nullptr)
        return raise_runtime_error(s, top, ERR_NO_MEMORY);
    int64_t found = 0;
    for (int64_t i = 0; i < n; ++i) {
        const double d = e[i];
        bool take;
        if (want_missing)
            take = missing(d);
        else if (missing(d))
            take = false;
        else
            take = nv == 1 ? d == lo : (lo < d && d <= hi);
        if (take)
            out[found++] = static_cast<double>(i + 1);
    }
    drop_operand(v);
    drop_operand(x);
    std::memset(x, 0, sizeof *x);
    // No match is not raised as an error: the result is a scalar holding an error value, and the
    // unused block is freed here because no record owns it.
    if (found == 0) {
        plat_free(out);
        make_error_value(&x->scalar, ERR_INVALID_FILENAME);
        x->flags = FLAGS_STACK_SCALAR;
        return top - 1;
    }
    x->flags = TYPE_MATRIX | STATE_BITS_TEMP;
    x->data = out;
    // words records the allocated size n while rows holds the number found, so the block may be
    // larger than the matrix.
    x->words = static_cast<uint64_t>(n);
    x->rows = found;
    x->cols = 1;
    return top - 1;
}
