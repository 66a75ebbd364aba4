// The configuration file: line syntax, keys, expansion and its errors.
#include <functional>

#include "kernel/workspace/config_syntax.h"
#include "kernel/base/base.h"
#include "kernel/platform/platform.h"
#include "tests/support/engine_fixture.h"

namespace host_test {
namespace {

// Drains the reader the way a workspace would see the file: the position advances inside `file`,
// and the false return at the end of the text stops the loop. `file` holds a pointer into `text`,
// so `text` must outlive it.
std::vector<std::string> logical_lines(const std::string &text) {
    config_text file{text.data(), text.size(), 0};
    std::vector<std::string> lines;
    std::string line;
    while (read_config_line(file, line)) lines.push_back(line);
    return lines;
}

TEST(ConfigSyntax, LogicalLines) {
    using L = std::vector<std::string>;
    // A trailing backslash continues the line; empty physical lines vanish,
    // also between continued ones; '#' cuts with the blanks before it.
    EXPECT_EQ(logical_lines("lib_path = /dir\\\nsub\n"), L{"lib_path = /dirsub"});
    // The text "a = 1\", an empty CRLF line and "2" join to "a = 12": the empty line between them
    // does not end the continuation, and the carriage returns are dropped. The last line is
    // returned although no newline ends it.
    EXPECT_EQ(logical_lines("a = 1\\\n\r\n2\r\nb = 3"), (L{"a = 12", "b = 3"}));
    // The blank and the tab before '#' go with the comment. A line holding just a comment still
    // counts as a logical line and comes back as an empty string, so callers must accept empty
    // lines.
    EXPECT_EQ(logical_lines("log_file = a \t#b\n# only a comment\n"), (L{"log_file = a", ""}));
    // Unlike the comment line above, physical lines without any characters give no logical line at
    // all.
    EXPECT_EQ(logical_lines("\n\r\n"), L{});
    // A backslash at the very end of the text has nothing to join; it is dropped and the line is
    // still delivered.
    EXPECT_EQ(logical_lines("x = 1\\"), L{"x = 1"});
}

// lookup_config_key returns the key's number, or -1, and sets `start` to where the value begins.
// The numbers are written out here, so renumbering the keys shows up as a failure.
TEST(ConfigSyntax, KeyLookup) {
    struct Case { const char *line; int key; const char *value; };
    // Leading blanks and tabs are skipped, letter case does not matter, and the '=' may be doubled
    // or left out: "Screen==  on" and "maxprocsize 9" both find their values. A key with nothing
    // after it has an empty value, which differs from an unknown key. A null value marks the cases
    // where `start` is not checked.
    const Case cases[] = {
        {"Screen==  on", 22, "on"},
        {"  src_path=a;b ", 0, "a;b "},  // blanks at the end stay
        {"\tPROMPT_HIST_NUM = 3", 68, "3"},
        {"maxprocsize 9", 61, "9"},
        {"extra_lib_path", 37, ""},
        {"unknown = 1", -1, nullptr},
        {"   ", -1, nullptr},
    };
    for (const Case &c : cases) {
        size_t start = 0;
        std::string line = c.line;
        EXPECT_EQ(lookup_config_key(line, start), c.key) << c.line;
        // For "extra_lib_path" the value is empty, so `start` may equal the length of the line;
        // substr accepts that and gives "", while a larger offset would throw.
        if (c.value != nullptr) {
            EXPECT_EQ(line.substr(start), c.value) << c.line;
        }
    }
    // The way back from number to name gives the lower-case spelling, whatever case the file used.
    EXPECT_STREQ(config_key_name(0), "src_path");
    EXPECT_STREQ(config_key_name(68), "prompt_hist_num");
}

TEST(ConfigSyntax, OnOffWords) {
    // On exactly when the lower-case letters "on" stand together anywhere.
    struct Case { const char *value; int result; };
    // The match is a plain substring search, so "none" and "bonus" switch on because both contain
    // "on". "On" and "oN" fail on letter case, "o n" on the blank, and "no" on the order of the
    // letters. "1" and "yes" have no special meaning.
    const Case cases[] = {{"on", 1},  {" on\t", 1}, {"none", 1}, {"bonus", 1}, {"onoff", 1}, {"ON", 0},
                          {"On", 0},  {"oN", 0},     {"off", 0},  {"OFF ", 0},  {"", 0},      {"0", 0},
                          {"1", 0},   {"yes", 0},    {"o n", 0},  {"no", 0}};
    for (const Case &c : cases) EXPECT_EQ(parse_on_off(c.value), c.result) << '"' << c.value << '"';
}

// Base of the tests that build a workspace from a configuration text. Workspaces made through
// create() belong to the test, which must free them itself.
class ConfigFile : public HomeFixture {
protected:
    // Creates a workspace from the given file; null when creation fails.
    WorkspaceHandle_t *create(const std::string &cfg) {
        // The file has to be written first, because the configuration is read while the workspace
        // is being created.
        write_cfg(cfg);
        return MOXEL_CreateWorkspace("cfg");
    }
    // Two settings live in process-wide variables rather than in a workspace. They are put back
    // here so that a test which changes them cannot influence the next one; the base class's own
    // clean-up still has to run afterwards.
    void TearDown() override {
        config_outwidth = 256;
        config_exitlog = 0;
        HomeFixture::TearDown();
    }
    std::string home_no_slash() const { return home.str(); }
};

TEST_F(ConfigFile, DefaultsWithAnEmptyFile) {
    // Points TMP at the test's home directory, so that the expected tmp_path below is known on
    // every machine.
    EnvGuard tmp("TMP", home.str().c_str());
    WorkspaceHandle_t *h = create("");
    ASSERT_NE(h, nullptr);
    const workspace_state *s = h->ws->state;
    EXPECT_EQ(s->listing_page, 20);
    EXPECT_EQ(s->counts_search_limit, 15);
    EXPECT_EQ(s->file_permissions, 0666);
    // Numeric word: g with '#' (2), blank separator (1 << 7), "\n" rows
    // (1 << 10), bit 14, width 16 << 16, precision 8 << 24.
    EXPECT_EQ(s->print_format[0], 2u | 0x80u | 0x400u | 0x4000u | (16u << 16) | (8u << 24));
    // String words: 2, whole strings (bit 6), separators as above, 16 and 16.
    EXPECT_EQ(s->print_format[1], 2u | 0x40u | 0x80u | 0x400u | (16u << 16) | (16u << 24));
    EXPECT_EQ(s->print_format[2], s->print_format[1]);
    EXPECT_EQ(s->rnd_mult, 1664525u);
    EXPECT_EQ(s->rnd_inc, 1013904223u);
    EXPECT_STREQ(s->missing_text, ".");
    EXPECT_STREQ(s->win_printer_device, "LPT1");
    // One more than the configured number: "maxglobals = 1500" also gives 1501, as KeysTakeEffect
    // shows.
    EXPECT_EQ(s->maxglobals, 1501);
    EXPECT_EQ(s->maxlocals, 2000);
    EXPECT_EQ(s->symbol_count, 1);
    EXPECT_NE(s->names, nullptr);
    EXPECT_NE(s->items, nullptr);
    EXPECT_NE(s->registry, nullptr);
    EXPECT_EQ(s->make, 1);
    EXPECT_EQ(s->complex_tol, 2.23e-16);
    EXPECT_EQ(s->lpwidth, 80);
    EXPECT_EQ(s->coreleft_val, 1e6);
    EXPECT_EQ(s->complex_char, 'i');
    EXPECT_EQ(s->year_base, 1900);
    EXPECT_EQ(s->mul_params[0], 5);
    EXPECT_EQ(s->screen, 1);
    EXPECT_EQ(s->translator, 0);
    EXPECT_EQ(s->autoload_mode, 0);
    // moxeldir and tmp_path are stored with a closing slash, work_dir without one. Code that
    // appends file names has to respect this difference.
    EXPECT_EQ(std::string(s->moxeldir), home.str() + "/");
    EXPECT_EQ(std::string(s->tmp_path), home.str() + "/");
    EXPECT_EQ(std::string(s->work_dir), fs::current_path().string());
    // "moxel." in the user's own folder of the temporary directory, the
    // state's address, ".err".
    char expected[1100];
    // The address of the state is part of the name, so two workspaces alive at the same time in
    // one process cannot share a log file. %p requires a void pointer, hence the cast.
    std::snprintf(expected, sizeof expected, "%s/moxel.%p.err",
                  test_files::private_folder(fs::path(plat_temp_dir())).c_str(), static_cast<const void *>(s));
    EXPECT_STREQ(s->errlog_name, expected);
    EXPECT_STREQ(s->errlog_name_copy, expected);
    MOXEL_FreeWorkspace(h);
}

// Without an error-log path the workspace's error log goes to the user's own
// folder of $TMPDIR, never into the working directory nor into the shared
// directory itself; it is opened without following a link.
TEST_F(ConfigFile, ErrorLogWithoutAPathGoesToTheTemporaryDirectory) {
    // `shared` plays the temporary directory and `work` the current one. Keeping them apart lets
    // the test tell a log written to the wrong place from one written to the right place.
    TempDir shared, work;
    EnvGuard tmpdir("TMPDIR", shared.str().c_str());
    const fs::path temp = test_files::private_folder(shared);
    // Changes the current directory for the length of the test and restores it even when an ASSERT
    // leaves early. `before` is initialised ahead of the constructor's body, so it holds the old
    // directory. The object is declared after the two TempDirs and is therefore destroyed before
    // them, so the process has left `work` by the time that directory's guard goes.
    struct InDirectory {
        explicit InDirectory(const fs::path &dir) : before(fs::current_path()) { fs::current_path(dir); }
        ~InDirectory() { fs::current_path(before); }
        fs::path before;
    } in_work(work.path());
    // An err_path line with an empty value counts as no path, so the log falls back to the
    // temporary directory.
    WorkspaceHandle_t *h = create("err_path =\n");
    ASSERT_NE(h, nullptr);
    char name[64];
    std::snprintf(name, sizeof name, "moxel.%p.err", static_cast<const void *>(h->ws->state));
    EXPECT_EQ(MOXEL_WriteErrorLog(h, "first report\n"), 0);
    EXPECT_EQ(read_file(temp / name), "first report\n");
    EXPECT_TRUE(fs::is_empty(work.path()));
    // A link put in the log's place is not followed.
    const fs::path target = work / "target";
    write_file(target, "");
    // create_symlink fails on a name that exists, so the real log has to go before the link can
    // take its place. The link bears the exact name that the next write will open.
    fs::remove(temp / name);
    fs::create_symlink(target, temp / name);
    MOXEL_WriteErrorLog(h, "second report\n");
    // The target was created empty and has to stay empty. The result of the second write is not
    // examined; what matters here is that nothing went through the link.
    EXPECT_EQ(read_file(target), "");
    // Removes the link itself, not its target, so that the private folder can be checked for
    // leftovers after the workspace is freed.
    fs::remove(temp / name);
    MOXEL_FreeWorkspace(h);
    EXPECT_TRUE(fs::is_empty(temp));
    // The single entry allowed in the shared directory is the user's private folder. A log placed
    // directly beside it would raise the count to two.
    EXPECT_EQ(std::distance(fs::directory_iterator(shared.path()), fs::directory_iterator()), 1);
}

TEST_F(ConfigFile, KeysTakeEffect) {
    // Supplies the value for the cases that refer to $(MOXEL_T_A). The guard lives until the test
    // ends, so the variable is set for all of them.
    EnvGuard a("MOXEL_T_A", "/envdir");
    using Check = std::function<void(const workspace_state *)>;
    struct Case { const char *cfg; Check check; };
    // Some results differ from the text in the file. A repeated key keeps its last value: 10 then
    // 20 gives 21. file_permissions is read as octal, so 644 means 0644. coreleft_val is
    // multiplied by 1048576, so 2 becomes 2097152. autoload alone gives mode 2, with autodelete
    // mode 1, and autodelete alone stays 0. Backslashes become slashes in loadexe_path and
    // src_path but not in extra_lib_path, and loadexe_path and dlib_path gain a closing slash
    // while src_path, a list, does not.
    const Case cases[] = {
        {"lib_path = /dir\\\nsub", [](auto *s) { EXPECT_STREQ(s->lib_path, "/dirsub"); }},
        {"log_file = a#b", [](auto *s) { EXPECT_STREQ(s->log_file, "a"); }},
        {"Screen==  off", [](auto *s) { EXPECT_EQ(s->screen, 0); }},
        {"maxglobals = 1500", [](auto *s) { EXPECT_EQ(s->maxglobals, 1501); }},
        {"maxlocals = 1996", [](auto *s) { EXPECT_EQ(s->maxlocals, 2000); }},
        {"maxglobals = 10\nmaxglobals = 20", [](auto *s) { EXPECT_EQ(s->maxglobals, 21); }},
        {"lpwidth = 0", [](auto *s) { EXPECT_EQ(s->lpwidth, 0); }},
        {"translator = on", [](auto *s) { EXPECT_EQ(s->translator, 1); }},
        {"screen = Off", [](auto *s) { EXPECT_EQ(s->screen, 0); }},
        {"autoload = on", [](auto *s) { EXPECT_EQ(s->autoload_mode, 2); }},
        {"autoload = on\nautodelete = on", [](auto *s) { EXPECT_EQ(s->autoload_mode, 1); }},
        {"autodelete = on", [](auto *s) { EXPECT_EQ(s->autoload_mode, 0); }},
        {"make = off", [](auto *s) { EXPECT_EQ(s->make, 1); }},
        {"file_permissions = 644", [](auto *s) { EXPECT_EQ(s->file_permissions, 0644); }},
        {"coreleft_val = 2", [](auto *s) { EXPECT_EQ(s->coreleft_val, 2097152.0); }},
        {"crout_tol = 1e-9", [](auto *s) { EXPECT_EQ(s->crout_tol, 1e-9); }},
        {"complex_char = j", [](auto *s) { EXPECT_EQ(s->complex_char, 'j'); }},
        {"compiler_trace = line", [](auto *s) { EXPECT_EQ(s->compiler_trace, 2); }},
        {"loadexe_path = \\x\\y", [](auto *s) { EXPECT_STREQ(s->loadexe_path, "/x/y/"); }},
        {"dlib_path = /lib", [](auto *s) { EXPECT_STREQ(s->dlib_path, "/lib/"); }},
        {"src_path = /a;b\\c", [](auto *s) { EXPECT_STREQ(s->src_path, "/a;b/c"); }},
        {"extra_lib_path = a\\b", [](auto *s) { EXPECT_STREQ(s->extra_lib_path, "a\\b"); }},
        {"win_printer_device = PRN", [](auto *s) { EXPECT_STREQ(s->win_printer_device, "PRN"); }},
        {"save_path = $(MOXEL_T_A)/s", [](auto *s) { EXPECT_STREQ(s->save_path, "/envdir/s"); }},
        // An escaped reference stays; the one after it is expanded.
        {"alt_editor = a\\$(X)b$(MOXEL_T_A)",
         [](auto *s) { EXPECT_STREQ(s->alt_editor, "a\\$(X)b/envdir"); }},
        {"MOXELDIR = /inst\nlib_path = $(MOXELDIR)/lib", [](auto *s) {
             // A reference yields the folder without the closing slash, although moxeldir is
             // stored with one. Otherwise "$(MOXELDIR)/lib" would come out as "/inst//lib".
             EXPECT_STREQ(s->lib_path, "/inst/lib");
             EXPECT_STREQ(s->moxeldir, "/inst/");
         }},
        {"MOXELDIR = $(MOXEL_T_A)/m/", [](auto *s) { EXPECT_STREQ(s->moxeldir, "/envdir/m/"); }},
        {"err_path = /logs", [](auto *s) {
             char expected[64];
             std::snprintf(expected, sizeof expected, "/logs/moxel.%p.err", static_cast<const void *>(s));
             EXPECT_STREQ(s->errlog_name, expected);
         }},
        {"precision = 4\nbogus = 1\ndat_fmt_version = 92", [](auto *s) { EXPECT_EQ(s->lpwidth, 80); }},
    };
    for (const Case &c : cases) {
        // The checks are lambdas that report their own position in the table; the trace adds the
        // configuration text, which identifies the failing case.
        SCOPED_TRACE(c.cfg);
        WorkspaceHandle_t *h = create(c.cfg);
        ASSERT_NE(h, nullptr) << MOXEL_GetError();
        c.check(h->ws->state);
        MOXEL_FreeWorkspace(h);
    }
    // A reference to MOXELDIR without a MOXELDIR line is the home directory.
    WorkspaceHandle_t *h = create("lib_path = $(MOXELDIR)/lib");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(std::string(h->ws->state->lib_path), home.str() + "/lib");
    MOXEL_FreeWorkspace(h);
    // Also covers the case with "bogus = 1": an unknown key neither stops the creation nor
    // produces this message.
    EXPECT_EQ(log().find("Invalid value"), std::string::npos) << log();
}

TEST_F(ConfigFile, ProcessWideSettings) {
    // Both values are read from process-wide atomics, not from the workspace's state; TearDown
    // puts their defaults back.
    WorkspaceHandle_t *h = create("outwidth = 100\nexitlog = on");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(config_outwidth.load(), 100);
    EXPECT_EQ(config_exitlog.load(), 1);
    MOXEL_FreeWorkspace(h);
}

TEST_F(ConfigFile, InvalidValuesAreLoggedAndIgnored) {
    using Check = std::function<void(const workspace_state *)>;
    struct Case { const char *cfg; const char *key; Check check; };
    // A refused number leaves the default in place. 257 is just beyond the largest outwidth, and
    // lpwidth refuses -1 although KeysTakeEffect shows that 0 is accepted. The number with twenty
    // nines is too large even for 64 bits, so the conversion must notice the overflow instead of
    // wrapping round to something acceptable.
    const Case cases[] = {
        {"lpwidth = -1", "lpwidth", [](auto *s) { EXPECT_EQ(s->lpwidth, 80); }},
        {"lpwidth = 300", "lpwidth", [](auto *s) { EXPECT_EQ(s->lpwidth, 80); }},
        {"outwidth = 257", "outwidth", [](auto *) { EXPECT_EQ(config_outwidth.load(), 256); }},
        {"maxglobals = 2000000", "maxglobals", [](auto *s) { EXPECT_EQ(s->maxglobals, 1501); }},
        {"maxglobals = 99999999999999999999", "maxglobals", [](auto *s) { EXPECT_EQ(s->maxglobals, 1501); }},
        {"maxlocals = -5", "maxlocals", [](auto *s) { EXPECT_EQ(s->maxlocals, 2000); }},
        {"compiler_trace = loud", "compiler_trace", [](auto *s) { EXPECT_EQ(s->compiler_trace, 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cfg);
        // Reopening with "w" empties the log, so a message found below belongs to this case and
        // not to an earlier one.
        ASSERT_EQ(MOXEL_SetLogFile(log_path.c_str(), "w"), 0);
        WorkspaceHandle_t *h = create(c.cfg);
        ASSERT_NE(h, nullptr);
        c.check(h->ws->state);
        std::string expected =
            std::string(" Invalid value for '") + c.key + "' in configuration file, ignored.\n";
        EXPECT_NE(log().find(expected), std::string::npos) << log();
        MOXEL_FreeWorkspace(h);
    }
    // A value longer than its member is refused, not cut.
    WorkspaceHandle_t *h = create("lib_path = /" + std::string(1100, 'x'));
    ASSERT_NE(h, nullptr);
    // The value has 1101 characters. The workspace is still created, and the member keeps its
    // empty default rather than a shortened path that might name some other folder.
    EXPECT_STREQ(h->ws->state->lib_path, "");
    MOXEL_FreeWorkspace(h);
}

TEST_F(ConfigFile, SwitchesReadEveryValue) {
    // A switch takes every value without a message: on when it holds the
    // lower-case letters "on", else off, whatever the default was (screen
    // is on, translator and autoload off by default).
    using Check = std::function<void(const workspace_state *)>;
    struct Case { const char *cfg; Check check; };
    // "none", "bonus", "cotton" and "onward" all contain "on" and switch on, while "ON", "1" and
    // "yes" switch off. In the pair with "autodelete = ON" that second line reads as off, so the
    // mode stays 2 instead of becoming 1.
    const Case cases[] = {
        {"screen = ON", [](auto *s) { EXPECT_EQ(s->screen, 0); }},
        {"screen = 1", [](auto *s) { EXPECT_EQ(s->screen, 0); }},
        {"screen = yes", [](auto *s) { EXPECT_EQ(s->screen, 0); }},
        {"screen =", [](auto *s) { EXPECT_EQ(s->screen, 0); }},
        {"screen = bonus", [](auto *s) { EXPECT_EQ(s->screen, 1); }},
        {"translator = none", [](auto *s) { EXPECT_EQ(s->translator, 1); }},
        {"translator = On", [](auto *s) { EXPECT_EQ(s->translator, 0); }},
        {"autoload = on\nautodelete = ON", [](auto *s) { EXPECT_EQ(s->autoload_mode, 2); }},
        {"autoload = none\nautodelete = cotton", [](auto *s) { EXPECT_EQ(s->autoload_mode, 1); }},
        {"declare_warn = onward", [](auto *s) { EXPECT_EQ(s->declare_warn, 1); }},
        {"signed_zeros = ON", [](auto *s) { EXPECT_EQ(s->signed_zeros, 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cfg);
        ASSERT_EQ(MOXEL_SetLogFile(log_path.c_str(), "w"), 0);
        WorkspaceHandle_t *h = create(c.cfg);
        ASSERT_NE(h, nullptr);
        c.check(h->ws->state);
        // This is where switches differ from the numeric keys: no value of a switch is reported as
        // invalid.
        EXPECT_EQ(log().find("Invalid value"), std::string::npos) << log();
        MOXEL_FreeWorkspace(h);
    }
    // exitlog is process-wide, so the second creation below replaces what this one left. Starting
    // with "ON" shows 0 before "on" turns it to 1.
    WorkspaceHandle_t *h = create("exitlog = ON");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(config_exitlog.load(), 0);
    MOXEL_FreeWorkspace(h);
    h = create("exitlog = on");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(config_exitlog.load(), 1);
    // A setting changed through the interface reads its value alike.
    ASSERT_EQ(MOXEL_SetSetting(h, "screen", "nonsense"), 0);
    // "nonsense" contains "on", so it switches the screen on, just as it would in the file.
    EXPECT_EQ(h->ws->state->screen, 1);
    ASSERT_EQ(MOXEL_SetSetting(h, "screen", "YES"), 0);
    EXPECT_EQ(h->ws->state->screen, 0);
    MOXEL_FreeWorkspace(h);
}

TEST_F(ConfigFile, ExpansionAndOpenErrors) {
    // Forty characters is the longest name accepted in a reference. The table holds a name of 41,
    // which fails, and the end of the test looks this one up.
    const std::string name40(40, 'N');
    EnvGuard v40(name40.c_str(), "/forty");
    // This variable contains itself, and the next two contain each other. Expanding them would go
    // on without end, so the expansion has to give up with an error.
    EnvGuard self("MOXEL_T_SELF", "x$(MOXEL_T_SELF)");
    EnvGuard ping("MOXEL_T_PING", "$(MOXEL_T_PONG)");
    EnvGuard pong("MOXEL_T_PONG", "$(MOXEL_T_PING)");
    // The null value makes sure that the variable is not defined, whatever environment the tests
    // are started from; the 498 cases depend on it.
    EnvGuard undefined("MOXEL_T_UNDEFINED", nullptr);
    struct Case { std::string cfg; int error; bool moxeldir_pass; };
    // Error 29 is a '$' without an opening parenthesis, 497 a missing closing one, 498 an
    // undefined variable, and 486 a name that is too long or an expansion that does not end. While
    // MOXELDIR itself is being worked out, an endless reference gives 499 instead, so MOXEL_T_SELF
    // appears with both numbers. The last field tells whether the log must also mention
    // get_moxeldir().
    const Case cases[] = {
        {"lib_path = $A", 29, false},
        {"lib_path = $", 29, false},
        {"lib_path = $(ABC", 497, false},
        {"lib_path = $(" + std::string(41, 'N') + ")", 486, false},
        {"lib_path = $(MOXEL_T_UNDEFINED)", 498, false},
        {"lib_path = $(MOXEL_T_SELF)", 486, false},
        {"lib_path = $(MOXEL_T_PING)", 486, false},
        {"MOXELDIR = $(MOXELDIR)/x", 499, true},
        {"MOXELDIR = $(MOXEL_T_UNDEFINED)", 498, true},
        {"MOXELDIR = $(MOXEL_T_SELF)", 499, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cfg);
        ASSERT_EQ(MOXEL_SetLogFile(log_path.c_str(), "w"), 0);
        // Clears the number left by the case before, so that the one checked below comes from this
        // creation.
        MOXEL_SetError(0);
        EXPECT_EQ(create(c.cfg), nullptr);
        EXPECT_EQ(MOXEL_GetError(), c.error);
        char number[8];
        // The log pads the number to four digits between blanks: 29 becomes " 0029 ". With the
        // closing zero that takes seven of the eight bytes.
        std::snprintf(number, sizeof number, " %04d ", c.error);
        std::string text = log();
        EXPECT_NE(text.find(std::string(number) + error_text(c.error) +
                            " : 'read_config_file() in MOXEL_CreateWorkspace()'\n"),
                  std::string::npos) << text;
        // Compares two truth values, so the text must be there for the MOXELDIR cases and must be
        // absent for the others.
        EXPECT_EQ(text.find("get_moxeldir() failed") != std::string::npos, c.moxeldir_pass) << text;
    }
    // A name of exactly 40 characters is looked up.
    WorkspaceHandle_t *h = create("lib_path = $(" + name40 + ")");
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->ws->state->lib_path, "/forty");
    MOXEL_FreeWorkspace(h);
}

TEST_F(ConfigFile, MissingFile) {
    MOXEL_SetError(0);
    EXPECT_EQ(MOXEL_CreateWorkspace("none"), nullptr);
    EXPECT_EQ(MOXEL_GetError(), 28);
    // No configuration was written in this test, so the message has to name the file that was
    // looked for in the home directory.
    std::string path = (home / "mxrun.cfg").string();
    EXPECT_NE(log().find(" 0028 Can't open configuration file : '" + path + "'\n"), std::string::npos) << log();
}

TEST_F(ConfigFile, FileFoundThroughMxrun11Cfg) {
    TempDir other;
    // The two files carry different widths, 40 here and 50 in the home directory, so the value
    // read at the end tells which of them was used.
    write_file(other / "mxrun.cfg", "lpwidth = 40\n");
    write_cfg("lpwidth = 50\n");
    cfg_dir.set(other.str().c_str());
    WorkspaceHandle_t *h = MOXEL_CreateWorkspace("cfgdir");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->ws->state->lpwidth, 40);
    MOXEL_FreeWorkspace(h);
}

TEST_F(ConfigFile, TemporaryDirectory) {
    TempDir temp;
    // With TMP undefined the search has to go on to TEMP, which is the step under test.
    EnvGuard tmp("TMP", nullptr);
    EnvGuard te("TEMP", temp.str().c_str());
    WorkspaceHandle_t *h = create("");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(std::string(h->ws->state->tmp_path), temp.str() + "/");
    MOXEL_FreeWorkspace(h);

    // A configured folder that does not exist gives the current directory.
    h = create("tmp_path = " + temp.str() + "/missing");
    ASSERT_NE(h, nullptr);
    // The missing folder is not an error: the workspace is created all the same, and the current
    // directory takes its place, again with a closing slash.
    EXPECT_EQ(std::string(h->ws->state->tmp_path), fs::current_path().string() + "/");
    MOXEL_FreeWorkspace(h);
}

TEST_F(ConfigFile, OutOfMemoryForTheSymbolTables) {
    write_cfg("");
    // Makes calloc fail through the platform's table of calls. That table is shared by the whole
    // process, so it is reset straight after the creation, before the error and the log are
    // examined.
    platform_calls.calloc = [](size_t, size_t) -> void * { return nullptr; };
    EXPECT_EQ(MOXEL_CreateWorkspace("oom"), nullptr);
    platform_calls_reset();
    EXPECT_EQ(MOXEL_GetError(), 30);
    EXPECT_NE(log().find(" 0030 Insufficient memory : 'MOXEL_CreateWorkspace'\n"), std::string::npos) << log();
}

// The shipped file sets every key to its default, so a workspace made from
// it equals one made from an empty file.
TEST_F(ConfigFile, ShippedFileHoldsTheDefaults) {
    // Both workspaces stay alive until the end, because `a` and `b` point into them. Names that
    // contain a state's address, such as errlog_name, would differ between the two and are left
    // out of the comparison.
    WorkspaceHandle_t *empty = create("");
    ASSERT_NE(empty, nullptr);
    WorkspaceHandle_t *shipped = create(read_file(MOXEL_TEST_DEFAULT_CFG));
    ASSERT_NE(shipped, nullptr);
    const workspace_state *a = empty->ws->state, *b = shipped->ws->state;
    EXPECT_EQ(b->lpwidth, a->lpwidth);
    EXPECT_EQ(b->maxglobals, a->maxglobals);
    EXPECT_EQ(b->maxlocals, a->maxlocals);
    EXPECT_EQ(b->coreleft_val, a->coreleft_val);
    EXPECT_EQ(b->screen, a->screen);
    EXPECT_EQ(b->translator, a->translator);
    EXPECT_EQ(b->transtrack, a->transtrack);
    EXPECT_EQ(b->line_numbers, a->line_numbers);
    EXPECT_EQ(b->complex_numbers, a->complex_numbers);
    EXPECT_EQ(b->complex_char, a->complex_char);
    EXPECT_EQ(b->signed_zeros, a->signed_zeros);
    EXPECT_EQ(b->trace_files, a->trace_files);
    EXPECT_EQ(b->file_permissions, a->file_permissions);
    EXPECT_EQ(b->autoload_mode, a->autoload_mode);
    EXPECT_EQ(b->user_lib, a->user_lib);
    EXPECT_EQ(b->moxel_lib, a->moxel_lib);
    EXPECT_EQ(b->compiler_trace, a->compiler_trace);
    EXPECT_EQ(b->declare_warn, a->declare_warn);
    EXPECT_STREQ(b->win_printer_device, a->win_printer_device);
    EXPECT_STREQ(b->tmp_path, a->tmp_path);
    EXPECT_STREQ(b->err_path, a->err_path);
    // These two paths are checked against the home directory rather than against the other
    // workspace. src_path is a list separated by ';', with the current directory first.
    EXPECT_EQ(std::string(b->lib_path), home.str() + "/lib");
    EXPECT_EQ(std::string(b->src_path), ".;" + home.str() + "/src");
    EXPECT_EQ(log().find("Invalid value"), std::string::npos) << log();
    MOXEL_FreeWorkspace(shipped);
    MOXEL_FreeWorkspace(empty);
}

}  // namespace
}  // namespace host_test
