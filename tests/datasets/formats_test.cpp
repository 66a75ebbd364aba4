// Data set files both ways: data sets the system creates and fills decode in
// mxfiles.py to the header words, names, types, padding and elements the
// layouts give; data sets mxfiles.py writes in every form and byte order
// read back in the system to the same values, bit for bit.
#include <cmath>
#include <sstream>

#include "tests/datasets/ds_fixture.h"

namespace {

using namespace ds_test;

const double MISSING = bits_to_double(MISSING_BITS);

std::string zeros(int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += " 0";
    return out;
}

struct Written {
    int form;
    int size;
    bool complex;
};

// The decoded text of one element: as mxfiles.py prints a 2-, 4- or 8-byte
// number (hand-computed values below).
class SystemWrites : public DataSets, public ::testing::WithParamInterface<Written> {};

TEST_P(SystemWrites, DecodesToTheLayout) {
    const auto [form, size, complex] = GetParam();
    const bool characters = size == 8;
    const std::string file = path("made.dat");
    Script s;
    s.global("names", Value::string_array(3, 1, {"AGE", characters ? "name" : "NAME", "INCOME"}));
    const double c1 = characters ? bits_to_double(chars("ab")) : 7;
    const double c2 = characters ? bits_to_double(chars("cdefghij")) : 8;
    const std::vector<double> re = {1.5, c1, MISSING, -2.25, c2, 40000};
    const std::vector<double> im = {0.5, 0, 0, 0.25, 0, 1};
    s.global("x", complex ? Value::complex_matrix(2, 3, re, im) : Value::matrix(2, 3, re));
    s.create("h", str(file), var("names"), num(0), num(size), nullptr, NAMES_VALUE | (complex ? COMPLEX : 0), form)
        .set("n", OPC_intr_writer, {var("h"), var("x")})
        .close("h");
    ASSERT_EQ(run(s), 0) << errors();
    EXPECT_EQ(global("n"), "2");

    // Header sizes: 128 + 33 x 3 = 227 and 128 + 9 x 3 = 155, each up to
    // the next multiple of 8 with five zero bytes.
    const int header = form == 96 ? 232 : 160;
    std::ostringstream want;
    want << "form v" << form << "\norder little\n";
    if (form == 96) {
        const int code = size == 2 ? 12 : size == 4 ? 1004 : 1008;
        want << "head -1 0 -1 0 -1 0 0 abcdef02 1 0\n";
        want << "words 1 " << code << " " << size << " " << complex << " 2 2 1 0 " << header << " 0 2 3" << zeros(10)
             << "\n";
    } else {
        // 0xEECACACA = 4006267594.
        want << "words 0 4006267594 3 1 1 2 3 " << complex << " " << size << " " << header << zeros(22) << "\n";
    }
    want << "names AGE|" << (characters ? "name" : "NAME") << "|INCOME\n";
    want << "types 1 " << (characters ? 0 : 1) << " 1\n";
    want << "padding 0000000000\nrows 2\n";
    // Each element as stored: 2 bytes floor(x + 0.5), the missing marker for
    // a missing value and for 40000, which does not fit; 4 bytes the float,
    // 0x7FFFFFF8 for missing; 8 bytes the double.
    auto imag = [&, complex = complex, size = size](const char *two, const char *other) {
        return complex ? std::string("|") + (size == 2 ? two : other) : std::string();
    };
    const char *missing = size == 2 ? "-32768" : size == 4 ? "nan:7ffffff8" : ".";
    if (size == 2) {
        want << "row 2" << imag("1", "") << " 7" << imag("0", "") << " " << missing << imag("0", "") << "\n";
        // -2.25 + 0.5 and 0.25 + 0.5 round down.
        want << "row -2" << imag("0", "") << " 8" << imag("0", "") << " -32768" << imag("1", "") << "\n";
    } else {
        const std::string chars1 = characters ? "\"ab\"" : "7.0";
        const std::string chars2 = characters ? "\"cdefghij\"" : "8.0";
        const std::string char_imag = complex ? (characters ? "|\"\"" : "|0.0") : "";
        want << "row 1.5" << imag("", "0.5") << " " << chars1 << char_imag << " " << missing << imag("", "0.0")
             << "\n";
        want << "row -2.25" << imag("", "0.25") << " " << chars2 << char_imag << " 40000.0" << imag("", "1.0")
             << "\n";
    }
    want << "rest 0\n";
    EXPECT_EQ(decode(file), want.str());
}

INSTANTIATE_TEST_SUITE_P(EveryFormAndSize, SystemWrites,
                         ::testing::Values(Written{96, 2, false}, Written{96, 4, false}, Written{96, 8, false},
                                           Written{96, 2, true}, Written{96, 4, true}, Written{96, 8, true},
                                           Written{92, 2, false}, Written{92, 4, false}, Written{92, 8, false},
                                           Written{92, 4, true}, Written{92, 8, true}),
                         [](const auto &info) {
                             return "v" + std::to_string(info.param.form) + "_" + std::to_string(info.param.size) +
                                    (info.param.complex ? "_complex" : "");
                         });

using MxfilesWrites = DataSets;

std::string dataset(const std::string &form, const std::string &order, int size, bool complex,
                 const std::string &columns, const std::string &rows) {
    std::ostringstream out;
    out << "{\"form\": \"" << form << "\", \"order\": \"" << order << "\", \"size\": " << size
        << ", \"complex\": " << (complex ? "true" : "false") << ", \"columns\": " << columns
        << ", \"rows\": " << rows << "}";
    return out.str();
}

TEST_F(MxfilesWrites, NumbersReadBackInEveryFormAndOrder) {
    struct Made {
        std::string what, file;
        int size;
        bool complex;
    };
    std::vector<Made> made;
    std::vector<std::pair<std::string, std::string>> descriptions;
    for (const std::string form : {"v96", "v92", "old16", "old32"}) {
        for (const std::string order : {"little", "big"}) {
            if (form.rfind("old", 0) == 0 && order == "big")
                continue;
            for (int size : {2, 4, 8}) {
                for (bool complex : {false, true}) {
                    const std::string rows = complex ? R"([[[1.5, -0.5], [-3, 2]], [null, [1e300, 7]]])"
                                                     : R"([[1.5, -3], [null, 1e300]])";
                    const std::string file = path("n" + std::to_string(made.size()) + ".dat");
                    made.push_back({form + " " + order + " " + std::to_string(size) + (complex ? " complex" : ""),
                                    file, size, complex});
                    descriptions.push_back({file, dataset(form, order, size, complex, R"([["A", 1], ["B", 1]])", rows)});
                }
            }
        }
    }
    write_datasets(descriptions);
    for (const Made &m : made) {
        SCOPED_TRACE(m.what);
        Script s;
        s.open("h", str(m.file)).set("m", OPC_intr_readr, {var("h"), num(100)});
        ASSERT_EQ(run(s), 0) << errors();
        const matdesc *v = value("m");
        EXPECT_EQ(v->rows, 2);
        EXPECT_EQ(v->cols, 2);
        // 1.5 rounds to 2 in 2 bytes; a missing value is the number -32768
        // there; 1e300 is an infinite float, and the missing marker in 2
        // bytes.
        std::vector<double> want;
        if (m.size == 2)
            want = {2, -3, -32768, -32768};
        else if (m.size == 4)
            want = {1.5, -3, MISSING, INFINITY};
        else
            want = {1.5, -3, MISSING, 1e300};
        if (m.complex) {
            EXPECT_TRUE(v->flags & MD_COMPLEX);
            for (double d : m.size == 2 ? std::vector<double>{0, 2, 0, 7} : std::vector<double>{-0.5, 2, 0, 7})
                want.push_back(d);
        }
        std::vector<uint64_t> want_bits;
        for (double d : want)
            want_bits.push_back(bits(d));
        EXPECT_EQ(bits_of(v), want_bits);
    }
}

TEST_F(MxfilesWrites, SpecialElementsAndCharacterColumns) {
    const double float_ab = [] {
        // "ab" and two NULs taken as a float: 0x00006261.
        float f;
        const uint32_t b = 0x00006261;
        std::memcpy(&f, &b, 4);
        return double(f);
    }();
    struct Case {
        const char *what;
        std::string description;
        std::vector<uint64_t> want;
    };
    const Case cases[] = {
        // Every NaN of 4 bytes reads as the missing value, infinity as itself.
        {"4-byte NaNs", dataset("v96", "little", 4, false, R"([["A", 1]])",
                             R"([[{"bits": "7ffffff8"}], [{"bits": "ffc00000"}], [{"bits": "7f800000"}]])"),
         {MISSING_BITS, MISSING_BITS, bits(INFINITY)}},
        {"4-byte NaNs, other order", dataset("v92", "big", 4, false, R"([["A", 1]])",
                                          R"([[{"bits": "7ffffff8"}], [{"bits": "ffc00000"}]])"),
         {MISSING_BITS, MISSING_BITS}},
        {"2-byte -32768 is a number", dataset("v96", "big", 2, false, R"([["A", 1]])", R"([[{"bits": "8000"}]])"),
         {bits(-32768)}},
        // Characters stay bytes in the other order; a missing value in a
        // character column is reversed like a number, both ways.
        {"8-byte characters, other order", dataset("v96", "big", 8, false, R"([["A", 1], ["b", 0]])",
                                                R"([[1.5, "abcdefgh"], [2, null]])"),
         {bits(1.5), chars("abcdefgh"), bits(2), MISSING_BITS}},
        {"8-byte characters, v92 other order", dataset("v92", "big", 8, false, R"([["b", 0]])",
                                                    R"([["xy"], [null]])"),
         {chars("xy"), MISSING_BITS}},
        {"4-byte characters, other order", dataset("v96", "big", 4, false, R"([["b", 0]])", R"([["ab"], [null]])"),
         {bits(float_ab), MISSING_BITS}},
        // A 2-byte -32768 in a character column is reversed on the way out
        // and never on the way in: it comes back as 0x0080.
        {"2-byte missing character, other order", dataset("v96", "big", 2, false, R"([["b", 0]])", R"([[null]])"),
         {bits(128)}},
        {"complex characters, other order", dataset("v96", "big", 8, true, R"([["b", 0]])",
                                                 R"([[["abcdefgh", "ijklmnop"]], [[null, 0]]])"),
         {chars("abcdefgh"), MISSING_BITS, chars("ijklmnop"), bits(0)}},
        {"oldest form: lower-case names are characters", dataset("old32", "little", 8, false,
                                                             R"([["x", 0], ["Y", 1]])", R"([["ab", 3]])"),
         {chars("ab"), bits(3)}},
    };
    std::vector<std::pair<std::string, std::string>> descriptions;
    for (const Case &c : cases)
        descriptions.push_back({path("s" + std::to_string(descriptions.size()) + ".dat"), c.description});
    write_datasets(descriptions);
    for (size_t i = 0; i < descriptions.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        Script s;
        s.open("h", str(descriptions[i].first)).set("m", OPC_intr_readr, {var("h"), num(100)});
        ASSERT_EQ(run(s), 0) << errors();
        EXPECT_EQ(bits_of(value("m")), cases[i].want);
    }
}

TEST_F(MxfilesWrites, AppendingToTheOtherByteOrderKeepsIt) {
    for (const std::string form : {"v96", "v92"}) {
        SCOPED_TRACE(form);
        const std::string file = path("other.dat");
        write_dataset(dataset(form, "big", 4, false, R"([["A", 1], ["b", 0]])", R"([[1.5, "ab"]])"), file);
        Script s;
        s.global("x", Value::matrix(1, 2, {-2, MISSING}));
        s.open("h", str(file), APPEND)
            .set("n", OPC_intr_writer, {var("h"), var("x")})
            .set("rows", OPC_intr_rowsf, {var("h")})
            .close("h");
        ASSERT_EQ(run(s), 0) << errors();
        EXPECT_EQ(global("rows"), "2");
        const std::string text = decode(file);
        EXPECT_NE(text.find("order big\n"), std::string::npos) << text;
        // The row count went into the header in the file's order.
        const std::string count = form == "v96" ? " 2 2 0 0 0 0" : "words 0 4006267594 3 1 1 2 2 ";
        EXPECT_NE(text.find(count), std::string::npos) << text;
        EXPECT_NE(text.find("row 1.5 \"ab\"\nrow -2.0 nan:7ffffff8\nrest 0\n"), std::string::npos) << text;
    }
}

// Whole data sets of odd shapes read with one readr, every width, both byte
// orders, with and without a character column: the element counts cross
// every batch of the widening and every run of the byte reversal. The
// files come from mxfiles.py; the expected bits from the stored rules
// worked out here (floor(x + 0.5) in 2 bytes, the nearest float in 4).
TEST_F(MxfilesWrites, OddShapesReadWholeInEveryWidthAndOrder) {
    // Numbers every width holds as they are (but 2 bytes round 1.5 to 2 and
    // store 65504 as the marker), a missing value and infinity (given as
    // bits; in 2 bytes 0x7C00 is just a number).
    const char *numbers[] = {"1.5", "-3", "null", "{\"bits\": \"INF\"}", "0", "65504", "-0.25", "7"};
    auto number_bits = [](int k, int size) -> uint64_t {
        const double plain[] = {1.5, -3, 0, INFINITY, 0, 65504, -0.25, 7};
        if (k == 2)
            return size == 2 ? bits(-32768) : MISSING_BITS;
        if (size == 2 && k == 3)
            return bits(0x7C00);  // the bits given for 2 bytes, a number
        if (size == 2) {
            const double r = std::floor(plain[k] + 0.5);
            return bits(std::isfinite(r) && r >= -32767 && r <= 32767 ? r : -32768);
        }
        return bits(plain[k]);
    };
    const std::string inf_bits[] = {"", "", "7c00", "", "7f800000", "", "", "", "7ff0000000000000"};
    struct Made {
        std::string file;
        int size, rows, cols;
        bool big;
    };
    std::vector<Made> made;
    std::vector<std::pair<std::string, std::string>> descriptions;
    for (int size : {2, 4, 8})
        for (bool big : {false, true})
            for (int cols : {1, 3, 9})
                for (int rows : {1, 2, 3, 7, 8, 9, 63, 64, 65, 130, 257}) {
                    if (cols == 9 && rows > 65)
                        continue;
                    std::string columns = "[", table = "[";
                    for (int c = 0; c < cols; ++c)
                        columns += std::string(c ? ", " : "") + "[\"" + char('a' + c) + "\", " +
                                   (c == 1 ? "0" : "1") + "]";
                    for (int r = 0; r < rows; ++r) {
                        table += r ? ", [" : "[";
                        for (int c = 0; c < cols; ++c) {
                            std::string e = c == 1 ? ((r % 3 == 2 && size != 2) ? "null" : "\"ab\"")
                                                   : numbers[(r * cols + c) % 8];
                            const size_t at = e.find("INF");
                            if (at != std::string::npos)
                                e.replace(at, 3, inf_bits[size]);
                            table += (c ? ", " : "") + e;
                        }
                        table += "]";
                    }
                    columns += "]";
                    table += "]";
                    const std::string file = path("odd" + std::to_string(made.size()) + ".dat");
                    made.push_back({file, size, rows, cols, big});
                    descriptions.push_back({file, dataset("v96", big ? "big" : "little", size, false, columns, table)});
                }
    write_datasets(descriptions);
    const double float_ab = [] {
        float f;
        const uint32_t b = 0x00006261;
        std::memcpy(&f, &b, 4);
        return double(f);
    }();
    for (const Made &m : made) {
        SCOPED_TRACE(std::to_string(m.size) + " bytes, " + (m.big ? "big" : "little") + ", " + std::to_string(m.rows) +
                     " x " + std::to_string(m.cols));
        Script s;
        s.open("h", str(m.file)).set("m", OPC_intr_readr, {var("h"), num(1000)});
        ASSERT_EQ(run(s), 0) << errors();
        std::vector<uint64_t> want;
        for (int r = 0; r < m.rows; ++r)
            for (int c = 0; c < m.cols; ++c) {
                if (c != 1)
                    want.push_back(number_bits((r * m.cols + c) % 8, m.size));
                else if (r % 3 == 2 && m.size != 2)
                    want.push_back(MISSING_BITS);
                else
                    want.push_back(m.size == 8 ? chars("ab") : m.size == 4 ? bits(float_ab) : bits(0x6261));
            }
        EXPECT_EQ(bits_of(value("m")), want);
    }
}

}  // namespace
