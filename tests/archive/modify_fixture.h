// What the tests of mdawritesome and mdaappend share: an archive's
// variables read back with mdaread and shown in mda.py's words, so that the
// system's reading and the independent decoder are held to one text.
#pragma once

#include <charconv>

#include "tests/archive/ar_fixture.h"

namespace ar_test {

// A number as Python's repr shows small whole and binary fractions.
inline std::string py_number(double x) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, x).ptr;
    std::string s(text, end);
    if (s.find_first_of(".en") == std::string::npos)
        s += ".0";
    return s;
}

inline std::string py_numbers(const char *label, const double *v, int64_t n) {
    std::string s = std::string("  ") + label;
    for (int64_t i = 0; i < n; ++i)
        s += " " + py_number(v[i]);
    return s + "\n";
}

inline std::string py_text(const std::string &t) { return "'" + t + "'"; }

// The value lines mda.py prints for a dense value (its "var" line left out).
inline std::string shown(const matdesc *v) {
    if (v == nullptr)
        return "missing";
    const bool complex = (v->flags & MD_COMPLEX) != 0;
    switch (md_type(v->flags)) {
    case TYPE_SCALAR: return "  matrix 1x1\n" + py_numbers("re", &v->scalar, 1);
    case TYPE_MATRIX: {
        const int64_t n = v->rows * v->cols;
        std::string s =
            "  matrix " + std::to_string(v->rows) + "x" + std::to_string(v->cols) + "\n" + py_numbers("re", v->data, n);
        return complex ? s + py_numbers("im", v->data + n, n) : s;
    }
    case TYPE_ARRAY: {
        int64_t n = 1;
        for (int64_t d = 0; d < v->rows; ++d)
            n *= int64_t(v->data[d]);
        std::string s = py_numbers("array dims", v->data, v->rows) + py_numbers("re", v->data + v->rows, n);
        return complex ? s + py_numbers("im", v->data + v->rows + n, n) : s;
    }
    case TYPE_STRING: return "  string " + py_text(reinterpret_cast<const char *>(v->data)) + "\n";
    case TYPE_STRING_ARRAY: {
        const int64_t n = v->rows * v->cols;
        const auto *records = reinterpret_cast<const uint64_t *>(v->data);
        const char *pool = reinterpret_cast<const char *>(v->data) + 16 * n;
        std::string s = "  strings " + std::to_string(v->rows) + "x" + std::to_string(v->cols) + " [";
        for (int64_t i = 0; i < n; ++i)
            s += (i > 0 ? ", " : "") + py_text(pool + records[2 * i]);
        return s + "]\n";
    }
    default: return "kind " + std::to_string(md_type(v->flags));
    }
}

// The value lines of a decoded variable, without its entry fields.
inline std::string value_lines(const Decoded &d, const std::string &name) {
    const auto it = d.values.find(name);
    if (it == d.values.end())
        return "missing";
    return it->second.substr(it->second.find('\n') + 1);
}

class Modifying : public Archives {
protected:
    // Every dense, non-empty variable of each decoded file read back with
    // mdaread shows as mda.py decoded it.
    void expect_read_back(const std::vector<std::string> &files, const std::vector<Decoded> &decoded) {
        Script s;
        std::vector<std::tuple<std::string, size_t, std::string>> reads;
        for (size_t f = 0; f < files.size(); ++f)
            for (const auto &[name, value] : decoded[f].values) {
                const bool dense =
                    value.find(" type=30 ") != std::string::npos || value.find(" type=20 ") != std::string::npos ||
                    value.find(" type=40 ") != std::string::npos || value.find(" type=50 ") != std::string::npos;
                if (!dense || value.find("\n  empty") != std::string::npos)
                    continue;
                const std::string g = "rb" + std::to_string(reads.size());
                s.set(g, OPC_intr_mdaread, {str(files[f]), str(name)});
                reads.emplace_back(g, f, name);
            }
        ASSERT_EQ(run(s), 0) << errors();
        for (const auto &[g, f, name] : reads)
            EXPECT_EQ(shown(loaded->global(g.c_str())), value_lines(decoded[f], name)) << files[f] << " " << name;
        finish();
    }
};

}  // namespace ar_test
