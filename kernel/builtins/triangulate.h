// The three-dimensional convex hull builder and the Delaunay triangulation
// of plane points that rests on it (the lower hull of the points lifted onto
// a paraboloid). Private to the built-ins; the tests see the hull through
// the small view below.
#pragma once

#include <cstdint>

struct hull3d;

// Builds the convex hull of n points (x, y, z triples), reordering the array
// in place. Null on failure with *status 117 (fewer than four points) or
// 169 (all points in one plane, no memory, or insertions that failed in
// every one of a bounded number of random orders); 0 on success. status may
// be null.
hull3d *hull3d_build(uint32_t n, double *points, int32_t *status);
void hull3d_free(hull3d *hull);

// Writes the hull as "v x y z" and "f a b c" lines and an empty line,
// numbering the vertices 1 to N in list order (also when the file cannot be
// opened).
void hull3d_write_obj(const char *path, hull3d *hull);

// The view the tests take of a finished hull.
struct hull3d_counts {
    uint32_t vertices, edges, faces;
};
hull3d_counts hull3d_count(const hull3d *hull);
// Face i in list order: its three corners (x, y, z each) in half-edge order
// and its unit normal. False past the last face.
bool hull3d_face(const hull3d *hull, uint32_t i, double corners[9], double normal[3]);

// The triangulation of n plane points. Sorts the points by x, then y,
// removes repeats, and returns 3 vertex numbers per triangle (counted from 0
// in the sorted distinct list, as doubles, in a block of the engine's heap)
// with the count in *triangles; the sorted distinct points are written over
// the start of x and y. Null on failure with *status (117 fewer than three
// distinct points, 169 all on one line or no memory), x and y unchanged.
// Every triangulation of four or more points writes "hull3d.obj" and
// "delaunay3d.obj" into the current directory.
double *delaunay_points(uint32_t n, double *x, double *y, uint32_t *triangles, uint32_t *distinct, int32_t *status);
