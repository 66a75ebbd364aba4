// Temporary directories and files for tests. Every test process gets its own
// directory, so tests that CTest runs in parallel never share a file.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace test_files {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() : TempDir(fs::temp_directory_path()) {}
    // Inside another directory than the usual temporary one.
    explicit TempDir(const fs::path &base) {
        std::string pattern = (base / "moxel_test_XXXXXX").string();
        char *made = mkdtemp(pattern.data());
        EXPECT_NE(made, nullptr);
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const fs::path &path() const { return path_; }
    std::string str() const { return path_.string(); }
    fs::path operator/(const std::string &name) const { return path_ / name; }

private:
    fs::path path_;
};

// The user's own folder of a temporary directory, where the system keeps
// the files it names itself (its logs, spool and lock files).
inline fs::path private_folder(const fs::path &temp) { return temp / ("moxel11-" + std::to_string(::geteuid())); }
inline fs::path private_folder(const TempDir &temp) { return private_folder(temp.path()); }

// The permission bits of a file, not followed through a link (0 when it
// is not there).
inline unsigned mode_of(const fs::path &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

// The process's umask for the life of the object. The file-mode tests run
// under both of kUmasks, neither of which gives the private mode 0600.
class Umask {
public:
    explicit Umask(mode_t mask) : before_(::umask(mask)) {}
    ~Umask() { ::umask(before_); }
    Umask(const Umask &) = delete;
    Umask &operator=(const Umask &) = delete;

private:
    mode_t before_;
};
inline constexpr mode_t kUmasks[] = {002, 027};

// The directory of this test process, removed when the process ends.
inline const TempDir &process_dir() {
    static const TempDir dir;
    return dir;
}

inline void write_file(const fs::path &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Writes bytes to a file of this process's directory; returns its path.
inline std::string write_temp(const std::string &name, const std::vector<uint8_t> &bytes) {
    const fs::path path = process_dir() / name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(out.good()) << path;
    return path.string();
}

}  // namespace test_files
