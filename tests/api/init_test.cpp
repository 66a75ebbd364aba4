// Initialisation, the default library, workspaces, shut-down and the named
// engine properties.
#include <dlfcn.h>

#include <cmath>
#include <functional>
#include <cstring>

#include "kernel/base/base.h"
#include "tests/support/engine_fixture.h"

namespace host_test {
namespace {

// Drives the engine's process-wide state through its public calls: start-up and shut-down, the
// home, the default libraries, the named properties and the bit patterns of missing values. The
// start-up tests point the home at a directory, initialise, and then compare both the returned
// number and the text of the log. The fixture shuts the engine down before the base class tears
// down, so a test may end with the engine still running. The property tests have no fixture and
// set up what they need themselves.
class Engine : public HomeFixture {
protected:
    void TearDown() override {
        MOXEL_Shutdown();
        HomeFixture::TearDown();
    }
};

TEST_F(Engine, Lifecycle) {
    write_cfg(read_file(MOXEL_TEST_DEFAULT_CFG));
    char buffer[1024];
    MOXEL_GetHome(buffer);
    EXPECT_EQ(std::string(buffer), home.str() + "/");

    EXPECT_EQ(MOXEL_Initialize(), 0);
    // The refused second call leaves the engine running: the workspace made below depends on it.
    EXPECT_EQ(MOXEL_Initialize(), 482);
    EXPECT_NE(log().find(" 0482 MOXEL Engine already initialized :\n"), std::string::npos);
    // The home holds no "sheetio.so": logged, start-up went on.
    EXPECT_NE(log().find("ERROR: Opening default dynamic library " + home.str() + "/sheetio.so\n"),
              std::string::npos) << log();

    WorkspaceHandle_t *ws = MOXEL_CreateWorkspace("main");
    ASSERT_NE(ws, nullptr);
    MOXEL_GetWorkspaceName(ws, buffer);
    EXPECT_STREQ(buffer, "main");
    // The 2000 characters are cut to 1023, which with the terminating null just fill the 1024
    // bytes of buffer.
    MOXEL_SetWorkspaceName(ws, std::string(2000, 'w').c_str());
    MOXEL_GetWorkspaceName(ws, buffer);
    EXPECT_EQ(std::strlen(buffer), 1023u);

    // The workspace's error log disappears with it.
    fs::path errlog = ws->ws->state->errlog_name_copy;
    // The path was copied out first because the workspace's state cannot be read after the free.
    // The file is written here so that its absence later proves a removal.
    write_file(errlog, "report\n");
    ASSERT_TRUE(fs::exists(errlog));
    MOXEL_FreeWorkspace(ws);
    EXPECT_FALSE(fs::exists(errlog));

    MOXEL_Shutdown();
    MOXEL_Shutdown();  // a second call does nothing
    // The -2 serves as the sign of an engine that is not initialised; the failed start-ups in the
    // next test are checked the same way.
    EXPECT_EQ(MOXEL_RequestStop(1), -2);
    // The home survives a shut-down, and the engine starts again.
    EXPECT_EQ(MOXEL_Initialize(), 0);
}

TEST_F(Engine, DefaultLibraryMustBePresent) {
    struct Case { const char *what; std::function<void(const fs::path &)> spoil; int error; };
    const Case cases[] = {
        {"missing", [](const fs::path &p) { fs::remove(p); }, 488},
        {"a directory", [](const fs::path &p) { fs::remove(p); fs::create_directory(p); }, 85},
        {"write permission only", [](const fs::path &p) { fs::permissions(p, fs::perms::owner_write); }, 489},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir other;
        fs::path lib = other / "moxel.so";
        // Each case starts from a good copy in a directory of its own, so the damage done by one
        // spoil never reaches the next.
        fs::copy_file(MOXEL_TEST_MOXEL_SO, lib);
        c.spoil(lib);
        ASSERT_EQ(MOXEL_SetHome(other.str().c_str()), 0);
        ASSERT_EQ(MOXEL_SetLogFile(log_path.c_str(), "w"), 0);
        MOXEL_SetError(0);
        EXPECT_EQ(MOXEL_Initialize(), c.error);
        EXPECT_EQ(MOXEL_GetError(), 0);  // returned, not stored
        char line[1200];
        // The number is padded to four digits, so 85 is looked for as " 0085 " and 488 as " 0488
        // ".
        std::snprintf(line, sizeof line, " %04d %s : '%s'\n", c.error, error_text(c.error), lib.c_str());
        EXPECT_NE(log().find(line), std::string::npos) << log();
        EXPECT_EQ(MOXEL_RequestStop(1), -2);  // still not initialised
    }
    // Fixed, the same process initialises.
    ASSERT_EQ(MOXEL_SetHome(home.str().c_str()), 0);
    EXPECT_EQ(MOXEL_Initialize(), 0);
}

// A default library that is no shared object: the log names it, with the
// loader's own message on a line of its own, and start-up goes on.
TEST_F(Engine, UnloadableLibraryIsOnlyLogged) {
    for (const char *name : {"moxel.so", "sheetio.so"}) {
        SCOPED_TRACE(name);
        TempDir other;
        // The good copy goes in first. In the "moxel.so" round the text file then replaces it; in
        // the "sheetio.so" round it stays, and the second library is the only broken one.
        fs::copy_file(MOXEL_TEST_MOXEL_SO, other / "moxel.so", fs::copy_options::overwrite_existing);
        const fs::path broken = other / name;
        write_file(broken, "not a library");
        ASSERT_EQ(MOXEL_SetHome(other.str().c_str()), 0);
        ASSERT_EQ(MOXEL_SetLogFile(log_path.c_str(), "w"), 0);
        EXPECT_EQ(MOXEL_Initialize(), 0);
        // The same file through the loader directly gives the reference text.
        ASSERT_EQ(dlopen(broken.c_str(), RTLD_NOW | RTLD_LOCAL), nullptr);
        // dlerror forgets its message once it has been read, so the text is kept in a string for
        // the comparisons below.
        const std::string why = dlerror();
        ASSERT_NE(why.find(broken.string()), std::string::npos) << why;
        const size_t at = log().find("ERROR: Opening default dynamic library " + broken.string() + "\n");
        ASSERT_NE(at, std::string::npos) << log();
        // Searching from the opening line onwards ties the error code and the loader's message to
        // this library's entry.
        const size_t code = log().find("LoadLibrary error ", at);
        ASSERT_NE(code, std::string::npos) << log();
        EXPECT_NE(log().find(" occurred\n", code), std::string::npos) << log();
        EXPECT_NE(log().find(" " + why + "\n", code), std::string::npos) << log();
        // Without this the second round's MOXEL_Initialize would give 482 instead of 0.
        MOXEL_Shutdown();
    }
}

TEST_F(Engine, HomeSetters) {
    char buffer[1024];
    MOXEL_GetHomeVar(buffer);
    EXPECT_STREQ(buffer, "MXRUNHOME11");
    EXPECT_EQ(MOXEL_SetHomeVar(std::string(128, 'V').c_str()), 486);
    EXPECT_EQ(MOXEL_GetError(), 486);
    // With a slash and the terminating null, 1023 characters would need 1025 bytes, one more than
    // the home buffers used here.
    EXPECT_EQ(MOXEL_SetHome(std::string(1023, 'h').c_str()), 486);
    EXPECT_EQ(MOXEL_SetHome("/inst"), 0);
    MOXEL_GetHome(buffer);
    EXPECT_STREQ(buffer, "/inst/");
}

TEST(EngineProperty, Keys) {
    MOXEL_SetHome("/inst/");
    struct Case { const char *key; int result; const char *answer; };
    // Keys match in either case. An empty key counts as unknown (472), while a null one has its
    // own number (471).
    const Case cases[] = {
        {"kernel_version", 0, "11.0.22"}, {"KERNEL_RELEASE", 0, "11.0.22"}, {"Kernel_Type", 0, "10"},
        {"mxrunhome11", 0, "/inst/"},     {"", 472, nullptr},              {"OTHER", 472, nullptr},
        {nullptr, 471, nullptr},
    };
    for (const Case &c : cases) {
        char buffer[1024] = "";
        MOXEL_SetError(0);
        EXPECT_EQ(MOXEL_GetProperty(buffer, c.key), c.result) << (c.key ? c.key : "null");
        if (c.answer != nullptr) {
            EXPECT_STREQ(buffer, c.answer);
        } else {
            EXPECT_EQ(MOXEL_GetError(), c.result);
        }
    }
}

TEST(EngineProperty, MissingValues) {
    // Bits are copied in and out with memcpy because a NaN compares unequal even to itself, so ==
    // on the doubles could not check them.
    auto from_bits = [](uint64_t bits) { double d; std::memcpy(&d, &bits, 8); return d; };
    uint64_t bits;
    double missing = MOXEL_GetMissing();
    std::memcpy(&bits, &missing, 8);
    EXPECT_EQ(bits, 0x7FFFFFFF00000000ull);
    struct Case { uint64_t bits; int missing; };
    // The rows that count as missing have the top mantissa bit set, whatever the sign or the lower
    // bits. The others are a NaN without that bit, the two infinities and 1.0.
    const Case cases[] = {
        {0x7FFFFFFF00000000ull, 1}, {0x7FF8000000000000ull, 1}, {0xFFF8000000000000ull, 1},
        {0x7FFFFFFF000001F4ull, 1},  // an error-code value (500)
        {0x7FF0000000000001ull, 0},  // a NaN with only low mantissa bits
        {0x7FF0000000000000ull, 0}, {0xFFF0000000000000ull, 0}, {0x3FF0000000000000ull, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(MOXEL_IsMissing(from_bits(c.bits)), c.missing) << std::hex << c.bits;
}

TEST(EngineProperty, FloatConstants) {
    init_float_constants();
    EXPECT_TRUE(std::isinf(float_neg_inf) && float_neg_inf < 0);
    EXPECT_EQ(float_lowest_start, float_neg_inf);
    EXPECT_EQ(float_highest_start, float_pos_inf);
    EXPECT_EQ(float_ln10, std::log(10.0));
    EXPECT_EQ(MOXEL_IsMissing(float_missing), 1);
}

}  // namespace
}  // namespace host_test
