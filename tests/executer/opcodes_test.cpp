// The opcode map: table sizes and order, one row per opcode, the operator
// table, samples of built-ins and statements, and the listing names.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kernel/executer/opcodes.h"
#include "kernel/executer/opcodes.def"

namespace {

// The language's opcode_table has 540 rows, but only 536 of them are known
// by name and opcode; the four others cannot be filled in until they are.
constexpr int kOpcodeTableRows = 540;
// These rows are subtracted from the table size, so opcode_table must hold 540 - 4 = 536 rows.
// When one of them is added, this count has to drop with it or RowCounts fails.
constexpr int kUnknownOpcodeTableRows = 4;
constexpr int kStatementTableRows = 103;

bool byte_less(const char *a, const char *b) {
    return std::strcmp(a, b) < 0;  // strcmp compares as unsigned char
}

std::string listing(int opcode, const int32_t *cursor = nullptr, const char *file_name = nullptr) {
    char buffer[1024];
    // Filling with 'x' exposes a listing that lacks its terminator: the conversion to std::string
    // on return would run on into the filler instead of stopping at a chance zero byte. That
    // conversion also copies the text before buffer goes out of scope.
    std::memset(buffer, 'x', sizeof buffer);
    opcode_listing_name(opcode, cursor, file_name, buffer);
    return buffer;
}

TEST(OpcodeTables, RowCounts) {
    EXPECT_EQ(opcode_table.count, kOpcodeTableRows - kUnknownOpcodeTableRows);
    EXPECT_EQ(statement_table.count, kStatementTableRows);
}

TEST(OpcodeTables, SortedByNameInByteOrder) {
    for (const name_table *t : {&opcode_table, &statement_table}) {
        for (int i = 1; i < t->count; ++i) {
            // Checking neighbouring pairs is enough for the whole order. Equal neighbours must
            // pass, because the empty name occurs in three rows, so the test is "not less than the
            // row before" and not "greater".
            EXPECT_FALSE(byte_less(t->rows[i].name, t->rows[i - 1].name))
                << "row " << i << " \"" << t->rows[i].name << "\" after \"" << t->rows[i - 1].name << "\"";
        }
    }
}

TEST(OpcodeTables, FirstThreeOpcodeRowsHaveTheEmptyName) {
    ASSERT_GE(opcode_table.count, 4);
    // The empty name sorts ahead of any other, so these rows lead the table. Their opcodes are not
    // ascending and name order cannot settle their sequence, so the list pins it.
    const int expected[] = {1639, 1640, 1442};
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(opcode_table.rows[i].name, "") << i;
        EXPECT_EQ(opcode_table.rows[i].opcode, expected[i]) << i;
    }
    EXPECT_STRNE(opcode_table.rows[3].name, "");
}

TEST(OpcodeTables, EveryOpcodeInAtMostOneRow) {
    // One map serves both tables, so an opcode listed in each of them would count 2. An opcode in
    // neither never enters the map, which is why this shows at most one row and not exactly one.
    std::map<int, int> rows_of;
    for (const name_table *t : {&opcode_table, &statement_table})
        for (int i = 0; i < t->count; ++i) ++rows_of[t->rows[i].opcode];
    for (const auto &[code, n] : rows_of) {
        EXPECT_EQ(n, 1) << code;
        EXPECT_GE(code, OPCODE_MIN);
        EXPECT_LE(code, OPCODE_MAX);
    }
    // Non-empty names are unique across both tables.
    std::set<std::string> names;
    for (const name_table *t : {&opcode_table, &statement_table})
        for (int i = 0; i < t->count; ++i)
            if (t->rows[i].name[0] != '\0') {
                // insert gives false in second when the name is already present, from the same
                // table or the other one. A repeated name would leave opcode_by_name with two
                // possible answers.
                EXPECT_TRUE(names.insert(t->rows[i].name).second) << t->rows[i].name;
            }
}

TEST(OpcodeMap, CodesAndIdentsUniqueAndInRange) {
    std::map<int, int> count;
    std::set<std::string> idents;
    // Rows as data: expanding an assertion per row makes one enormous function.
    struct map_row { int code; const char *ident; bool operand; };
    // Both lists expand into plain data, with #ident turning the identifier into a string.
    // OPCODE_ROW drops its remaining arguments, since this test needs only the code, the
    // identifier and which list the row came from.
    static const map_row rows[] = {
#define OPERAND_ROW(code, ident) {code, #ident, true},
#define OPCODE_ROW(code, ident, table, name, prec, owner, inplace, listing) {code, #ident, false},
        MOXEL_OPERAND_OPCODES(OPERAND_ROW) MOXEL_OPCODES(OPCODE_ROW)
#undef OPERAND_ROW
#undef OPCODE_ROW
    };
    for (const map_row &row : rows) {
        ++count[row.code];
        // OPCODE_OPERAND_LIMIT separates the two lists: operand rows lie below it, the others at
        // or above it. The counting loops in OperandOpcodes and OperatorTable rely on this split.
        EXPECT_EQ(row.code < OPCODE_OPERAND_LIMIT, row.operand) << row.code;
        EXPECT_TRUE(idents.insert(row.ident).second) << row.ident;
    }
    for (const auto &[code, n] : count) {
        EXPECT_EQ(n, 1) << code;
        EXPECT_GE(code, OPCODE_MIN);
        EXPECT_LE(code, OPCODE_MAX);
    }
    // Every opcode with a handler has exactly one row; every other code none
    // or a row without a handler.
    for (int code = -2; code <= OPCODE_MAX + 2; ++code) {
        // The loop runs from -2 to OPCODE_MAX + 2, so codes outside the map are asked about too,
        // and one wrongly reported live has count 0 and fails. Reading count[code] inserts zero
        // entries for absent codes, so this must come after the loop that expects each count to be
        // 1.
        if (opcode_is_live(code)) {
            EXPECT_EQ(count[code], 1) << code;
        }
    }
    EXPECT_FALSE(opcode_is_live(0));
    EXPECT_FALSE(opcode_is_live(1));
    EXPECT_FALSE(opcode_is_live(OPCODE_MAX + 1));
}

TEST(OpcodeMap, InfoAgreesWithTables) {
    for (const name_table *t : {&opcode_table, &statement_table}) {
        const opcode_table_id id = t == &opcode_table ? TBL_OPS : TBL_STMT;
        for (int i = 0; i < t->count; ++i) {
            const opcode_row &row = t->rows[i];
            const opcode_info *info = opcode_info_of(row.opcode);
            ASSERT_NE(info, nullptr) << row.opcode;
            EXPECT_EQ(info->code, row.opcode);
            EXPECT_EQ(info->table, id) << row.opcode;
            EXPECT_STREQ(info->name, row.name);
            EXPECT_EQ(info->precedence, row.precedence);
            // Three rows share the empty name and opcode_by_name("") is expected to give -1, so
            // the lookup back to the opcode holds for named rows only.
            if (row.name[0] != '\0') {
                EXPECT_EQ(opcode_by_name(row.name), row.opcode) << row.name;
            }
        }
    }
    // Codes without a record give a null pointer, so a caller has to test the result before using
    // it. Gaps occur inside the range as well: 1229 has no record although higher opcodes do.
    EXPECT_EQ(opcode_info_of(1023), nullptr);
    EXPECT_EQ(opcode_info_of(1024), nullptr);
    EXPECT_EQ(opcode_info_of(1229), nullptr);
    EXPECT_EQ(opcode_info_of(1793), nullptr);
    EXPECT_EQ(opcode_by_name(""), -1);
    EXPECT_EQ(opcode_by_name(nullptr), -1);
    EXPECT_EQ(opcode_by_name("nosuchname"), -1);
    EXPECT_EQ(opcode_by_name("PRINT"), -1);  // names are case-sensitive
}

// One expected operator. Its name must lead back to its own opcode, so spellings of equal
// precedence are still separate entries: "/=", "ne" and "!=" all have precedence 55 but are 1145,
// 1347 and 1657.
struct operator_case {
    int opcode;
    const char *name;
    int precedence;
    int owner;
    opcode_inplace inplace;
};

// The operator table of the language, row for row.
const operator_case kOperators[] = {
    {1128, "%", 75, 7, IP_NO},
    {1130, "*", 80, 7, IP_NO},
    {1131, "+", 70, 7, IP_YES},
    {1132, "-", 70, 7, IP_YES},
    {1133, ".*", 80, 7, IP_YES},
    {1134, ".*.", 80, 7, IP_NO},
    {1135, "./", 80, 7, IP_YES},
    {1136, "eqv", 45, 8, IP_NO},
    {1137, "!", 89, 7, IP_NO},
    {1143, ".^", 85, 7, IP_NO},
    {1144, "/", 80, 7, IP_NO},
    {1145, "/=", 55, 8, IP_WS},
    {1146, "<", 55, 8, IP_YES},
    {1147, "<=", 55, 8, IP_WS},
    {1149, ">", 55, 8, IP_YES},
    {1150, ">=", 55, 8, IP_WS},
    {1152, "and", 48, 8, IP_NO},
    {1155, "=", 10, 3, IP_NO},
    {1159, " ", 35, 3, IP_NO},
    {1164, "|", 67, 7, IP_NO},
    {1166, ".not", 64, 8, IP_NO},
    {1172, "==", 55, 8, IP_WS},
    {1177, "*~", 80, 7, IP_NO},
    {1182, ":", 35, 3, IP_NO},
    {1195, ",", 30, 3, IP_NO},
    {1199, "xor", 46, 8, IP_NO},
    {1201, "not", 49, 8, IP_NO},
    {1203, "or", 47, 8, IP_NO},
    {1216, "$+", 70, 7, IP_NO},
    {1218, "^", 85, 7, IP_NO},
    {1222, "]", 25, 3, IP_NO},
    {1223, "~", 68, 7, IP_NO},
    {1231, ".and", 63, 8, IP_YES},
    {1232, ".or", 62, 8, IP_YES},
    {1233, ".xor", 61, 8, IP_YES},
    {1234, ".eqv", 60, 8, IP_YES},
    {1243, ".==", 65, 8, IP_WS},
    {1244, ".>", 65, 8, IP_YES},
    {1245, ".<", 65, 8, IP_YES},
    {1246, ".>=", 65, 8, IP_WS},
    {1247, ".<=", 65, 8, IP_WS},
    {1248, "./=", 65, 8, IP_WS},
    {1250, ".", 35, 3, IP_NO},
    {1341, ".ne", 65, 8, IP_WS},
    {1342, ".lt", 65, 8, IP_YES},
    {1343, ".le", 65, 8, IP_WS},
    {1344, ".eq", 65, 8, IP_WS},
    {1345, ".gt", 65, 8, IP_YES},
    {1346, ".ge", 65, 8, IP_WS},
    {1347, "ne", 55, 8, IP_WS},
    {1348, "lt", 55, 8, IP_YES},
    {1349, "le", 55, 8, IP_WS},
    {1350, "eq", 55, 8, IP_WS},
    {1351, "gt", 55, 8, IP_YES},
    {1352, "ge", 55, 8, IP_WS},
    {1385, "$<", 55, 8, IP_NO},
    {1386, "$<=", 55, 8, IP_NO},
    {1387, "$>", 55, 8, IP_NO},
    {1388, "$>=", 55, 8, IP_NO},
    {1389, "$==", 55, 8, IP_NO},
    {1390, "$/=", 55, 8, IP_NO},
    {1395, ".$/=", 65, 8, IP_NO},
    {1396, ".$<", 65, 8, IP_NO},
    {1397, ".$<=", 65, 8, IP_NO},
    {1398, ".$==", 65, 8, IP_NO},
    {1399, ".$>", 65, 8, IP_NO},
    {1400, ".$>=", 65, 8, IP_NO},
    {1556, "$|", 67, 7, IP_NO},
    {1557, "$~", 68, 7, IP_NO},
    {1614, "||", 67, 9, IP_NO},
    {1657, "!=", 55, 8, IP_WS},
    {1658, ".!=", 65, 8, IP_WS},
    {1659, "$!=", 55, 8, IP_NO},
    {1660, ".$!=", 65, 8, IP_NO},
    {1734, ".speq", 65, 8, IP_YES},
    {1740, ".spne", 65, 8, IP_YES},
    {1741, ".splt", 65, 8, IP_YES},
    {1742, ".sple", 65, 8, IP_YES},
    {1743, ".spgt", 65, 8, IP_YES},
    {1744, ".spge", 65, 8, IP_YES},
};

TEST(OpcodeMap, OperatorTable) {
    for (const operator_case &c : kOperators) {
        const opcode_info *info = opcode_info_of(c.opcode);
        ASSERT_NE(info, nullptr) << c.opcode;
        EXPECT_EQ(info->table, TBL_OPS) << c.opcode;
        EXPECT_STREQ(info->name, c.name) << c.opcode;
        EXPECT_EQ(info->precedence, c.precedence) << c.opcode;
        EXPECT_EQ(info->owner, c.owner) << c.opcode;
        EXPECT_EQ(info->inplace, c.inplace) << c.opcode;
        EXPECT_EQ(opcode_by_name(c.name), c.opcode) << c.name;
    }
    // Names without a handler: pi has precedence 99, the brackets are operators.
    for (int code : {1204, 1219, 1220, 1221}) {
        const opcode_info *info = opcode_info_of(code);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->table, TBL_OPS);
        // OWN_NONE marks a record that has a name but no handler, so the opcode is known to
        // lookups and yet not live.
        EXPECT_EQ(info->owner, OWN_NONE);
        EXPECT_FALSE(opcode_is_live(code));
    }
    EXPECT_EQ(opcode_info_of(1204)->precedence, 99);
    EXPECT_STREQ(opcode_info_of(1204)->name, "pi");
    // Only the operators of the table are called in place.
    int in_place = 0;
    // Gaps are skipped through the null check. kOperators has 22 rows with IP_YES and 18 with
    // IP_WS, 40 together, so a total of 40 leaves no in-place opcode outside that table.
    for (int code = OPCODE_OPERAND_LIMIT; code <= OPCODE_MAX; ++code)
        if (const opcode_info *info = opcode_info_of(code)) in_place += info->inplace != IP_NO;
    EXPECT_EQ(in_place, 40);
}

// Three lists share this type. In kBuiltins and kStatements, name is the table name. In
// RecordsWithoutTableName it is the listing text, and null there means the record has none.
struct owned_case {
    int opcode;
    const char *name;
    int owner;
};

// Built-ins: the first and last of each subsystem's list, and a few between.
const owned_case kBuiltins[] = {
    {1264, "lpos", 1},         {1380, "error", 1},         {1138, "csrlin", 3},
    {1607, "keyav", 3},        {1546, "vfor", 3},          {1708, "speye", 5},
    {1760, "speigv", 5},       {1162, "det", 6},           {1192, "chol", 6},
    {1531, "_intqpsolvfcn01", 6}, {1792, "lapsvdcusv", 6}, {1239, "'", 7},
    {1421, ".'", 7},           {1746, "maxv", 7},          {1129, "rows", 9},
    {1323, "submat", 9},       {1737, "astds", 9},         {1151, "abs", 10},
    {1705, "_cdfme001", 10},   {1790, "cdftnc", 10},       {1269, "eof", 11},
    {1727, "asciiload", 11},   {1666, "mdacreate", 12},    {1702, "mdaappend", 12},
    {1650, "savestruct", 13},  {1739, "mdawrite32", 13},   {1490, "wingetactive", 14},
    {1688, "graphmpg", 14},    {1214, "hsec", 15},         {1608, "execbg", 15},
    // Functions without a handler.
    {1769, "cdfgamma", OWN_NONE}, {1495, "winopentext", OWN_NONE},
    {1483, "fontload", OWN_NONE}, {1773, "__choldiag", OWN_NONE},
};

TEST(OpcodeMap, BuiltinsHavePrecedence90) {
    for (const owned_case &c : kBuiltins) {
        const opcode_info *info = opcode_info_of(c.opcode);
        ASSERT_NE(info, nullptr) << c.opcode;
        EXPECT_EQ(info->table, TBL_OPS) << c.opcode;
        EXPECT_STREQ(info->name, c.name) << c.opcode;
        EXPECT_EQ(info->precedence, 90) << c.opcode;
        EXPECT_EQ(info->owner, c.owner) << c.opcode;
        // A built-in is live exactly when its owner is not OWN_NONE, so giving one of the last
        // four rows a handler means changing its owner in kBuiltins as well.
        EXPECT_EQ(opcode_is_live(c.opcode), c.owner != OWN_NONE) << c.opcode;
        EXPECT_EQ(opcode_by_name(c.name), c.opcode) << c.name;
    }
    EXPECT_STREQ(opcode_info_of(1192)->ident, "intr_chol");
}

const owned_case kStatements[] = {
    {1140, "let", 3},          {1205, "print", 1},     {1188, "load", 11},
    {1242, "run", 2},          {1241, "goto", OWN_LOOP}, {1237, "system", OWN_LOOP},
    {1254, "new", OWN_LOOP},   {1275, "disable", OWN_LOOP}, {1354, "ndpclex", OWN_LOOP},
    {1256, "ed", 15},          {1610, "setarray", 9},  {1706, "sparse", 5},
    {1752, "threadjoin", 15},  {1751, "threadend", OWN_LOOP},
    // Keywords without a handler.
    {1160, "clear", OWN_NONE}, {1165, "do", OWN_NONE}, {1168, "elseif", OWN_NONE},
    {1359, "endp", OWN_NONE},  {1360, "local", OWN_NONE}, {1290, "break", OWN_NONE},
    {1402, "library", OWN_NONE}, {1413, "use", OWN_NONE}, {1460, "debug", OWN_NONE},
    {1604, "struct", OWN_NONE}, {1753, "threadstat", OWN_NONE},
};

TEST(OpcodeMap, StatementsHavePrecedence0) {
    for (const owned_case &c : kStatements) {
        const opcode_info *info = opcode_info_of(c.opcode);
        ASSERT_NE(info, nullptr) << c.opcode;
        EXPECT_EQ(info->table, TBL_STMT) << c.opcode;
        EXPECT_STREQ(info->name, c.name) << c.opcode;
        EXPECT_EQ(info->owner, c.owner) << c.opcode;
        EXPECT_EQ(opcode_by_name(c.name), c.opcode) << c.name;
    }
    // Precedence is checked over the whole statement table, not just the samples above.
    for (int i = 0; i < statement_table.count; ++i) EXPECT_EQ(statement_table.rows[i].precedence, 0);
    EXPECT_STREQ(opcode_info_of(1205)->ident, "stmt_print");
}

TEST(OpcodeMap, RecordsWithoutTableName) {
    const owned_case records[] = {
        {1161, "fn return", 3},       {1225, nullptr, OWN_LOOP}, {1226, nullptr, OWN_LOOP},
        {1227, nullptr, OWN_LOOP},    {1228, nullptr, OWN_LOOP}, {1235, "unary -", 7},
        {1361, nullptr, OWN_LOOP},    {1373, "call using pointer", 3},
        {1393, "{ a, b , ... } =", 3}, {1544, "for loop init", 3}, {1548, "for loop break", 3},
        {1605, nullptr, 3},           {1606, nullptr, 3},
        {1689, "push address of local structure", 3}, {1690, "push address of global structure", 3},
        {1691, "push structure using local structure pointer", 3},
    };
    for (const owned_case &c : records) {
        const opcode_info *info = opcode_info_of(c.opcode);
        ASSERT_NE(info, nullptr) << c.opcode;
        EXPECT_EQ(info->table, TBL_NONE) << c.opcode;
        // A missing table name is an empty string, while a missing listing text is a null pointer,
        // so code that reads a record has to test the two differently.
        EXPECT_STREQ(info->name, "") << c.opcode;
        EXPECT_EQ(info->owner, c.owner) << c.opcode;
        if (c.name) {
            EXPECT_STREQ(info->listing, c.name) << c.opcode;
        } else {
            EXPECT_EQ(info->listing, nullptr) << c.opcode;
        }
    }
}

// Forms of a kind differ by multiples of 256: 19, 275, 531 and 787 are 19 plus 0, 256, 512 and
// 768, and all four are live. For 14, the forms 14 and 270 are live but 526 is dead. The lowest
// form need not exist: 27 is dead, while 539 = 27 + 512 is live.
TEST(OpcodeMap, OperandOpcodes) {
    // Live: each kind's forms; dead: the forms a kind does not have.
    for (int code : {2, 3, 4, 8, 9, 12, 14, 270, 274, 520, 19, 275, 531, 787, 23, 535, 539, 37, 293, 549,
                     805, 38, 294, 550, 806, 39, 807})
        EXPECT_TRUE(opcode_is_live(code)) << code;
    for (int code : {5, 11, 16, 18, 27, 40, 259, 260, 264, 265, 268, 279, 280, 283, 526, 772, 776, 526, 771,
                     1000})
        EXPECT_FALSE(opcode_is_live(code)) << code;
    int live = 0;
    // Each live code adds 1, so the exact total catches a form gained or lost that the samples
    // above do not contain.
    for (int code = 0; code < OPCODE_OPERAND_LIMIT; ++code) live += opcode_is_live(code);
    EXPECT_EQ(live, 116);
}

// cursor holds the integers handed over with the opcode, and an empty one stands for a null
// cursor.
struct listing_case {
    int opcode;
    std::vector<int32_t> cursor;
    const char *file_name;
    const char *expected;
};

TEST(OpcodeListingName, EdgeCases) {
    // Adding 256 to an operand code brings in "indexed" and adding 512 brings in "target": 531 is
    // 19 + 512 and 787 is 19 + 256 + 512. Opcode 1227 prints the second cursor integer and takes
    // its name from file_name, with null and empty both giving ''. Opcode 1226 reads the name from
    // the cursor after a byte count: in little-endian order 0x72732e61 is "a.sr" and 0x63 is "c",
    // so 8 bytes take two integers.
    const listing_case cases[] = {
        {262, {}, nullptr, "push indexed global matrix"},
        {258, {}, nullptr, "indexed unknown"},
        {531, {}, nullptr, "target structure"},
        {787, {}, nullptr, "indexed target structure"},
        {536, {}, nullptr, "target local structure pointer"},
        {2, {}, nullptr, "unknown"},
        {15, {}, nullptr, "unknown"},
        {0, {}, nullptr, "unknown"},
        {3, {}, nullptr, "push real"},
        {8, {}, nullptr, "procedure frame setup"},
        {799, {}, nullptr, "target indexed dereferenced indexed local structure element"},
        {1130, {}, nullptr, "*"},
        {1159, {}, nullptr, " "},
        {1160, {}, nullptr, "clear"},
        {1205, {}, nullptr, "print"},
        {1361, {}, nullptr, ""},
        {1442, {}, nullptr, ""},
        {1605, {}, nullptr, ""},
        {1229, {}, nullptr, ""},
        {1793, {}, nullptr, ""},
        {1639, {}, nullptr, "structure ]"},
        {1235, {}, nullptr, "unary -"},
        {1228, {37}, nullptr, "line number record(37)"},
        {1225, {-4}, nullptr, "line number record(-4)"},
        {1227, {0, 5}, nullptr, "filename record('',5)"},
        {1227, {0, 5}, "", "filename record('',5)"},
        {1227, {3, 12}, "main.src", "filename record('main.src',12)"},
        // n = 8: "a.src" with its NUL, zero-padded; then n and 1226 again.
        {1226, {8, 0x72732e61, 0x00000063, 8, 1226}, nullptr, "filename record('a.src')"},
        {1226, {0, 0, 1226}, nullptr, "filename record('')"},
    };
    for (const listing_case &c : cases) {
        // data() of an empty vector need not be null, so null is passed explicitly.
        EXPECT_EQ(listing(c.opcode, c.cursor.empty() ? nullptr : c.cursor.data(), c.file_name), c.expected)
            << c.opcode;
    }
}

TEST(OpcodeListingName, LongNamesStayInTheBuffer) {
    // The name alone already takes the 1023 characters that fit beside the NUL. With the 17
    // characters of "filename record('" before it and the 4 of "',2)" after it, the full text
    // would need 1044, so it has to be cut.
    std::string long_name(1023, 'n');
    const int32_t cursor[] = {1, 2};
    const std::string text = listing(1227, cursor, long_name.c_str());
    // The text must fill the buffer up to a NUL in its last byte. A cut made too early would give
    // a smaller size.
    EXPECT_EQ(text.size(), 1023u);
    EXPECT_EQ(text.rfind("filename record('nnn", 0), 0u);
}

}  // namespace
