// Indexing and indexed assignment through built programs: r = x[...] and
// x[...] = v, with the results rendered as text and compared with values
// worked out by hand in the comments.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>

#include "tests/executer/exec_fixture.h"
#include "tests/executer/value_text.h"

namespace {

using exec_test::Loaded;
using exec_test::num;
using exec_test::show;
using exec_test::words_of;
using mxb::Program;
using mxb::Value;
using Emit = std::function<void(mxb::Code &)>;


void idx(mxb::Code &c, int opcode) { c.op(opcode); }

// Index code pieces.
Emit n(int v) { return [v](mxb::Code &c) { c.push_int(v); }; }
// Lets a case use a fractional index, such as 2.9, which is cut down to 2.
Emit real(double v) { return [v](mxb::Code &c) { c.push_real(v); }; }
Emit all() { return [](mxb::Code &c) { idx(c, OPC_op_all_index); }; }
// Emits the parts in postfix order, with a joiner after each part but the first: a, b, joiner, c,
// joiner. Joining therefore works from the left. The parts are copied into a vector because the
// returned function outlives the initializer list.
Emit seq(std::initializer_list<Emit> parts, int joiner) {
    std::vector<Emit> v(parts);
    return [v, joiner](mxb::Code &c) {
        for (size_t i = 0; i < v.size(); ++i) {
            v[i](c);
            if (i > 0) idx(c, joiner);
        }
    };
}
// Either end may itself be a list. range(blank({n(1), n(3)}), n(5)) first builds the list 1 3 and
// then extends it from 3 to 5, giving 1 3 4 5.
Emit range(Emit a, Emit b) { return seq({a, b}, OPC_op_range_index); }
Emit blank(std::initializer_list<Emit> parts) { return seq(parts, OPC_op_index_list); }
Emit comma(std::initializer_list<Emit> parts) { return seq(parts, OPC_op_index_comma); }
// k indices of 1 joined by commas; past 64 more than the indexing supports.
Emit ones(int k) {
    return [k](mxb::Code &c) {
        for (int i = 0; i < k; ++i) {
            c.push_int(1);
            if (i > 0) idx(c, OPC_op_index_comma);
        }
    };
}

Value m34() {  // rows {1 2 3 4}, {5 6 7 8}, {9 10 11 12}
    return Value::matrix(3, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
}
Value v5() { return Value::matrix(1, 5, {10, 20, 30, 40, 50}); }
// The real parts come first and then the imaginary parts, both by rows, so element (2,1) is 3 +
// 7i.
Value c22() { return Value::complex_matrix(2, 2, {1, 2, 3, 4}, {5, 6, 7, 8}); }
Value a234() {  // element (i,j,k) = 12i + 4j + k, 0-based
    std::vector<double> e(24);
    for (int i = 0; i < 24; ++i) e[i] = i;
    return Value::array({2, 3, 4}, e);
}
Value sa3() { return Value::string_array(1, 3, {"ab", "cde", "f"}); }

// A structure definition "pt" with one matrix member, and a 1 x k array of
// instances whose member holds 1, 2, ... k.
Value points_of(int32_t def, int k, int first) {
    std::vector<std::vector<Value>> inst;
    for (int i = 0; i < k; ++i) inst.push_back({Value::matrix(1, 1, {double(first + i)})});
    return Value::structure(def, 1, k, inst);
}
// Registers the definition in p as well as building the value, so x has to be built before
// anything that relies on definition index 0, as more_points does.
Value points(Program &p, int k, int first = 1) { return points_of(p.struct_def("pt", {{"v", 6}}), k, first); }
// More instances of the definition that x made (index 0).
Value more_points(Program &, int k, int first) { return points_of(0, k, first); }

// For an extraction, text is the result, and it is empty after an error. For a store it is x as
// the run left it, after errors too.
struct Outcome {
    int32_t status;  // run's top after a failure: -error
    std::string text;
};

// x[index], left on the stack as the run's result.
Outcome extract(const std::function<Value(Program &)> &x, const Emit &index) {
    Program p;
    const int64_t xi = p.global("x", x(p));
    mxb::Code &c = p.main();
    // x goes on the stack first, the index code adds its list above it, and the closing opcode
    // replaces them all with the result.
    c.indexed_global(xi);
    index(c);
    c.op(OPC_op_index_close);
    c.end_of_code();
    Loaded run(p);
    EXPECT_EQ(run.load_status, 0);
    if (run.run() != 0) return {run.top, ""};
    // A top of 1 shows that the result took the place of x and that no index entry was left
    // behind.
    EXPECT_EQ(run.top, 1);
    return {0, show(&run.stack[1], true)};
}

struct ExtractCase {
    const char *what;
    std::function<Value(Program &)> x;
    Emit index;
    Outcome expected;
};

// Each case builds its value inside its own program, which is why the values are given as
// functions and not as ready objects.
TEST(Indexing, ExtractionFromEveryValueKind) {
    auto M = [](Program &) { return m34(); };
    auto V = [](Program &) { return v5(); };
    auto C = [](Program &) { return c22(); };
    auto A = [](Program &) { return a234(); };
    auto SA = [](Program &) { return sa3(); };
    auto S = [](Program &) { return Value::string("hello"); };
    auto SC = [](Program &) { return Value::scalar_value(7); };
    // Indices are truncated: (2.9, 1.5) reads element (2, 1), which is 5, and a lone 0.5 becomes
    // 0, which selects the whole vector. A 0 inside a list is out of range (-58). A matrix or
    // array refuses a single index with -3, even 0, and other wrong counts with -53. An array
    // keeps its number of dimensions: (1, ., 2) gives {1,3,1} and not a column.
    const ExtractCase cases[] = {
        {"row 2, all columns", M, comma({n(2), all()}), {0, "m 1x4 [5 6 7 8]"}},
        {"all rows, column 3", M, comma({all(), n(3)}), {0, "m 3x1 [3 7 11]"}},
        {"element (3,4)", M, comma({n(3), n(4)}), {0, "12"}},
        {"fractional (2.9, 1.5) is (2, 1)", M, comma({real(2.9), real(1.5)}), {0, "5"}},
        // rows 1 and 3, columns 4 down to 2: {4 3 2}, {12 11 10}
        {"rows 1 3, columns 4:2", M, comma({blank({n(1), n(3)}), range(n(4), n(2))}), {0, "m 2x3 [4 3 2 12 11 10]"}},
        {"repeated rows", M, comma({blank({n(2), n(2)}), n(1)}), {0, "m 2x1 [5 5]"}},
        {"range 3:1 of a row", V, range(n(3), n(1)), {0, "m 1x3 [30 20 10]"}},
        {"range 2:2 is a scalar", V, range(n(2), n(2)), {0, "20"}},
        // 1 3:5 reads as (1 3):5, the range continuing from the list's last index
        {"1 then 3:5", V, range(blank({n(1), n(3)}), n(5)), {0, "m 1x4 [10 30 40 50]"}},
        {"list 5 1 1", V, blank({n(5), n(1), n(1)}), {0, "m 1x3 [50 10 10]"}},
        {"0.5 is the whole vector", V, real(0.5), {0, "m 1x5 [10 20 30 40 50]"}},
        {"index -1", V, n(-1), {-58, ""}},
        {"index 6 past the end", V, n(6), {-58, ""}},
        {"list 1 0", V, blank({n(1), n(0)}), {-58, ""}},
        {"one index on a matrix", M, n(2), {-3, ""}},
        {"whole matrix by 0", M, n(0), {-3, ""}},
        {"row 4 of 3", M, comma({n(4), n(1)}), {-58, ""}},
        {"three indices on a matrix", M, comma({n(1), n(1), n(1)}), {-53, ""}},
        {"65 indices on a matrix", M, ones(65), {-53, ""}},
        {"complex element (2,1)", C, comma({n(2), n(1)}), {0, "c 1x1 [3 | 7]"}},
        {"complex column 2", C, comma({all(), n(2)}), {0, "c 2x1 [2 4 | 6 8]"}},
        {"complex rows 2 1, column 1", C, comma({blank({n(2), n(1)}), n(1)}), {0, "c 2x1 [3 1 | 7 5]"}},
        // (0, j, 1) = 4j + 1
        {"array (1, ., 2)", A, comma({n(1), all(), n(2)}), {0, "a {1,3,1} [1 5 9]"}},
        // (1, 2, k) = 12 + 8 + k
        {"array (2, 3, 2:4)", A, comma({n(2), n(3), range(n(2), n(4))}), {0, "a {1,1,3} [21 22 23]"}},
        {"array with two indices", A, comma({n(1), n(1)}), {-53, ""}},
        {"array with one index", A, n(1), {-3, ""}},
        {"array index past a dimension", A, comma({n(1), n(4), n(1)}), {-58, ""}},
        {"string-array element", SA, n(2), {0, "s cde"}},
        {"string-array list 3 1", SA, blank({n(3), n(1)}), {0, "sa 1x2 [f,ab]"}},
        {"string-array index 4", SA, n(4), {-58, ""}},
        {"string by 1", S, n(1), {0, "s hello"}},
        {"string by (1,1)", S, comma({n(1), n(1)}), {0, "s hello"}},
        {"string by 2", S, n(2), {-58, ""}},
        {"scalar by (1,1)", SC, comma({n(1), n(1)}), {0, "7"}},
        {"scalar by 2", SC, n(2), {-58, ""}},
        {"scalar by 1 1 1", SC, blank({n(1), n(1), n(1)}), {0, "m 1x3 [7 7 7]"}},
        {"structures 4:3", [](Program &p) { return points(p, 4); }, range(n(4), n(3)), {0, "st 1x2 {m 1x1 [4]} {m 1x1 [3]}"}},
        {"structure 2", [](Program &p) { return points(p, 4); }, n(2), {0, "st 1x1 {m 1x1 [2]}"}},
        {"string index", M, [](mxb::Code &c) { c.push_string("a"); }, {-165, ""}},
        {"procedure", [](Program &) { return Value::declared_procedure(8, 0, 0); }, n(1), {-458, ""}},
    };
    for (const ExtractCase &k : cases) {
        // A fresh program and workspace for each case, so no case sees what another left.
        const Outcome o = extract(k.x, k.index);
        EXPECT_EQ(o.status, k.expected.status) << k.what;
        EXPECT_EQ(o.text, k.expected.text) << k.what;
    }
}

// x[3 1] on three instances puts x's third instance first and its first instance second. If a
// result shared a member block with x, changing or freeing one value would damage the other, so
// the blocks must differ.
TEST(Indexing, ExtractedStructuresAreDeepCopies) {
    Program p;
    const int64_t xi = p.global("x", points(p, 3));
    mxb::Code &c = p.main();
    c.indexed_global(xi);
    // blank builds the index code and the second pair of parentheses emits it at once.
    blank({n(3), n(1)})(c);
    c.op(OPC_op_index_close);
    c.end_of_code();
    Loaded run(p);
    ASSERT_EQ(run.run(), 0);
    ASSERT_EQ(run.top, 1);
    const auto *x = reinterpret_cast<const strucdesc *>(run.global("x"));
    const auto *res = reinterpret_cast<const strucdesc *>(&run.stack[1]);
    // Checked with ASSERT before the instances are reached, since the gsep entries read below
    // exist only if the result has this shape. With one member per instance, gsep[k] belongs to
    // instance k.
    ASSERT_EQ(show(&run.stack[1], true), "st 1x2 {m 1x1 [3]} {m 1x1 [1]}");
    EXPECT_NE(res->gsep[0].value.data, x->gsep[2].value.data);
    EXPECT_NE(res->gsep[1].value.data, x->gsep[0].value.data);
}

// x[index] = value; the outcome is x afterwards.
Outcome store(const std::function<Value(Program &)> &x, const Emit &index, const Emit &value,
              const std::function<Value(Program &)> &other = nullptr) {
    Program p;
    const int64_t xi = p.global("x", x(p));
    // y must be added after x. global_y pushes the second global by a fixed offset, and
    // more_points counts on x having made definition 0.
    if (other) p.global("y", other(p));
    mxb::Code &c = p.main();
    // The target and its index come before the value on the stack, so the index list is already
    // closed when the value is pushed and the assignment runs.
    c.indexed_target_global(xi);
    index(c);
    c.op(OPC_op_index_close);
    value(c);
    c.op("=");
    c.end_of_code();
    Loaded run(p);
    EXPECT_EQ(run.load_status, 0);
    const int32_t status = run.run();
    // x is read back whether or not the run failed, so an error case also shows whether x was left
    // as it was. On failure the status is the run's top, the negated error number.
    return {status == 0 ? 0 : run.top, show(run.global("x"), true)};
}

// For a complex constant w holds the real parts and then the imaginary parts: mat(1, 1, {3, 4},
// true) is 3 + 4i. The numbers are captured by value, so the list passed in need not outlive the
// call.
Emit mat(int64_t rows, int64_t cols, std::vector<double> w, bool cplx = false) {
    return [=](mxb::Code &c) { c.constant(1558, rows, cols, cplx, false, 6, words_of(w)); };
}
// Only the pointer is captured, so t must still be valid when the code is emitted; the cases pass
// string literals.
Emit text(const char *t) {
    return [t](mxb::Code &c) { c.push_string(t); };
}
// The second global (item offset 112: x is item 1, y item 2).
Emit global_y() {
    return [](mxb::Code &c) { c.push_global(112); };
}
Emit global_x() {
    // Offset 56 is item 1, x itself. Used as the value of a store into x, it makes the source and
    // the target one variable.
    return [](mxb::Code &c) { c.push_global(56); };
}

// When other is set, it builds the second global, y, which the value code can then push.
struct StoreCase {
    const char *what;
    std::function<Value(Program &)> x;
    Emit index;
    Emit value;
    Outcome expected;
    std::function<Value(Program &)> other = nullptr;
};

// Sources are taken in order and written to the places the index names, in the order it names
// them. So x[4:2] = {1, 2, 3} puts 1 into element 4 and 3 into element 2, and with x[1 1] = {8, 9}
// the 9 stands because it is written last.
TEST(IndexedAssign, StoresAndTheirErrors) {
    auto M = [](Program &) { return m34(); };
    auto V = [](Program &) { return v5(); };
    auto C = [](Program &) { return c22(); };
    auto A = [](Program &) { return a234(); };
    auto SA = [](Program &) { return sa3(); };
    auto SC = [](Program &) { return Value::scalar_value(7); };
    auto S = [](Program &) { return Value::string("hello"); };
    const std::string m34_text = "m 3x4 [1 2 3 4 5 6 7 8 9 10 11 12]";
    // The plane (2, ., .) of a234 holds 12..23; replaced by 100..111.
    std::vector<double> plane(12);
    for (int i = 0; i < 12; ++i) plane[i] = 100 + i;
    // a_after is copied while a_before holds just the opening text, so both strings start alike
    // and are then filled separately.
    std::string a_before = "a {2,3,4} [", a_after = a_before;
    for (int i = 0; i < 24; ++i) a_before += (i ? " " : "") + num(i);
    a_before += "]";
    // Elements 0 to 11 belong to plane 1 and stay. From 12 on the new values appear: i = 12 gives
    // 100 and i = 23 gives 111.
    for (int i = 0; i < 24; ++i) a_after += (i ? " " : "") + num(i < 12 ? i : 100 + i - 12);
    a_after += "]";
    // The aliased x[5:1] = x must read the old values throughout. Copying in place would write 10,
    // 20 and 30 into elements 5, 4 and 3, then read the new 20 and 10 for elements 2 and 1,
    // leaving 10 20 30 20 10 and not 50 40 30 20 10. In the widening case the whole of x becomes
    // complex: element 2 gets 3 + 4i and the other elements get imaginary part 0.
    const StoreCase cases[] = {
        {"x[2,3] = 70", M, comma({n(2), n(3)}), n(70), {0, "m 3x4 [1 2 3 4 5 6 70 8 9 10 11 12]"}},
        {"x[2,4] = 0", M, comma({n(2), n(4)}), n(0), {0, "m 3x4 [1 2 3 4 5 6 7 0 9 10 11 12]"}},
        {"column 1 from a 3x1", M, comma({all(), n(1)}), mat(3, 1, {-1, -2, -3}),
         {0, "m 3x4 [-1 2 3 4 -2 6 7 8 -3 10 11 12]"}},
        // elements 4, 3, 2 take a, b, c in that order
        {"reversed range on a vector", V, range(n(4), n(2)), mat(1, 3, {1, 2, 3}), {0, "m 1x5 [10 3 2 1 50]"}},
        {"repeated index, the last write stands", V, blank({n(1), n(1)}), mat(1, 2, {8, 9}),
         {0, "m 1x5 [9 20 30 40 50]"}},
        {"complex into a real matrix widens it", V, n(2), mat(1, 1, {3, 4}, true),
         {0, "c 1x5 [10 3 30 40 50 | 0 4 0 0 0]"}},
        {"real row into a complex matrix zeroes its imaginary parts", C, comma({n(1), all()}), mat(1, 2, {9, 9}),
         {0, "c 2x2 [9 9 3 4 | 0 0 7 8]"}},
        {"scalar variable from a complex value", SC, n(1), mat(1, 1, {3, 4}, true), {0, "c 1x1 [3 | 4]"}},
        {"scalar variable by 1 1 from {3, 4}", SC, blank({n(1), n(1)}), mat(1, 2, {3, 4}), {0, "4"}},
        {"array plane from a 3x4 matrix", A, comma({n(2), all(), all()}), mat(3, 4, plane), {0, a_after}},
        {"array element (1,2,3) = -1", A, comma({n(1), n(2), n(3)}), n(-1),
         {0, "a {2,3,4} [0 1 2 3 4 5 -1 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23]"}},
        {"longer string into a string-array element", SA, n(2), text("lengthy"), {0, "sa 1x3 [ab,lengthy,f]"}},
        {"string array into columns 3 1", SA, blank({n(3), n(1)}),
         [](mxb::Code &c) { c.push_global(112, 15); }, {0, "sa 1x3 [y,cde,xx]"},
         [](Program &) { return Value::string_array(1, 2, {"xx", "y"}); }},
        {"string variable from a string", S, n(1), text("bye"), {0, "s bye"}},
        {"instance 2 replaced", [](Program &p) { return points(p, 3); }, n(2), global_y(),
         {0, "st 1x3 {m 1x1 [1]} {m 1x1 [9]} {m 1x1 [3]}"}, [](Program &p) { return more_points(p, 1, 9); }},
        {"instances 3:1 reversed", [](Program &p) { return points(p, 3); }, range(n(3), n(1)), global_y(),
         {0, "st 1x3 {m 1x1 [7]} {m 1x1 [6]} {m 1x1 [5]}"}, [](Program &p) { return more_points(p, 3, 5); }},
        // aliasing: the value is the variable itself
        {"x[5:1] = x", V, range(n(5), n(1)), global_x(), {0, "m 1x5 [50 40 30 20 10]"}},
        {"structure array into itself reversed", [](Program &p) { return points(p, 2); }, range(n(2), n(1)),
         global_x(), {0, "st 1x2 {m 1x1 [2]} {m 1x1 [1]}"}},
        // Errors: nothing changes.
        {"row 4 of 3", M, comma({n(4), n(1)}), n(1), {-58, m34_text}},
        {"2 values into 1 element", M, comma({n(1), n(1)}), mat(1, 2, {1, 2}), {-46, m34_text}},
        {"3 rows into 2", M, comma({blank({n(1), n(2)}), n(1)}), mat(3, 1, {1, 2, 3}), {-47, m34_text}},
        {"one index on a matrix", M, n(2), n(1), {-3, m34_text}},
        {"index 6 of a 1x5", V, n(6), n(1), {-58, "m 1x5 [10 20 30 40 50]"}},
        {"string array into a matrix", M, n(1), [](mxb::Code &c) { c.push_global(112, 15); }, {-71, m34_text},
         [](Program &) { return sa3(); }},
        {"plane from a 4x3 matrix", A, comma({n(2), all(), all()}), mat(4, 3, plane), {-149, a_before}},
        {"plane from a 1x4 matrix", A, comma({n(2), all(), all()}), mat(1, 4, {1, 2, 3, 4}), {-149, a_before}},
        {"four indices on a 3-d array", A, comma({n(1), n(1), n(1), n(1)}), n(0), {-53, a_before}},
        {"65 indices on a matrix", M, ones(65), n(1), {-53, m34_text}},
        // The value is checked before the index list.
        {"a number into a string by 65 indices", S, ones(65), n(1), {-71, "s hello"}},
        {"one index on a 3-d array", A, n(1), n(0), {-3, a_before}},
        {"matrix into a string array", SA, n(1), n(1), {-71, "sa 1x3 [ab,cde,f]"}},
        {"two strings into one element", SA, n(1), [](mxb::Code &c) { c.push_global(112, 15); },
         {-46, "sa 1x3 [ab,cde,f]"}, [](Program &) { return Value::string_array(1, 2, {"p", "q"}); }},
        {"structure of another definition", [](Program &p) { return points(p, 2); }, n(1), global_y(),
         {-506, "st 1x2 {m 1x1 [1]} {m 1x1 [2]}"},
         [](Program &p) {
             // x has already registered pt, so this is a second definition. Its one member has the
             // same type code and the value is a single instance, which leaves the definition as
             // the reason for error 506.
             const int32_t def = p.struct_def("other", {{"w", 6}});
             return Value::structure(def, 1, 1, {{Value::matrix(1, 1, {0})}});
         }},
        {"1x2 structure value into 1 instance", [](Program &p) { return points(p, 2); }, n(1), global_y(),
         {-46, "st 1x2 {m 1x1 [1]} {m 1x1 [2]}"}, [](Program &p) { return more_points(p, 2, 1); }},
    };
    for (const StoreCase &k : cases) {
        const Outcome o = store(k.x, k.index, k.value, k.other);
        EXPECT_EQ(o.status, k.expected.status) << k.what;
        // The text matters for the failing cases too: an assignment that stored some elements
        // before finding its error would still return the right number, but x would no longer
        // match.
        EXPECT_EQ(o.text, k.expected.text) << k.what;
    }
}

}  // namespace
