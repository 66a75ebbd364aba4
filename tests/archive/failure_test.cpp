// Failure and interruption: every writer on a fixture of several variables,
// with the 1st, 2nd, ... platform write or sync failing in turn (alone, or
// with every one after it), and with the process killed (SIGKILL) at each
// of those points. Afterwards, once the system has opened the archive, it
// is valid and every variable holds wholly its old or wholly its new value,
// as mda.py and the system's own reading of the directory see it; after a
// single failed write it is the archive as it was, and after a kill the old
// archive or the new one, byte for byte, with a retry that lays it out as a
// write that never failed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>

#include "kernel/platform/platform.h"
#include "tests/archive/ar_fixture.h"
#include "tests/archive/sweep_fixture.h"

namespace {

using namespace ar_test;
namespace fs = std::filesystem;

// What a sweep leaves for the checks after it: per writer call the old and
// the new archive, and the states the failures and kills left.
struct Sweep {
    struct State {
        std::string file;
        size_t op;  // index into the old and new files
    };
    std::vector<std::string> olds, news;
    std::vector<const char *> whats;
    std::vector<bool> renamed_over;
    std::vector<int> syncs;  // per writer call, of a run that does not fail
    bool keep_states = true;  // false: the caller looks at none of them
    std::vector<State> states;
};

class Interrupted : public Sweeps {
protected:
    // Every writer call on the fixture (the "variables" part of a
    // description) in both byte orders, with every write and sync of it
    // failing, failing with all after it, and killing the process, in turn.
    void sweep(const std::string &variables, const std::vector<WriterCall> &ops, Sweep *out);
};

void Interrupted::sweep(const std::string &variables, const std::vector<WriterCall> &ops, Sweep *out) {
    const std::string work = path("work.mda");
    std::vector<std::string> &olds = out->olds, &news = out->news;
    std::vector<Sweep::State> &states = out->states;
    // The state the work file is in, for the checks after the sweep.
    auto keep = [&](const char *kind, size_t index) {
        if (!out->keep_states)
            return;
        states.push_back({path(kind + std::to_string(states.size()) + ".mda"), index});
        fs::copy_file(work, states.back().file);
    };
    // The system opens every state whole; the old one of an archive without
    // variables as it opens that (10 for a reader).
    each_call(variables, ops, false, nullptr, [&](const WriterCall &op, const SweepStart &start) {
        const std::string &pristine = start.pristine;
        auto opens = [&](bool reading) { return start.opens(reading); };
        // Counting run: the new state and the number of writes and syncs.
        host_test::write_file(work, pristine);
        ASSERT_NO_FATAL_FAILURE(run_counting());
        const int count = write_faults::calls;
        out->syncs.push_back(write_faults::syncs);
        ASSERT_EQ(number("r"), 0);
        ASSERT_GT(count, 2);
        const size_t index = olds.size();
        out->whats.push_back(op.what);
        out->renamed_over.push_back(op.renamed_over);
        olds.push_back(path("old" + std::to_string(index) + ".mda"));
        news.push_back(path("new" + std::to_string(index) + ".mda"));
        host_test::write_file(olds.back(), pristine);
        fs::copy_file(work, news.back());
        const std::string made = host_test::read_file(news.back());
        const std::string pristine_view = archive_view(pristine);
        // Once the system has opened it, the old archive (but for unused
        // space a pack moved payloads into) or the new one, byte for byte.
        auto old_or_new = [&](const std::string &bytes, bool *old_one) {
            *old_one = op.gap_first ? archive_view(bytes) == pristine_view : bytes == pristine;
            return *old_one || bytes == made;
        };
        for (int n = 1; n <= count; ++n) {
            SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(count));
            host_test::write_file(work, pristine);
            {
                Faulting failing(n, false);
                ASSERT_EQ(loaded->run(), 0) << errors();
            }
            EXPECT_EQ(number("r"), MDA_SHORT_WRITE);
            EXPECT_TRUE(opens(false));
            // A write that failed leaves the archive as it was: its length,
            // descriptor, directory and payloads; the bytes too, but for
            // unused space that a pack moved payloads into.
            const std::string after = host_test::read_file(work);
            EXPECT_TRUE(archive_view(after) == pristine_view) << "the archive changed";
            if (!op.gap_first) {
                EXPECT_TRUE(after == pristine) << "the file changed";
            }
            keep("fail", index);

            // Nothing more can be written, putting back included: what
            // was in force stays whole, and the next open finishes it.
            host_test::write_file(work, pristine);
            {
                Faulting failing(n, false, true);
                ASSERT_EQ(loaded->run(), 0) << errors();
            }
            EXPECT_EQ(number("r"), MDA_SHORT_WRITE);
            EXPECT_TRUE(opens(false));
            bool old_one = false;
            EXPECT_TRUE(old_or_new(host_test::read_file(work), &old_one)) << "neither the old archive nor the new one";
            keep("stays", index);

            host_test::write_file(work, pristine);
            ASSERT_NO_FATAL_FAILURE(run_killed(n, true));
            // The next open, a reader's here, takes back a change the
            // kill left under way, or ends one that was made; a retry
            // then lays the archive out as a write that never failed.
            EXPECT_TRUE(opens(true));
            const std::string recovered = host_test::read_file(work);
            EXPECT_TRUE(old_or_new(recovered, &old_one)) << "neither the old archive nor the new one";
            EXPECT_TRUE(opens(false));
            keep("kill", index);
            if (old_one && recovered != made) {
                ASSERT_EQ(loaded->run(), 0) << errors();
                EXPECT_EQ(number("r"), 0);
                EXPECT_TRUE(host_test::read_file(work) == made)
                    << "the retry after a kill differs from a write that never failed";
            }
        }
    });
    finish();
}

TEST_F(Interrupted, EveryWriteAndSyncFailsOrIsKilledInTurn) {
    const std::vector<WriterCall> ops = {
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
    Sweep swept;
    sweep(FIXTURE, ops, &swept);
    const std::vector<std::string> &olds = swept.olds, &news = swept.news;
    const std::vector<const char *> &whats = swept.whats;
    const std::vector<bool> &renamed_over = swept.renamed_over;
    const std::vector<Sweep::State> &states = swept.states;

    // Small payloads that a pack closes the space around are copied down
    // through the undo record: four syncs, as any change of what the
    // archive holds, not two more for each payload that moves.
    for (size_t op = 0; op < swept.syncs.size(); ++op)
        if (std::string(whats[op]).find("pack") != std::string::npos) {
            EXPECT_EQ(swept.syncs[op], 4) << whats[op];
        }

    std::vector<std::string> files = olds;
    files.insert(files.end(), news.begin(), news.end());
    for (const Sweep::State &s : states)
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

// Blocks that move over themselves: a payload of more than one piece (1
// MiB) moved down by a few bytes, so that every piece covers part of itself,
// between small payloads copied down before and after it, and the imaginary
// part of the last variable moved up as it grows in place.
TEST_F(Interrupted, BlocksThatMoveOverThemselves) {
    constexpr int64_t order = 363;  // 363 x 363 doubles: 1 MiB and 5576 bytes
    std::string numbers;
    for (int64_t i = 0; i < order * order; ++i)
        numbers += (i > 0 ? "," : "") + std::to_string(i % 977);
    const std::string variables = R"("variables": [
        {"name": "a", "type": "matrix", "rows": 1, "cols": 2, "re": [1, 2]},
        {"name": "b", "type": "string", "text": "between"},
        {"name": "big", "type": "matrix", "rows": )" + std::to_string(order) + R"(, "cols": )" +
                                  std::to_string(order) + R"(, "re": [)" + numbers + R"(]},
        {"name": "z", "type": "matrix", "rows": 2, "cols": 3, "re": [1, 2, 3, 4, 5, 6], "im": [6, 5, 4, 3, 2, 1]}]})";
    const std::vector<WriterCall> ops = {
        {"mdapack", OPC_intr_mdapack, nullptr, nullptr, true},
        {"mdaupdateandpack, smaller", OPC_intr_mdaupdateandpack, "one", "a", false},
        {"mdaappend in place, complex", OPC_intr_mdaappend, "zrow", "z", false},
    };
    Sweep swept;
    swept.keep_states = false;
    sweep(variables, ops, &swept);
}

// A pack on a disk without room for the record of copies and whole-block
// pieces moves every payload in pieces no larger than the distance it
// moves (c moves over part of itself): each piece records its progress,
// none the bytes it covers, and every failure and kill still leaves the
// old archive or the new one. The new one is the pack's with room.
TEST_F(Interrupted, APackOnAFullDiskMovesInPiecesOfItsDistance) {
    const WriterCall pack = {"mdapack", OPC_intr_mdapack, nullptr, nullptr, true};
    Sweep roomy;
    roomy.keep_states = false;
    sweep(pack_fixture(), {pack}, &roomy);
    std::vector<std::string> packed;
    for (const std::string &file : roomy.news) {
        packed.push_back(host_test::read_file(file));
        fs::remove(file);
    }
    NoFreeSpace full;
    Sweep swept;
    swept.keep_states = false;
    sweep(pack_fixture(), {pack}, &swept);
    ASSERT_EQ(swept.news.size(), 2u);
    for (size_t k = 0; k < swept.news.size(); ++k) {
        EXPECT_TRUE(host_test::read_file(swept.news[k]) == packed[k])
            << "the layout differs from a pack with room";
        // Four syncs and two for each piece recorded.
        EXPECT_GT(swept.syncs[k], roomy.syncs[k] + 2) << "no piece recorded its progress";
    }
}

// The first variable of an archive alters nothing it holds but the
// descriptor: after the trailer's sync, the record goes to the disk with
// the payload and directory in one sync before the descriptor is written,
// whose sync commits the change (three syncs, where a change of what an
// archive holds takes four).
TEST_F(Interrupted, TheFirstVariableOfAnArchive) {
    const std::vector<WriterCall> ops = {
        {"mdawrite", OPC_intr_mdawrite, "nine", "n", false},
        {"mdawrite32", OPC_intr_mdawrite32, "nine", "n", false, 0, 0, true},
        {"mdasave, derived names", OPC_intr_mdasave, nullptr, nullptr, false, 0, 2},
        {"mdasave, replacing", OPC_intr_mdasave, nullptr, nullptr, false, 0, 3},
    };
    Sweep swept;
    swept.keep_states = false;
    sweep(R"("variables": []})", ops, &swept);
    ASSERT_EQ(swept.syncs.size(), 7u);
    for (size_t op = 0; op < swept.syncs.size(); ++op) {
        EXPECT_EQ(swept.syncs[op], 3) << swept.whats[op];
    }
}

// A move left half way by a kill, its cell naming the slot that holds the
// bytes the next piece covers of the block: the next open puts them back
// and takes the change back. Records of the fuzz corpus: the string array
// d of the fixture with its second string moving down a byte, the cell
// naming the first slot or the second; and a record of the earlier form,
// with one slot, of a row appended to x (a 2 x 2 complex matrix, its
// imaginary part moving up 16 bytes), taken back to x and y as mda.py
// writes them. A slot not whole behind a cell that names it is not
// followed: 5, and the file stays as it is.
TEST_F(Interrupted, AMoveHalfWayIsTakenBackFromTheSlotItsCellNames) {
    const std::string corpus = std::string(MOXEL_TEST_CORPUS) + "/archive_modify/";
    write_archives({{path("fixture.mda"), std::string("{") + FIXTURE},
                    {path("yx.mda"), R"({"variables": [{"name": "y", "type": "matrix", "rows": 1, "cols": 1, "re": [5]},
                        {"name": "x", "type": "matrix", "rows": 2, "cols": 2, "re": [1, 2, 3, 4], "im": [1, 1, 1, 1]}]})"}});
    const std::string work = path("work.mda");
    const struct {
        const char *record;
        std::string old;
    } cases[] = {
        {"undo_moving_first_slot", host_test::read_file(path("fixture.mda"))},
        {"undo_moving_second_slot", host_test::read_file(path("fixture.mda"))},
        {"undo_moving", host_test::read_file(path("yx.mda"))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.record);
        host_test::write_file(work, host_test::read_file(corpus + c.record));
        EXPECT_EQ(system_check(work, true), MDA_OK);
        EXPECT_TRUE(host_test::read_file(work) == c.old);
    }
    // The second slot is the last 64 bytes before the trailer; its first
    // byte spoiled.
    std::string spoiled = host_test::read_file(corpus + "undo_moving_second_slot");
    spoiled[spoiled.size() - 128] ^= 1;
    host_test::write_file(work, spoiled);
    EXPECT_EQ(system_check(work, true), MDA_NOT_ARCHIVE);
    EXPECT_EQ(system_check(work), MDA_NOT_ARCHIVE);
    EXPECT_TRUE(host_test::read_file(work) == spoiled);
}

// Records the next open does not follow. A reader without write access to
// an archive a kill left altered gives 2 and leaves it; once the archive's
// descriptor is neither the old nor the new one (another program changed
// it), a record of a change under way gives 5 and stays, and one of a
// change not yet begun is passed over.
TEST_F(Interrupted, RecordsTheNextOpenDoesNotFollow) {
    const std::string work = path("work.mda");
    write_archive(std::string("{") + FIXTURE, work);
    const std::string pristine = host_test::read_file(work);
    Script s;
    s.global("pair", Value::complex_matrix(1, 2, {-1, -2}, {-3, -4}));
    s.set("r", OPC_intr_mdawritesome, {str(work), var("pair"), str("c"), num(2)});
    load(s);
    ASSERT_NO_FATAL_FAILURE(run_counting());
    const int count = write_faults::calls;
    // The state a kill at call n leaves, and its trailer's mark.
    auto killed_at = [&](int n) {
        host_test::write_file(work, pristine);
        run_killed(n, true);
        return host_test::read_file(work);
    };
    auto mark = [](const std::string &bytes) { return bytes.substr(bytes.size() - 64, 8); };
    std::string altered, pending = killed_at(2);
    ASSERT_EQ(mark(pending), "MXAUPEND");
    for (int n = 3; n <= count && altered.empty(); ++n) {
        const std::string state = killed_at(n);
        if (mark(state) == "MXAUWHOL" && state.compare(0, pristine.size(), pristine) != 0)
            altered = state;
    }
    ASSERT_FALSE(altered.empty());
    finish();

    host_test::write_file(work, altered);
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(work, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    const pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        _exit(setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0 ? system_check(work, true)
                                                                                          : 99);
    }
    int status = 0;
    ASSERT_EQ(waitpid(reader, &status, 0), reader);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), MDA_CANNOT_OPEN);
    EXPECT_TRUE(host_test::read_file(work) == altered);

    // A reserved word of the descriptor changed behind each record.
    for (std::string *state : {&altered, &pending}) {
        (*state)[44] = '\x01';
        host_test::write_file(work, *state);
        const int expected = state == &altered ? MDA_NOT_ARCHIVE : MDA_OK;
        EXPECT_EQ(system_check(work, true), expected);
        EXPECT_EQ(system_check(work), expected);
        EXPECT_TRUE(host_test::read_file(work) == *state);
    }
}

}  // namespace
