// Run-time errors: unwinding the operand stack once per failed run, and the
// small value conversions that handlers use.
#include <cstring>

#include "kernel/executer/exec.h"
#include "kernel/values/values.h"
#include "kernel/platform/platform.h"

// Releases the stack of a failed run and converts single values in place. unwind_stack walks down
// from the top to the bottom index kept in entry 0 and frees each block it owns once, even when
// several entries point to it. raise_runtime_error runs it and turns the error number into a
// negative result, and error_or_trap chooses between that path and an error value left on the
// stack. The matrix and array conversions allocate before they change the descriptor, so a failed
// allocation leaves the value as it was.
void unwind_stack(matdesc *stack, int32_t top) {
    freed_list *list = freed_list_new();
    // Entries 1 to bottom stay: with bottom 3 and top 5, only entries 5 and 4 are released.
    const int32_t bottom = static_cast<int32_t>(static_cast<uint32_t>(stack[0].words));
    for (int32_t i = top; i > bottom && i >= 1; --i) {
        matdesc *e = &stack[i];
        const uint32_t type = md_type(e->flags);
        const uint32_t state = md_state(e->flags);
        // A procedure value's flags carry counts where others carry the
        // storage state: it never owns its block on the stack.
        if (type == TYPE_SCALAR || (e->flags & MD_TARGET_REF) || md_is_proc_kind(type) ||
            state == STATE_BORROWED || state == STATE_NONE || e->data == nullptr)
            continue;
        void *block = e->data;
        if (list == nullptr) {
            // Without a list no block can be remembered; leak rather than
            // risk freeing a shared block twice.
        } else if (type == TYPE_STRUCT) {
            struct_value_release(list, e);
        } else if (type == TYPE_SPARSE) {
            sparse_value_free_once(list, e);
        } else {
            freed_list_free(list, block);
        }
        e->data = nullptr;
        e->flags = md_with_state(e->flags, STATE_NONE);
        // Clears the other pointers to this block so that later passes skip them. The scan goes
        // down to entry 1, so entries kept below bottom do not point to a freed block either.
        for (int32_t j = 1; j < i; ++j) {
            matdesc *lower = &stack[j];
            if (!(lower->flags & MD_TARGET_REF) && md_type(lower->flags) != TYPE_SCALAR &&
                static_cast<void *>(lower->data) == block)
                lower->data = nullptr;
        }
    }
    freed_list_destroy(list);
}

// Error 30 comes back as -30 and 0 as -1, so an error never looks like a stack index.
int32_t raise_runtime_error(matdesc *stack, int32_t top, int32_t number) {
    unwind_stack(stack, top);
    return number == 0 ? -1 : -number;
}

int scalar_to_matrix(matdesc *value) {
    auto *block = static_cast<double *>(plat_malloc(8));
    if (block == nullptr)
        return ERR_NO_MEMORY;
    block[0] = value->scalar;
    value->data = block;
    value->words = 1;
    value->rows = 1;
    value->cols = 1;
    value->flags = TYPE_MATRIX;
    return 0;
}

// The first 8 bytes of the string become the bits of one double. A string of 3 characters keeps
// bytes 0 to 2 and gets zeros in 3 to 7; from 8 characters on, only the descriptor changes.
int short_string_to_matrix(matdesc *value) {
    const int64_t n = value->rows * value->cols;
    if (n < 8) {
        // The padding writes into the block, so a block that is not a temporary is copied first.
        if (md_state(value->flags) != STATE_TEMP) {
            auto *block = static_cast<double *>(plat_malloc(8));
            if (block == nullptr)
                return ERR_NO_MEMORY;
            std::memcpy(block, value->data, 8);
            value->data = block;
            value->flags = md_with_state(value->flags, STATE_TEMP);
        }
        std::memset(reinterpret_cast<char *>(value->data) + (n < 0 ? 0 : n), 0, static_cast<size_t>(8 - (n < 0 ? 0 : n)));
    }
    value->words = 1;
    value->rows = 1;
    value->cols = 1;
    value->flags = (value->flags & ~(MD_TYPE_MASK | MD_COMPLEX | MD_EMPTY)) | TYPE_MATRIX;
    return 0;
}

// The block holds the dimension sizes, then the elements: here one dimension of size 1, hence two
// words.
int scalar_to_array(matdesc *value) {
    auto *block = static_cast<double *>(plat_malloc(16));
    if (block == nullptr)
        return ERR_NO_MEMORY;
    block[0] = 1.0;
    block[1] = value->scalar;
    value->data = block;
    value->rows = 1;
    value->words = 2;
    value->flags = TYPE_ARRAY;
    return 0;
}

int array_to_matrix(matdesc *value) {
    const int64_t d = value->rows;
    // Without the last test, the subtraction of d from words below could wrap around.
    if (d < 1 || value->data == nullptr || static_cast<uint64_t>(d) > value->words)
        return ERR_ARRAY_MATRIX_ASSIGN;
    const double *dims = value->data;
    int64_t rows, cols;
    if (d == 1) {
        rows = 1;
        cols = static_cast<int64_t>(dims[0]);
    } else {
        // Only the last two dimensions may differ from 1: sizes 1, 1, 2, 3 with 10 words give a 2
        // x 3 matrix of 6 words.
        for (int64_t k = 0; k + 2 < d; ++k)
            if (!(dims[k] == 1.0))
                return ERR_ARRAY_MATRIX_ASSIGN;
        rows = static_cast<int64_t>(dims[d - 2]);
        cols = static_cast<int64_t>(dims[d - 1]);
    }
    const uint64_t words = value->words - static_cast<uint64_t>(d);
    auto *block = static_cast<double *>(plat_malloc(words ? words * 8 : 8));
    if (block == nullptr)
        return ERR_NO_MEMORY;
    std::memcpy(block, dims + d, words * 8);
    // Freed only now, because dims points into this block until the copy is done.
    if (md_state(value->flags) == STATE_TEMP)
        plat_free(value->data);
    value->data = block;
    value->words = words;
    value->rows = rows;
    value->cols = cols;
    value->flags = md_with_state((value->flags & ~MD_TYPE_MASK) | TYPE_MATRIX, STATE_TEMP);
    return 0;
}

void copy_words(void *destination, const void *source, uint64_t n) {
    if (destination == source || n == 0)
        return;
    // memmove is the overlap-safe copy; the word granularity is the caller's.
    std::memmove(destination, source, n * 8);
}

char *str_upper(char *text) {
    for (char *p = text; *p; ++p)
        if (*p >= 'a' && *p <= 'z')
            *p = static_cast<char>(*p - 'a' + 'A');
    return text;
}

int32_t error_or_trap(exec_state *run, matdesc *stack, int32_t top, matdesc *result, int32_t trap_code,
                      int32_t number) {
    // With bit 0 clear the run fails with a negative result; with it set, the error code becomes
    // the result value and the unchanged top lets the run continue.
    if ((run->trap_flags & 1) == 0)
        return raise_runtime_error(stack, top, number);
    release_temporary(result);
    double code;
    make_error_value(&code, static_cast<uint32_t>(trap_code));
    make_stack_scalar(result, code);
    return top;
}
