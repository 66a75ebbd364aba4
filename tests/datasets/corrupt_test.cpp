// Corrupt data sets: every header field of small v96, v92 and oldest-form
// fixtures set in turn to 0, -1, 2^31 - 1, 2^32 - 1 and a value past the
// file's end, and each fixture cut at every byte up to its first row. Every
// case reads the names with getname, opens the file with index variables,
// and opens it again to ask every fact, read every row, seek, write a row
// and close: each ends in a numbered error or goes through,
// perhaps with the size warning; never a crash, a hang or a read past the
// data. The process runs under a 2 GiB address-space limit (an allocation
// limit of the same size under AddressSanitizer), so that a count taken
// from the file unchecked shows as error 30 (or 441, the type vector's).
#include <sys/resource.h>

#include <cstdint>

#include "tests/datasets/ds_fixture.h"

namespace {

using namespace ds_test;

constexpr uint64_t LIMIT = uint64_t{2} << 30;

// GCC names AddressSanitizer by a macro, clang by a feature.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool UNDER_ASAN = true;
#elif defined(__has_feature)
constexpr bool UNDER_ASAN = __has_feature(address_sanitizer);
#else
constexpr bool UNDER_ASAN = false;
#endif

class Corrupt : public DataSets {
protected:
    void SetUp() override {
        // Under AddressSanitizer the limit comes from its allocator options
        // (allocator_may_return_null, max_allocation_size_mb), which the
        // test's environment sets.
        if (!UNDER_ASAN) {
            const rlimit limit{LIMIT, LIMIT};
            ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
        }
    }

    // The programs every case runs on the data set "in.dat": getname, which
    // reads the file by itself; the open statement with index variables; and
    // the open statement with everything that can follow it.
    void make_programs() {
        names_ = std::make_unique<Script>();
        names_->set("short", OPC_intr_getname, {str(path("in"))});
        names_->c.end_of_code();
        index_ = std::make_unique<Script>();
        index_->open("h", str(path("in")), READ, true, num(100)).close("h");
        index_->c.end_of_code();
        program_ = std::make_unique<Script>();
        Script &s = *program_;
        s.global("x", Value::matrix(1, 2, {1, 2}));
        s.open("h", str(path("in")), UPDATE)
            .set("rows", OPC_intr_rowsf, {var("h")})
            .set("cols", OPC_intr_colsf, {var("h")})
            .set("size", OPC_intr_typef, {var("h")})
            .set("complex", OPC_intr_iscplxf, {var("h")})
            .set("types", OPC_intr_vartypef, {var("h")})
            .set("names", OPC_intr_getnamef, {var("h")})
            .set("all", OPC_intr_readr, {var("h"), num(1e12)})
            .set("end", OPC_intr_seekr, {var("h"), num(0)})
            .set("first", OPC_intr_seekr, {var("h"), num(1)})
            .set("again", OPC_intr_readr, {var("h"), num(1)})
            .set("n", OPC_intr_writer, {var("h"), var("x")})
            .close("h");
        s.c.end_of_code();
    }

    // Runs the program on these bytes (and header file); counts the outcomes.
    void run_case(const std::string &what, const std::string &data, const std::string &dht) {
        SCOPED_TRACE(what);
        loaded.reset();
        host_test::write_file(path("in.dat"), data);
        if (!dht.empty())
            host_test::write_file(path("in.dht"), dht);
        for (Script *s : {names_.get(), index_.get(), program_.get()}) {
            loaded.reset();
            exec_test::captured_error().clear();
            loaded = std::make_unique<Loaded>(s->p);
            const int result = loaded->run();
            if (result != 0) {
                EXPECT_NE(errors().find(" error M"), std::string::npos) << errors();
                ++refused;
            } else {
                ++through;
            }
            // No count of these small files needs memory beyond the limit.
            EXPECT_FALSE(reported("M0030") || reported("M0441")) << errors();
        }
    }

    // Sets each 32-bit word (or 16-bit field) of the first `span` bytes of
    // one of the two files in turn.
    void fields(const std::string &what, std::string data, std::string dht, bool in_dht, size_t span, size_t width) {
        std::string &target = in_dht ? dht : data;
        const uint64_t past = target.size() + 8;
        const uint64_t values[5] = {0, 0xFFFFFFFFFFFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF, past};
        for (size_t at = 0; at + width <= span && at + width <= target.size(); at += width) {
            for (uint64_t v : values) {
                const std::string saved = target;
                std::memcpy(&target[at], &v, width);
                run_case(what + " field at " + std::to_string(at) + " = " + std::to_string(v & (width == 4 ? 0xFFFFFFFF : 0xFFFF)),
                         data, dht);
                target = saved;
            }
        }
    }

    void cuts(const std::string &what, const std::string &data, const std::string &dht, bool in_dht, size_t upto) {
        const std::string &target = in_dht ? dht : data;
        for (size_t n = 0; n <= upto && n < target.size(); ++n)
            run_case(what + " cut at " + std::to_string(n), in_dht ? data : target.substr(0, n),
                     in_dht ? target.substr(0, n) : dht);
    }

    // The fixture's files as mxfiles.py writes them.
    std::pair<std::string, std::string> fixture(const std::string &description) {
        write_dataset(description, path("in.dat"));
        const std::string data = host_test::read_file(path("in.dat"));
        const std::string dht =
            std::filesystem::exists(path("in.dht")) ? host_test::read_file(path("in.dht")) : std::string();
        make_programs();
        return {data, dht};
    }

    std::unique_ptr<Script> names_, index_, program_;
    int refused = 0, through = 0;
};

const std::string ROWS = R"("columns": [["AGE", 1], ["name", 0]], "rows": [[1, 2], [3, 4]]})";

TEST_F(Corrupt, V96) {
    const auto [data, dht] = fixture(R"({"form": "v96", "size": 4, )" + ROWS);
    ASSERT_EQ(data.size(), 200u + 16u);
    run_case("as written", data, dht);
    EXPECT_EQ(refused, 0) << errors();
    fields("v96", data, dht, false, 128, 4);
    cuts("v96", data, dht, false, 200);
    EXPECT_GT(refused, 0);
}

TEST_F(Corrupt, V92) {
    const auto [data, dht] = fixture(R"({"form": "v92", "order": "big", "size": 2, )" + ROWS);
    run_case("as written", data, dht);
    EXPECT_EQ(refused, 0) << errors();
    fields("v92", data, dht, false, 128, 4);
    cuts("v92", data, dht, false, 152);
    EXPECT_GT(refused, 0);
}

TEST_F(Corrupt, Oldest16) {
    const auto [data, dht] = fixture(R"({"form": "old16", "size": 8, "complex": true, )" + ROWS);
    run_case("as written", data, dht);
    EXPECT_EQ(refused, 0) << errors();
    fields("old16", data, dht, true, 32, 2);
    fields("old16", data, dht, true, 32, 4);
    cuts("old16", data, dht, true, 144);
    EXPECT_GT(refused, 0);
}

TEST_F(Corrupt, Oldest32) {
    const auto [data, dht] = fixture(R"({"form": "old32", "size": 4, )" + ROWS);
    run_case("as written", data, dht);
    EXPECT_EQ(refused, 0) << errors();
    fields("old32", data, dht, true, 32, 2);
    fields("old32", data, dht, true, 32, 4);
    cuts("old32", data, dht, true, 144);
    EXPECT_GT(refused, 0);
}

}  // namespace
