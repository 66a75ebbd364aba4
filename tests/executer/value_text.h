// Values as short texts for the executer's tests, so that a table of cases
// states its expected results in one line each.
#pragma once

#include <cstdio>
#include <string>

#include "kernel/include/matdesc.h"

namespace exec_test {

inline std::string num(double d) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", d);
    return b;
}

// "5", "m 1x3 [1 2 3]", "c 1x1 [3 | 7]", "a {1,3,1} [1 5 9]", "s cde",
// "sa 1x2 [f,ab]", "st 1x2" for a structure array (with first_members the
// first member of each instance follows: "st 1x2 {4} {3}"), "none" for no
// record.
inline std::string show(const matdesc *m, bool first_members = false) {
    if (m == nullptr) return "none";
    std::string out;
    switch (md_type(m->flags)) {
    case TYPE_SCALAR:
        return num(m->scalar);
    case TYPE_MATRIX: {
        const int64_t n = m->rows * m->cols;
        out = (m->flags & MD_COMPLEX) ? "c " : "m ";
        out += std::to_string(m->rows) + "x" + std::to_string(m->cols) + " [";
        for (int64_t i = 0; i < n; ++i) out += (i ? " " : "") + num(m->data[i]);
        if (m->flags & MD_COMPLEX) {
            out += " |";
            for (int64_t i = 0; i < n; ++i) out += " " + num(m->data[n + i]);
        }
        return out + "]";
    }
    case TYPE_ARRAY: {
        out = "a {";
        int64_t n = 1;
        for (int64_t i = 0; i < m->rows; ++i) {
            out += (i ? "," : "") + num(m->data[i]);
            n *= static_cast<int64_t>(m->data[i]);
        }
        out += "} [";
        const int64_t all = (m->flags & MD_COMPLEX) ? 2 * n : n;
        for (int64_t i = 0; i < all; ++i) out += (i ? " " : "") + num(m->data[m->rows + i]);
        return out + "]";
    }
    case TYPE_STRING:
        return "s " + std::string(reinterpret_cast<const char *>(m->data));
    case TYPE_STRING_ARRAY: {
        const auto *e = reinterpret_cast<const sa_entry *>(m->data);
        const int64_t n = m->rows * m->cols;
        const char *pool = reinterpret_cast<const char *>(e + n);
        out = "sa " + std::to_string(m->rows) + "x" + std::to_string(m->cols) + " [";
        for (int64_t i = 0; i < n; ++i) out += (i ? "," : "") + std::string(pool + e[i].offset);
        return out + "]";
    }
    case TYPE_STRUCT: {
        const auto *s = reinterpret_cast<const strucdesc *>(m);
        out = "st " + std::to_string(s->rows) + "x" + std::to_string(s->scol);
        if (first_members)
            for (int64_t i = 0; i < s->rows * s->scol; ++i)
                out += " {" + show(&s->gsep[i * s->member_count].value, true) + "}";
        return out;
    }
    default:
        return "type " + std::to_string(md_type(m->flags));
    }
}

}  // namespace exec_test
