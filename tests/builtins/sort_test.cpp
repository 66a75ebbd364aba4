// Sorting and ranking through programs: sortc, sortcc, sorthc, sorthcc,
// sortind, sortindc, rankindx, sortindmc and uniqindmc, with the element
// orders and their NaN classes, the heap sort's tie order, and random keys
// against a reference sort.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "kernel/builtins/order.h"
#include "tests/builtins/builtins_fixture.h"

using namespace builtins_test;

namespace {

const double NAN00 = bits_to_double(NEG_QNAN_BITS);  // what 0/0 gives
// An error value belongs to the NaN class too: the sorts put it after NAN00 and before -INF.
const double ERRCODE = bits_to_double(error_value_bits(5));

// The key column selects the order but whole rows move: sorting (1, 30), (2, 10), (3, 20) by
// column 2 gives (2, 10), (3, 20), (1, 30). The column number is truncated, so 2.9 means 2, and it
// must lie from 1 to the number of columns. Expected complex values list the real parts first,
// then the imaginary parts in the same row order. A scalar comes back from sortc as a 1x1 matrix.
TEST(Sort, Sortc) {
    check_all({
        {"NaN classes and infinities", OPC_intr_sortc, {{M(5, 1, {3, MISSING, NAN00, -INF, 1})}, {S(1)}}, 0,
         matrix(5, 1, {NAN00, MISSING, -INF, 1, 3})},
        {"by column 2", OPC_intr_sortc, {{M(3, 2, {1, 30, 2, 10, 3, 20})}, {S(2)}}, 0,
         matrix(3, 2, {2, 10, 3, 20, 1, 30})},
        {"column 2.9 is column 2", OPC_intr_sortc, {{M(3, 2, {1, 30, 2, 10, 3, 20})}, {S(2.9)}}, 0,
         matrix(3, 2, {2, 10, 3, 20, 1, 30})},
        {"-0 and +0 compare equal to each other, below 1", OPC_intr_sortc, {{M(2, 1, {1, -0.0})}, {S(1)}}, 0,
         matrix(2, 1, {-0.0, 1})},
        {"a row is returned unchanged", OPC_intr_sortc, {{M(1, 5, {5, 4, 3, 2, 1})}, {S(5)}}, 0,
         matrix(1, 5, {5, 4, 3, 2, 1})},
        {"complex rows keep their imaginary parts", OPC_intr_sortc, {{Z(3, 1, {3, 1, 2}, {30, 10, 20})}, {S(1)}}, 0,
         matrix(3, 1, {1, 2, 3, 10, 20, 30}, true)},
        {"a string array", OPC_intr_sortc, {{SA(3, 1, {"abc", "ab", "b"})}, {S(1)}}, 0,
         strings(3, 1, {"ab", "abc", "b"})},
        {"string array rows by column 2", OPC_intr_sortc, {{SA(3, 2, {"x", "c", "yy", "a", "z", "b"})}, {S(2)}}, 0,
         strings(3, 2, {"yy", "a", "z", "b", "x", "c"})},
        {"a string", OPC_intr_sortc, {{Str("cab")}, {S(1)}}, 0, string("cab")},
        {"a scalar", OPC_intr_sortc, {{S(4)}, {S(1)}}, 0, matrix(1, 1, {4})},
        {"column 0", OPC_intr_sortc, {{M(2, 2, {1, 2, 3, 4})}, {S(0)}}, ERR_INDEX_OUT_OF_RANGE, {}},
        {"column c + 1", OPC_intr_sortc, {{M(2, 2, {1, 2, 3, 4})}, {S(3)}}, ERR_INDEX_OUT_OF_RANGE, {}},
        {"a missing column", OPC_intr_sortc, {{M(2, 2, {1, 2, 3, 4})}, {S(MISSING)}}, ERR_INDEX_OUT_OF_RANGE, {}},
        {"a string column argument", OPC_intr_sortc, {{M(2, 2, {1, 2, 3, 4})}, {Str("a")}}, ERR_BAD_EXPRESSION, {}},
        {"an array", OPC_intr_sortc, {{A({2}, {2, 1})}, {S(1)}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"sorthc of distinct keys", OPC_intr_sorthc, {{M(4, 2, {4, 0, 1, 1, 3, 2, 2, 3})}, {S(1)}}, 0,
         matrix(4, 2, {1, 1, 2, 3, 3, 2, 4, 0})},
        {"sorthc of one column", OPC_intr_sorthc, {{M(5, 1, {3, MISSING, NAN00, -INF, 1})}, {S(1)}}, 0,
         matrix(5, 1, {NAN00, MISSING, -INF, 1, 3})},
    });
}

// All three built-ins share one order, where a prefix comes before the longer text: a, ab, b. For
// the input b, a, ab the index form therefore gives 2, 3, 1.
TEST(Sort, CharacterSorts) {
    const Value chars = M(3, 1, {chars8("b"), chars8("a"), chars8("ab")});
    check_all({
        {"sortcc of b, a, ab", OPC_intr_sortcc, {{chars}, {S(1)}}, 0,
         matrix(3, 1, {chars8("a"), chars8("ab"), chars8("b")})},
        {"sorthcc of b, a, ab", OPC_intr_sorthcc, {{chars}, {S(1)}}, 0,
         matrix(3, 1, {chars8("a"), chars8("ab"), chars8("b")})},
        {"the NaN class comes first", OPC_intr_sortcc, {{M(2, 1, {chars8("a"), MISSING})}, {S(1)}}, 0,
         matrix(2, 1, {MISSING, chars8("a")})},
        {"sortindc of b, a, ab", OPC_intr_sortindc, {{chars}}, 0, matrix(3, 1, {2, 3, 1})},
    });
    // The 8 bytes of the number 1 as a text column argument (a text that
    // starts with a NUL does not survive $+, so this case runs as it is).
    check({"a text column number for a string array", OPC_intr_sortcc,
           {{SA(2, 1, {"b", "a"})}, {Str(std::string("\0\0\0\0\0\0\xf0?", 8))}}, 0, strings(2, 1, {"a", "b"})});
}

// sortind lists the positions of the elements in sorted order, and rankindx is the inverse
// permutation: 30, 10, 20 has the sorted positions 2, 3, 1 and so the ranks 3, 1, 2. Ties follow
// the heap sort and not the input, so 5, 5, 5 gives positions 2, 3, 1 and ranks 3, 1, 2; a stable
// sort in its place would fail these cases.
TEST(Sort, IndexAndRank) {
    check_all({
        {"5, 5, 5 in heap-sort order", OPC_intr_sortind, {{M(3, 1, {5, 5, 5})}}, 0, matrix(3, 1, {2, 3, 1})},
        {"30, 10, 30, 20", OPC_intr_sortind, {{M(4, 1, {30, 10, 30, 20})}}, 0, matrix(4, 1, {2, 4, 3, 1})},
        {"NaN classes", OPC_intr_sortind, {{M(4, 1, {1, ERRCODE, NAN00, -INF})}}, 0, matrix(4, 1, {3, 2, 4, 1})},
        {"a scalar", OPC_intr_sortind, {{S(7)}}, 0, scalar(1)},
        {"one row", OPC_intr_sortind, {{M(1, 1, {7})}}, 0, matrix(1, 1, {1})},
        {"a 2x2", OPC_intr_sortind, {{M(2, 2, {1, 2, 3, 4})}}, ERR_NOT_COLUMN_VECTOR, {}},
        {"complex within the tolerance", OPC_intr_sortind, {{Z(2, 1, {2, 1}, {0, 1e-300})}}, 0, matrix(2, 1, {2, 1})},
        {"complex beyond it", OPC_intr_sortind, {{Z(2, 1, {2, 1}, {0, 1})}}, ERR_COMPLEX_MATRIX_UNSUPPORTED, {}},
        {"a string", OPC_intr_sortind, {{Str("ab")}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"rankindx of 30, 10, 20", OPC_intr_rankindx, {{M(3, 1, {30, 10, 20})}, {S(1)}}, 0, matrix(3, 1, {3, 1, 2})},
        {"rankindx of equal values", OPC_intr_rankindx, {{M(3, 1, {5, 5, 5})}, {S(1)}}, 0, matrix(3, 1, {3, 1, 2})},
        {"rankindx by bytes", OPC_intr_rankindx, {{M(3, 1, {chars8("b"), chars8("c"), chars8("a")})}, {S(0)}}, 0,
         matrix(3, 1, {2, 3, 1})},
        {"rankindx of a scalar", OPC_intr_rankindx, {{S(9)}, {S(1)}}, 0, scalar(1)},
        {"rankindx with a string flag", OPC_intr_rankindx, {{M(2, 1, {1, 2})}, {Str("a")}}, ERR_TYPE_OR_MISSING_ARGS,
         {}},
        {"rankindx of a row", OPC_intr_rankindx, {{M(1, 2, {1, 2})}, {S(1)}}, ERR_NOT_COLUMN_VECTOR, {}},
        {"rankindx of complex", OPC_intr_rankindx, {{Z(2, 1, {1, 2}, {1, 1})}, {S(1)}},
         ERR_COMPLEX_MATRIX_UNSUPPORTED, {}},
    });
}

// Each column has its own key type: 1 for numbers, 0 for characters in byte order, 3 for
// characters without regard to case. One scalar type serves all columns; otherwise the types must
// form a column with one entry per column of x. Unlike sortind these sorts are stable, so 5, 5, 5
// gives 1, 2, 3, and uniqindmc names the earliest row of each group.
TEST(Sort, MultipleKeys) {
    // The first column ties rows 1 and 3 at 2, so the second column has to decide: a in row 3
    // comes before b in row 1, and the order is 2, 3, 1.
    const Value rows3 = M(3, 2, {2, chars8("b"), 1, chars8("z"), 2, chars8("a")});
    check_all({
        {"number then characters", OPC_intr_sortindmc, {{rows3}, {M(2, 1, {1, 0})}}, 0, matrix(3, 1, {2, 3, 1})},
        {"equal rows keep row order", OPC_intr_sortindmc, {{M(3, 1, {5, 5, 5})}, {S(1)}}, 0, matrix(3, 1, {1, 2, 3})},
        {"case-blind characters", OPC_intr_sortindmc, {{M(3, 1, {chars8("b"), chars8("A"), chars8("a")})}, {S(3)}}, 0,
         matrix(3, 1, {2, 3, 1})},
        {"byte order puts capitals first", OPC_intr_sortindmc,
         {{M(3, 1, {chars8("b"), chars8("a"), chars8("A")})}, {S(0)}}, 0, matrix(3, 1, {3, 2, 1})},
        {"uniqindmc of (1, 5), (2, 6), (1, 5)", OPC_intr_uniqindmc, {{M(3, 2, {1, 5, 2, 6, 1, 5})}, {S(1)}}, 0,
         matrix(2, 1, {1, 2})},
        {"uniqindmc keeps the first row of a group", OPC_intr_uniqindmc, {{M(4, 1, {3, 1, 3, 1})}, {S(1)}}, 0,
         matrix(2, 1, {2, 1})},
        {"one row", OPC_intr_sortindmc, {{M(1, 3, {3, 2, 1})}, {S(1)}}, 0, scalar(1)},
        {"a scalar", OPC_intr_uniqindmc, {{S(3)}, {S(1)}}, 0, scalar(1)},
        {"two key types for three columns", OPC_intr_sortindmc, {{M(2, 3, {1, 2, 3, 4, 5, 6})}, {M(2, 1, {1, 1})}},
         ERR_ARGS_NOT_CONFORMABLE, {}},
        {"key types in a row", OPC_intr_sortindmc, {{M(2, 2, {1, 2, 3, 4})}, {M(1, 2, {1, 1})}},
         ERR_NOT_COLUMN_VECTOR, {}},
        {"string key types", OPC_intr_sortindmc, {{M(2, 2, {1, 2, 3, 4})}, {Str("a")}}, ERR_TYPE_MISMATCH, {}},
        {"a string array x", OPC_intr_sortindmc, {{SA(2, 1, {"a", "b"})}, {S(1)}}, ERR_TYPE_OR_MISSING_ARGS, {}},
    });
}

// Distinct random keys: every sort equals std::sort on the same keys.
TEST(Sort, RandomDistinctKeysAgainstAReferenceSort) {
    // The fixed seed gives the same keys on each run, so a failure can be repeated.
    std::mt19937_64 gen(41);
    std::uniform_real_distribution<double> u(-1000.0, 1000.0);
    const int n = 301;
    std::vector<double> keys(n), table(size_t(n) * 2);
    for (int i = 0; i < n; ++i) {
        keys[size_t(i)] = u(gen);
        // Each row holds its number in column 1 and its key in column 2, so sorting by column 2
        // shows whether the rest of a row travels with its key.
        table[size_t(2 * i)] = double(i);
        table[size_t(2 * i + 1)] = keys[size_t(i)];
    }
    std::vector<int> order(n);
    for (int i = 0; i < n; ++i)
        order[size_t(i)] = i;
    // The keys must be distinct here. With ties std::sort could choose another order than the
    // engine, and sortind and sortindmc, which order ties differently, could not share one
    // expected list.
    std::sort(order.begin(), order.end(), [&](int a, int b) { return keys[size_t(a)] < keys[size_t(b)]; });
    std::vector<double> sorted_keys, sorted_rows, positions, ranks(n);
    for (int k = 0; k < n; ++k) {
        // i is the row, counted from 0, that belongs at sorted place k. The positions list i + 1
        // by place, while the ranks store k + 1 at row i: for keys 30, 10, 20 the order 1, 2, 0
        // gives positions 2, 3, 1 and ranks 3, 1, 2.
        const int i = order[size_t(k)];
        sorted_keys.push_back(keys[size_t(i)]);
        sorted_rows.push_back(double(i));
        sorted_rows.push_back(keys[size_t(i)]);
        positions.push_back(double(i + 1));
        ranks[size_t(i)] = double(k + 1);
    }
    const Value column = M(n, 1, keys), rows = M(n, 2, table);
    check_all({
        {"sortc", OPC_intr_sortc, {{column}, {S(1)}}, 0, matrix(n, 1, sorted_keys)},
        {"sorthc", OPC_intr_sorthc, {{column}, {S(1)}}, 0, matrix(n, 1, sorted_keys)},
        {"sortc rows", OPC_intr_sortc, {{rows}, {S(2)}}, 0, matrix(n, 2, sorted_rows)},
        {"sorthc rows", OPC_intr_sorthc, {{rows}, {S(2)}}, 0, matrix(n, 2, sorted_rows)},
        {"sortind", OPC_intr_sortind, {{column}}, 0, matrix(n, 1, positions)},
        {"sortindmc", OPC_intr_sortindmc, {{column}, {S(1)}}, 0, matrix(n, 1, positions)},
        {"rankindx", OPC_intr_rankindx, {{column}, {S(1)}}, 0, matrix(n, 1, ranks)},
    });
}

// The heap sort as first written, kept here apart from the engine's copy:
// items 1 to n at a[0] to a[n - 1], n >= 2, the tie order it gives is the
// one every index sort must give.
template <class T, class Cmp>
void first_heap_sort(T *a, uint64_t n, Cmp cmp) {
    // Items l to r form the heap, largest at the root. While l is above 1 the loop builds the heap
    // from the last parent down; after that each round removes the root into the slot freed at the
    // end. Both phases share the sift below. For three equal items x1, x2, x3 the build moves
    // nothing, the first removal puts x1 last and x3 at the root, and the second puts x3 in the
    // middle and x2 first, giving 2, 3, 1.
    uint64_t l = n / 2 + 1, r = n;
    for (;;) {
        T t;
        if (l > 1) {
            t = a[--l - 1];
        } else {
            // The last item is saved before the root, the largest left, overwrites its slot; the
            // saved item is then sifted in from the root.
            t = a[r - 1];
            a[r - 1] = a[0];
            // One remaining item needs no sift and goes straight to the front.
            if (--r == 1) {
                a[0] = t;
                return;
            }
        }
        // i is the open slot and j its left child, both counted from 1, so the children of i are
        // 2i and 2i + 1, and array accesses subtract 1.
        uint64_t i = l, j = 2 * l;
        while (j <= r) {
            // The strict comparison takes the left child when both are equal. The j < r test comes
            // first because the last parent may have no right child.
            if (j < r && cmp(a[j - 1], a[j]) < 0)
                ++j;
            // The sifted item moves down only past a strictly larger child and stops at an equal
            // one. Making this test or the one above accept equality would still sort, but ties
            // would come out in another order and the references would no longer hold.
            if (cmp(t, a[j - 1]) < 0) {
                a[i - 1] = a[j - 1];
                i = j;
                j *= 2;
            } else {
                break;
            }
        }
        // Children were copied up without swapping, so the item is written once, where the open
        // slot ended.
        a[i - 1] = t;
    }
}

// The sorts as first written, kept as the bitwise reference: the C
// library's sort (sortc) or the heap sort (sorthc, sortind, unique,
// uniqindx) over the element orders, for every input.
std::vector<double> reference_sortc(std::vector<double> v, bool heap) {
    auto cmp = [](const double &a, const double &b) { return ord_numeric(a, b); };
    // The same algorithm has to be used, not just the same order. Zeros of both signs compare
    // equal but differ in their bits, and NaNs outside the NaN class equal every number, so the
    // order is not transitive and the output depends on which pairs are compared. A vector of
    // fewer than two values is returned as it is.
    if (v.size() >= 2 && heap)
        heap_sort(v.data(), v.size(), cmp);
    else if (v.size() >= 2)
        qsort_r(v.data(), v.size(), sizeof(double),
                [](const void *a, const void *b, void *) {
                    return ord_numeric(*static_cast<const double *>(a), *static_cast<const double *>(b));
                },
                nullptr);
    return v;
}

// Rows of [key, row number] by the key.
std::vector<double> reference_sortc_rows(const std::vector<double> &keys, bool heap) {
    // The row number travels with the key but takes no part in the comparison, so it reveals how
    // tied keys were ordered.
    struct row_key {
        double key;
        uint64_t row;
    };
    std::vector<row_key> k(keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        k[i] = {keys[i], i};
    auto cmp = [](const row_key &a, const row_key &b) { return ord_numeric(a.key, b.key); };
    // Here the length is not checked, so the caller adds the row cases only for n above 1.
    if (heap)
        heap_sort(k.data(), k.size(), cmp);
    else
        qsort_r(k.data(), k.size(), sizeof(row_key),
                [](const void *a, const void *b, void *) {
                    return ord_numeric(static_cast<const row_key *>(a)->key, static_cast<const row_key *>(b)->key);
                },
                nullptr);
    std::vector<double> out;
    // The pairs are flattened row by row into the layout of an n by 2 matrix, with row numbers
    // counted from 0 as in the input the test builds.
    for (const row_key &r : k) {
        out.push_back(r.key);
        out.push_back(double(r.row));
    }
    return out;
}

// Values with their positions by the numeric order, or (bytes) by ord_bytes.
std::vector<ord_indexed> reference_with_index(const std::vector<double> &v, bool bytes = false) {
    std::vector<ord_indexed> items(v.size());
    for (size_t i = 0; i < v.size(); ++i)
        items[i] = {v[i], double(i + 1)};
    // The guard is needed: with one item the heap sort would start at r = 1, lower it to 0, miss
    // its exit at r == 1 and read outside the array.
    if (items.size() >= 2)
        first_heap_sort(items.data(), items.size(), [bytes](const ord_indexed &x, const ord_indexed &y) {
            return bytes ? ord_bytes(x.value, y.value) : ord_numeric(x.value, y.value);
        });
    return items;
}

// Sorted order turned into positions from 1: the values 30, 10, 20 give 2, 3, 1. With bytes set it
// is the reference for sortindc.
std::vector<double> reference_sortind(const std::vector<double> &v, bool bytes = false) {
    std::vector<double> out;
    for (const ord_indexed &x : reference_with_index(v, bytes))
        out.push_back(x.position);
    return out;
}

std::vector<double> reference_rankindx(const std::vector<double> &v, bool bytes) {
    const std::vector<ord_indexed> items = reference_with_index(v, bytes);
    std::vector<double> out(v.size());
    // This inverts the permutation: the item at sorted place i came from position p, so slot p - 1
    // receives i + 1. For three equal values the positions 2, 3, 1 become the ranks 3, 1, 2.
    for (size_t i = 0; i < items.size(); ++i)
        out[size_t(items[i].position) - 1] = double(i + 1);
    return out;
}

std::vector<double> reference_unique(std::vector<double> v) {
    // The sort uses ord_unique_numeric, not the ord_numeric that the index sorts use, so which
    // element of a tied group comes first can differ from reference_uniqindx.
    heap_sort(v.data(), v.size(), ord_unique_numeric);
    // The first value is kept without a test, so v must not be empty. v[m - 1] is the last value
    // kept, and each candidate is compared with that: sorted 1, 3, 3 keeps 1 and 3 and drops the
    // second 3, ending with m = 2.
    size_t m = 1;
    for (size_t i = 1; i < v.size(); ++i)
        if (!ord_run_equal(v[m - 1], v[i]))
            v[m++] = v[i];
    v.resize(m);
    return v;
}

std::vector<double> reference_uniqindx(const std::vector<double> &v) {
    const std::vector<ord_indexed> items = reference_with_index(v);
    std::vector<double> out;
    // Each item is compared with its sorted neighbour, whereas reference_unique compares with the
    // last value kept. The two rules agree as long as run equality is transitive. The first item
    // of a run gives its position, which for 30, 10, 30, 20 makes 2, 4, 3.
    for (size_t i = 0; i < items.size(); ++i)
        if (i == 0 || !ord_run_equal(items[i - 1].value, items[i].value))
            out.push_back(items[i].position);
    return out;
}

// Comparing doubles would fail on equal NaNs and let -0.0 pass for +0.0. As integers, each NaN
// payload and the sign of zero count.
std::vector<uint64_t> bits(const std::vector<double> &v) {
    std::vector<uint64_t> out(v.size());
    std::memcpy(out.data(), v.data(), v.size() * sizeof(double));
    return out;
}

// NaNs outside the NaN class: the top bits of an infinity, a payload below.
const double LOOSE_NAN = bits_to_double(0x7FF0000000000001ull);
// The sign and payload differ from LOOSE_NAN, so a swap of the two shows up in a comparison by
// bits.
const double LOOSE_NAN_NEG = bits_to_double(0xFFF00000DEADBEEFull);

// Keys of several kinds: distinct, few distinct values (ties), and each
// with NaN classes, infinities, denormals, zeros of one or both signs, or
// NaNs outside the NaN class (which the numeric order holds equal to every
// number).
std::vector<double> keys_of(int kind, int n, uint64_t seed) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> u(-1000.0, 1000.0);
    // Each row serves two kinds, an even one among random reals and an odd one among few values.
    // Row (kind - 2) / 2 is used, so kind 9 takes row 3, zeros of one sign among ties. Six rows
    // allow kinds 2 to 13; a new row needs the loop bound of 14 in the test below raised by 2.
    const double specials[][4] = {
        {NAN00, MISSING, ERRCODE, std::nan("")},          // NaN classes
        {INF, -INF, 1e308, -1e308},                         // infinities
        {4.9e-324, -4.9e-324, 2.2e-308, -1e-310},           // denormals
        {0.0, 0.0, 0.0, 0.0},                               // zeros of one sign
        {0.0, -0.0, 0.0, -0.0},                             // zeros of both signs
        {LOOSE_NAN, LOOSE_NAN_NEG, NAN00, INF},             // NaNs outside the class
    };
    std::vector<double> v(static_cast<size_t>(n));
    // Even kinds draw reals from a wide range; odd kinds draw from the five values 0 to 4, so
    // longer inputs are full of ties.
    for (double &x : v)
        x = kind % 2 == 0 ? u(gen) : double(gen() % 5);
    // Every third element is overwritten, starting with the first, so even an input of length 1
    // contains a special value.
    if (kind >= 2)
        for (int i = 0; i < n; i += 3)
            v[size_t(i)] = specials[(kind - 2) / 2][gen() % 4];
    return v;
}

TEST(Sort, EverySortGivesTheBitsOfTheOriginalSorts) {
    // The lengths include powers of two and their neighbours, where the last parent of the heap
    // changes between one child and two and a new level begins.
    for (int n : {1, 2, 3, 7, 8, 9, 63, 64, 65, 130, 257})
        for (int kind = 0; kind < 14; ++kind) {
            // The seed combines length and kind, so each pair has its own repeatable keys.
            const std::vector<double> keys = keys_of(kind, n, uint64_t(n * 100 + kind));
            SCOPED_TRACE("n " + std::to_string(n) + " kind " + std::to_string(kind));
            std::vector<double> rows;
            // Column 2 carries the row number from 0, the same pairs that reference_sortc_rows
            // returns.
            for (int i = 0; i < n; ++i) {
                rows.push_back(keys[size_t(i)]);
                rows.push_back(double(i));
            }
            // This local type hides the fixture's Case inside the loop. It holds plain expected
            // values to be compared by bits, and no expected error, since each call must succeed.
            struct Case {
                const char *name;
                int opcode;
                std::vector<Arg> args;
                std::vector<double> want;
            };
            std::vector<Case> cases = {
                {"sortc", OPC_intr_sortc, {{M(n, 1, keys)}, {S(1)}}, reference_sortc(keys, false)},
                {"sorthc", OPC_intr_sorthc, {{M(n, 1, keys)}, {S(1)}}, reference_sortc(keys, true)},
                {"sortind", OPC_intr_sortind, {{M(n, 1, keys)}}, reference_sortind(keys)},
                {"sortindc", OPC_intr_sortindc, {{M(n, 1, keys)}}, reference_sortind(keys, true)},
                {"rankindx", OPC_intr_rankindx, {{M(n, 1, keys)}, {S(1)}}, reference_rankindx(keys, false)},
                {"rankindx by bytes", OPC_intr_rankindx, {{M(n, 1, keys)}, {S(0)}}, reference_rankindx(keys, true)},
            };
            // These are left out for a single row because reference_sortc_rows and
            // reference_unique call heap_sort without checking the length.
            if (n > 1) {
                cases.push_back({"sortc rows", OPC_intr_sortc, {{M(n, 2, rows)}, {S(1)}}, reference_sortc_rows(keys, false)});
                cases.push_back({"sorthc rows", OPC_intr_sorthc, {{M(n, 2, rows)}, {S(1)}}, reference_sortc_rows(keys, true)});
                cases.push_back({"unique", OPC_intr_unique, {{M(n, 1, keys)}, {S(1)}}, reference_unique(keys)});
                cases.push_back({"uniqindx", OPC_intr_uniqindx, {{M(n, 1, keys)}, {S(1)}}, reference_uniqindx(keys)});
            }
            for (const Case &c : cases) {
                const Result r = call(c.opcode, c.args);
                ASSERT_EQ(r.error, 0) << c.name << ": " << r.errors;
                // Comparing the vectors checks their length as well, so a unique that keeps one
                // element too many fails even if the rest agree.
                EXPECT_EQ(bits(r.values), bits(c.want)) << c.name;
            }
        }
}

// Heaps many levels deep, where the index sorts fetch levels ahead and run
// several removals at once: few distinct values (every value tied thousands
// of times), two values, NaN classes among ties, ties among mostly distinct
// values, half the values distinct with the other half one value (too many
// ranks and too long a run of equals for 4-byte items), and NaNs outside the
// NaN class among ties, each against the heap sort as first written,
// through sortind, sortindc, rankindx and uniqindx.
TEST(Sort, DeepHeapsOfTiesGiveTheFirstHeapSortsOrder) {
    // The nine entries must match the gen() % 9 used for kind 2 below.
    const double specials[] = {NAN00, MISSING, ERRCODE, INF, -INF, 0.0, -0.0, 4.9e-324, -4.9e-324};
    for (int n : {1000, 4097, 4098, 4162, 40000, 300000})
        for (int kind = 0; kind < 6; ++kind) {
            // The largest size runs only with a thousand distinct values, each tied about 300
            // times, and with half the keys equal to -0.0 and the other half drawn from the full
            // 64-bit range.
            if (n == 300000 && kind != 0 && kind != 4)
                continue;
            std::mt19937_64 gen(uint64_t(n * 10 + kind));
            std::vector<double> keys(static_cast<size_t>(n));
            for (double &x : keys) {
                switch (kind) {
                case 0: x = double(gen() % 1000); break;
                case 1: x = double(gen() % 2); break;
                case 2: x = gen() % 4 == 0 ? specials[gen() % 9] : double(gen() % 50); break;
                // About a quarter of the keys are special values, the rest whole numbers from 0 to
                // 49. Zeros of both signs tie with the ordinary 0, so only their positions show
                // how they were ordered.
                case 3: x = gen() % 100 == 0 ? 0.5 : double(gen() % 1000000) / 7; break;
                case 4: x = gen() % 2 == 0 ? -0.0 : double(gen()); break;
                default: x = gen() % 8 == 0 ? (gen() % 2 ? LOOSE_NAN : LOOSE_NAN_NEG) : double(gen() % 30); break;
                }
            }
            SCOPED_TRACE("n " + std::to_string(n) + " kind " + std::to_string(kind));
            const Result r = call(OPC_intr_sortind, {{M(n, 1, keys)}});
            ASSERT_EQ(r.error, 0) << r.errors;
            EXPECT_EQ(bits(r.values), bits(reference_sortind(keys)));
            const Result c = call(OPC_intr_sortindc, {{M(n, 1, keys)}});
            ASSERT_EQ(c.error, 0) << c.errors;
            // The same keys are read here as 8 characters each, so values that tie as numbers,
            // such as -0.0 and 0.0, need not tie in this call.
            EXPECT_EQ(bits(c.values), bits(reference_sortind(keys, true)));
            // The rank and unique checks run at lengths 1000 and 4097 only; larger inputs stop
            // after the two index sorts.
            if (n > 4097)
                continue;
            const Result k = call(OPC_intr_rankindx, {{M(n, 1, keys)}, {S(1)}});
            ASSERT_EQ(k.error, 0) << k.errors;
            EXPECT_EQ(bits(k.values), bits(reference_rankindx(keys, false)));
            const Result u = call(OPC_intr_uniqindx, {{M(n, 1, keys)}, {S(1)}});
            ASSERT_EQ(u.error, 0) << u.errors;
            EXPECT_EQ(bits(u.values), bits(reference_uniqindx(keys)));
        }
}

// The ranked heap sort on its own, 4-byte and 8-byte items, against the heap
// sort as first written on the same items compared by rank: every size from
// 2 to 257, sizes around the one where several removals start to run at
// once, and large heaps; ranks all equal, two, five, a thousand, distinct,
// and rising or falling runs (sorted input, reversed input).
template <class T>
void check_ranked_heap_sort(unsigned shift) {
    std::vector<uint64_t> sizes;
    for (uint64_t n = 2; n <= 257; ++n)
        sizes.push_back(n);
    for (uint64_t n : {4096, 4097, 4098, 4099, 4100, 4161, 4162, 8193, 65537, 200000})
        sizes.push_back(n);
    // An item holds its rank in the bits from shift upwards and its id below. With 4-byte items
    // and shift 20, ids have 20 bits and ranks stay below 4096; with shift 0 the mask is 0 and the
    // whole item is rank. An 8-byte item needs a shift of at least 1, as the limit below would
    // otherwise shift by 64 bits.
    const uint64_t id_mask = (uint64_t(1) << shift) - 1;
    const uint64_t rank_limit = uint64_t(1) << (sizeof(T) * 8 - shift);
    for (uint64_t n : sizes)
        for (int kind = 0; kind < 7; ++kind) {
            std::mt19937_64 gen(n * 7 + uint64_t(kind));
            const uint64_t spread[] = {1, 2, 5, 1000, rank_limit};
            std::vector<T> items(n);
            for (uint64_t k = 0; k < n; ++k) {
                // Kinds 0 to 4 draw random ranks below the spread, cut to what fits; kind 5 rises
                // with k and kind 6 falls.
                uint64_t rank = kind < 5 ? gen() % std::min(spread[kind], rank_limit) : kind == 5 ? k : n - k;
                // Rising and falling ranks can outgrow the field. With 12 rank bits and 200000
                // items, all from k = 4095 on share rank 4095, so sorted input also contains a
                // long run of ties.
                rank = std::min(rank, rank_limit - 1);
                // The id is the item's starting index, which makes tied items distinguishable:
                // rank 3 at k = 5 with shift 20 is 3 * 1048576 + 5 = 3145733. The largest size,
                // 200000, still fits in 20 bits, so ids do not repeat there. With shift 0 there is
                // no id and equal items are identical.
                items[k] = T(rank << shift | (k & id_mask));
            }
            std::vector<T> want = items;
            first_heap_sort(want.data(), n, [shift](T x, T y) {
                // The ids are shifted out before comparing. Comparing whole items would settle
                // ties by id and hide the order the heap sort gives them.
                const T a = T(x >> shift), b = T(y >> shift);
                return a < b ? -1 : a > b ? 1 : 0;
            });
            // The ranked sort counts its items from 1, so the block has n + 1 slots, the data
            // starts at s + 1, and slot 0 is left unset.
            T *s = static_cast<T *>(plat_aligned_malloc(64, size_t(n + 1) * sizeof(T)));
            ASSERT_NE(s, nullptr);
            std::copy(items.begin(), items.end(), s + 1);
            ord_heap_sort_ranked(s, n, shift);
            // The outcome is saved so that the block can be freed before the assertion, which
            // returns from the function when it fails.
            const bool same = std::equal(want.begin(), want.end(), s + 1);
            plat_free(s);
            ASSERT_TRUE(same) << sizeof(T) << "-byte items, n " << n << ", kind " << kind;
        }
}

TEST(Sort, TheRankedHeapSortTakesTheFirstHeapSortsSteps) {
    // The three layouts are 4-byte items with 12 rank bits and 20 id bits, 4-byte items that are
    // all rank, and 8-byte items split in half. A fatal assertion inside one call ends just that
    // call, so the other layouts are still tried.
    check_ranked_heap_sort<uint32_t>(20);
    check_ranked_heap_sort<uint32_t>(0);
    check_ranked_heap_sort<uint64_t>(32);
}

}  // namespace
