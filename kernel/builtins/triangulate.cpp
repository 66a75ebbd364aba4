// The three-dimensional convex hull by randomised incremental construction
// on a half-edge structure, and the Delaunay triangulation as the lower
// hull of the plane points lifted onto a paraboloid. Every record belongs to one hull; the numbers
// that diagnostics show come from counters of the construction itself, so
// that constructions on several threads share nothing.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kernel/base/base.h"
#include "kernel/builtins/triangulate.h"
#include "kernel/platform/platform.h"

namespace {

// The records of a hull point at one another: a face owns a ring of three half-edges, a half-edge
// knows its twin on the neighbouring face, and an edge record stands for the pair. Vertices, edges
// and faces sit in the lists of a hull3d; half-edges are in no list and are freed with their face.
// Points go in one at a time through insert_point, which swaps the faces a point sees for a cone
// of new ones, and the plane triangulation is then read off the finished hull's downward faces.
struct hv;
struct hh;
struct he;
struct hf;

struct hv {
    uint32_t number;
    double x, y, z;
    hv *next, *prev;
    // A half-edge that starts at this vertex. insert_point uses it to tell whether the vertex is
    // still on the hull, so cone_face must move it off faces about to be freed.
    hh *out;
};
struct hh {
    hv *dest, *orig;
    // next and prev run round the three half-edges of one face; twin is the half-edge between the
    // same two vertices in the other direction, on the neighbouring face.
    hh *next, *prev, *twin;
    he *edge;
    hf *face;
};
struct he {
    uint32_t number;
    // One of the two half-edges of the edge; the other is reached through its twin. It must be
    // moved when the face holding it is replaced.
    hh *half;
    he *next, *prev;
};
struct hf {
    uint32_t number;
    // Entry to the ring of three. On a cone face it is the horizon half-edge, and stitch_cone
    // relies on that.
    hh *first;
    // Unit normal set by face_normal, or all zero for a face without area; such a face is neither
    // visible from a point nor lower.
    double nx, ny, nz;
    hf *next, *prev;
    bool seen;  // in the removed list of the insertion in progress
};

template <class T>
struct hlist {
    T *first = nullptr, *last = nullptr;
    uint32_t count = 0;
    void append(T *e) {
        e->prev = last;
        e->next = nullptr;
        if (last)
            last->next = e;
        else
            first = e;
        last = e;
        ++count;
    }
    // The element must be in this very list, since a missing neighbour makes the code rewrite
    // first or last. Its links are cleared, so a loop that removes while walking has to save next
    // beforehand.
    void remove(T *e) {
        (e->prev ? e->prev->next : first) = e->next;
        (e->next ? e->next->prev : last) = e->prev;
        e->next = e->prev = nullptr;
        --count;
    }
};

// A failed step of an insertion drops the partial hull and starts again in
// a new order, at most this many times in all.
constexpr int32_t HULL_RETRY_LIMIT = 16;

template <class T>
T *make() {
    return static_cast<T *>(plat_calloc(1, sizeof(T)));
}

// Frees a face with its half-edges. It does not unlink the face or touch twins, edges or vertices
// that still point at those half-edges, so callers must have rerouted them or be dropping the
// hull.
void free_face(hf *f) {
    if (f->first != nullptr) {
        hh *h = f->first;
        for (int i = 0; i < 3 && h != nullptr; ++i) {
            // Read before the half-edge is freed; the walk ends when it would come back to the
            // first one.
            hh *next = h->next;
            plat_free(h);
            h = next == f->first ? nullptr : next;
        }
    }
    plat_free(f);
}

void vec3_normalize(double *v) {
    const double len = std::sqrt(v[1] * v[1] + v[0] * v[0] + v[2] * v[2]);
    // A zero vector stays zero instead of being divided by zero.
    if (len == 0.0) {
        v[0] = v[1] = v[2] = 0.0;
        return;
    }
    const double s = 1.0 / len;
    v[0] *= s;
    v[1] *= s;
    v[2] *= s;
}

}  // namespace

struct hull3d {
    hlist<hv> vertices;
    hlist<he> edges;
    hlist<hf> faces;
    // Last numbers given out; they only grow, so removed records leave gaps until hull3d_write_obj
    // renumbers the vertices.
    uint32_t next_vertex = 0, next_edge = 0, next_face = 0;
    // Starts as the centroid of the first tetrahedron and is moved by each insertion that removes
    // faces. It has to be set before face_normal is called.
    double ref[3] = {0, 0, 0};  // the reference point R that orients new faces
    // Separates lack of memory, which ends the build, from a geometric failure, which is worth
    // another order.
    bool failed_memory = false;
};

namespace {

// The vertex belongs to the hull's list from here on, so a later failure needs no separate free.
// Its out stays null until a face uses it.
hv *new_vertex(hull3d *h, const double *p) {
    hv *v = make<hv>();
    if (v == nullptr)
        return nullptr;
    v->number = ++h->next_vertex;
    v->x = p[0];
    v->y = p[1];
    v->z = p[2];
    h->vertices.append(v);
    return v;
}

he *new_edge(hull3d *h, hh *half) {
    he *e = make<he>();
    if (e == nullptr)
        return nullptr;
    e->number = ++h->next_edge;
    e->half = half;
    h->edges.append(e);
    half->edge = e;
    // Both half-edges receive the record only if they are already twins, so callers link the twins
    // first.
    if (half->twin)
        half->twin->edge = e;
    return e;
}

// A face of three new half-edges a->b, b->c, c->a; null when memory is short.
hf *new_face(hull3d *h, hv *a, hv *b, hv *c) {
    hf *f = make<hf>();
    hh *e[3] = {make<hh>(), make<hh>(), make<hh>()};
    // All four allocations are tried first and checked together, so a shortage leaves nothing half
    // built.
    if (f == nullptr || !e[0] || !e[1] || !e[2]) {
        plat_free(f);
        for (hh *x : e)
            plat_free(x);
        return nullptr;
    }
    hv *from[3] = {a, b, c}, *to[3] = {b, c, a};
    for (int i = 0; i < 3; ++i) {
        e[i]->orig = from[i];
        e[i]->dest = to[i];
        e[i]->next = e[(i + 1) % 3];
        e[i]->prev = e[(i + 2) % 3];
        e[i]->face = f;
    }
    f->number = ++h->next_face;
    f->first = e[0];
    return f;
}

// The unit normal of the face, turned away from R. 169 for a face without
// its vertices.
int32_t face_normal(const hull3d *h, hf *f) {
    if (f->first == nullptr || f->first->next == nullptr)
        return ERR_INVALID_POINTER;
    const hv *a = f->first->orig, *b = f->first->dest, *c = f->first->next->dest;
    if (a == nullptr || b == nullptr || c == nullptr)
        return ERR_INVALID_POINTER;
    const double u[3] = {b->x - a->x, b->y - a->y, b->z - a->z};
    const double w[3] = {c->x - b->x, c->y - b->y, c->z - b->z};
    double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    vec3_normalize(n);
    double d[3] = {b->x - h->ref[0], b->y - h->ref[1], b->z - h->ref[2]};
    vec3_normalize(d);
    if (n[0] * d[0] + n[1] * d[1] + n[2] * d[2] < 0.0) {
        n[0] = -n[0];
        n[1] = -n[1];
        n[2] = -n[2];
    }
    f->nx = n[0];
    f->ny = n[1];
    f->nz = n[2];
    return 0;
}

// Points on the face's plane do not see it.
bool face_visible(const hf *f, const double *p) {
    const hv *v = f->first->dest;
    return f->nx * (p[0] - v->x) + f->ny * (p[1] - v->y) + f->nz * (p[2] - v->z) > 0.0;
}

// Frees the records by walking the three lists and each face's ring only. Twins, edges and out are
// not followed, so this also works on a hull left partly rebuilt by a failed insertion.
void hull_clear(hull3d *h) {
    while (hf *f = h->faces.first) {
        h->faces.remove(f);
        free_face(f);
    }
    while (hv *v = h->vertices.first) {
        h->vertices.remove(v);
        plat_free(v);
    }
    while (he *e = h->edges.first) {
        h->edges.remove(e);
        plat_free(e);
    }
}

void free_face_list(hlist<hf> &list) {
    while (hf *f = list.first) {
        list.remove(f);
        free_face(f);
    }
}

// Builds the starting hull from four points that must not be coplanar. On failure the records
// already in the hull's lists stay there for hull3d_free.
bool make_tetrahedron(hull3d *h, const double *pa, const double *pb, const double *pc, const double *pd) {
    hv *a = new_vertex(h, pa), *b = a ? new_vertex(h, pb) : nullptr, *c = b ? new_vertex(h, pc) : nullptr,
       *d = c ? new_vertex(h, pd) : nullptr;
    if (d == nullptr)
        return false;
    // The orders are chosen so that each of the six edges is run once in each direction: ab in the
    // first face, ba in the third. Twin matching below and the horizon walk in stitch_cone depend
    // on it.
    hv *corners[4][3] = {{a, b, c}, {a, c, d}, {a, d, b}, {b, d, c}};
    hf *f[4];
    for (int i = 0; i < 4; ++i) {
        f[i] = new_face(h, corners[i][0], corners[i][1], corners[i][2]);
        if (f[i] == nullptr) {
            // These faces are not in the hull's list yet, so hull_clear would not find them.
            for (int j = 0; j < i; ++j)
                free_face(f[j]);
            return false;
        }
    }
    // Twins: each half-edge with the one running the other way.
    hh *all[12];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j)
            all[i * 3 + j] = j == 0 ? f[i]->first : j == 1 ? f[i]->first->next : f[i]->first->next->next;
    for (hh *x : all) {
        // Gives each corner its first outgoing half-edge; without one the vertex could not be
        // recognised later as having left the hull.
        if (x->orig->out == nullptr)
            x->orig->out = x;
        for (hh *y : all)
            if (y->orig == x->dest && y->dest == x->orig)
                x->twin = y;
    }
    for (hf *face : f)
        h->faces.append(face);
    // Edge records ab, ac, ad, bc, bd, cd, each on the half-edge of its
    // named direction.
    hv *ends[6][2] = {{a, b}, {a, c}, {a, d}, {b, c}, {b, d}, {c, d}};
    for (auto &pair : ends)
        for (hh *x : all)
            if (x->orig == pair[0] && x->dest == pair[1] && new_edge(h, x) == nullptr)
                return false;
    // The centroid lies inside the tetrahedron, so normals turned away from it point outwards. It
    // must be in place before the normals are computed.
    for (int k = 0; k < 3; ++k)
        h->ref[k] = (pa[k] + pb[k] + pc[k] + pd[k]) * 0.25;
    for (hf *face : f)
        face_normal(h, face);
    return true;
}

// The triple product of b-a, d-c and c-a, zero when the four points are coplanar. For (0,0,0),
// (1,0,0), (0,1,0), (0,0,1) it is -1; with (1,1,0) as the last point it is 0. Callers compare with
// exactly zero, without a tolerance.
double quad_det(const double *p, uint32_t i, uint32_t j, uint32_t k, uint32_t l) {
    const double *a = p + 3 * uint64_t(i), *b = p + 3 * uint64_t(j), *c = p + 3 * uint64_t(k), *d = p + 3 * uint64_t(l);
    const double u[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double v[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double w[3] = {d[0] - c[0], d[1] - c[1], d[2] - c[2]};
    const double x = v[1] * w[2] - v[2] * w[1], y = v[2] * w[0] - v[0] * w[2], z = v[0] * w[1] - v[1] * w[0];
    return u[1] * y + u[0] * x + u[2] * z;
}

// True when all n points lie exactly in one plane: no second point apart
// from the first, or no third off their line, or no fourth off their plane.
bool points_flat(uint32_t n, const double *p) {
    auto pt = [p](uint32_t i) { return p + 3 * uint64_t(i); };
    uint32_t j = 1;
    while (j < n && std::memcmp(pt(j), pt(0), 3 * sizeof(double)) == 0)
        ++j;
    if (j >= n)
        return true;
    auto off_line = [&](uint32_t k) {
        const double *a = pt(0), *b = pt(j), *c = pt(k);
        const double v[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        return v[1] * w[2] - v[2] * w[1] != 0.0 || v[2] * w[0] - v[0] * w[2] != 0.0 || v[0] * w[1] - v[1] * w[0] != 0.0;
    };
    uint32_t k = 1;
    while (k < n && !off_line(k))
        ++k;
    if (k >= n)
        return true;
    // Points 0, j and k span a plane, so testing the rest against these three is enough.
    for (uint32_t l = 1; l < n; ++l)
        if (quad_det(p, 0, j, k, l) != 0.0)
            return false;
    return true;
}

// The first quadruple i < j < k < l (in array order) whose points do not
// lie in one plane; false when there is none. The flatness test first, so
// that a flat set never costs the whole search.
bool first_tetrahedron(uint32_t n, const double *p, uint32_t q[4]) {
    if (points_flat(n, p))
        return false;
    auto det = [p](uint32_t i, uint32_t j, uint32_t k, uint32_t l) { return quad_det(p, i, j, k, l); };
    for (uint32_t a = 0; a < n; ++a)
        for (uint32_t b = a + 1; b < n; ++b)
            for (uint32_t c = b + 1; c < n; ++c)
                for (uint32_t d = c + 1; d < n; ++d)
                    if (det(a, b, c, d) != 0.0) {
                        q[0] = a, q[1] = b, q[2] = c, q[3] = d;
                        return true;
                    }
    return false;
}

// The cone face on horizon half-edge h (A->B) with apex q: Q->A, A->B, B->Q.
hf *cone_face(hull3d *hull, hh *h, hv *q, hlist<hf> &fresh) {
    hf *f = new_face(hull, h->orig, h->dest, q);  // A->B, B->Q, Q->A
    if (f == nullptr)
        return nullptr;
    // The ring starts on the horizon half-edge; bq and qa have no twins until stitch_cone pairs
    // them with the neighbouring cone faces.
    hh *ab = f->first, *bq = ab->next, *qa = bq->next;
    q->out = qa;
    // Horizon vertices now point into the new face. A vertex still pointing into a removed face
    // afterwards is therefore one the cone has covered.
    h->orig->out = ab;
    h->dest->out = bq;
    // The new half-edge takes over the place of the old one beside the surviving face. The old one
    // keeps its own twin pointer, which insert_point still reads.
    ab->twin = h->twin;
    if (h->twin)
        h->twin->twin = ab;
    ab->edge = h->edge;
    // The edge record survives the swap; left alone, it would refer to a half-edge that is freed
    // with the removed face.
    if (h->edge && h->edge->half == h)
        h->edge->half = ab;
    fresh.append(f);
    face_normal(hull, f);
    return f;
}

// Prints the list in both directions so that broken links show. Faces 5 and 7 give X->5->7X and
// then X<-7<-5X; a question mark in place of an X means an end still has a link beyond it.
void face_list_print(const hlist<hf> &list) {
    char line[64];
    plat_write_stdout("list = ");
    plat_write_stdout(list.first && list.first->prev ? "?" : "X");
    for (hf *f = list.first; f; f = f->next) {
        std::snprintf(line, sizeof line, "->%u", f->number);
        plat_write_stdout(line);
    }
    plat_write_stdout(list.last && list.last->next ? "?" : "X");
    plat_write_stdout("\n");
    plat_write_stdout("list = ");
    plat_write_stdout(list.last && list.last->next ? "?" : "X");
    for (hf *f = list.last; f; f = f->prev) {
        std::snprintf(line, sizeof line, "<-%u", f->number);
        plat_write_stdout(line);
    }
    plat_write_stdout(list.first && list.first->prev ? "?" : "X");
    plat_write_stdout("\n");
}

// Pairs the side half-edges of neighbouring cone faces and moves every
// finished face into the hull. 0, 117 or 333 (faces left unpaired); the
// faces that are left stay in `fresh` for the caller to free.
int32_t stitch_cone(hull3d *hull, hlist<hf> &fresh) {
    hf *f = fresh.first;
    // The walk needs one step more than there are faces; the guard stops it from circling for ever
    // if the horizon is not a simple loop.
    for (uint32_t guard = 2 * fresh.count + 2; f != nullptr && guard > 0; --guard) {
        if (fresh.first && fresh.first->prev)
            return ERR_INVALID_ARGUMENT;
        hf *g = fresh.last;
        // The neighbour is the face whose horizon edge starts where this one ends. None is found
        // on the last visit, because that neighbour has already moved to the hull.
        while (g && g->first->orig != f->first->dest)
            g = g->prev;
        hh *bq = f->first->next, *qa = f->first->next->next;
        if (g != nullptr) {
            hh *gqa = g->first->next->next;
            // Twins are joined before new_edge, which copies the record to both sides.
            bq->twin = gqa;
            gqa->twin = bq;
            if (new_edge(hull, bq) == nullptr) {
                hull->failed_memory = true;
                return ERR_INVALID_POINTER;
            }
        }
        // A face leaves only when both sides are paired, since the first face must stay findable
        // for the last one to close the loop.
        if (qa->twin && bq->twin) {
            fresh.remove(f);
            hull->faces.append(f);
        }
        f = g;
    }
    // Faces remain when the horizon falls into several loops or has a gap, as rounding can cause.
    if (fresh.count != 0) {
        plat_write_stdout("Dangling facets:\n");
        face_list_print(fresh);
        return ERR_BLOCK_TOO_LARGE_FOR_SCRAP;
    }
    return 0;
}

// Adds point p: 0 (also for a point inside or already there), or the
// failure (117, 169, 333) after which the hull is to be dropped.
int32_t insert_point(hull3d *h, const double *p) {
    // Exact comparison with the vertices present. It also lets the builder offer all points again,
    // including the four corners of the tetrahedron.
    for (hv *v = h->vertices.first; v; v = v->next)
        if (v->x == p[0] && v->y == p[1] && v->z == p[2])
            return 0;
    hlist<hf> removed, fresh;
    for (hf *f = h->faces.first; f;) {
        // Saved first, because moving the face to the other list overwrites its links.
        hf *next = f->next;
        if (face_visible(f, p)) {
            h->faces.remove(f);
            f->seen = true;
            removed.append(f);
        }
        f = next;
    }
    // No visible face means p is inside or on the surface; the hull and R are unchanged.
    if (removed.count == 0)
        return 0;
    // R becomes the mean of the removed faces' centroids, a point of the old hull under the new
    // cone, so the cone's normals turn outwards. With one removed face it is simply that face's
    // centroid.
    double r[3] = {0, 0, 0};
    for (hf *f = removed.first; f; f = f->next) {
        const hv *a = f->first->orig, *b = f->first->dest, *c = f->first->next->dest;
        r[0] += (a->x + b->x + c->x) / 3.0;
        r[1] += (a->y + b->y + c->y) / 3.0;
        r[2] += (a->z + b->z + c->z) / 3.0;
    }
    for (double &v : r)
        v /= double(removed.count);
    std::memcpy(h->ref, r, sizeof r);
    int32_t status = 0;
    hv *q = new_vertex(h, p);
    if (q == nullptr) {
        h->failed_memory = true;
        status = ERR_INVALID_POINTER;
    }
    for (hf *f = removed.first; f && status == 0; f = f->next) {
        if (!face_visible(f, p)) {
            status = ERR_BLOCK_TOO_LARGE_FOR_SCRAP;
            break;
        }
        hh *hedge = f->first;
        for (int i = 0; i < 3 && status == 0; ++i, hedge = hedge->next) {
            // A half-edge is on the horizon when the face across it survives. The seen mark
            // answers this without searching the removed list.
            const bool horizon = hedge->twin == nullptr || hedge->twin->face == nullptr || !hedge->twin->face->seen;
            if (horizon) {
                if (cone_face(h, hedge, q, fresh) == nullptr) {
                    h->failed_memory = true;
                    status = ERR_INVALID_POINTER;
                }
                continue;
            }
            // An edge between two removed faces is met from both sides. Clearing the pointer on
            // both half-edges at the first visit keeps it from being freed twice.
            if (hedge->edge != nullptr) {
                he *e = hedge->edge;
                h->edges.remove(e);
                plat_free(e);
                hedge->edge = nullptr;
                hedge->twin->edge = nullptr;
            }
        }
    }
    // Without any horizon half-edge no cone face was made, and the apex belongs to nothing.
    if (status == 0 && q->out == nullptr)
        status = ERR_INVALID_POINTER;
    if (status == 0)
        status = stitch_cone(h, fresh);
    // Vertices whose outgoing half-edge lies in a removed face have left
    // the hull.
    for (hf *f = removed.first; f && status == 0; f = f->next) {
        // Consistency check on the old faces: an outgoing half-edge must start at its vertex, not
        // end there, and each half-edge must name the face that holds it.
        hh *hedge = f->first;
        for (int i = 0; i < 3; ++i, hedge = hedge->next)
            if (hedge->dest->out == hedge || hedge->face != f)
                status = ERR_INVALID_ARGUMENT;
    }
    if (status == 0) {
        for (hv *v = h->vertices.first; v;) {
            hv *next = v->next;
            // This reads through half-edges of the removed faces, so it has to run before they are
            // freed. The apex and the horizon vertices point into cone faces, which are not
            // marked.
            if (v->out != nullptr && v->out->face != nullptr && v->out->face->seen) {
                h->vertices.remove(v);
                plat_free(v);
            }
            v = next;
        }
    }
    // Done on every outcome. After success the fresh list is already empty; after a failure
    // surviving twins may point at freed memory, which is why the caller must drop the hull.
    free_face_list(removed);
    free_face_list(fresh);
    return status;
}

}  // namespace

// Reorders the caller's points in place. On success the hull belongs to the caller, to be released
// with hull3d_free; status may be null.
hull3d *hull3d_build(uint32_t n, double *points, int32_t *status) {
    auto fail = [status](int32_t s) -> hull3d * {
        if (status)
            *status = s;
        return nullptr;
    };
    if (n <= 3 || points == nullptr)
        return fail(ERR_INVALID_ARGUMENT);
    uint32_t q[4];
    // Rejects a flat set before the points are disturbed.
    if (!first_tetrahedron(n, points, q))
        return fail(ERR_INVALID_POINTER);
    for (int32_t attempt = 0; attempt < HULL_RETRY_LIMIT; ++attempt) {
        // A new order from the C library's generator, which the builder
        // does not seed.
        for (uint32_t i = n - 1; i > 0; --i) {
            const uint32_t j = uint32_t(uint64_t(std::rand()) % (uint64_t(i) + 1));
            double t[3];
            std::memcpy(t, points + 3 * uint64_t(i), sizeof t);
            // The two positions may be the same, and memcpy must not be given overlapping ranges.
            std::memmove(points + 3 * uint64_t(i), points + 3 * uint64_t(j), sizeof t);
            std::memcpy(points + 3 * uint64_t(j), t, sizeof t);
        }
        // The shuffle moved the points, so the earlier positions no longer describe a tetrahedron.
        if (!first_tetrahedron(n, points, q))
            return fail(ERR_INVALID_POINTER);
        void *room = plat_calloc(1, sizeof(hull3d));
        if (room == nullptr)
            return fail(ERR_INVALID_POINTER);
        // Placement new runs the member initialisers in memory from plat_calloc, so hull3d_free
        // calls the destructor itself.
        hull3d *h = new (room) hull3d;
        int32_t s = 0;
        if (!make_tetrahedron(h, points + 3 * q[0], points + 3 * q[1], points + 3 * q[2], points + 3 * q[3])) {
            h->failed_memory = true;
            s = ERR_INVALID_POINTER;
        }
        for (uint32_t i = 0; i < n && s == 0; ++i)
            s = insert_point(h, points + 3 * uint64_t(i));
        if (s == 0) {
            if (status)
                *status = 0;
            return h;
        }
        // Read before the hull is freed. Another order cannot cure a lack of memory, so only
        // geometric failures go round again.
        const bool memory = h->failed_memory;
        hull3d_free(h);
        if (memory)
            return fail(ERR_INVALID_POINTER);
    }
    // Every order failed: degenerate input that rounding keeps inconsistent.
    return fail(ERR_INVALID_POINTER);
}

void hull3d_free(hull3d *hull) {
    if (hull == nullptr)
        return;
    hull_clear(hull);
    hull->~hull3d();
    plat_free(hull);
}

// Besides writing the file, this renumbers the vertices from 1 in list order, since face lines
// refer to vertices by position. The renumbering happens even when the file could not be opened,
// and build_triangulation relies on it.
void hull3d_write_obj(const char *path, hull3d *hull) {
    plat_file *file = plat_file_open(path, "wb");
    char line[1100];  // three numbers of up to 320 digits each
    uint32_t number = 0;
    for (hv *v = hull->vertices.first; v; v = v->next) {
        v->number = ++number;
        const int len = std::snprintf(line, sizeof line, "v %lf %lf %lf\n", v->x, v->y, v->z);
        // snprintf returns the length it wanted, so the write is limited to what the buffer holds.
        if (file && len > 0)
            plat_file_write(file, line, size_t(len) < sizeof line ? size_t(len) : sizeof line - 1);
    }
    for (hf *f = hull->faces.first; f && file; f = f->next) {
        const int len = std::snprintf(line, sizeof line, "f %u %u %u\n", f->first->dest->number,
                                      f->first->next->dest->number, f->first->next->next->dest->number);
        if (len > 0)
            plat_file_write(file, line, size_t(len));
    }
    if (file) {
        plat_file_write(file, "\n", 1);
        plat_file_close(file);
    }
}

hull3d_counts hull3d_count(const hull3d *hull) {
    return {hull->vertices.count, hull->edges.count, hull->faces.count};
}

// Walks the list, so the cost grows with i. Past the last face it returns false and leaves the
// outputs untouched. The corners come in ring order, which need not agree with the direction of
// the normal.
bool hull3d_face(const hull3d *hull, uint32_t i, double corners[9], double normal[3]) {
    hf *f = hull->faces.first;
    for (; f && i > 0; --i)
        f = f->next;
    if (f == nullptr)
        return false;
    const hh *e = f->first;
    for (int k = 0; k < 3; ++k, e = e->next) {
        corners[3 * k] = e->orig->x;
        corners[3 * k + 1] = e->orig->y;
        corners[3 * k + 2] = e->orig->z;
    }
    normal[0] = f->nx;
    normal[1] = f->ny;
    normal[2] = f->nz;
    return true;
}


namespace {

struct tri_point {
    double x, y;
};

// Orders by x, then by y. Sorting and searching must share this order.
int point_compare(const tri_point &p, const tri_point &q) {
    if (p.x > q.x)
        return 1;
    if (p.x < q.x)
        return -1;
    return p.y > q.y ? 1 : p.y < q.y ? -1 : 0;
}

// The position of p in the sorted list by bisection; n when absent.
uint32_t point_index_search(const tri_point &p, uint32_t n, const tri_point *sorted) {
    // n - 1 would wrap round for an empty list.
    if (n == 0)
        return n;
    uint32_t lo = 0, hi = n - 1;
    while (hi - lo > 1) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (point_compare(p, sorted[mid]) > 0)
            lo = mid;
        else
            hi = mid;
    }
    // lo only moves to entries smaller than p, so this can match at position 0 alone.
    if (point_compare(p, sorted[lo]) == 0)
        return lo;
    if (lo + 1 < n && point_compare(p, sorted[lo + 1]) == 0)
        return lo + 1;
    return n;
}

// The distance by Moler and Morrison's iteration, four passes.
double hypot_moler(double a, double b) {
    a = std::fabs(a);
    b = std::fabs(b);
    // With the zero cases gone, the divisor p below is not zero.
    if (a == 0.0)
        return b;
    if (b == 0.0)
        return a;
    if (a == b)
        return a * 1.4142135623730951;
    double p = a > b ? a : b, q = a > b ? b : a;
    for (int pass = 0; pass < 4; ++pass) {
        double r = (q / p) * (q / p);
        r = r / (4.0 + r);
        p = p + 2.0 * r * p;
        if (pass < 3)
            q = q * r;
    }
    return p;
}

// The circle through three points; 48 when they lie on one line.
int32_t circumcircle(const hv *a, const hv *b, const hv *c, double *cx, double *cy, double *r) {
    const double g = (b->y - c->y) * a->x - (a->y - c->y) * b->x + (a->y - b->y) * c->x;
    if (g == 0.0) {
        *cx = *cy = *r = 0.0;
        return ERR_SINGULAR;
    }
    const double a2 = a->x * a->x + a->y * a->y, b2 = b->x * b->x + b->y * b->y, c2 = c->x * c->x + c->y * c->y;
    *cx = (a2 * (b->y - c->y) + b2 * (c->y - a->y) + c2 * (a->y - b->y)) / (2.0 * g);
    *cy = (a2 * (c->x - b->x) + b2 * (a->x - c->x) + c2 * (b->x - a->x)) / (2.0 * g);
    *r = hypot_moler(a->x - *cx, a->y - *cy);
    return 0;
}

// The dot product with the downward direction (0,0,-1), so in effect nz < 0. Vertical faces and
// faces with a zero normal are not lower.
bool face_is_lower(const hf *f) { return 0.0 * f->nx + 0.0 * f->ny - f->nz > 0.0; }

// Diagnostics only: every lower face's circumcircle against the opposite
// corners of its lower neighbours. 0, 48 or 169.
int32_t delaunay_check(const hull3d *h) {
    char line[512];
    for (const hf *f = h->faces.first; f; f = f->next) {
        if (!face_is_lower(f))
            continue;
        const hv *a = f->first->orig, *b = f->first->dest, *c = f->first->next->dest;
        if (!a || !b || !c)
            return ERR_INVALID_POINTER;
        const hh *e = f->first;
        for (int i = 0; i < 3; ++i, e = e->next) {
            if (e->twin == nullptr || e->twin->face == nullptr)
                return ERR_INVALID_POINTER;
            if (!face_is_lower(e->twin->face))
                continue;
            // The corner of the neighbour that is not on the shared edge.
            const hv *d = e->twin->next->dest;
            double cx, cy, r;
            if (circumcircle(a, b, c, &cx, &cy, &r) != 0)
                return ERR_SINGULAR;
            // Exact, without a tolerance, so corners on the circle may be reported through
            // rounding. A report does not change the returned status.
            if (r > hypot_moler(d->x - cx, d->y - cy)) {
                std::snprintf(line, sizeof line, "!! Vertex %u at (%lf, %lf) lies in facet %u, defined as (%u, %u, %u).\n",
                              d->number, d->x, d->y, f->number, a->number, b->number, c->number);
                plat_write_stdout(line);
                std::snprintf(line, sizeof line, "!! That is, the circumcircle of (%lf, %lf), (%lf, %lf), (%lf, %lf)\n",
                              a->x, a->y, b->x, b->y, c->x, c->y);
                plat_write_stdout(line);
            }
        }
    }
    return 0;
}

// A triangle as its three corners.
struct tri_corners {
    tri_point p[3];
};

// The lower faces of the hull as triangles; false (169) for a broken edge
// record or no memory.
bool build_triangulation(const hull3d *h, tri_corners **out, uint32_t *count) {
    const uint32_t n = h->vertices.count;
    // One byte more than there are vertices, because the numbers start at 1.
    auto *marked = static_cast<uint8_t *>(plat_calloc(size_t(n) + 1, 1));
    if (marked == nullptr)
        return false;
    for (const he *e = h->edges.first; e; e = e->next) {
        const hh *half = e->half;
        if (!half || !half->face || !half->twin || !half->twin->face) {
            plat_free(marked);
            return false;
        }
        if (face_is_lower(half->face) || face_is_lower(half->twin->face)) {
            if (half->orig->number <= n)
                marked[half->orig->number] = 1;
            if (half->dest->number <= n)
                marked[half->dest->number] = 1;
        }
    }
    char line[96];
    // A vertex on no lower face is only reported; it does not make the build fail.
    for (uint32_t i = 1; i <= n; ++i)
        if (!marked[i]) {
            std::snprintf(line, sizeof line, "buildTriangulation: not finding point[%d] in initial edge survey\n", int(i));
            plat_write_stdout(line);
        }
    plat_free(marked);
    // Counted first so that the array can be allocated once; the extra element keeps the size
    // above zero.
    uint32_t lower = 0;
    for (const hf *f = h->faces.first; f; f = f->next)
        lower += face_is_lower(f);
    auto *tris = static_cast<tri_corners *>(plat_malloc((size_t(lower) + 1) * sizeof(tri_corners)));
    if (tris == nullptr)
        return false;
    uint32_t k = 0;
    for (const hf *f = h->faces.first; f; f = f->next) {
        if (!face_is_lower(f))
            continue;
        const hv *v[3] = {f->first->orig, f->first->dest, f->first->next->dest};
        // The lift left x and y unchanged, so these values equal the sorted points exactly and
        // point_index_search can find them again.
        for (int i = 0; i < 3; ++i)
            tris[k].p[i] = {v[i]->x, v[i]->y};
        ++k;
    }
    *out = tris;
    *count = lower;
    return true;
}

// Distinct points all on one circle lift into one plane: their triangulation
// is the fan of the convex polygon from its first point in sorted order.
// False when the points lie on one line (no triangulation) or memory is
// short.
bool cocircular_fan(uint32_t n, const tri_point *p, tri_corners **out, uint32_t *count) {
    bool line = true;
    // The first two points are distinct and give the direction; the loop stops at the first point
    // off their line.
    for (uint32_t i = 2; i < n && line; ++i)
        line = (p[1].x - p[0].x) * (p[i].y - p[0].y) - (p[1].y - p[0].y) * (p[i].x - p[0].x) == 0.0;
    if (line)
        return false;
    // The mean of the points lies inside their convex polygon, so sorting by angle around it gives
    // the order along the border.
    double cx = 0.0, cy = 0.0;
    for (uint32_t i = 0; i < n; ++i) {
        cx += p[i].x;
        cy += p[i].y;
    }
    cx /= n;
    cy /= n;
    auto *order = static_cast<uint32_t *>(plat_malloc(size_t(n) * sizeof(uint32_t)));
    auto *angle = static_cast<double *>(plat_malloc(size_t(n) * sizeof(double)));
    auto *tris = static_cast<tri_corners *>(plat_malloc(size_t(n) * sizeof(tri_corners)));
    if (!order || !angle || !tris) {
        plat_free(order);
        plat_free(angle);
        plat_free(tris);
        return false;
    }
    // Counter-clockwise angles measured from the first point's direction,
    // so that the polygon starts there.
    const double base = std::atan2(p[0].y - cy, p[0].x - cx);
    for (uint32_t i = 0; i < n; ++i) {
        double a = std::atan2(p[i].y - cy, p[i].x - cx) - base;
        while (a < 0.0)
            a += 2.0 * M_PI;
        angle[i] = i == 0 ? 0.0 : a;
        order[i] = i;
    }
    // The first entry stays out of the sort to remain the fan's corner. The angles travel as the
    // context argument because the comparison cannot capture them.
    qsort_r(order + 1, n - 1, sizeof(uint32_t),
                 [](const void *a, const void *b, void *c) {
                     const double *ang = static_cast<const double *>(c);
                     const double x = ang[*static_cast<const uint32_t *>(a)], y = ang[*static_cast<const uint32_t *>(b)];
                     return x < y ? -1 : x > y ? 1 : 0;
                 },
                 angle);
    // For the sorted square (0,0), (0,1), (1,0), (1,1) the angles are 0, 270, 90 and 180 degrees,
    // so the order is 0, 2, 3, 1 and the triangles are 0 2 3 and 0 3 1.
    for (uint32_t k = 1; k + 1 < n; ++k)
        tris[k - 1] = {{p[order[0]], p[order[k]], p[order[k + 1]]}};
    plat_free(order);
    plat_free(angle);
    *out = tris;
    *count = n - 2;
    return true;
}

// The triangles of n >= 3 distinct sorted points; 0 or the status.
int32_t delaunay_triangulate(uint32_t n, const tri_point *p, tri_corners **out, uint32_t *count) {
    if (n < 3)
        return ERR_INVALID_ARGUMENT;
    // Three points need no hull, which takes at least four. Their single triangle is returned
    // without a test for a common line.
    if (n == 3) {
        auto *t = static_cast<tri_corners *>(plat_malloc(sizeof(tri_corners)));
        if (t == nullptr)
            return ERR_INVALID_POINTER;
        *t = {{p[0], p[1], p[2]}};
        *out = t;
        *count = 1;
        return 0;
    }
    double mx = 0.0, my = 0.0;
    for (uint32_t i = 0; i < n; ++i) {
        mx = std::fabs(p[i].x) > mx ? std::fabs(p[i].x) : mx;
        my = std::fabs(p[i].y) > my ? std::fabs(p[i].y) : my;
    }
    // Distinct points cannot all be the origin, so the larger maximum is above zero.
    const double s = 1.0 / (mx > my ? mx : my);
    auto *lifted = static_cast<double *>(plat_malloc(size_t(n) * 3 * sizeof(double)));
    if (lifted == nullptr)
        return ERR_INVALID_POINTER;
    for (uint32_t i = 0; i < n; ++i) {
        lifted[3 * i] = p[i].x;
        lifted[3 * i + 1] = p[i].y;
        // Scaling keeps the height between 0 and about 2, so large coordinates do not overflow
        // when squared. With a largest coordinate of 4, the point (4,2) gets 1 + 0.25 = 1.25. One
        // factor for both axes keeps the paraboloid round, so the lower faces stay the same.
        lifted[3 * i + 2] = (p[i].x * s) * (p[i].x * s) + (p[i].y * s) * (p[i].y * s);
    }
    if (points_flat(n, lifted)) {
        // On one line (no triangulation) or on one circle.
        plat_free(lifted);
        return cocircular_fan(n, p, out, count) ? 0 : ERR_INVALID_POINTER;
    }
    int32_t status = 0;
    // The build shuffles the lifted copy only; p keeps its sorted order for the later index
    // search.
    hull3d *h = hull3d_build(n, lifted, &status);
    plat_free(lifted);
    if (h == nullptr)
        return status != 0 ? status : ERR_INVALID_POINTER;
    // Must come before the next two steps: it also assigns the vertex numbers that the check
    // prints and build_triangulation uses as indices.
    hull3d_write_obj("hull3d.obj", h);
    delaunay_check(h);
    hull3d_write_obj("delaunay3d.obj", h);
    const bool built = build_triangulation(h, out, count);
    hull3d_free(h);
    return built ? 0 : ERR_INVALID_POINTER;
}

}  // namespace

// Returns three indices per triangle, stored as doubles and counted from 0, into the sorted
// distinct points that replace the start of x and y. The points (1,0), (0,0), (1,0), (0,1) become
// (0,0), (0,1), (1,0) with the triangle 0 1 2. The caller owns the result; on failure x and y are
// unchanged.
double *delaunay_points(uint32_t n, double *x, double *y, uint32_t *triangles, uint32_t *distinct, int32_t *status) {
    auto fail = [status](int32_t s) -> double * {
        if (status)
            *status = s;
        return nullptr;
    };
    for (uint32_t i = 0; i < n; ++i)
        if (!std::isfinite(x[i]) || !std::isfinite(y[i]))
            return fail(ERR_INVALID_ARGUMENT);  // no order or lift exists for them
    auto *pts = static_cast<tri_point *>(plat_malloc((size_t(n) + 1) * sizeof(tri_point)));
    if (pts == nullptr)
        return fail(ERR_INVALID_POINTER);
    for (uint32_t i = 0; i < n; ++i)
        pts[i] = {x[i], y[i]};
    std::qsort(pts, n, sizeof(tri_point), [](const void *a, const void *b) {
        return point_compare(*static_cast<const tri_point *>(a), *static_cast<const tri_point *>(b));
    });
    // Equal points are neighbours after the sort. m does not pass i, so the list can be compacted
    // in place.
    uint32_t m = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (m == 0 || pts[i].x != pts[m - 1].x || pts[i].y != pts[m - 1].y)
            pts[m++] = pts[i];
    *distinct = m;
    tri_corners *tris = nullptr;
    uint32_t count = 0;
    const int32_t s = delaunay_triangulate(m, pts, &tris, &count);
    if (s != 0) {
        plat_free(pts);
        return fail(s);
    }
    auto *out = static_cast<double *>(plat_malloc((3 * size_t(count) + 1) * sizeof(double)));
    if (out == nullptr || count == 0) {
        plat_free(out);
        plat_free(tris);
        plat_free(pts);
        return fail(ERR_INVALID_POINTER);
    }
    // Triangles carry coordinates, not indices, because the hull was built in a shuffled order;
    // each corner is looked up in the sorted list.
    for (uint32_t t = 0; t < count; ++t)
        for (int k = 0; k < 3; ++k)
            out[3 * size_t(t) + size_t(k)] = double(point_index_search(tris[t].p[k], m, pts));
    // Written only once nothing can fail any more. Entries from m onwards keep their old values.
    for (uint32_t i = 0; i < m; ++i) {
        x[i] = pts[i].x;
        y[i] = pts[i].y;
    }
    plat_free(tris);
    plat_free(pts);
    *triangles = count;
    if (status)
        *status = 0;
    return out;
}
