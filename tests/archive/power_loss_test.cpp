// Power losses: the writers that move data inside the archive and some that
// do not, with the power lost at every write, cut and sync of the archive
// in turn and after the call has returned, and the writes made since the
// last sync on the disk in every way power_loss.h tries (none, all, each
// alone, all but each, those below each write's end; every subset of a
// few). The next open then finds the old archive or the new one, byte for
// byte, and a retry lays the archive out as a write that never failed.
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/archive/ar_fixture.h"
#include "tests/archive/sweep_fixture.h"
#include "tests/support/power_loss.h"

namespace {

using namespace ar_test;

class PowerLoss : public Sweeps {
protected:
    // A writer call made otherwise than call_writer makes it.
    struct Otherwise {
        std::function<void(Script &, const std::string &file)> statement;
        long (*other_write)(int fd, const void *data, size_t size);  // the writes of other files
        bool error;  // the run ends in an error (else with r = 0)
    };
    // Every writer call on the fixture (the "variables" part of a
    // description), in both byte orders unless native_only: the power lost
    // at each call of the archive and after the last.
    void sweep(const std::string &variables, const std::vector<WriterCall> &ops, bool native_only = false,
               const Otherwise *otherwise = nullptr);
    // The next open's taking back of a state the change left half and three
    // quarters of the way is swept too.
    bool recoveries = false;
};

int failures() { return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count(); }

std::string reached_text(const std::vector<bool> &reached) {
    std::string text;
    for (bool r : reached)
        text += r ? '1' : '0';
    return text;
}

void PowerLoss::sweep(const std::string &variables, const std::vector<WriterCall> &ops, bool native_only,
                      const Otherwise *otherwise) {
    const int ending = otherwise != nullptr && otherwise->error ? 1 : 0;
    const auto other_write = otherwise != nullptr ? otherwise->other_write : nullptr;
    const std::string work = path("work.mda");
    Statement statement;
    if (otherwise != nullptr)
        statement = [otherwise](Script &s, const WriterCall &, const std::string &file) {
            otherwise->statement(s, file);
        };
    each_call(variables, ops, native_only, statement, [&](const WriterCall &op, const SweepStart &start) {
        const std::string &pristine = start.pristine;
        auto opens = [&](bool reading) { return start.opens(reading); };
        // The new archive.
        host_test::write_file(work, pristine);
        {
            power_loss::Recorder counting(work, pristine, 0);
            if (other_write)
                counting.other_writes(other_write);
            ASSERT_EQ(loaded->run(), ending) << errors();
        }
        if (ending == 0)
            ASSERT_EQ(number("r"), 0) << errors();
        const std::string made = host_test::read_file(work);
        const std::string pristine_view = archive_view(pristine);
        std::set<size_t> seen, retried;
        // What the disk holds once the power is back: the next open
        // finds the old archive or the new one, and a retry of an old
        // one lays out the new one as a write that never failed does.
        auto check = [&](const std::string &bytes) {
            host_test::write_file(work, bytes);
            EXPECT_TRUE(opens(true));
            const std::string recovered = host_test::read_file(work);
            const bool old_one = op.gap_first ? archive_view(recovered) == pristine_view : recovered == pristine;
            EXPECT_TRUE(old_one || recovered == made) << "neither the old archive nor the new one";
            EXPECT_TRUE(opens(false));
            if (old_one && recovered != made && retried.insert(std::hash<std::string>{}(recovered)).second) {
                host_test::write_file(work, recovered);
                power_loss::Recorder again(work, recovered, 0);
                if (other_write)
                    again.other_writes(other_write);
                EXPECT_EQ(loaded->run(), ending);
                if (ending == 0) {
                    EXPECT_EQ(number("r"), 0);
                }
                EXPECT_TRUE(host_test::read_file(work) == made)
                    << "the retry after the power loss differs from a write that never failed";
            }
        };
        // The power lost at each call of `run` on the file holding
        // `bytes`, and after the last; each state the disk may then
        // hold checked. A run whose states fail is left at its first.
        auto lose_power = [&](const std::string &bytes, const std::function<void()> &run, const char *what,
                              const std::function<void(int, const std::string &, const power_loss::disk &)> &also) {
            host_test::write_file(work, bytes);
            int count;
            std::string kinds;
            {
                power_loss::Recorder counting(work, bytes, 0);
                if (other_write)
                    counting.other_writes(other_write);
                run();
                count = counting.calls();
                kinds = counting.kinds();
            }
            const int failures_before = failures();
            for (int n = 1; n <= count + 1 && failures() == failures_before; ++n) {
                SCOPED_TRACE(std::string(what) + ": power lost at call " + std::to_string(n) + " of " +
                             std::to_string(count) + " (" +
                             (n <= count ? std::string(1, kinds[size_t(n - 1)]) : std::string("after")) +
                             ", calls " + kinds + ")");
                host_test::write_file(work, bytes);
                power_loss::disk disk;
                {
                    power_loss::Recorder losing(work, bytes, n);
                    if (other_write)
                        losing.other_writes(other_write);
                    run();
                    disk = losing.disk_now();
                }
                for (const std::vector<bool> &reached : power_loss::choices(disk)) {
                    const std::string state = power_loss::bytes_with(disk, reached);
                    if (!seen.insert(std::hash<std::string>{}(state)).second)
                        continue;
                    SCOPED_TRACE("on the disk of the " + std::to_string(reached.size()) +
                                 " writes and cuts since the last sync: " + reached_text(reached));
                    check(state);
                    if (failures() > failures_before)
                        break;
                }
                if (also)
                    also(n, kinds, disk);
            }
            return count;
        };
        // The change, and where asked the next open's taking back of the
        // states it leaves right after its second and third record of a
        // piece (a slot written and synced, the cell written and synced:
        // the one slot and the other).
        auto take_back = [&](int n, const std::string &kinds, const power_loss::disk &disk) {
            size_t records = 0;
            for (size_t at = kinds.find("wsws"); at != std::string::npos && at + 4 < size_t(n);
                 at = kinds.find("wsws", at + 4))
                ++records;
            const bool right_after = n > 4 && kinds.compare(size_t(n) - 5, 4, "wsws") == 0;
            if (!right_after || (records != 2 && records != 3))
                return;
            const std::string state = power_loss::bytes_with(disk, std::vector<bool>(disk.pending.size(), true));
            lose_power(state, [&] { system_check(work, true); }, "taking it back", nullptr);
        };
        lose_power(pristine, [&] { loaded->run(); }, "the change",
                   recoveries ? std::function<void(int, const std::string &, const power_loss::disk &)>(take_back)
                              : nullptr);
    });
    finish();
}

// Writers that move nothing over itself.
TEST_F(PowerLoss, ChangesInPlaceAndBehindTheData) {
    const std::vector<WriterCall> ops = {
        {"mdawritesome in place", OPC_intr_mdawritesome, "pair", "c", false, 2},
        {"mdaupdate, in place", OPC_intr_mdaupdate, "one", "c", false},
        {"mdaupdate, behind the data", OPC_intr_mdaupdate, "nine", "a", false},
        {"mdaupdate of the last", OPC_intr_mdaupdate, "nine", "e", false},
        {"mdaappend in place", OPC_intr_mdaappend, "row", "e", false},
        {"mdawrite", OPC_intr_mdawrite, "nine", "n", false},
        // a behind the data, c in place, e grown in place; the rest appended.
        {"mdasave, replacing", OPC_intr_mdasave, nullptr, nullptr, false, 0, 3},
        {"mdasave, derived names", OPC_intr_mdasave, nullptr, nullptr, false, 0, 2},
    };
    sweep(FIXTURE, ops);
}

// mdawrite of a first variable, committed by the archive's descriptor, and
// of a tenth.
TEST_F(PowerLoss, AFirstAndATenthVariable) {
    sweep(R"("variables": []})", {{"mdawrite of a first variable", OPC_intr_mdawrite, "nine", "n", false},
                                  {"mdasave of first variables", OPC_intr_mdasave, nullptr, nullptr, false, 0, 2}});
    std::string nine = R"("variables": [)";
    for (int k = 0; k < 9; ++k)
        nine += std::string(k > 0 ? ", " : "") + R"({"name": "v)" + std::to_string(k) +
                R"(", "type": "matrix", "rows": 1, "cols": 2, "re": [1, )" + std::to_string(k) + "]}";
    sweep(nine + "]}", {{"mdawrite of a tenth variable", OPC_intr_mdawrite, "nine", "n", false}});
}

// Blocks that move over their own place by less than a piece (1 MiB), so
// that every piece records the bytes it covers of itself: sa (a string
// array whose second string is over a MiB, two pieces) and z (a complex
// matrix of two pieces a part, three as a whole) moved down a few bytes by
// a pack and by replacing a, the imaginary part of z moved up as a row is
// appended, and the second string of sa moved down a byte as the first
// gets shorter; and a string array's short shift.
TEST_F(PowerLoss, BlocksThatMoveOverThemselves) {
    constexpr int64_t rows = 44000;  // 44000 x 3 doubles: 1,056,000 bytes a part
    std::string re, im;
    for (int64_t i = 0; i < rows * 3; ++i) {
        re += (i > 0 ? "," : "") + std::to_string(i % 977);
        im += (i > 0 ? "," : "") + std::to_string(i % 1009);
    }
    std::string text(1100000, ' ');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = char('a' + i % 26);
    const std::string variables = R"("variables": [
        {"name": "a", "type": "matrix", "rows": 1, "cols": 2, "re": [1, 2]},
        {"name": "b", "type": "string", "text": "between"},
        {"name": "sa", "type": "strings", "rows": 2, "cols": 1, "texts": ["ab", ")" + text + R"("]},
        {"name": "z", "type": "matrix", "rows": )" + std::to_string(rows) + R"(, "cols": 3, "re": [)" + re +
                                  R"(], "im": [)" + im + "]}]}";
    const std::vector<WriterCall> ops = {
        {"mdapack", OPC_intr_mdapack, nullptr, nullptr, true},
        {"mdaupdateandpack, smaller", OPC_intr_mdaupdateandpack, "one", "a", false},
        {"mdaupdateandpack, larger", OPC_intr_mdaupdateandpack, "nine", "a", false},
        {"mdaappend in place, complex", OPC_intr_mdaappend, "zrow", "z", false},
        {"mdawritesome shifting a string array", OPC_intr_mdawritesome, "short", "sa", false, 1},
    };
    recoveries = true;
    sweep(variables, ops, true);
    sweep(FIXTURE, {{"mdawritesome shifting a short string array", OPC_intr_mdawritesome, "none", "d", false, 1}});
}

// A pack on a full disk, its payloads moved in pieces of their distance.
TEST_F(PowerLoss, APackOnAFullDisk) {
    NoFreeSpace full;
    sweep(pack_fixture(), {{"mdapack", OPC_intr_mdapack, nullptr, nullptr, true}});
}

// A save that ends on a message the run's output file does not take
// commits what it completed: nothing (the first message refused) or one
// variable (the second), with a descriptor other than it planned, which
// its record names before the descriptor is written and its done mark
// names before the cut.
struct refused {
    static inline const char *message = nullptr;
};

long refusing(int fd, const void *data, size_t size) {
    const size_t n = std::strlen(refused::message);
    if (size >= n && std::memcmp(data, refused::message, n) == 0) {
        errno = ENOSPC;
        return -1;
    }
    return power_loss::state().real.write(fd, data, size);
}

TEST_F(PowerLoss, ASaveThatEndsOnAMessage) {
    const Otherwise otherwise{[this](Script &s, const std::string &file) {
                                  output_to(s, path("out.txt"));
                                  s.set("r", OPC_intr_mdasave, {str(file), var("saved"), num(0), num(2), num(1)});
                              },
                              refusing, true};
    for (const char *message : {"Renaming a", "Renaming c"}) {
        SCOPED_TRACE(message);
        refused::message = message;
        sweep(FIXTURE, {{"mdasave, derived names, reporting", OPC_intr_mdasave, nullptr, nullptr, false, 0, 2}}, false,
              &otherwise);
    }
}

}  // namespace
