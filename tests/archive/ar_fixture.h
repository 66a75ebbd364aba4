// What the archive tests share: builder-made programs of assignments
// "name = built-in(arguments)", a fixture that runs them in a temporary
// directory, and mda.py, the independent writer and reader of archives.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/archive/archive.h"
#include "kernel/platform/platform.h"
#include "kernel/sparse/sparse.h"
#include "tests/executer/exec_fixture.h"
#include "tests/support/command.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/mxbuild/script.h"

namespace ar_test {

using exec_test::Captured;
using exec_test::Loaded;
using mxb::Code;
using mxb::Program;
using mxb::Value;

using mxb::script::Arg;
using mxb::script::num;
using mxb::script::str;
using mxb::script::var;
using test_command::run_command;

struct Script : mxb::script::ScriptBase<Script> {
    Script() : ScriptBase("archive.src") {}
};

// output file = path; output reset (the run writes there from now on).
inline void output_to(Script &s, const std::string &path) {
    s.c.file(1, ++s.line);
    s.c.op(OPC_stmt_output);
    s.c.word(5);
    s.c.push_string(path);
    s.c.op(OPC_stmt_output);
    s.c.word(3);
}

// output off: the pending line written, the file closed.
inline void output_off(Script &s) {
    s.c.file(1, ++s.line);
    s.c.op(OPC_stmt_output);
    s.c.word(1);
}

// Runs mda.py with the arguments.
inline std::string run_mda(const std::string &arguments) {
    return run_command(std::string(MOXEL_TEST_PYTHON) + " " + MOXEL_TEST_MDA + " " + arguments);
}

// A decoded archive: the value lines of each variable by name (the "var"
// line without its offset and size, which moves may change).
struct Decoded {
    std::string text;
    std::map<std::string, std::string> values;
    bool ok = false;
};

inline Decoded parse_decoded(const std::string &text) {
    Decoded d;
    d.text = text;
    std::istringstream in(text);
    std::string line, current;
    while (std::getline(in, line)) {
        if (line.rfind("var ", 0) == 0) {
            std::istringstream words(line.substr(4));
            std::string index, rest;
            words >> index >> current;
            std::getline(words, rest);
            d.values[current] = rest.substr(0, rest.find(" offset=")) + "\n";
        } else if (line.rfind("  ", 0) == 0 && !current.empty()) {
            d.values[current] += line + "\n";
        } else if (line == "invariants ok") {
            d.ok = true;
        }
    }
    return d;
}

// The data size an "archive" line states.
inline int64_t archive_data_size(const std::string &text) {
    const size_t at = text.find(" data=");
    return at == std::string::npos ? -1 : std::stoll(text.substr(at + 6));
}

// What a reader of an archive's bytes goes to, in either byte order: the
// file's length, the head and descriptor, the directory and every payload
// the directory names; unused space is left out. Empty for bytes that hold
// no whole archive.
inline std::string archive_view(const std::string &bytes) {
    if (bytes.size() < 128)
        return "";
    const bool big = bytes[20] != 0;
    auto word = [&](size_t at, size_t width) -> uint64_t {
        uint64_t v = 0;
        for (size_t i = 0; i < width; ++i)
            v |= uint64_t(uint8_t(bytes[at + (big ? width - 1 - i : i)])) << (8 * i);
        return v;
    };
    const uint64_t header = word(64, 4), count = word(56, 8), data = word(96, 8);
    const uint64_t directory = header + data;
    if (directory > bytes.size() || count > (bytes.size() - directory) / 144)
        return "";
    std::string view = "length " + std::to_string(bytes.size()) + "\n" + bytes.substr(0, 128) +
                       bytes.substr(directory, count * 144);
    for (uint64_t k = 0; k < count; ++k) {
        const uint64_t offset = word(directory + 144 * k + 48, 8), size = word(directory + 144 * k + 56, 8);
        if (header + offset > bytes.size() || size > bytes.size() - header - offset)
            return "";
        view += bytes.substr(header + offset, size);
    }
    return view;
}

// Counts the platform's write and sync calls, the syncs and the bytes written; the
// chosen one fails as a full disk does (with every one after it, for a disk
// that stays failing), or kills the process before it is made.
struct write_faults {
    static inline int calls = 0;
    static inline int syncs = 0;
    static inline int64_t bytes = 0;
    static inline int fail_at = 0;
    static inline bool kill = false;
    static inline bool stays = false;
    static inline platform_call_table real{};

    static bool hit() {
        ++calls;
        if (stays ? calls < fail_at : calls != fail_at)
            return false;
        if (kill)
            raise(SIGKILL);
        return true;
    }
};

class Faulting {
public:
    Faulting(int fail_at, bool kill, bool stays = false) {
        write_faults::calls = 0;
        write_faults::syncs = 0;
        write_faults::bytes = 0;
        write_faults::fail_at = fail_at;
        write_faults::kill = kill;
        write_faults::stays = stays;
        write_faults::real = platform_calls;
        platform_calls.write = [](int fd, const void *data, size_t size) -> long {
            if (write_faults::hit()) {
                errno = ENOSPC;
                return -1;
            }
            const long written = write_faults::real.write(fd, data, size);
            write_faults::bytes += written > 0 ? written : 0;
            return written;
        };
        platform_calls.sync = [](int fd) {
            ++write_faults::syncs;
            if (write_faults::hit()) {
                errno = EIO;
                return -1;
            }
            return write_faults::real.sync(fd);
        };
    }
    ~Faulting() { platform_calls = write_faults::real; }
    Faulting(const Faulting &) = delete;
    Faulting &operator=(const Faulting &) = delete;
};

// A string value (a file's name) over a block of its own, as the built-ins
// find their string operands.
struct BorrowedString {
    explicit BorrowedString(const std::string &text) : block(text.size() / 8 + 1, 0.0) {
        std::memcpy(block.data(), text.data(), text.size());
        value.flags = TYPE_STRING | STATE_BITS_BORROWED;
        value.words = block.size();
        value.data = block.data();
        value.rows = 1;
        value.cols = int64_t(text.size() + 1);
    }
    BorrowedString(const BorrowedString &) = delete;
    BorrowedString &operator=(const BorrowedString &) = delete;
    std::vector<double> block;
    matdesc value{};
};

// The system's own reading: the archive opens (for update, or on the
// reading road) and its directory is whole.
inline int system_check(const std::string &file, bool reading = false) {
    const BorrowedString name(file);
    archive_file a;
    int status = reading ? archive_open_read(&name.value, &a) : archive_open(&name.value, &a);
    if (status == MDA_OK)
        status = reading ? archive_read_directory(&a) : archive_load_directory(&a, true);
    archive_close(&a);
    return status;
}

// One call r = writer(...) of a test that runs every writer the same way,
// on a fixture that holds the variables a to e.
struct WriterCall {
    const char *what;
    int opcode;
    const char *value;  // the global written, or null
    const char *name;   // the stored variable, or null
    bool gap_first;     // run mdaupdate(a = one) cleanly first, so mdapack has work
    double index = 0;   // mdawritesome's position
    double mode = 0;    // mdasave's mode; it saves the globals `saved` names
    bool native_only = false;   // refused in the other byte order
    bool renamed_over = false;  // a new file renamed over the archive: old until it is whole
};

// The statement r = writer(file, value, name[, index]), mdasave(file, saved,
// 0, mode, 0) or mdapack(file).
inline void call_writer(Script &s, const WriterCall &op, const std::string &file) {
    std::vector<Arg> args{str(file)};
    if (op.value)
        args.insert(args.end(), {var(op.value), str(op.name)});
    if (op.opcode == OPC_intr_mdasave)
        args.insert(args.end(), {var("saved"), num(0), num(op.mode), num(0)});
    if (op.opcode == OPC_intr_mdawritesome)
        args.push_back(num(op.index));
    s.set("r", op.opcode, args);
}

class Archives : public ::testing::Test {
protected:
    Archives() = default;
    // The temporary directory inside base.
    explicit Archives(const std::filesystem::path &base) : dir(base) {}
    // Loads the script, lets prepare change the workspace, runs it: 0 for a
    // normal end, 1 after an error.
    int run(Script &s, const std::function<void(workspace_state *)> &prepare = nullptr) {
        load(s);
        if (prepare)
            prepare(ws());
        return loaded->run();
    }
    void load(Script &s) {
        s.c.end_of_code();
        loaded.reset();
        exec_test::captured_error().clear();
        loaded = std::make_unique<Loaded>(s.p);
        EXPECT_EQ(loaded->load_status, 0);
    }
    void finish() { loaded.reset(); }
    // The loaded program run with each write and sync counted: write_faults
    // holds the counts after it.
    void run_counting() {
        Faulting counting(0, false);
        ASSERT_EQ(loaded->run(), 0) << errors();
    }
    // The loaded program run in a child process under Faults(args...), which
    // kill it at the call they are given.
    template <class Faults = Faulting, class... Args> void run_killed(Args... args) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Faults killing(args...);
            loaded->run();
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }
    double number(const char *name) const {
        const matdesc *v = loaded->global(name);
        return v != nullptr && md_type(v->flags) == TYPE_SCALAR ? v->scalar : -999;
    }
    workspace_state *ws() const { return loaded->ws(); }
    std::string path(const std::string &name) const { return (dir / name).string(); }
    const std::string &errors() const { return hooks.error(); }

    // An archive written by mda.py from a JSON description.
    void write_archive(const std::string &json, const std::string &file) {
        const std::string description = path("description.json");
        host_test::write_file(description, json);
        run_mda("write " + description + " " + file);
    }
    // Many archives in one run of mda.py: {file, JSON description}.
    void write_archives(const std::vector<std::pair<std::string, std::string>> &descriptions) {
        std::string json = "{";
        for (const auto &[file, description] : descriptions)
            json += (json.size() > 1 ? ", \"" : "\"") + file + "\": " + description;
        const std::string list = path("descriptions.json");
        host_test::write_file(list, json + "}");
        run_mda("write-all " + list);
    }
    Decoded decode(const std::string &file) { return parse_decoded(run_mda("decode " + file)); }
    // The archive a writer call starts from, at `file`: the fixture's bytes,
    // or with gap_first what mdaupdate(a = one) leaves of them.
    std::string starting_archive(const WriterCall &op, const std::string &file, const std::string &fixture) {
        if (!op.gap_first)
            return fixture;
        Script g;
        g.global("one", Value::matrix(1, 1, {-1}));
        g.set("r", OPC_intr_mdaupdate, {str(file), var("one"), str("a")});
        host_test::write_file(file, fixture);
        EXPECT_EQ(run(g), 0) << errors();
        EXPECT_EQ(number("r"), 0);
        return host_test::read_file(file);
    }
    // Several files in one run of mda.py.
    std::vector<Decoded> decode_all(const std::vector<std::string> &files) {
        if (files.size() == 1)
            return {decode(files[0])};
        std::string arguments = "decode";
        for (const std::string &f : files)
            arguments += " " + f;
        const std::string text = run_mda(arguments);
        std::vector<Decoded> out;
        for (const std::string &f : files) {
            const std::string mark = "file " + f + "\n";
            const size_t at = text.find(mark);
            const size_t end = at == std::string::npos ? at : text.find("\nfile ", at + mark.size());
            out.push_back(parse_decoded(at == std::string::npos ? std::string() : text.substr(at, end - at)));
        }
        return out;
    }

    host_test::TempDir dir;
    host_test::EnvGuard tmpdir{"TMPDIR", dir.str().c_str()};
    Captured hooks;
    std::unique_ptr<Loaded> loaded;
};

// What a value holds, bit for bit: its kind, shape and data words (a
// scalar's own 8 bytes).
struct Shot {
    uint32_t type = 0;
    bool complex = false, empty = false;
    int64_t rows = 0, cols = 0;
    uint64_t words = 0;
    std::string bytes;
    bool operator==(const Shot &) const = default;
};

inline std::ostream &operator<<(std::ostream &out, const Shot &s) {
    out << "type " << s.type << (s.complex ? " complex" : "") << (s.empty ? " empty" : "") << " " << s.rows
        << "x" << s.cols << " words " << s.words << " bytes";
    for (unsigned char c : s.bytes)
        out << " " << int(c);
    return out;
}

inline Shot shot(const matdesc *v) {
    Shot s;
    if (v == nullptr)
        return s;
    s.type = md_type(v->flags);
    s.complex = (v->flags & MD_COMPLEX) != 0;
    s.empty = (v->flags & MD_EMPTY) != 0;
    if (s.type == TYPE_SCALAR) {
        s.bytes.assign(reinterpret_cast<const char *>(&v->scalar), 8);
        return s;
    }
    s.rows = v->rows, s.cols = v->cols, s.words = v->words;
    if (v->data != nullptr)
        s.bytes.assign(reinterpret_cast<const char *>(v->data), size_t(v->words) * 8);
    return s;
}

inline std::string doubles(const std::vector<double> &values) {
    return std::string(reinterpret_cast<const char *>(values.data()), values.size() * 8);
}

inline Shot matrix_shot(int64_t rows, int64_t cols, const std::vector<double> &values, bool complex = false) {
    return Shot{TYPE_MATRIX, complex, false, rows, cols, values.size(), doubles(values)};
}

inline Shot scalar_shot(double x) { return Shot{TYPE_SCALAR, false, false, 0, 0, 0, doubles({x})}; }

// A string array: records {offset, length} and the pool padded to words.
inline Shot strings_shot(int64_t rows, int64_t cols, const std::vector<std::pair<uint64_t, uint64_t>> &records,
                  std::string pool) {
    std::string bytes;
    for (const auto &[offset, length] : records) {
        bytes.append(reinterpret_cast<const char *>(&offset), 8);
        bytes.append(reinterpret_cast<const char *>(&length), 8);
    }
    pool.resize((pool.size() + 7) / 8 * 8, '\0');
    bytes += pool;
    return Shot{TYPE_STRING_ARRAY, false, false, rows, cols, bytes.size() / 8, bytes};
}

inline Shot string_shot(const std::string &text) {
    std::string bytes = text;
    bytes.resize((text.size() + 8) / 8 * 8, '\0');
    return Shot{TYPE_STRING, false, false, 1, int64_t(text.size()) + 1, bytes.size() / 8, bytes};
}

// The status an error-code value carries, or -1 for any other value.
inline int64_t status_of(const matdesc *v) {
    if (v == nullptr || md_type(v->flags) != TYPE_SCALAR)
        return -1;
    const uint64_t bits = double_to_bits(v->scalar);
    return (bits >> 32) == MISSING_HIGH ? int64_t(bits & 0xFFFFFFFF) : -1;
}

// A finished real sparse matrix of the given size and zero-based entries.
inline sparse_matrix *sparse_of(uint64_t rows, uint64_t cols, const std::vector<std::tuple<uint64_t, uint64_t, double>> &entries) {
    sparse_matrix *h = spm_create(rows, cols);
    for (const auto &[r, c, v] : entries)
        EXPECT_EQ(spm_insert_entry(h, v, r, c), SPM_OK);
    EXPECT_EQ(spm_finish(h), SPM_OK);
    return h;
}

// The member record of instance 0, member k, of a structure value.
inline struct_member *member_of(const matdesc *value, int k) {
    return &reinterpret_cast<const strucdesc *>(value)->gsep[k];
}

// Globals of every storable kind: sc (scalar), m, z (complex), a (array),
// s, sa, e (the empty matrix), dense, st (a structure with a nested one)
// and sp, made sparse from dense by the program's one statement.
inline Script every_kind_script() {
    Script s;
    const int32_t pair = s.p.struct_def("pair", {{"a", TYPE_SCALAR}, {"b", TYPE_MATRIX}});
    // The sparse member starts as a matrix: program files hold no sparse
    // member; give_sparse_member makes it one.
    const int32_t outer = s.p.struct_def("outer", {{"inner", TYPE_STRUCT, pair}, {"sp", TYPE_MATRIX}, {"t", TYPE_STRING}});
    std::vector<double> counting(24);
    for (int i = 0; i < 24; ++i)
        counting[size_t(i)] = i + 1;
    s.global("sc", Value::scalar_value(3))
        .global("m", Value::matrix(2, 3, {1, 2, 3, 4, 5, 6.5}))
        .global("z", Value::complex_matrix(1, 2, {1, -2}, {0.5, 4}))
        .global("a", Value::array({2, 3, 4}, counting))
        .global("s", Value::string("abc"))
        .global("sa", Value::string_array(2, 1, {"first", "second one"}))
        .global("e", Value::empty_matrix())
        .global("dense", Value::matrix(2, 3, {0, 5, 0, 0, 0, -1.5}))
        .global("st", Value::structure(outer, 1, 1,
                                       {{Value::structure(pair, 1, 1, {{Value::scalar_value(2.5),
                                                                        Value::matrix(2, 2, {1, 2, 3, 4})}}),
                                         Value::matrix(1, 1, {0}), Value::string("member text")}}));
    s.set("sp", OPC_intr_densetosp, {var("dense"), num(0)}, TYPE_SPARSE);
    return s;
}

// The structure's sparse member, which no builder value can hold.
inline void give_sparse_member(workspace_state *ws) {
    const int64_t at = symbol_lookup(ws, "st", 0);
    ASSERT_GE(at, 0);
    struct_member *m = member_of(&ws->items[at / SYMBOL_ITEM_SIZE].value, 1);
    release_temporary(&m->value);
    m->kind = TYPE_SPARSE;
    m->value = sparse_value_of(sparse_of(3, 2, {{0, 0, 7}, {2, 1, -8}}));
    // A program image in memory brings no definitions into the workspace.
    const struct_member_desc pair[] = {{TYPE_SCALAR, 0, "a"}, {TYPE_MATRIX, 0, "b"}};
    const struct_member_desc outer[] = {{TYPE_STRUCT, 0, "inner"}, {TYPE_SPARSE, 0, "sp"}, {TYPE_STRING, 0, "t"}};
    ASSERT_EQ(struct_def_add(ws, "pair", 2, pair), 0);
    ASSERT_EQ(struct_def_add(ws, "outer", 3, outer), 0);
    ASSERT_EQ(ws->struct_def_count, 2);
}

// Another process that holds a file under a shared or an exclusive lock
// until release (or the end of the holder's scope).
class lock_holder {
public:
    lock_holder() = default;
    lock_holder(const lock_holder &) = delete;
    lock_holder &operator=(const lock_holder &) = delete;
    ~lock_holder() { release(); }

    // True once the other process holds the lock.
    bool hold(const std::string &file, bool exclusive) {
        if (pipe(ready_) != 0)
            return false;
        child_ = fork();
        if (child_ < 0)
            return false;
        if (child_ == 0) {
            const int fd = open(file.c_str(), exclusive ? O_RDWR : O_RDONLY);
            const char byte = fd >= 0 && flock(fd, exclusive ? LOCK_EX : LOCK_SH) == 0 ? 'y' : 'n';
            if (write(ready_[1], &byte, 1) != 1)
                _exit(1);
            pause();
            _exit(0);
        }
        char byte = 0;
        return read(ready_[0], &byte, 1) == 1 && byte == 'y';
    }
    void release() {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        child_ = -1;
        for (int &fd : ready_)
            if (fd >= 0) {
                close(fd);
                fd = -1;
            }
    }

private:
    int ready_[2] = {-1, -1};
    pid_t child_ = -1;
};

}  // namespace ar_test
