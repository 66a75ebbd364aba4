// Test programs written as statements "name = built-in(arguments)": the
// operand pushes as small functions, and a script that adds one statement
// a line. Suites with statements of their own derive from ScriptBase.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kernel/include/matdesc.h"
#include "tests/support/mxbuild/mxbuild.h"

namespace mxb::script {

// One operand push.
using Arg = std::function<void(Program &, Code &)>;
inline Arg num(double v) {
    return [v](Program &, Code &c) { c.push_real(v); };
}
inline Arg str(const std::string &s) {
    return [s](Program &, Code &c) { c.push_string(s); };
}
inline Arg var(const std::string &name) {
    return [name](Program &p, Code &c) { c.push_global(p.item_of(name)); };
}

// `Self` is the deriving script, so that its own statements chain with
// these.
template <class Self>
class ScriptBase {
public:
    explicit ScriptBase(const std::string &source) { p.used_source(source); }
    Self &global(const std::string &name, const Value &v) {
        p.global(name, v);
        return self();
    }
    // The global's item; a new global when there is none: a sparse one for
    // a sparse target, else a scalar 0.
    int64_t item(const std::string &name, int kind = TYPE_MATRIX) {
        const int64_t at = p.item_of(name);
        if (at >= 0)
            return at;
        return kind == TYPE_SPARSE ? p.global(name, Value::sparse()) : p.scalar(name, 0);
    }
    // name = built-in(args), the target pushed as the given kind.
    Self &set(const std::string &name, int opcode, const std::vector<Arg> &args, int kind = TYPE_MATRIX) {
        const int64_t at = item(name, kind);
        c.file(1, ++line);
        c.target_global(at, kind);
        for (const Arg &a : args)
            a(p, c);
        c.op(opcode);
        c.op("=");
        return self();
    }

    Program p;
    Code &c = p.main();
    int32_t line = 0;

protected:
    Self &self() { return static_cast<Self &>(*this); }
};

}  // namespace mxb::script
