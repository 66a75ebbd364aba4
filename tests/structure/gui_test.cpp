// The GUI's folders, read from the source tree: the source editor's and the
// symbol editor's parts reach the shell only through their hosts, naming
// every header by its folder path; every icon and image that the code names
// is in a resource file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

const fs::path root = MOXEL_SOURCE_DIR;

std::string read_text(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool is_source(const fs::path &path) {
    const std::string ext = path.extension().string();
    return ext == ".cpp" || ext == ".h";
}

// The resource paths (":/images/x.png") that the resource files of gui/
// give, each file under its prefix.
std::set<std::string> resources() {
    std::set<std::string> names;
    const std::regex file(R"(<file>([^<]+)</file>)");
    for (const auto &entry : fs::recursive_directory_iterator(root / "gui")) {
        if (entry.path().extension() != ".qrc") continue;
        const std::string text = read_text(entry.path());
        for (auto it = std::sregex_iterator(text.begin(), text.end(), file); it != std::sregex_iterator(); ++it) {
            names.insert(":/" + (*it)[1].str());
            EXPECT_TRUE(fs::exists(entry.path().parent_path() / (*it)[1].str())) << entry.path() << ": " << (*it)[1];
        }
    }
    return names;
}

}  // namespace

// gui/editor and gui/symbols include their own and each other's headers by
// their folder path, and the engine's public headers; never a header of the
// shell, whose services they reach through EditorHost and SymbolHost.
TEST(GuiParts, ReachTheShellOnlyThroughTheirHosts) {
    const std::regex include(R"(#include\s*"([^"]+)\")");
    int files = 0;
    for (const char *part : {"gui/editor", "gui/symbols"}) {
        for (const auto &entry : fs::directory_iterator(root / part)) {
            if (!entry.is_regular_file() || !is_source(entry.path())) continue;
            ++files;
            const std::string text = read_text(entry.path());
            for (auto it = std::sregex_iterator(text.begin(), text.end(), include); it != std::sregex_iterator();
                 ++it) {
                const std::string name = (*it)[1].str();
                const bool byFolder = (name.rfind("gui/editor/", 0) == 0 || name.rfind("gui/symbols/", 0) == 0) &&
                                      fs::exists(root / name);
                const bool engine = name.find('/') == std::string::npos && fs::exists(root / "kernel/include" / name);
                EXPECT_TRUE(byFolder || engine) << entry.path() << " includes " << name;
                const fs::path shell = root / "gui/shell";
                EXPECT_FALSE(name.rfind("gui/shell/", 0) == 0 || fs::exists(shell / name) ||
                             fs::exists(shell / fs::path(name).filename()))
                    << entry.path() << " includes the shell's " << name;
            }
        }
    }
    EXPECT_GT(files, 20);
}

// An action whose icon names no resource shows a blank button.
TEST(GuiResources, EveryImageNamedIsInAResourceFile) {
    const std::set<std::string> given = resources();
    ASSERT_FALSE(given.empty());
    const std::regex named(R"(":/(images/[A-Za-z0-9_]+\.png)\")");
    // Names the shell's action table gives without the folder.
    const std::regex bare(R"(\"([a-z0-9_]+\.png)\")");
    int seen = 0;
    for (const auto &entry : fs::recursive_directory_iterator(root / "gui")) {
        if (!entry.is_regular_file() || !is_source(entry.path())) continue;
        const std::string text = read_text(entry.path());
        for (const std::regex *r : {&named, &bare})
            for (auto it = std::sregex_iterator(text.begin(), text.end(), *r); it != std::sregex_iterator(); ++it) {
                const std::string name = (*it)[1].str();
                const std::string path = ":/" + (r == &named ? name : "images/" + name);
                ++seen;
                EXPECT_TRUE(given.count(path) == 1) << entry.path() << " names " << path;
            }
    }
    EXPECT_GT(seen, 30);
}
