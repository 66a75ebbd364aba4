// Index arithmetic and index walking: singleindex, arrayindex, nextindex,
// previousindex, walkindex and the loopnextindex statement.
#include <cmath>
#include <cstring>

#include "kernel/arrays/arrays.h"
#include "kernel/arrays/arrays_internal.h"

namespace {

// An orders argument of the walks: a scalar or a column (71, 167).
int read_orders(matdesc *v, nd_vector *o) {
    // A reference is refused before the read, because its record names a variable instead of
    // holding orders.
    if (v->flags & MD_TARGET_REF)
        return ERR_TYPE_MISMATCH;
    return nd_read_vector(v, o, ERR_TYPE_MISMATCH);
}

// The caller must have checked that o has at least as many entries as i, since the loop runs over
// i alone. An index equal to its order passes: (2,3) against (2,3) gives false, against (2,2)
// true.
bool any_above(const nd_vector &i, const nd_vector &o) {
    for (int64_t k = 0; k < i.n; ++k)
        if (i.v[k] > o.v[k])
            return true;
    return false;
}

// The index vector a function form steps: a scalar in its record, a
// temporary column in place, a shared column in a copy made its own.
int own_index(matdesc *v, nd_vector *i) {
    if (md_type(v->flags) == TYPE_SCALAR || md_state(v->flags) == STATE_TEMP)
        return 0;
    if (bi_own_block(v) != 0)
        return ERR_NO_MEMORY;
    // Taking over the block may have replaced it, so the view is pointed at the record's present
    // data before anything is written through it.
    i->v = v->data;
    return 0;
}

// The index and orders of nextindex, previousindex and walkindex, read and
// checked (the walk's dimension d, 0-based, within the index; -1 for none),
// the index made writable for the step.
int step_args(matdesc *index, matdesc *orders, int64_t d, nd_vector *i, nd_vector *o) {
    // The writable copy is made last, so arguments that fail a check never cost an allocation.
    if (int e = nd_read_vector(index, i, ERR_TYPE_MISMATCH))
        return e;
    if (int e = read_orders(orders, o))
        return e;
    // Orders may be longer than the index; the extra entries are ignored. With d = -1 the second
    // test never fires.
    if (o->n < i->n || d >= i->n)
        return ERR_ARGS_NOT_CONFORMABLE;
    if (any_above(*i, *o))
        return ERR_INDEX_OUT_OF_RANGE;
    return own_index(index, i);
}

// The result of a step: the end value, or the stepped vector.
void finish_step(matdesc *index, bool ended, bool scalar_to_matrix_result) {
    if (ended) {
        // The old index block is released before the record is overwritten by the scalar end
        // value.
        bi_release(index);
        bi_put_scalar(index, nd_end_value());
        return;
    }
    if (scalar_to_matrix_result && md_type(index->flags) == TYPE_SCALAR)
        scalar_to_matrix(index);
}

// Both arguments are checked before either is changed. The result takes the index's slot, so the
// stack shrinks by one.
int32_t step_function(run_ctx &ctx, int32_t top, bool next) {
    if (!bi_has_args(ctx, top, 2))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *index = &ctx.stack[top - 1], *orders = &ctx.stack[top];
    nd_vector i, o;
    if (int e = step_args(index, orders, -1, &i, &o))
        return bi_fail(ctx, top, e);
    // The step must come before the orders are released, because o may still view their block.
    const bool ended = next ? nd_step_next(i.v, o.v, i.n) : nd_step_previous(i.v, o.v, i.n);
    bi_release(orders);
    finish_step(index, ended, false);
    return top - 1;
}

}  // namespace

int32_t intr_nextindex(run_ctx &ctx, int32_t top) { return step_function(ctx, top, true); }
int32_t intr_previousindex(run_ctx &ctx, int32_t top) { return step_function(ctx, top, false); }

int32_t intr_walkindex(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 3))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *index = &ctx.stack[top - 2], *orders = &ctx.stack[top - 1], *dim = &ctx.stack[top];
    // The dimension is tested against the index length first.
    int64_t k = 1;
    // In a reference, rows holds a variable's number, as stmt_loopnextindex uses it, so it counts
    // as a length only for a plain matrix.
    if (md_type(index->flags) == TYPE_MATRIX && !(index->flags & MD_TARGET_REF))
        k = index->rows;
    int64_t d;
    bool forward;
    if (int e = nd_read_walk_dimension(dim, k, &d, &forward))
        return bi_fail(ctx, top, e);
    nd_vector i, o;
    if (int e = step_args(index, orders, d, &i, &o))
        return bi_fail(ctx, top, e);
    const bool ended = nd_step_along(i.v, o.v, d, forward);
    bi_release(dim);
    bi_release(orders);
    finish_step(index, ended, true);
    // A walk that goes on must return a matrix, so a record that is still scalar means the
    // conversion failed. The ended case is left out because its end value is a scalar. The other
    // two arguments are already released, hence top - 2.
    if (!ended && md_type(index->flags) == TYPE_SCALAR)
        return bi_fail(ctx, top - 2, ERR_NO_MEMORY);
    return top - 2;
}

int32_t intr_singleindex(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 2))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *index = &ctx.stack[top - 1], *orders = &ctx.stack[top];
    nd_vector i, o;
    if (int e = nd_read_vector(index, &i, ERR_TYPE_MISMATCH))
        return bi_fail(ctx, top, e);
    if (md_type(orders->flags) == TYPE_SCALAR && i.n != 1)
        return bi_fail(ctx, top, ERR_ARGS_NOT_CONFORMABLE);
    if (int e = read_orders(orders, &o))
        return bi_fail(ctx, top, e);
    if (o.n != i.n)
        return bi_fail(ctx, top, ERR_ARGS_NOT_CONFORMABLE);
    double sum = 0.0, stride = 1.0;
    // The last index varies fastest, so the strides build up from the end. For index (2,1,3) and
    // orders (2,3,4) the terms are 2*1, 0*4 and 1*12, which sum to 14 and give 15.
    for (int64_t k = i.n - 1; k >= 0; --k) {
        if (i.v[k] > o.v[k])
            return bi_fail(ctx, top, ERR_INDEX_OUT_OF_RANGE);
        sum += (i.v[k] - 1.0) * stride;
        stride *= o.v[k];
    }
    bi_release(orders);
    bi_release(index);
    bi_put_scalar(index, 1.0 + sum);
    return top - 1;
}

int32_t intr_arrayindex(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 2))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *linear = &ctx.stack[top - 1], *orders = &ctx.stack[top];
    nd_vector l, o;
    if (int e = nd_read_vector(linear, &l, ERR_TYPE_MISMATCH))
        return bi_fail(ctx, top, e);
    double b = l.v[0];
    if (int e = read_orders(orders, &o))
        return bi_fail(ctx, top, e);
    // With one order the linear number is itself the index, and it goes back as a scalar, not as a
    // 1 by 1 column.
    if (o.n == 1) {
        bi_release(orders);
        bi_release(linear);
        bi_put_scalar(linear, b);
        return top - 1;
    }
    double *block = bi_alloc(uint64_t(o.n));
    if (block == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    double p = 1.0;
    for (int64_t k = 0; k < o.n; ++k)
        p *= o.v[k];
    // The result block already exists here, so this exit has to free it.
    if (b > p) {
        bi_free(block);
        return bi_fail(ctx, top, ERR_INDEX_OUT_OF_RANGE);
    }
    // Each index is the smallest whole f >= 1 with f * S >= b; a linear
    // number below 1 gives all ones.
    double s = p;
    // Dividing p by each order in turn gives the stride of that dimension. For b = 15 and orders
    // (2,3,4), s runs 12, 4, 1: f = 2 leaves b = 3, then f = 1 leaves 3, then f = 3, giving
    // (2,1,3), the inverse of singleindex.
    for (int64_t k = 0; k < o.n; ++k) {
        s /= o.v[k];
        double f = 1.0;
        // A b within the first stride keeps f at 1, and the test on s keeps the division away from
        // a zero stride.
        if (b > s && s > 0.0) {
            // The quotient's rounding can leave it one off either way.
            f = std::ceil(b / s);
            if (f > 1.0 && (f - 1.0) * s >= b)
                f -= 1.0;
            else if (f * s < b)
                f += 1.0;
        }
        block[k] = f;
        b -= (f - 1.0) * s;
    }
    const int64_t n = o.n;
    // Both arguments are released only now, since o.v was read up to the last turn of the loop;
    // the linear number's slot then takes the new block.
    bi_release(orders);
    bi_release(linear);
    bi_put_block(linear, TYPE_MATRIX, block, uint64_t(n), n, 1);
    return top - 1;
}

int32_t stmt_loopnextindex(run_ctx &ctx, int32_t top) {
    // Everything above the frame's stack bottom belongs to this statement: target, orders and an
    // optional dimension.
    const int32_t count = top - ctx.es->current_frame->stack_bottom;
    // The jump offset sits at the next 8-byte boundary after the opcode.
    const uint8_t *at = code_align8(ctx.cursor);
    if (!code_has(ctx, at, 8))
        return bi_fail(ctx, top, ERR_CORRUPT);
    int64_t offset;
    std::memcpy(&offset, at, 8);
    // The cursor moves past the offset at once, so a finished loop simply runs on into the next
    // instruction.
    ctx.cursor = at + 8;
    if (count != 2 && count != 3)
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    const int32_t first = top - count + 1;
    matdesc *target = &ctx.stack[first], *orders = &ctx.stack[first + 1];
    matdesc *dim = count == 3 ? &ctx.stack[top] : nullptr;
    if (md_type(target->flags) == TYPE_SCALAR || !(target->flags & MD_TARGET_REF))
        return bi_fail(ctx, top, ERR_TOO_MANY_ARGUMENTS);
    matdesc *var = nullptr;
    const uint32_t kind = md_type(target->flags);
    const call_frame *frame = ctx.es->current_frame;
    // The target's rows field is the variable's number: kind 6 looks it up among the workspace's
    // globals, kind 7 among the slots of the current call.
    if (kind == 6) {
        var = global_record(ctx.ws, target->rows);
    } else if (kind == 7) {
        const int64_t i = target->rows;
        // Slots count from 1 above arg_base and end at stack_bottom. With arg_base 10 and
        // stack_bottom 14, numbers 1 to 4 reach slots 11 to 14, and others leave var null.
        if (i >= 1 && int64_t(frame->arg_base) + i <= frame->stack_bottom)
            var = &ctx.stack[frame->arg_base + i];
    }
    if (var == nullptr)
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    double *index;
    int64_t k;
    const uint32_t vt = md_type(var->flags);
    if (vt == TYPE_SCALAR) {
        // A scalar variable is stepped directly in its record as an index of length 1.
        index = &var->scalar;
        k = 1;
    } else {
        bi_matrix m;
        if (vt != TYPE_MATRIX || !bi_matrix_view(var, &m))
            return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
        if (m.cols != 1)
            return bi_fail(ctx, top, ERR_NOT_COLUMN_VECTOR);
        // A local steps a block of its own call; a global's block in place.
        if (kind == 7 && !md_owns_block(var->flags, uint32_t(ctx.es->call_depth))) {
            // The copy is made before the old block is let go, so a failed allocation leaves the
            // variable as it was.
            double *copy = bi_copy_block(var);
            if (copy == nullptr)
                return bi_fail(ctx, top, ERR_NO_MEMORY);
            // Only a temporary block is freed here; a block in another state is left alone.
            if (md_state(var->flags) == STATE_TEMP)
                bi_free(var->data);
            var->data = copy;
            var->flags = md_with_depth(md_with_state(var->flags, STATE_FRAME), uint32_t(ctx.es->call_depth));
        }
        // What the variable lent out keeps the index it had.
        if (keep_lent_values(ctx.es, ctx.stack, top, var, false, nullptr, keep_use::changes) != 0)
            return bi_fail(ctx, top, ERR_NO_MEMORY);
        index = var->data;
        k = m.rows;
    }
    nd_vector o;
    // Unlike the function forms, the statement refuses scalar orders, even for a scalar index.
    if (md_type(orders->flags) == TYPE_SCALAR)
        return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
    if (int e = read_orders(orders, &o))
        return bi_fail(ctx, top, e == ERR_BAD_EXPRESSION ? ERR_TYPE_MISMATCH : e);
    if (o.n < k)
        return bi_fail(ctx, top, ERR_ARGS_NOT_CONFORMABLE);
    int64_t d = 0;
    bool forward = true;
    if (dim != nullptr)
        if (int e = nd_read_walk_dimension(dim, k, &d, &forward))
            return bi_fail(ctx, top, e == ERR_BAD_EXPRESSION ? ERR_TYPE_MISMATCH : e);
    // Every index is compared before the step, so a range error leaves the variable's values
    // unchanged.
    for (int64_t i = 0; i < k; ++i)
        if (index[i] > o.v[i])
            return bi_fail(ctx, top, ERR_INDEX_OUT_OF_RANGE);
    const bool ended = dim == nullptr ? nd_step_next(index, o.v, k) : nd_step_along(index, o.v, d, forward);
    if (dim != nullptr)
        bi_release(dim);
    bi_release(orders);
    // The jump is taken only while the walk goes on. It is worked out from at, the position of the
    // offset itself, not from the advanced cursor.
    if (!ended)
        ctx.cursor = code_target(ctx, at, offset);
    return first - 1;
}
