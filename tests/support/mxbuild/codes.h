// Opcode numbers the builder and the disassembler write or decode by their
// layout (private to mxbuild). Names come from the engine's opcode map.
#pragma once

namespace mxb::code {

enum : int {
    PUSH_REAL = 3,
    PUSH_INT = 4,
    FRAME_PROC = 8,
    FRAME_FN = 9,
    PUSH_STRING = 12,
    FN_RETURN = 1161,
    CALL_FN = 1173,
    GOSUB = 1179,
    RETURN = 1180,
    IF = 1181,
    LPRINT = 1191,
    PRINT = 1205,
    UNTIL = 1215,
    SRC_LINE = 1225,
    SRC_FILE = 1226,
    FILE_RECORD = 1227,
    LINE_RECORD = 1228,
    WHILE = 1240,
    GOTO = 1241,
    END = 1258,
    FORMAT = 1260,
    SCREEN = 1333,
    CALL_PROC = 1357,
    RETP = 1358,
    END_OF_CODE = 1361,
    CALL_PTR = 1373,
    MULTI_ASSIGN = 1393,
    CALL_KEYWORD = 1429,
    LET = 1140,
    MATRIX = 1558,
    STRING = 1559,
    DLLCALL = 1514,
    DLIBRARY = 1515,
    FOR_INIT = 1544,
    FOR = 1545,
    VFOR = 1546,
    ENDFOR = 1547,
    FOR_BREAK = 1548,
    ARG_ITEM = 1605,
    ARG_ITEM_MOVE = 1606,
    ADDR_LOCAL_STRUCT = 1689,
    ADDR_GLOBAL_STRUCT = 1690,
    STRUCT_VIA_LOCAL_PTR = 1691,
    THREAD_BEGIN = 1750,
};

}  // namespace mxb::code
