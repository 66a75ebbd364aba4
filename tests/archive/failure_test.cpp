// Failure and interruption: every writer on a fixture of several variables,
// with the 1st, 2nd, ... platform write or sync failing in turn (alone, or
// with every one after it), and with the process killed (SIGKILL) at each
// of those points. Afterwards the archive is valid and every variable holds
// wholly its old or wholly its new value, as mda.py and the system's own
// reading of the directory see it; after a single failed write it is the
// archive as it was.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>

#include "kernel/platform/platform.h"
#include "tests/archive/ar_fixture.h"

namespace {

using namespace ar_test;
namespace fs = std::filesystem;

// Counts the platform's write and sync calls; the chosen one fails as a
// full disk does (with every one after it, for a disk that stays
// failing), or kills the process before it is made.
struct write_faults {
    static inline int calls = 0;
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
        write_faults::fail_at = fail_at;
        write_faults::kill = kill;
        write_faults::stays = stays;
        write_faults::real = platform_calls;
        platform_calls.write = [](int fd, const void *data, size_t size) -> long {
            if (write_faults::hit()) {
                errno = ENOSPC;
                return -1;
            }
            return write_faults::real.write(fd, data, size);
        };
        platform_calls.sync = [](int fd) {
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

// The system's own reading: the archive opens and its directory is whole.
int system_check(const std::string &file) {
    std::vector<double> block(file.size() / 8 + 1, 0.0);
    std::memcpy(block.data(), file.data(), file.size());
    matdesc name{};
    name.flags = TYPE_STRING | STATE_BITS_BORROWED;
    name.words = block.size();
    name.data = block.data();
    name.rows = 1;
    name.cols = int64_t(file.size() + 1);
    archive_file a;
    int status = archive_open(&name, &a);
    if (status == MDA_OK)
        status = archive_load_directory(&a, true);
    archive_close(&a);
    return status;
}

const char *const FIXTURE = R"("variables": [
    {"name": "a", "type": "matrix", "rows": 2, "cols": 2, "re": [1, 2, 3, 4]},
    {"name": "b", "type": "string", "text": "hello"},
    {"name": "c", "type": "matrix", "rows": 1, "cols": 3, "re": [5, 6, 7], "im": [1, 1, 1]},
    {"name": "d", "type": "strings", "rows": 2, "cols": 1, "texts": ["x", "yz"]},
    {"name": "e", "type": "array", "dims": [2, 2], "re": [9, 8, 7, 6]}]})";

using Interrupted = Archives;

TEST_F(Interrupted, EveryWriteAndSyncFailsOrIsKilledInTurn) {
    const WriterCall ops[] = {
        {"mdawrite", OPC_intr_mdawrite, "nine", "n", false},
        {"mdaupdate, behind the data", OPC_intr_mdaupdate, "nine", "a", false},
        {"mdaupdate, in place", OPC_intr_mdaupdate, "one", "c", false},
        {"mdaupdate of the last", OPC_intr_mdaupdate, "nine", "e", false},
        {"mdaupdateandpack, larger", OPC_intr_mdaupdateandpack, "nine", "a", false},
        {"mdaupdateandpack, smaller", OPC_intr_mdaupdateandpack, "one", "b", false},
        {"mdapack", OPC_intr_mdapack, nullptr, nullptr, true},
        {"mdaappend in place", OPC_intr_mdaappend, "row", "e", false},
        {"mdaappend, relocated", OPC_intr_mdaappend, "trio", "c", false},
        {"mdawritesome moving a string array", OPC_intr_mdawritesome, "long", "d", false, 1},
        {"mdawritesome in place", OPC_intr_mdawritesome, "pair", "c", false, 2},
        {"mdawrite32", OPC_intr_mdawrite32, "nine", "n", false, 0, 0, true},
        // a behind the data, c in place, e grown in place; the rest appended.
        {"mdasave, replacing", OPC_intr_mdasave, nullptr, nullptr, false, 0, 3},
        {"mdasave, derived names", OPC_intr_mdasave, nullptr, nullptr, false, 0, 2},
        {"mdasave, a new archive", OPC_intr_mdasave, nullptr, nullptr, false, 0, 1, false, true},
    };
    const std::string work = path("work.mda");
    write_archives({{path("little.mda"), std::string("{") + FIXTURE},
                    {path("big.mda"), std::string(R"({"order": "big", )") + FIXTURE}});
    struct State {
        std::string file;
        size_t op;  // index into the old and new files
    };
    std::vector<std::string> olds, news;
    std::vector<const char *> whats;
    std::vector<bool> renamed_over;
    std::vector<State> states;
    for (const char *order : {"little", "big"}) {
        const std::string fixture = host_test::read_file(path(std::string(order) + ".mda"));
        for (const WriterCall &op : ops) {
            if (op.native_only && std::string(order) == "big")
                continue;
            SCOPED_TRACE(std::string(op.what) + ", " + order);
            Script s;
            s.global("one", Value::matrix(1, 1, {-1})).global("nine", Value::matrix(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}));
            s.global("row", Value::array({1, 2}, {-5, -6}))
                .global("pair", Value::complex_matrix(1, 2, {-1, -2}, {-3, -4}))
                .global("trio", Value::complex_matrix(1, 3, {-1, -2, -3}, {-4, -5, -6}))
                .global("long", Value::string("a longer string"));
            s.global("a", Value::matrix(3, 3, {9, 8, 7, 6, 5, 4, 3, 2, 1}))
                .global("c", Value::matrix(1, 1, {-7}))
                .global("e", Value::array({2, 3}, {1, 2, 3, 4, 5, 6}))
                .global("saved", Value::string_array(1, 5, {"a", "c", "e", "long", "nine"}));
            call_writer(s, op, work);
            const std::string pristine = starting_archive(op, work, fixture);
            load(s);
            // Counting run: the new state and the number of writes and syncs.
            host_test::write_file(work, pristine);
            int count;
            {
                Faulting counting(0, false);
                ASSERT_EQ(loaded->run(), 0) << errors();
                count = write_faults::calls;
            }
            ASSERT_EQ(number("r"), 0);
            ASSERT_GT(count, 2);
            const size_t index = olds.size();
            whats.push_back(op.what);
            renamed_over.push_back(op.renamed_over);
            olds.push_back(path("old" + std::to_string(index) + ".mda"));
            news.push_back(path("new" + std::to_string(index) + ".mda"));
            host_test::write_file(olds.back(), pristine);
            fs::copy_file(work, news.back());
            for (int n = 1; n <= count; ++n) {
                SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(count));
                host_test::write_file(work, pristine);
                {
                    Faulting failing(n, false);
                    ASSERT_EQ(loaded->run(), 0) << errors();
                }
                EXPECT_EQ(number("r"), MDA_SHORT_WRITE);
                EXPECT_EQ(system_check(work), MDA_OK);
                // A write that failed leaves the archive as it was: its length,
                // descriptor, directory and payloads; the bytes too, but for
                // unused space that a pack moved payloads into.
                const std::string after = host_test::read_file(work);
                EXPECT_TRUE(archive_view(after) == archive_view(pristine)) << "the archive changed";
                if (!op.gap_first) {
                    EXPECT_TRUE(after == pristine) << "the file changed";
                }
                states.push_back({path("fail" + std::to_string(states.size()) + ".mda"), index});
                fs::copy_file(work, states.back().file);

                // Nothing more can be written, putting back included: what
                // was in force stays whole.
                host_test::write_file(work, pristine);
                {
                    Faulting failing(n, false, true);
                    ASSERT_EQ(loaded->run(), 0) << errors();
                }
                EXPECT_EQ(number("r"), MDA_SHORT_WRITE);
                EXPECT_EQ(system_check(work), MDA_OK);
                states.push_back({path("stays" + std::to_string(states.size()) + ".mda"), index});
                fs::copy_file(work, states.back().file);

                host_test::write_file(work, pristine);
                const pid_t child = fork();
                ASSERT_GE(child, 0);
                if (child == 0) {
                    Faulting killing(n, true);
                    loaded->run();
                    _exit(0);
                }
                int status = 0;
                ASSERT_EQ(waitpid(child, &status, 0), child);
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
                EXPECT_EQ(system_check(work), MDA_OK);
                states.push_back({path("kill" + std::to_string(states.size()) + ".mda"), index});
                fs::copy_file(work, states.back().file);
            }
        }
    }
    finish();

    std::vector<std::string> files = olds;
    files.insert(files.end(), news.begin(), news.end());
    for (const State &s : states)
        files.push_back(s.file);
    const std::vector<Decoded> d = decode_all(files);
    const size_t nops = olds.size();
    std::vector<int> saw_old(nops), saw_new(nops);
    for (size_t i = 0; i < states.size(); ++i) {
        const Decoded &state = d[2 * nops + i];
        const Decoded &old = d[states[i].op], &now = d[nops + states[i].op];
        SCOPED_TRACE(states[i].file + ", " + whats[states[i].op]);
        ASSERT_TRUE(old.ok && now.ok) << old.text << now.text;
        EXPECT_TRUE(state.ok) << state.text;
        for (const auto &[name, value] : old.values)
            if (now.values.count(name)) {
                EXPECT_EQ(state.values.count(name), 1u) << name << " lost\n" << state.text;
            }
        for (const auto &[name, value] : state.values) {
            const bool was = old.values.count(name) && old.values.at(name) == value;
            const bool is = now.values.count(name) && now.values.at(name) == value;
            EXPECT_TRUE(was || is) << name << " is neither old nor new:\n" << value;
        }
        if (renamed_over[states[i].op]) {
            EXPECT_EQ(state.values, old.values);
        }
        saw_old[states[i].op] += state.values == old.values;
        saw_new[states[i].op] += state.values == now.values;
    }
    // Early failures keep the old archive, the last ones find it finished;
    // a new file renamed over the archive only when whole leaves the old one.
    for (size_t op = 0; op < nops; ++op) {
        EXPECT_GT(saw_old[op], 0) << whats[op];
        if (renamed_over[op]) {
            EXPECT_EQ(saw_new[op], 0) << whats[op];
        } else {
            EXPECT_GT(saw_new[op], 0) << whats[op];
        }
    }
}

}  // namespace
