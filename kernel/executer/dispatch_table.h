// The dispatch loops' table: what the loop does with each opcode (its
// class), the handlers install_handlers gave it, and the element-wise forms.
// The loops and the preparation of the fast code read it.
#pragma once

#include <cstdint>

#include "kernel/executer/exec.h"

// What the loop does with an opcode: one class per opcode. The C_D_ classes
// are the direct paths of the common scalar cases.
#define MX_CLASSES(X) \
    X(C_UNDEF) X(C_LINE) X(C_FILE) X(C_SRCLINE) X(C_SRCFILE) X(C_GOTO) X(C_NOP) X(C_EOC) \
    X(C_THREADEND) X(C_NEW) X(C_SYSTEM) X(C_ASSIGN) X(C_SLEEP) X(C_ENGINE_ONLY) X(C_STACK) \
    X(C_BINOP) X(C_STATUS) X(C_NORESULT) \
    X(C_D_PUSH_INT) X(C_D_PUSH_REAL) X(C_D_PUSH_GLOBAL) X(C_D_PUSH_LOCAL) X(C_D_TARGET_GLOBAL) \
    X(C_D_TARGET_LOCAL) X(C_D_VFOR) X(C_D_ENDFOR) X(C_D_IF) X(C_D_ADD) X(C_D_SUB) X(C_D_ELEM_MUL) \
    X(C_D_ELEM_DIV) X(C_D_MUL) X(C_D_DIV) X(C_D_FRAME) X(C_D_WHILE) X(C_D_UNTIL) \
    X(C_D_CALL) X(C_D_RETURN) X(C_D_LT) X(C_D_LE) X(C_D_GT) X(C_D_GE) X(C_D_EQ) X(C_D_NE)
enum op_class : uint8_t {
#define MX_ENUM(c) c,
    MX_CLASSES(MX_ENUM)
#undef MX_ENUM
};

struct dispatch_table {
    uint8_t cls[OPCODE_MAX + 1];
    // The same with the direct paths (C_D_...) where the opcode's handler
    // is the one whose common case they do.
    uint8_t direct_cls[OPCODE_MAX + 1];
    stack_handler stack_fn[OPCODE_MAX + 1];
    binop_handler binop_fn[OPCODE_MAX + 1];
    // Element-wise forms that the main program's operators run as.
    uint16_t elementwise[OPCODE_MAX + 1];
};

// Filled once by install_handlers, before any run; read-only afterwards.
const dispatch_table &installed_dispatch_table();
