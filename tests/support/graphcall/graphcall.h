// Writes a graphsev3 call of any graph type into a builder program: the
// settings by name, every one the caller leaves out with a sound default,
// pushed in the type's argument order and followed by the type. Test
// tooling only.
#pragma once

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "kernel/graphics/graphics.h"
#include "tests/support/mxbuild/mxbuild.h"

namespace graphcall {

// A number is pushed as a scalar, a text as an inline string, a vector or
// table as a global matrix.
struct Matrix {
    int64_t rows = 1, cols = 1;
    std::vector<double> values;
};
using SettingValue = std::variant<double, std::string, Matrix>;

// The default of a setting: zero numbers, empty texts, vectors of the
// length their role reads, tables of one zero row with counts of 0; the
// graph file "g.tkf", the PostScript file "g.ps", colours 1 on a page of
// colour 0, a 9 x 6.85 inch frame.
SettingValue default_value(graph_setting id);

class Call {
public:
    explicit Call(double type) : type_(type) {}
    Call &set(graph_setting id, double v);
    Call &set(graph_setting id, const std::string &text);
    Call &set(graph_setting id, const char *text) { return set(id, std::string(text)); }
    Call &set(graph_setting id, const std::vector<double> &row);
    Call &set(graph_setting id, const Matrix &m);
    // Leaves the last n settings out: too few arguments for the type.
    Call &drop(int n);
    // Argument count without the type, as the type's table gives it
    // (arg_count must be given for a type the engine does not know).
    Call &arguments(int count);

    // Pushes the arguments and the type and calls graphsev3; with `result`
    // (an item offset) the result is assigned to that global. Returns the
    // item offsets of the settings passed as global matrices.
    std::map<graph_setting, int64_t> emit(mxb::Program &p, mxb::Code &c, int64_t result = -1) const;
    // A whole program: a line record, the call (its result in "r" for the
    // conversion types), then "print r" when asked, and the end.
    mxb::Program program(bool print_result = false) const;

private:
    double type_;
    std::map<graph_setting, SettingValue> values_;
    int drop_ = 0;
    int arguments_ = -1;
};

// The RGB table of the tests: row 0 black, 1 red, 2 green, 3 blue, the
// rest grey.
Matrix test_rgb_table();

}  // namespace graphcall
