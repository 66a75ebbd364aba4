// Runs the string, date and file built-ins as builder-made programs
// through the embedding interface (the matrix built-ins' fixture: y =
// f(args) in a fresh workspace), with the settings and time zones the
// tests need.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

#include "kernel/strings/strings.h"
#include "tests/builtins/builtins_fixture.h"

namespace strings_test {

using namespace builtins_test;

// TZ set for the test's time, put back afterwards.
class Zone {
public:
    explicit Zone(const char *name) {
        const char *old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        setenv("TZ", name, 1);
        tzset();
    }
    ~Zone() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

// A table row whose program runs with a setting changed.
struct SetCase {
    std::string name;
    int opcode;
    std::vector<Arg> args;
    void (*prepare)(workspace_state *);
    int32_t error;
    Want want;
};

inline void check_with(const SetCase &c) {
    const Result r = call(std::vector<int>{c.opcode}, c.args, false, c.prepare);
    SCOPED_TRACE(c.name + "\n" + r.listing);
    ASSERT_EQ(r.error, c.error) << r.errors;
    if (c.error != 0)
        return;
    EXPECT_EQ(r.record_type, c.want.type);
    if (c.want.type == TYPE_STRING) {
        EXPECT_EQ(r.text, c.want.text);
    } else if (c.want.type == TYPE_STRING_ARRAY) {
        EXPECT_EQ(r.texts, c.want.texts);
    } else {
        EXPECT_EQ(r.rows, c.want.rows);
        EXPECT_EQ(r.cols, c.want.cols);
        EXPECT_TRUE(bits_equal(r.values, c.want.values));
    }
}

inline double error_code(uint32_t n) { return bits_to_double(error_value_bits(n)); }

}  // namespace strings_test
