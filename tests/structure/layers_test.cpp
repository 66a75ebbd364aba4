// The engine's layering, read from the source tree itself: every directory
// under kernel/ sits in one layer, includes reach only lower layers (or the
// public headers), the embedding interface's entry points are defined and
// called only on top, and the front ends include only the public headers.
// Also read from the tree: error numbers and opcodes appear in the engine's
// code by name only.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path root = MOXEL_SOURCE_DIR;

// Bottom to top, as the README's Layout draws them. Directories of one layer
// never include each other.
const std::map<std::string, int> layer_of = {
    {"include", -1},  // the public headers: no code, no includes of the engine
    {"platform", 0},
    {"base", 1},
    {"workspace", 2},
    {"files", 3},
    {"sparse", 4},
    {"values", 5},
    {"output", 6},
    {"executer", 7},
    {"linalg", 8},
    {"operators", 9},
    {"printing", 9},
    {"console", 9},
    {"loader", 9},
    {"system", 9},
    {"streams", 9},
    {"builtins", 9},
    {"graphics", 9},
    {"spbuiltins", 9},
    {"datasets", 9},
    {"archive", 10},
    {"symfiles", 10},
    {"random", 11},
    {"mathfns", 11},
    {"fft", 11},
    {"arrays", 11},
    {"strings", 11},
    {"programs", 12},
    {"api", 13},
};

std::string read_text(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text with comments, string and character literals blanked, so that
// a name in a message or a remark does not count as code.
std::string code_only(const std::string &text) {
    std::string out = text;
    enum { CODE, LINE, BLOCK, STRING, CHAR } state = CODE;
    for (size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        const char next = i + 1 < out.size() ? out[i + 1] : '\0';
        switch (state) {
        case CODE:
            if (c == '/' && next == '/') state = LINE, out[i] = ' ';
            else if (c == '/' && next == '*') state = BLOCK, out[i] = ' ';
            else if (c == '"') state = STRING;
            else if (c == '\'') state = CHAR;
            break;
        case LINE:
            if (c == '\n') state = CODE;
            else out[i] = ' ';
            break;
        case BLOCK:
            if (c == '*' && next == '/') state = CODE, out[i] = out[i + 1] = ' ', ++i;
            else if (c != '\n') out[i] = ' ';
            break;
        case STRING:
        case CHAR:
            if (c == '\\') {
                out[i] = ' ';
                if (i + 1 < out.size() && out[i + 1] != '\n') out[++i] = ' ';
            } else if (c == (state == STRING ? '"' : '\'')) {
                state = CODE;
            } else if (c != '\n') {
                out[i] = ' ';
            }
            break;
        }
    }
    return out;
}

struct source_file {
    fs::path path;
    std::string directory;  // under kernel/, or "" elsewhere
    std::string text;
};

std::vector<source_file> sources_under(const fs::path &dir) {
    std::vector<source_file> files;
    for (const auto &entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        const std::string ext = entry.path().extension().string();
        if (ext != ".cpp" && ext != ".h" && ext != ".inc" && ext != ".c" && ext != ".def") continue;
        const fs::path relative = fs::relative(entry.path(), root / "kernel");
        files.push_back({entry.path(), relative.begin()->string(), read_text(entry.path())});
    }
    return files;
}

int line_of(const std::string &text, size_t at) {
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

TEST(Layers, EveryKernelDirectoryHasALayer) {
    for (const auto &entry : fs::directory_iterator(root / "kernel")) {
        if (!entry.is_directory()) continue;
        EXPECT_TRUE(layer_of.count(entry.path().filename().string()))
            << entry.path().filename() << " is in no layer: add it here and to the README's Layout";
    }
}

TEST(Layers, IncludesPointDown) {
    const std::regex include(R"(#include\s*"kernel/([a-z_]+)/)");
    for (const source_file &f : sources_under(root / "kernel")) {
        const int from = layer_of.at(f.directory);
        for (auto it = std::sregex_iterator(f.text.begin(), f.text.end(), include); it != std::sregex_iterator();
             ++it) {
            const std::string to = (*it)[1].str();
            if (to == f.directory) continue;
            ASSERT_TRUE(layer_of.count(to)) << f.path << " includes unknown kernel/" << to;
            const int target = layer_of.at(to);
            EXPECT_TRUE(to == "include" || target < from)
                << f.path << ":" << line_of(f.text, size_t(it->position())) << ": " << f.directory << " (layer "
                << from << ") includes " << to << " (layer " << target << ")";
        }
    }
}

TEST(Layers, OnlyPublicHeadersCrossDirectories) {
    // Each directory shows the others one header; the rest is its own. Its
    // handler list is read only by the interface, which builds the table.
    const std::map<std::string, std::string> public_header = {{"executer", "exec.h"}};
    const std::regex include(R"re(#include\s*"kernel/([a-z_]+)/([a-z_.]+)")re");
    for (const source_file &f : sources_under(root / "kernel")) {
        for (auto it = std::sregex_iterator(f.text.begin(), f.text.end(), include); it != std::sregex_iterator();
             ++it) {
            const std::string dir = (*it)[1].str(), header = (*it)[2].str();
            if (dir == f.directory || dir == "include") continue;
            const auto named = public_header.find(dir);
            const std::string expected = named != public_header.end() ? named->second : dir + ".h";
            const bool handler_list = header == "handlers.inc" && f.directory == "api";
            EXPECT_TRUE(header == expected || handler_list)
                << f.path << ":" << line_of(f.text, size_t(it->position())) << " includes kernel/" << dir << "/"
                << header << ", not the directory's public header " << expected;
        }
    }
}

TEST(Layers, PublicHeadersIncludeOnlyEachOther) {
    const std::regex include(R"(#include\s*"([^"]+)\")");
    for (const source_file &f : sources_under(root / "kernel" / "include")) {
        for (auto it = std::sregex_iterator(f.text.begin(), f.text.end(), include); it != std::sregex_iterator(); ++it)
            EXPECT_TRUE(fs::exists(root / "kernel" / "include" / (*it)[1].str()))
                << f.path << " includes " << (*it)[1].str();
    }
}

TEST(Layers, EntryPointsLiveOnTop) {
    // MOXEL_ functions are the embedding interface: defined and called only
    // in kernel/api, so no layer below can reach back up through them.
    const std::regex call(R"(\bMOXEL_[A-Z][a-z][A-Za-z]*\s*\()");
    for (const source_file &f : sources_under(root / "kernel")) {
        if (f.directory == "api" || f.directory == "include") continue;
        const std::string code = code_only(f.text);
        for (auto it = std::sregex_iterator(code.begin(), code.end(), call); it != std::sregex_iterator(); ++it)
            ADD_FAILURE() << f.path << ":" << line_of(code, size_t(it->position())) << ": " << it->str();
    }
}

TEST(Layers, OnlyThePlatformCallsTheSystem) {
    // Files, streams and waits go through the platform's call table, where
    // tests can make any call fail; nothing else reaches the system headers.
    const std::regex header(R"(#include\s*<(unistd|fcntl|dlfcn)\.h>)");
    const std::regex call(
        R"((^|[^A-Za-z0-9_:.>])([A-Za-z_]+::)*(fopen|fdopen|fclose|fread|fwrite|fseeko?|ftello?|fflush|tmpfile|fopencookie|)"
        R"(unlink|sleep|usleep|nanosleep|sleep_for|sleep_until)\s*\(|std::(remove|rename)\s*\(|)"
        R"((^|[^A-Za-z0-9_])::(open|read|write|close)\s*\()");
    for (const source_file &f : sources_under(root / "kernel")) {
        if (f.directory == "platform") continue;
        for (auto it = std::sregex_iterator(f.text.begin(), f.text.end(), header); it != std::sregex_iterator(); ++it)
            ADD_FAILURE() << f.path << ":" << line_of(f.text, size_t(it->position())) << ": " << it->str();
        const std::string code = code_only(f.text);
        for (auto it = std::sregex_iterator(code.begin(), code.end(), call); it != std::sregex_iterator(); ++it)
            ADD_FAILURE() << f.path << ":" << line_of(code, size_t(it->position())) << ": " << it->str();
    }
}

TEST(Layers, OneDoorToBlasAndLapack) {
    // Every prototype of the platform's BLAS and LAPACK comes in through one
    // header, so every call goes through the bridge's size checks.
    const std::regex header(R"(#include\s*<(cblas|lapacke|lapack|f77blas|openblas_config)[a-z_]*\.h>)");
    for (const source_file &f : sources_under(root / "kernel")) {
        if (fs::relative(f.path, root / "kernel").generic_string() == "linalg/foreign.h") continue;
        for (auto it = std::sregex_iterator(f.text.begin(), f.text.end(), header); it != std::sregex_iterator(); ++it)
            ADD_FAILURE() << f.path << ":" << line_of(f.text, size_t(it->position())) << ": " << it->str();
    }
}

TEST(Layers, FrontEndsSeeOnlyThePublicHeaders) {
    const std::regex include(R"(#include\s*"([^"]+)\")");
    for (const char *front_end : {"terminal", "gui/symbols"}) {
        if (!fs::exists(root / front_end)) continue;
        for (const auto &entry : fs::directory_iterator(root / front_end)) {
            const std::string text = read_text(entry.path());
            for (auto it = std::sregex_iterator(text.begin(), text.end(), include); it != std::sregex_iterator();
                 ++it) {
                const std::string name = (*it)[1].str();
                // The symbol editor names the GUI's headers by their folder
                // path (its data page derives from the editor's page frame).
                const bool own = fs::exists(root / front_end / name) ||
                                 (std::string(front_end) == "gui/symbols" && name.rfind("gui/", 0) == 0 &&
                                  name.rfind("gui/shell/", 0) != 0 && fs::exists(root / name));
                EXPECT_TRUE(own || name == "moxel.h" || name == "uidebug.h" || name == "matdesc.h")
                    << entry.path() << " includes " << name;
            }
        }
    }
}

// The GUI's parts include their own headers, each other's (the parts'
// folders and the shell's stand-ins for the pages not built yet are the
// include directories they share, and the editor names its headers from the
// source root) and the public headers, never the engine's insides.
TEST(Layers, GuiSeesOnlyThePublicHeaders) {
    const std::regex include(R"(#include\s*"([^"]+)\")");
    const fs::path gui = fs::weakly_canonical(root / "gui");
    int files = 0;
    for (const auto &entry : fs::recursive_directory_iterator(gui)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
        ++files;
        const std::string text = read_text(entry.path());
        for (auto it = std::sregex_iterator(text.begin(), text.end(), include); it != std::sregex_iterator(); ++it) {
            const std::string name = (*it)[1].str();
            bool inside = false;
            for (const fs::path &dir :
                 {entry.path().parent_path(), gui / "shell", gui / "editor", gui / "symbols", gui / ".."}) {
                const fs::path target = fs::weakly_canonical(dir / name);
                const std::string rel = fs::relative(target, gui).generic_string();
                inside = inside || (fs::exists(target) && rel.rfind("..", 0) != 0);
            }
            EXPECT_TRUE(inside || name == "moxel.h" || name == "uidebug.h" || name == "matdesc.h")
                << entry.path() << " includes " << name;
        }
    }
    EXPECT_GT(files, 0) << "no GUI sources under " << gui;
}

// Numbers that the name checks below would take for an error number or an
// opcode but that are neither: the file under kernel/, the number and why.
struct not_a_code {
    const char *file;
    int number;
    const char *why;
};
const not_a_code not_codes[] = {
    {"system/moxel_so/moxel_so.c", 11, "the default library's version"},
    {"workspace/config.cpp", 1500, "the default count of globals"},
    {"executer/opcodes.h", 1792, "the highest opcode, which bounds the opcode tables"},
    {"strings/calendar.cpp", 1752, "the year of the calendar reform"},
};

bool is_not_a_code(const fs::path &path, int number) {
    const std::string file = fs::relative(path, root / "kernel").generic_string();
    for (const not_a_code &n : not_codes)
        if (file == n.file && number == n.number) return true;
    return false;
}

// Error numbers by name: no bare number of 2 or more where the engine raises,
// stores, logs or returns an error. 0 (no error) and 1 stay: they are the
// statuses of the functions that return them, not error numbers. A
// `return N;` is flagged wherever it is; a function that returns some other
// code names it (SYMBOL_TYPE_OTHER, '\t', ...).
TEST(Names, ErrorNumbersByName) {
    const std::string number = R"(([2-9]|[1-9][0-9]{1,2}))";  // the table ends below 1000
    const std::string args = R"((?:[^();]|\([^();]*\))*)";  // one level of nested parentheses
    const std::regex sites[] = {
        std::regex(R"(\braise_runtime_error\s*\()" + args + R"(,\s*)" + number + R"(\s*\))"),
        std::regex(R"(\bset_last_error\s*\(\s*)" + number + R"(\s*\))"),
        std::regex(R"(\blog_error\s*\(\s*)" + number + R"(\s*,)"),
        std::regex(R"(\breturn\s+)" + number + R"(\s*;)"),
    };
    for (const source_file &f : sources_under(root / "kernel")) {
        const std::string code = code_only(f.text);
        for (const std::regex &site : sites)
            for (auto it = std::sregex_iterator(code.begin(), code.end(), site); it != std::sregex_iterator(); ++it)
                if (!is_not_a_code(f.path, std::stoi((*it)[1].str())))
                    ADD_FAILURE() << f.path << ":" << line_of(code, size_t(it->position()))
                                  << ": a bare error number; use its ERR_ name: " << it->str();
    }
}

// The opcodes of 1024 and up, as opcodes.def numbers them.
std::set<int> high_opcodes() {
    std::set<int> codes;
    const std::string def = code_only(read_text(root / "kernel" / "executer" / "opcodes.def"));
    const std::regex row(R"(\bX\((1[0-9]{3}),)");
    for (auto it = std::sregex_iterator(def.begin(), def.end(), row); it != std::sregex_iterator(); ++it)
        codes.insert(std::stoi((*it)[1].str()));
    return codes;
}

// Opcodes by name: no four-digit literal that is an opcode anywhere in the
// engine but the table that numbers them. Sizes such as 1024 are no opcode
// and pass.
TEST(Names, OpcodesByName) {
    const std::set<int> opcodes = high_opcodes();
    ASSERT_GT(opcodes.size(), 100u) << "opcodes.def was not read";
    const std::regex literal(R"((^|[^\w.])([0-9]{4})(?![\w.]))");
    for (const source_file &f : sources_under(root / "kernel")) {
        if (f.path.filename() == "opcodes.def") continue;
        const std::string code = code_only(f.text);
        for (auto it = std::sregex_iterator(code.begin(), code.end(), literal); it != std::sregex_iterator(); ++it) {
            const int n = std::stoi((*it)[2].str());
            if (opcodes.count(n) && !is_not_a_code(f.path, n))
                ADD_FAILURE() << f.path << ":" << line_of(code, size_t(it->position(2)))
                              << ": opcode " << n << " as a number; use its OPC_ name";
        }
    }
}

}  // namespace
