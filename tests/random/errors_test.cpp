// The generators' argument errors in the order each built-in tests them, as
// one table of programs: a case that breaks two rules shows which wins.
#include <cmath>

#include "tests/random/random_fixture.h"

using namespace random_test;

namespace {

// One row of the table: the arguments in the order they are pushed, the built-in to run on them
// and the error the run must end with. The name only labels a failure, so a row's text has to be
// kept in step with its arguments by hand.
struct Case {
    std::string name;
    int opcode;
    std::vector<Arg> args;
    int32_t error;
    // Two is for the generators that also return a state. One serves those that return numbers
    // alone, which is why the first rows can leave it out.
    int results = 1;  // targets pushed below the arguments; 0 for none
};

// Used as both rows and columns it asks for 2^54 elements, while either size alone is a positive
// whole number. Only the product can therefore be what is refused.
const double BIG = 134217728;  // 2^27: BIG x BIG is above 2^53

// Each row becomes a small program of its own, run to its error. Rows that break two rules fix the
// order of the checks: in rndu(0.5, 1x2) the size 0.5 alone would give ERR_ARG_NOT_POSITIVE, but
// the expected ERR_NOT_SCALAR shows that the form of both sizes is looked at before the value of
// either.
TEST(Errors, EachBuiltInInItsOrder) {
    const double nan = std::nan("");
    // The families don't share their error codes, so a row can't be copied from one to another
    // unchanged. A size of -1 is ERR_ARG_NOT_POSITIVE for rndu but ERR_RESULT_TOO_LARGE for rndlcu
    // and rndkmn, and a 1x2 size is ERR_NOT_SCALAR for rndu but ERR_COLS_ROWS_SCALAR for rndmtu.
    // The last rows are about counts: the library's array fill needs an even count of at least
    // 382, so 381, 380 and 1 x 2 = 2 are all refused.
    const std::vector<Case> cases = {
        // The workspace generator.
        {"rndu(3)", OPC_intr_rndu, {lit(3)}, ERR_BAD_EXPRESSION, 0},
        {"rndu(target, 3)", OPC_intr_rndu, {ref("t"), lit(3)}, ERR_BAD_EXPRESSION},
        {"rndu(1x2, 3)", OPC_intr_rndu, {var("row2"), lit(3)}, ERR_NOT_SCALAR},
        {"rndu(3, 2x1)", OPC_intr_rndu, {lit(3), var("col2")}, ERR_NOT_SCALAR},
        {"rndu(string, 3)", OPC_intr_rndu, {var("text"), lit(3)}, ERR_NOT_SCALAR},
        {"rndu(0.5, 1x2): the form first", OPC_intr_rndu, {lit(0.5), var("row2")}, ERR_NOT_SCALAR},
        {"rndu(0.5, 3)", OPC_intr_rndu, {lit(0.5), lit(3)}, ERR_ARG_NOT_POSITIVE},
        {"rndu(1, -1)", OPC_intr_rndu, {lit(1), lit(-1)}, ERR_ARG_NOT_POSITIVE},
        {"rndu(1x1 0, 3)", OPC_intr_rndu, {temp("zero"), lit(3)}, ERR_ARG_NOT_POSITIVE},
        {"rndi(2^27, 2^27)", OPC_intr_rndi, {lit(BIG), lit(BIG)}, ERR_RESULT_TOO_LARGE},
        {"rndn(NaN, 1)", OPC_intr_rndn, {lit(nan), lit(1)}, ERR_RESULT_TOO_LARGE},
        // Seeded: the seed is checked before the sizes.
        {"rndus(3, 1)", OPC_intr_rndus, {lit(3), lit(1)}, ERR_BAD_EXPRESSION, 0},
        {"rndus(3, 1, temporary)", OPC_intr_rndus, {lit(3), lit(1), temp("s42")}, ERR_SEED_NOT_UPDATED},
        {"rndns(0.5, 1, temporary)", OPC_intr_rndns, {lit(0.5), lit(1), temp("s42")}, ERR_SEED_NOT_UPDATED},
        {"rndus(3, 1, -1)", OPC_intr_rndus, {lit(3), lit(1), var("minus1")}, ERR_SEED_OUT_OF_RANGE},
        {"rndus(3, 1, 2^32)", OPC_intr_rndus, {lit(3), lit(1), var("two32")}, ERR_SEED_OUT_OF_RANGE},
        {"rndus(3, 1, NaN)", OPC_intr_rndus, {lit(3), lit(1), var("nan")}, ERR_SEED_OUT_OF_RANGE},
        {"rndus(3, 1, literal 42)", OPC_intr_rndus, {lit(3), lit(1), lit(42)}, ERR_SEED_NOT_UPDATED},
        {"rndns(3, 1, string)", OPC_intr_rndns, {lit(3), lit(1), var("text")}, ERR_SEED_NOT_UPDATED},
        {"rndus(0.5, 1, s)", OPC_intr_rndus, {lit(0.5), lit(1), var("s42")}, ERR_ARG_NOT_POSITIVE},
        {"rndus(target, 1, s)", OPC_intr_rndus, {ref("t"), lit(1), var("s42")}, ERR_BAD_EXPRESSION},
        // LCG state vectors.
        {"rndlcu(1, 1)", OPC_intr_rndlcu, {lit(1), lit(1)}, ERR_BAD_EXPRESSION, 0},
        {"rndlcu(target, 1, 7)", OPC_intr_rndlcu, {ref("t"), lit(1), lit(7)}, ERR_BAD_EXPRESSION, 2},
        {"rndlci(1x2, 1, 7)", OPC_intr_rndlci, {var("row2"), lit(1), lit(7)}, ERR_NOT_SCALAR, 2},
        {"rndlcn(1, 2x1, 7)", OPC_intr_rndlcn, {lit(1), var("col2"), lit(7)}, ERR_NOT_SCALAR, 2},
        {"rndlcu(0, 3, 7)", OPC_intr_rndlcu, {lit(0), lit(3), lit(7)}, ERR_ARG_NOT_POSITIVE, 2},
        {"rndlcu(0.5, 3, 7)", OPC_intr_rndlcu, {lit(0.5), lit(3), lit(7)}, ERR_ARG_NOT_POSITIVE, 2},
        {"rndlcu(-1, 3, 7)", OPC_intr_rndlcu, {lit(-1), lit(3), lit(7)}, ERR_RESULT_TOO_LARGE, 2},
        {"rndlcu(2^27, 2^27, 7)", OPC_intr_rndlcu, {lit(BIG), lit(BIG), lit(7)}, ERR_RESULT_TOO_LARGE, 2},
        {"rndlcu(1, 1, string)", OPC_intr_rndlcu, {lit(1), lit(1), var("text")}, ERR_TYPE_MISMATCH, 2},
        {"rndlcu(0, 1, string): the sizes first", OPC_intr_rndlcu, {lit(0), lit(1), var("text")},
         ERR_ARG_NOT_POSITIVE, 2},
        // KISS+Monster.
        {"rndkmu(1, 1)", OPC_intr_rndkmu, {lit(1), lit(1)}, ERR_BAD_EXPRESSION, 0},
        {"rndkmi(1x2, 1, 7)", OPC_intr_rndkmi, {var("row2"), lit(1), lit(7)}, ERR_NOT_SCALAR, 2},
        {"rndkmn(-1, 1, 7)", OPC_intr_rndkmn, {lit(-1), lit(1), lit(7)}, ERR_RESULT_TOO_LARGE, 2},
        {"rndkmu(1, 1, 3x1)", OPC_intr_rndkmu, {lit(1), lit(1), var("col3")}, ERR_STRUCT_REDEF_COUNT, 2},
        {"rndkmu(1, 1, string)", OPC_intr_rndkmu, {lit(1), lit(1), var("text")}, ERR_TYPE_MISMATCH, 2},
        {"rndkmu(0, 1, 3x1): the sizes first", OPC_intr_rndkmu, {lit(0), lit(1), var("col3")},
         ERR_ARG_NOT_POSITIVE, 2},
        // dSFMT, one at a time.
        {"rndmtu(1, 1)", OPC_intr_rndmtu, {lit(1), lit(1)}, ERR_BAD_EXPRESSION, 0},
        {"rndmtu(target, 1, 7)", OPC_intr_rndmtu, {ref("t"), lit(1), lit(7)}, ERR_BAD_EXPRESSION, 2},
        {"rndmtu(1, target, 7)", OPC_intr_rndmtu, {lit(1), ref("t"), lit(7)}, ERR_BAD_EXPRESSION, 2},
        {"rndmtu(1x2, 1, 7)", OPC_intr_rndmtu, {var("row2"), lit(1), lit(7)}, ERR_COLS_ROWS_SCALAR, 2},
        {"rndmtu(1, 2x1, 7)", OPC_intr_rndmtu, {lit(1), var("col2"), lit(7)}, ERR_COLS_ROWS_SCALAR, 2},
        {"rndmtu(0, 1, 7)", OPC_intr_rndmtu, {lit(0), lit(1), lit(7)}, ERR_ARG_NOT_POSITIVE, 2},
        {"rndmtu(1, 0.5, 7)", OPC_intr_rndmtu, {lit(1), lit(0.5), lit(7)}, ERR_ARG_NOT_POSITIVE, 2},
        {"rndmtu(2^27, 2^27, 7)", OPC_intr_rndmtu, {lit(BIG), lit(BIG), lit(7)}, ERR_RESULT_TOO_LARGE, 2},
        {"rndmtu(0, 1, 2 columns): the sizes first", OPC_intr_rndmtu, {lit(0), lit(1), var("row2")},
         ERR_ARG_NOT_POSITIVE, 2},
        {"rndmtu(1, 1, 2 columns)", OPC_intr_rndmtu, {lit(1), lit(1), var("row2")}, ERR_STATE_VECTOR_COLUMNS, 2},
        {"rndmtu(1, 1, string)", OPC_intr_rndmtu, {lit(1), lit(1), var("text")}, ERR_TYPE_MISMATCH, 2},
        {"rndmtu(1, 1, 3x1)", OPC_intr_rndmtu, {lit(1), lit(1), var("col3")}, ERR_TYPE_MISMATCH, 2},
        // dSFMT by array fill: no reference test, and counts it cannot fill.
        {"rndmtu_block(382, 1)", OPC_intr_rndmtu_block, {lit(382), lit(1)}, ERR_BAD_EXPRESSION, 0},
        {"rndmtu_block(target, 382, 7)", OPC_intr_rndmtu_block, {ref("t"), lit(382), lit(7)}, ERR_COLS_ROWS_SCALAR,
         2},
        {"rndmtu_block(string, 382, 7)", OPC_intr_rndmtu_block, {var("text"), lit(382), lit(7)},
         ERR_COLS_ROWS_SCALAR, 2},
        {"rndmtu_block(0, 382, 7)", OPC_intr_rndmtu_block, {lit(0), lit(382), lit(7)}, ERR_ARG_NOT_POSITIVE, 2},
        {"rndmtu_block(2^27, 2^27, 7)", OPC_intr_rndmtu_block, {lit(BIG), lit(BIG), lit(7)}, ERR_RESULT_TOO_LARGE,
         2},
        {"rndmtu_block(381, 1, 2 columns): the state first", OPC_intr_rndmtu_block,
         {lit(381), lit(1), var("row2")}, ERR_STATE_VECTOR_COLUMNS, 2},
        {"rndmtu_block(382, 1, string)", OPC_intr_rndmtu_block, {lit(382), lit(1), var("text")}, ERR_TYPE_MISMATCH,
         2},
        {"rndmtu_block(381, 1, 7)", OPC_intr_rndmtu_block, {lit(381), lit(1), lit(7)}, ERR_COLS_ROWS_SCALAR, 2},
        {"rndmtu_block(380, 1, 7)", OPC_intr_rndmtu_block, {lit(380), lit(1), lit(7)}, ERR_COLS_ROWS_SCALAR, 2},
        {"rndmtu_block(1, 2, 7)", OPC_intr_rndmtu_block, {lit(1), lit(2), lit(7)}, ERR_COLS_ROWS_SCALAR, 2},
    };
    // A new script for each row, with its variables set again, keeps what one failing call did
    // from reaching the next row.
    for (const Case &c : cases) {
        Script s;
        // row2 and col2 hold the same two numbers and differ only in shape. Between them they test
        // a size that is not scalar in either direction, and row2 also serves as a state with too
        // many columns.
        s.set("row2", Value::matrix(1, 2, {1, 2}));
        s.set("col2", Value::matrix(2, 1, {1, 2}));
        s.set("col3", Value::matrix(3, 1, {1, 2, 3}));
        // A zero held in a 1x1 matrix, not a scalar. Its row expects ERR_ARG_NOT_POSITIVE and not
        // ERR_NOT_SCALAR, so a 1x1 matrix has to pass as a size before its value is judged.
        s.set("zero", Value::matrix(1, 1, {0}));
        s.set("text", Value::string("ab"));
        // 42 is a seed in range, so rows that use it fail for another reason. The next two values
        // lie just outside at either end: -1 is below zero, and 4294967296 is 2^32, one more than
        // 32 bits can hold.
        s.set("s42", 42);
        s.set("minus1", -1);
        s.set("two32", 4294967296.0);
        s.set("nan", std::nan(""));
        // The variable that ref("t") refers to. Rows pass that reference where a size is expected,
        // to see how each family refuses a target among its arguments.
        s.set("t", 0);
        std::vector<std::string> outs;
        // Names the targets from the bottom up: one result gives {"y"}, two give {"y", "state"},
        // and none leaves the list empty for the branch below.
        for (int k = 0; k < c.results; ++k)
            outs.push_back(k == 0 ? "y" : "state");
        // These rows want a stack with nothing under the arguments, so the arguments are pushed
        // one by one and the bare opcode follows. For rndu(3) the built-in then finds one entry
        // where it needs more, and answers ERR_BAD_EXPRESSION.
        if (outs.empty()) {
            for (const Arg &a : c.args)
                s.push(a);
            s.code().op(c.opcode);
        } else {
            s.call(outs, c.opcode, c.args);
        }
        // Only s42 is asked for, since a failed call has no results to compare. The seed variable
        // is read back for every row, including those that don't use it.
        const Outcome out = s.run({"s42"});
        // This has to follow the run, because the listing it prints belongs to the outcome. It
        // then covers both expectations below.
        SCOPED_TRACE(c.name + "\n" + out.listing);
        // An expectation and not an assertion, so one wrong row doesn't hide the rows after it.
        EXPECT_EQ(out.error, c.error) << out.errors;
        // A failing call leaves a seed variable as it was.
        EXPECT_TRUE(bits_equal(out["s42"].values, {42}));
    }
}

}  // namespace
