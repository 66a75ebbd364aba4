// Path helpers, path-list iteration and temporary names.
#include <sys/stat.h>

#include <cstring>

#include "kernel/platform/platform.h"
#include "tests/support/engine_fixture.h"

namespace host_test {
namespace {

// Works on a local copy because normalize_path rewrites its argument in place. A nonzero result
// becomes "<invalid>", so the tables can list good and bad paths alike; rc, when given, receives
// the raw result.
std::string normalized(const std::string &in, int *rc = nullptr) {
    char path[PATH_BUFFER];
    std::snprintf(path, sizeof path, "%s", in.c_str());
    int result = normalize_path(path);
    if (rc) *rc = result;
    return result == 0 ? std::string(path) : std::string("<invalid>");
}

TEST(Paths, Normalize) {
    const std::string cwd = fs::current_path().string();
    // The parent may be the root itself: from "/w", "../x" must give "/x", so the table drops the
    // "/" there to avoid expecting "//x".
    const std::string parent = fs::current_path().parent_path().string();
    struct Case { std::string in, out; };
    // The valid rows show that a trailing separator is kept, backslashes become slashes and ".."
    // at the root stays there. The invalid ones hold a doubled separator or one of : * ? ; and the
    // double quote.
    const Case cases[] = {
        {"a.b", cwd + "/a.b"},
        {"../x", (parent == "/" ? "" : parent) + "/x"},
        {"./y/", cwd + "/y/"},
        {"", cwd},
        {"/tmp/../f", "/f"},
        {"\\tmp\\f", "/tmp/f"},
        {"/..", "/"},
        {"/", "/"},
        {"/a/./b/../c/", "/a/c/"},
        {"a:b", "<invalid>"},
        {"/a//b", "<invalid>"},
        {"a\\\\b", "<invalid>"},
        {"a*b", "<invalid>"},
        {"x?", "<invalid>"},
        {"a;b", "<invalid>"},
        {"\"q\"", "<invalid>"},
    };
    for (const Case &c : cases) EXPECT_EQ(normalized(c.in), c.out) << '"' << c.in << '"';
    int rc = 0;
    normalized("a*b", &rc);
    EXPECT_EQ(rc, 1);
    // A result that would not fit its buffer is invalid.
    EXPECT_EQ(normalized(std::string(1020, 'a')), "<invalid>");
}

TEST(Paths, Parts) {
    struct Case { const char *path, *file; bool separator; };
    const Case cases[] = {
        {"x", "x", false}, {"/d/x", "x", true}, {"d\\x", "x", true}, {"d/", "", true}, {"", "", false},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(path_file_part(c.path), c.file) << c.path;
        EXPECT_EQ(has_path_separator(c.path), c.separator) << c.path;
    }
    struct Sep { const char *in, *out; };
    // An empty path stays empty, since adding a separator would turn it into the root. A trailing
    // backslash already counts as a separator.
    const Sep seps[] = {{"/a", "/a/"}, {"/a/", "/a/"}, {"", ""}, {"a\\", "a\\"}};
    for (const Sep &s : seps) {
        char path[PATH_BUFFER];
        std::strcpy(path, s.in);
        path_add_separator(path);
        EXPECT_STREQ(path, s.out) << s.in;
    }
    // An array rather than a pointer to a literal, because path_to_slashes changes the text in
    // place.
    char path[] = "a\\b\\c";
    EXPECT_STREQ(path_to_slashes(path), "a/b/c");
}

// Steps through a list; each step's candidate, then "none".
std::vector<std::string> candidates(const char *list, const char *name, bool nonempty) {
    std::vector<std::string> out;
    const char *rest = list;
    // The two iterators end differently. The plain one returns null along with its last candidate,
    // so that candidate is still stored: "/a;/b" gives "/a/f", then "/b/f" with null. The nonempty
    // one returns null when it has no candidate left, so the loop breaks before storing.
    while (rest != nullptr) {
        char candidate[PATH_BUFFER];
        // Each step overwrites the candidate with a full path, so it must start again from the
        // bare name.
        std::strcpy(candidate, name);
        const char *next = nonempty ? next_path_candidate_nonempty(candidate, rest)
                                    : next_path_candidate(candidate, rest);
        if (next == nullptr && nonempty) break;
        out.push_back(candidate);
        rest = next;
    }
    return out;
}

TEST(Paths, ListIteration) {
    using V = std::vector<std::string>;
    struct Case { const char *list, *name; bool nonempty; V expected; };
    // A directory in the name is dropped before the list's one is put in front: "dir/f" under
    // "/a/" gives "/a/f". An empty entry is skipped by the nonempty iterator, but gives the bare
    // file name with the plain one.
    const Case cases[] = {
        {";;/a;;/b;", "f", true, V{"/a/f", "/b/f"}},
        {"/a/;b", "dir/f", true, V{"/a/f", "b/f"}},
        {"", "f", true, V{}},
        {";;;", "f", true, V{}},
        {"/a;/b", "f", false, V{"/a/f", "/b/f"}},
        {"/a;", "f", false, V{"/a/f"}},  // only an empty text after the ';'
        {"/a;;/b", "x\\f", false, V{"/a/f", "f", "/b/f"}},
    };
    for (const Case &c : cases) EXPECT_EQ(candidates(c.list, c.name, c.nonempty), c.expected) << c.list;
}

TEST(Paths, SearchAlongTheSourcePath) {
    TempDir d1, d2;
    write_file(d2 / "prog.mx", "x");
    write_file(d1 / "both.mx", "1");
    workspace_state *state = new workspace_state{};
    std::string list = d1.str() + ";" + d2.str();
    // Allocated with plat_malloc to match the plat_free below; the extra byte takes the
    // terminator, which memcpy copies along.
    state->src_path = static_cast<char *>(plat_malloc(list.size() + 1));
    std::memcpy(state->src_path, list.c_str(), list.size() + 1);

    char name[PATH_BUFFER] = "prog.mx";
    struct stat st;
    ASSERT_EQ(stat((d2 / "prog.mx").c_str(), &st), 0);
    // A hit returns the file's modification time and replaces the name with the path found; 0
    // means not found.
    EXPECT_EQ(search_src_path(state->src_path, name), int64_t(st.st_mtime));
    EXPECT_EQ(std::string(name), (d2 / "prog.mx").string());

    // A name that exists as passed wins over the list.
    std::string given = (d2 / "prog.mx").string();
    // d1 comes before d2 in the list, so this file would be picked if the list were searched
    // before the name as passed. The bare name further down does find it.
    write_file(d1 / "prog.mx", "shadow");
    std::strcpy(name, given.c_str());
    EXPECT_GT(search_src_path(state->src_path, name), 0);
    EXPECT_EQ(std::string(name), given);
    std::strcpy(name, "prog.mx");
    EXPECT_GT(search_path_list(state->src_path, name), 0);
    EXPECT_EQ(std::string(name), (d1 / "prog.mx").string());

    std::strcpy(name, "absent.mx");
    // A miss must leave the name as it was.
    EXPECT_EQ(search_src_path(state->src_path, name), 0);
    EXPECT_STREQ(name, "absent.mx");
    EXPECT_EQ(search_path_list(nullptr, name), 0);

    plat_free(state->src_path);
    state->src_path = nullptr;
    std::strcpy(name, "prog.mx");
    EXPECT_EQ(search_src_path(state->src_path, name), 0);  // only the name as passed
    delete state;
}

TEST(Paths, TemporaryNames) {
    TempDir dir;
    // The returned name is allocated, and the caller releases it with plat_free.
    char *a = temp_name(dir.str().c_str(), "ttmp_");
    char *b = temp_name(dir.str().c_str(), "ttmp_");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_STRNE(a, b);
    // rfind with position 0 matches only at the start, so this tests for the prefix.
    EXPECT_EQ(std::string(a).rfind(dir.str() + "/ttmp_", 0), 0u);
    EXPECT_TRUE(fs::is_regular_file(a));  // made exclusively, so no one else gets it
    plat_free(a);
    plat_free(b);

    char into[PATH_BUFFER];
    EXPECT_EQ(temp_name_into(into, dir.str().c_str(), "p"), 0);
    EXPECT_EQ(std::string(path_file_part(into)).substr(0, 1), "p");
    EXPECT_EQ(temp_name_into(into, dir.str().c_str(), "p", 8), 1);  // no room
    // The name is made by creating the file, so a directory that does not exist gives 1.
    EXPECT_EQ(temp_name_into(into, (dir / "missing").c_str(), "p"), 1);
}

}  // namespace
}  // namespace host_test
