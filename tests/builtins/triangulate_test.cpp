// The convex hull builder called directly, and delaunay through programs:
// small cases with known triangles, the empty-circle property and the area
// of 200 random points checked in long double, the files it leaves, and
// every failing call of the platform on both.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <string>

#include "kernel/builtins/triangulate.h"
#include "tests/builtins/builtins_fixture.h"
#include "tests/support/fail_calls.h"

using namespace builtins_test;

namespace {

// Runs each test in a scratch directory of its own: delaunay writes its
// two files into the current directory.
class Triangulate : public ::testing::Test {
protected:
    // The order matters: mkdtemp fills in the X's in place, so the name must be a writable array,
    // and the old directory is saved before chdir leaves it. A failed step skips the test body,
    // but TearDown still runs.
    void SetUp() override {
        char name[] = "/tmp/moxel-delaunay-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override {
        // Going back comes first, so that the next test's SetUp saves the real starting directory
        // and not one that is about to be removed.
        EXPECT_EQ(chdir(old_), 0);
        // rmdir takes only an empty directory, so the files go first. Removing one that a test
        // never made fails without effect, and the result is ignored.
        for (const char *f : {"hull3d.obj", "delaunay3d.obj"})
            std::remove((dir_ + "/" + f).c_str());
        rmdir(dir_.c_str());
    }
    std::string dir_;
    char old_[4096] = {};
};

using Triangles = std::vector<std::array<int, 3>>;

// Expects a result of three columns stored row by row: triangle i is at values 3i to 3i + 2, so
// row 2 is read from 6, 7 and 8. Callers check the error first, since a failed call has no such
// rows.
Triangles triangles_of(const Result &r) {
    Triangles t;
    for (int64_t i = 0; i < r.rows; ++i)
        t.push_back({int(r.values[size_t(3 * i)]), int(r.values[size_t(3 * i + 1)]), int(r.values[size_t(3 * i + 2)])});
    return t;
}

// Makes the comparison blind to the order of the triangles and of the corners within each. A
// triangle listed twice would collapse into one, so the row count has to be checked apart from
// this.
std::set<std::set<int>> as_sets(const Triangles &t) {
    std::set<std::set<int>> s;
    for (const auto &tri : t)
        s.insert({tri[0], tri[1], tri[2]});
    return s;
}

Result delaunay(const std::vector<double> &x, const std::vector<double> &y) {
    return call(OPC_intr_delaunay, {{M(int64_t(x.size()), 1, x)}, {M(int64_t(y.size()), 1, y)}});
}

// The indices count from 0 in sorted order, not input order. In the repeat case the fourth point
// equals the first, leaving three distinct points and one triangle. Three distinct points give
// that triangle even on a line, while four on a line are refused with another error than too few
// distinct points.
TEST_F(Triangulate, SmallCases) {
    check_all({
        {"three points", OPC_intr_delaunay, {{M(3, 1, {0, 1, 0})}, {M(3, 1, {0, 0, 1})}}, 0,
         matrix(1, 3, {0, 1, 2})},
        {"a repeat is removed", OPC_intr_delaunay, {{M(4, 1, {0, 1, 0, 0})}, {M(4, 1, {0, 0, 1, 0})}}, 0,
         matrix(1, 3, {0, 1, 2})},
        {"three points on a line", OPC_intr_delaunay, {{M(3, 1, {0, 1, 2})}, {M(3, 1, {0, 1, 2})}}, 0,
         matrix(1, 3, {0, 1, 2})},
        {"two distinct points", OPC_intr_delaunay, {{M(3, 1, {0, 1, 0})}, {M(3, 1, {0, 1, 0})}}, ERR_INVALID_ARGUMENT,
         {}},
        {"four points on a line", OPC_intr_delaunay, {{M(4, 1, {0, 1, 2, 3})}, {M(4, 1, {0, 2, 4, 6})}},
         ERR_INVALID_POINTER, {}},
        {"a missing coordinate", OPC_intr_delaunay, {{M(3, 1, {0, 1, MISSING})}, {M(3, 1, {0, 0, 1})}},
         ERR_INVALID_ARGUMENT, {}},
        {"a scalar x", OPC_intr_delaunay, {{S(1)}, {S(2)}}, 0, scalar(1)},
        {"a scalar x with a string y", OPC_intr_delaunay, {{S(1)}, {Str("a")}}, ERR_TYPE_OR_MISSING_ARGS, {}},
        {"rows differ", OPC_intr_delaunay, {{M(3, 1, {0, 1, 0})}, {M(4, 1, {0, 0, 1, 1})}}, ERR_ARGS_NOT_CONFORMABLE,
         {}},
        {"two columns", OPC_intr_delaunay, {{M(3, 2, {0, 1, 0, 0, 1, 0})}, {M(3, 2, {0, 0, 1, 0, 1, 1})}},
         ERR_NOT_COLUMN_VECTOR, {}},
        {"two points", OPC_intr_delaunay, {{M(2, 1, {0, 1})}, {M(2, 1, {0, 1})}}, ERR_NOT_ENOUGH_DATA, {}},
        {"an array", OPC_intr_delaunay, {{A({3}, {0, 1, 0})}, {M(3, 1, {0, 0, 1})}}, ERR_TYPE_OR_MISSING_ARGS, {}},
    });
}

TEST_F(Triangulate, SquareAndCentre) {
    // The corners in sorted order: (0,0) 0, (0,1) 1, (1,0) 2, (1,1) 3. All
    // four lie on one circle: the fan from the first corner.
    const Result square = delaunay({1, 0, 1, 0}, {1, 0, 0, 1});
    ASSERT_EQ(square.error, 0) << square.errors;
    ASSERT_EQ(square.cols, 3);
    EXPECT_EQ(as_sets(triangles_of(square)), (std::set<std::set<int>>{{0, 2, 3}, {0, 1, 3}}));
    // With the centre, index 2 in sorted order, every triangle uses it.
    const Result five = delaunay({0, 1, 0, 1, 0.5}, {0, 0, 1, 1, 0.5});
    // Asserted, not expected, because the triangles are read from the values next and would mean
    // nothing after an error.
    ASSERT_EQ(five.error, 0) << five.errors;
    ASSERT_EQ(five.rows, 4);
    // Sorted, the points are (0,0) 0, (0,1) 1, the centre 2, (1,0) 3 and (1,1) 4. Each triangle
    // joins the centre to one side of the square: left, bottom, top and right.
    EXPECT_EQ(as_sets(triangles_of(five)), (std::set<std::set<int>>{{0, 1, 2}, {0, 2, 3}, {1, 2, 4}, {2, 3, 4}}));
    // The files of the lifted hull, one vertex line per distinct point.
    for (const char *name : {"hull3d.obj", "delaunay3d.obj"}) {
        // These are the files of the second call, which replaced those of the square; the square
        // has only four vertices to list.
        std::ifstream in(name);
        ASSERT_TRUE(in.good()) << name;
        std::string line;
        int v = 0, f = 0;
        while (std::getline(in, line)) {
            // Searching backwards from position 0 can match only at the start of the line, so this
            // is a prefix test and adds 0 or 1.
            v += line.rfind("v ", 0) == 0;
            f += line.rfind("f ", 0) == 0;
        }
        EXPECT_EQ(v, 5) << name;
        // A closed hull of 5 vertices with triangular faces has 2 * 5 - 4 = 6 of them: the four
        // triangles around the centre below, and two that split the square above.
        EXPECT_EQ(f, 6) << name;  // the lifted hull's faces, upper and lower
    }
}

// Twice the signed area of a, b, c.
long double cross(long double ax, long double ay, long double bx, long double by, long double cx, long double cy) {
    // Positive when a, b, c turn counter-clockwise, negative when clockwise, zero on a line:
    // (0,0), (1,0), (0,1) gives 1. The parameters widen the doubles before any subtraction, so the
    // differences are taken in long double.
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

TEST_F(Triangulate, RandomPointsAreDelaunay) {
    // The fixed seed gives the same points on each run, so a failure can be repeated.
    std::mt19937_64 gen(2024);
    std::uniform_real_distribution<double> u(-10.0, 10.0);
    const int n = 200;
    std::vector<double> x(n), y(n);
    for (int i = 0; i < n; ++i) {
        x[size_t(i)] = u(gen);
        y[size_t(i)] = u(gen);
    }
    const Result r = delaunay(x, y);
    ASSERT_EQ(r.error, 0) << r.errors;
    EXPECT_TRUE(r.args_unchanged) << "x or y changed";
    // The points in the kernel's order: by x, then y.
    std::vector<std::pair<double, double>> p;
    for (int i = 0; i < n; ++i)
        p.push_back({x[size_t(i)], y[size_t(i)]});
    // Pairs compare by first and then second, which is the order the returned indices refer to.
    // Without this sort they would name the wrong points.
    std::sort(p.begin(), p.end());
    const Triangles t = triangles_of(r);
    // A triangulation of n points with h of them on the hull has 2n - 2 - h triangles. As h is at
    // most n, that is at least n - 2, here 198.
    ASSERT_GE(t.size(), size_t(n - 2));
    long double area = 0;
    for (const auto &tri : t) {
        // The range is asserted before the indices are used to look up points.
        for (int k : tri)
            ASSERT_TRUE(k >= 0 && k < n);
        const auto &a = p[size_t(tri[0])], &b = p[size_t(tri[1])], &c = p[size_t(tri[2])];
        // The absolute value lets triangles of either turn add to the sum, which is compared with
        // the hull's area at the end.
        area += std::fabs(cross(a.first, a.second, b.first, b.second, c.first, c.second)) / 2;
        // No other point inside the circumcircle: the in-circle determinant
        // with the triangle turned counter-clockwise.
        const long double orient = cross(a.first, a.second, b.first, b.second, c.first, c.second);
        for (int i = 0; i < n; ++i) {
            // A triangle's own corners lie on its circle, where the determinant is zero but for
            // rounding, so they say nothing.
            if (i == tri[0] || i == tri[1] || i == tri[2])
                continue;
            const long double dx = p[size_t(i)].first, dy = p[size_t(i)].second;
            // Moving the tested point to the origin reduces the in-circle test to a 3 x 3
            // determinant.
            const long double ax = a.first - dx, ay = a.second - dy, bx = b.first - dx, by = b.second - dy,
                              cx = c.first - dx, cy = c.second - dy;
            const long double det = (ax * ax + ay * ay) * (bx * cy - cx * by) - (bx * bx + by * by) * (ax * cy - cx * ay) +
                                    (cx * cx + cy * cy) * (ax * by - bx * ay);
            // For a counter-clockwise triangle the determinant is positive inside the circle:
            // (1,0), (0,1), (-1,0) around the origin gives 2. A clockwise triangle flips the sign,
            // and the small bound allows for rounding.
            EXPECT_LE(orient > 0 ? det : -det, 1e-9L) << "point " << i << " inside a circumcircle";
        }
    }
    // The hull's area by the monotone chain.
    std::vector<std::pair<double, double>> h(2 * size_t(n));
    size_t k = 0;
    for (int i = 0; i < n; ++i) {
        // The last point is dropped while it does not make a left turn, so points along a straight
        // edge go too. Two points must remain to form a turn.
        while (k >= 2 && cross(h[k - 2].first, h[k - 2].second, h[k - 1].first, h[k - 1].second, p[size_t(i)].first,
                               p[size_t(i)].second) <= 0)
            --k;
        h[k++] = p[size_t(i)];
    }
    // The upper chain walks back from the point before the last, which is already on the stack.
    // The bound lower keeps it from popping the finished lower chain.
    for (int i = n - 2, lower = int(k) + 1; i >= 0; --i) {
        while (int(k) >= lower && cross(h[k - 2].first, h[k - 2].second, h[k - 1].first, h[k - 1].second,
                                        p[size_t(i)].first, p[size_t(i)].second) <= 0)
            --k;
        h[k++] = p[size_t(i)];
    }
    long double hull_area = 0;
    // The upper chain ends by pushing the first point again, so the polygon is already closed and
    // the sum needs no wrap-around.
    for (size_t i = 0; i + 1 < k; ++i)
        hull_area += (long double)h[i].first * h[i + 1].second - (long double)h[i + 1].first * h[i].second;
    hull_area = std::fabs(hull_area) / 2;
    // A gap between triangles would make their sum smaller than the hull and an overlap larger.
    // The tolerance is relative to the hull's area.
    EXPECT_NEAR(double(area), double(hull_area), 1e-9 * double(hull_area));
}

// A tetrahedron and a fifth point that sees one face.
std::vector<double> five_points() { return {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1}; }

TEST_F(Triangulate, HullOfATetrahedronAndAPoint) {
    std::vector<double> pts = five_points();
    int32_t status = -1;
    hull3d *h = hull3d_build(5, pts.data(), &status);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(status, 0);
    const hull3d_counts c = hull3d_count(h);
    EXPECT_EQ(c.vertices, 5u);
    // The fifth point replaces the one face it sees by three, so 4 - 1 + 3 = 6 faces and 6 + 3 = 9
    // edges, which satisfies 5 - 9 + 6 = 2.
    EXPECT_EQ(c.faces, 6u);
    EXPECT_EQ(c.edges, 9u);
    // Strictly inside the hull, on the line from the origin to (1,1,1), so each outward normal
    // must point away from it.
    const double inside[3] = {0.4, 0.4, 0.4};
    double corners[9], normal[3];
    for (uint32_t i = 0; hull3d_face(h, i, corners, normal); ++i) {
        EXPECT_NEAR(std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]), 1.0, 1e-15);
        double out = 0;
        for (int k = 0; k < 3; ++k)
            out += normal[k] * (corners[k] - inside[k]);
        // The sum is the distance from the inner point to the face's plane, measured along the
        // normal from the first corner.
        EXPECT_GT(out, 0.0) << "face " << i << " turns inward";
    }
    hull3d_free(h);
}

TEST_F(Triangulate, HullEdgeCases) {
    int32_t status = -1;
    // A point inside and a repeated corner change nothing.
    std::vector<double> pts = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0.1, 0.1, 0.1, 1, 0, 0};
    hull3d *h = hull3d_build(6, pts.data(), &status);
    ASSERT_NE(h, nullptr);
    const hull3d_counts c = hull3d_count(h);
    EXPECT_EQ(c.vertices, 4u);
    EXPECT_EQ(c.faces, 4u);
    EXPECT_EQ(c.edges, 6u);
    hull3d_write_obj("tetra.obj", h);
    hull3d_free(h);
    std::ifstream in("tetra.obj");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Letters are counted over the whole text, so this also shows that no other line of the file
    // contains a v or an f.
    EXPECT_EQ(std::count(text.begin(), text.end(), 'v'), 4);
    EXPECT_EQ(std::count(text.begin(), text.end(), 'f'), 4);
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
    EXPECT_NE(text.find("f "), std::string::npos);
    // TearDown does not know this name, and a file left here would keep rmdir from removing the
    // directory.
    std::remove("tetra.obj");
    // One plane; too few points.
    std::vector<double> flat = {0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1, 2, 3, 1};
    EXPECT_EQ(hull3d_build(5, flat.data(), &status), nullptr);
    EXPECT_EQ(status, ERR_INVALID_POINTER);
    EXPECT_EQ(hull3d_build(3, flat.data(), &status), nullptr);
    EXPECT_EQ(status, ERR_INVALID_ARGUMENT);
    // The status pointer is optional: with null the failure shows only in the returned null.
    EXPECT_EQ(hull3d_build(5, flat.data(), nullptr), nullptr);
}

// Every call of the platform failing in turn: a status, no leak, no crash.
TEST_F(Triangulate, FailingCallsLeaveNothingBehind) {
    fail_calls::sweep([&](int n) {
        std::vector<double> pts = five_points();
        int32_t status = -1;
        hull3d *h;
        {
            // The object lives only in this inner block, so the checks and the release below run
            // after it is gone.
            fail_calls::Failing failing(n);
            h = hull3d_build(5, pts.data(), &status);
        }
        // Either outcome is accepted, as long as the status agrees with the pointer. Only a hull
        // that was returned has to be freed.
        if (h != nullptr) {
            EXPECT_EQ(status, 0);
            hull3d_free(h);
        } else {
            EXPECT_EQ(status, ERR_INVALID_POINTER) << fail_calls::failed_call();
        }
    });
    fail_calls::sweep([&](int n) {
        std::vector<double> x = {0, 1, 0, 1, 0.5, 0.2}, y = {0, 0, 1, 1, 0.5, 0.7};
        // Copies to compare with after a failure, since the call gets pointers to the vectors' own
        // storage.
        const std::vector<double> x0 = x, y0 = y;
        uint32_t t = 0, d = 0;
        int32_t status = -1;
        double *r;
        {
            fail_calls::Failing failing(n);
            r = delaunay_points(6, x.data(), y.data(), &t, &d, &status);
        }
        if (r != nullptr) {
            // The four corners are the hull, so 2 * 6 - 2 - 4 = 6 triangles.
            EXPECT_EQ(t, 6u);
            plat_free(r);
        } else {
            EXPECT_EQ(status, ERR_INVALID_POINTER) << fail_calls::failed_call();
            EXPECT_EQ(x, x0);
            EXPECT_EQ(y, y0);
        }
    });
}

}  // namespace
