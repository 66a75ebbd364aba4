// A seeded random sequence of mdawrite, mdaappend, mdaupdate, mdawritesome
// and mdapack calls on small values, applied to an archive and to mda.py's
// model of it, in both byte orders: after every call the decoded archive
// equals the model's, and every status the model's.
#include <filesystem>
#include <random>

#include "tests/archive/modify_fixture.h"

namespace {

using namespace ar_test;
namespace fs = std::filesystem;

// A small value as the builder makes it and as mda.py describes it.
struct Small {
    // Both members must describe the same value: value goes to the built-in, json to the model,
    // and any difference would show up as a false mismatch.
    Value value;
    std::string json;
};

std::string json_list(const std::vector<double> &v) {
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i)
        s += (i ? ", " : "") + py_number(v[i]);
    return s + "]";
}

// The texts are quoted without escaping, which holds only because Generator::text makes nothing
// but the letters a to z.
std::string json_texts(const std::vector<std::string> &v) {
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i)
        s += (i ? ", \"" : "\"") + v[i] + "\"";
    return s + "]";
}

// All choices come from one engine, so the seed fixes the whole sequence. Adding, dropping or
// reordering a draw changes every value and call that follows it.
class Generator {
public:
    explicit Generator(unsigned seed) : rng_(seed) {}
    // Gives 0 to n - 1 and needs n above 0. The plain remainder keeps a seed's sequence the same
    // with every standard library, which the distributions of <random> do not promise.
    int below(int n) { return int(rng_() % unsigned(n)); }
    // Multiples of one half from -50 to 49.5, which a double holds exactly, so the text form and
    // the binary form can agree to the last bit.
    double number() { return double(below(200) - 100) / 2; }
    std::vector<double> numbers(int n) {
        std::vector<double> v;
        for (int i = 0; i < n; ++i)
            v.push_back(number());
        return v;
    }
    // The length is drawn once, before the letters, and lies between 1 and most; an empty text
    // never comes out.
    std::string text(int most) {
        std::string t;
        for (int n = 1 + below(most); n > 0; --n)
            t += char('a' + below(26));
        return t;
    }
    // kind 0 matrix, 1 string, 2 string array, 3 N-dimensional array; two
    // columns mostly, three now and then.
    Small value(int kind) {
        const int rows = 1 + below(3), cols = below(8) == 0 ? 3 : 2;
        switch (kind) {
        case 0: {
            // The numbers are drawn once and used for both forms; a second call to numbers would
            // give the model other values.
            const std::vector<double> re = numbers(rows * cols);
            return {Value::matrix(rows, cols, re), R"({"type": "matrix", "rows": )" + std::to_string(rows) +
                                                       ", \"cols\": " + std::to_string(cols) +
                                                       ", \"re\": " + json_list(re) + "}"};
        }
        case 1: {
            const std::string t = text(12);
            return {Value::string(t), R"({"type": "string", "text": ")" + t + "\"}"};
        }
        case 2: {
            std::vector<std::string> texts;
            for (int i = 0; i < rows * cols; ++i)
                texts.push_back(text(9));
            return {Value::string_array(rows, cols, texts), R"({"type": "strings", "rows": )" + std::to_string(rows) +
                                                                ", \"cols\": " + std::to_string(cols) +
                                                                ", \"texts\": " + json_texts(texts) + "}"};
        }
        default: {
            // The third dimension is fixed at 2, hence twice rows * cols numbers.
            const std::vector<double> re = numbers(rows * cols * 2);
            return {Value::array({rows, cols, 2}, re), R"({"type": "array", "dims": [)" + std::to_string(rows) + ", " +
                                                           std::to_string(cols) + ", 2], \"re\": " + json_list(re) +
                                                           "}"};
        }
        }
    }

private:
    std::mt19937 rng_;
};

using Sequence = Modifying;

TEST_F(Sequence, RandomCallsMatchTheModel) {
    // w and W differ only in case, so calls can meet a stored name in the other case. Neither is
    // in the starting archive.
    const char *const names[] = {"m", "s", "t", "n", "w", "W"};
    const int home[] = {0, 1, 2, 3, 0, 0};  // the kind a name mostly receives
    constexpr int STEPS = 40;
    for (const char *order : {"little", "big"}) {
        SCOPED_TRACE(order);
        // Each byte order has a seed of its own, so the two rounds also run different calls.
        Generator g(order[0] == 'l' ? 4049 : 4050);
        const std::string start = std::string(R"({"order": ")") + order + R"(", "variables": [
            {"name": "m", "type": "matrix", "rows": 2, "cols": 2, "re": [1, 2, 3, 4]},
            {"name": "s", "type": "string", "text": "hello"},
            {"name": "t", "type": "strings", "rows": 1, "cols": 2, "texts": ["ab", "c"]},
            {"name": "n", "type": "array", "dims": [1, 2, 2], "re": [1, 2, 3, 4]}]})";
        const std::string work = path(std::string(order) + ".mda");
        write_archive(start, work);
        host_test::write_file(path("start.json"), start);
        std::string calls = "[";
        std::vector<int> statuses;
        std::vector<std::string> files;
        for (int step = 0; step < STEPS; ++step) {
            const int which = g.below(int(std::size(names)));
            const std::string name = names[which];
            // One call in five draws any of the four kinds, so that a name also receives a value
            // of another kind than it holds.
            const int kind = g.below(5) == 0 ? g.below(4) : home[which];
            const int op = g.below(10);
            Small x = g.value(kind);
            Script s;
            s.global("x", x.value);
            std::string call;
            if (op == 0) {
                s.set("r", OPC_intr_mdapack, {str(work)});
                call = R"({"op": "pack"})";
            } else {
                // Out of ten draws, 0 packs, 1 to 4 append, 5 to 7 write some, 8 updates and 9
                // writes. The opcode below must use the same limits as this text, or program and
                // model would run different calls.
                const char *what = op < 5 ? "append" : op < 8 ? "writesome" : op < 9 ? "update" : "write";
                const int opcode = op < 5   ? OPC_intr_mdaappend
                                   : op < 8 ? OPC_intr_mdawritesome
                                   : op < 9 ? OPC_intr_mdaupdate
                                            : OPC_intr_mdawrite;
                // The index, 0 to 7, is drawn and put into the JSON for these four calls alike,
                // but only mdawritesome gets it as an argument.
                const int index = g.below(8);
                std::vector<Arg> args{str(work), var("x"), str(name)};
                if (opcode == OPC_intr_mdawritesome)
                    args.push_back(num(index));
                s.set("r", opcode, args);
                call = std::string(R"({"op": ")") + what + R"(", "name": ")" + name + R"(", "index": )" +
                       std::to_string(index) + R"(, "value": )" + x.json + "}";
            }
            calls += (step ? ", " : "") + call;
            // Every call runs in a program of its own on the same work archive, so each step
            // starts from what the steps before it left.
            ASSERT_EQ(run(s), 0) << errors();
            statuses.push_back(int(number("r")));
            finish();
            files.push_back(path(std::string(order) + "_step" + std::to_string(step) + ".mda"));
            // The next call changes work, so its state is copied now under a name holding the
            // step. copy_file throws if the target exists, which the distinct names prevent.
            fs::copy_file(work, files.back());
        }
        host_test::write_file(path("calls.json"), calls + "]");
        const std::string prefix = path(std::string(order) + "_model");
        // The model replays all calls at once: it prints one status per call and leaves one
        // archive per call under prefix.
        std::istringstream expected(run_mda("model " + path("start.json") + " " + path("calls.json") + " " + prefix));
        for (int step = 0; step < STEPS; ++step)
            files.push_back(prefix + std::to_string(step) + ".mda");
        // The first STEPS files are the program's and the next STEPS the model's, so step 3 is
        // compared as d[3] with d[43].
        const std::vector<Decoded> d = decode_all(files);
        int changed = 0;
        for (int step = 0; step < STEPS; ++step) {
            // If the model prints too few numbers, the extraction leaves -1 here instead of
            // repeating an earlier status.
            int status = -1;
            expected >> status;
            SCOPED_TRACE("call " + std::to_string(step + 1));
            EXPECT_EQ(statuses[size_t(step)], status);
            ASSERT_TRUE(d[size_t(step)].ok) << d[size_t(step)].text;
            // Only the decoded values are compared; where the payloads lie in the file may differ
            // from the model.
            EXPECT_EQ(d[size_t(step)].values, d[size_t(STEPS + step)].values);
            changed += status == 0;
        }
        // The sequence does real work, not only refusals.
        EXPECT_GT(changed, STEPS / 3);
        // The last of the program's own copies, not a model file, is read back against its decoded
        // form.
        std::vector<std::string> last{files[STEPS - 1]};
        expect_read_back(last, {d[STEPS - 1]});
    }
}

}  // namespace
