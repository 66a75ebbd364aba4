// The clock and date built-ins: date vectors from and to epoch seconds in
// four time zones against Python's datetime with zoneinfo, the calendar
// across the 1752 reform, and date-time numbers read from and written to
// texts.
#include <cmath>

#include "tests/strings/strings_fixture.h"
#include "tests/support/fixed_clock.h"

using namespace strings_test;

namespace {

using Row = std::vector<double>;

// Flattens the rows one after another into the expected matrix of date vectors. The column count
// is fixed at 8, so a row must hold eight values; a shorter or longer one would shift the rows
// after it.
Want dtv(const std::vector<Row> &rows) {
    std::vector<double> v;
    for (const Row &r : rows)
        v.insert(v.end(), r.begin(), r.end());
    return matrix(int64_t(rows.size()), 8, v);
}

// Pairs one instant with the date vector expected for it in the zone it is listed under. The same
// instant therefore appears with different fields: 0 is Wednesday 31 December 1969, 19:00, in New
// York and Thursday 1 January 1970, 09:00, in Tokyo.
struct Stamp {
    // Seconds since the start of 1970 in UTC, kept as a double because it goes straight into a
    // matrix operand.
    double seconds;
    // The weekday counts from 0 for Sunday and the yearday from 0 for 1 January, so 31 December
    // 1969 ends in 3, 364.
    Row local;  // year, month, day, hour, minute, second, weekday, yearday
};

// Python 3: datetime.datetime.fromtimestamp(s, zoneinfo.ZoneInfo(zone)),
// with (d.isoweekday() % 7) and d.timetuple().tm_yday - 1.
const std::vector<std::pair<const char *, std::vector<Stamp>>> zones = {
    {"America/New_York",
     {{0, {1969, 12, 31, 19, 0, 0, 3, 364}},
      {86399, {1970, 1, 1, 18, 59, 59, 4, 0}},
      {15552000, {1970, 6, 29, 20, 0, 0, 1, 179}},
      {68169600, {1972, 2, 28, 19, 0, 0, 1, 58}},
      {446781599, {1984, 2, 27, 20, 59, 59, 1, 57}},
      {1000000000, {2001, 9, 8, 21, 46, 40, 6, 250}},
      {1300000000, {2011, 3, 13, 3, 6, 40, 0, 71}},
      {1319932800, {2011, 10, 29, 20, 0, 0, 6, 301}},
      {2000000000, {2033, 5, 17, 23, 33, 20, 2, 136}},
      {2145916800, {2037, 12, 31, 19, 0, 0, 4, 364}},
      {2147483647, {2038, 1, 18, 22, 14, 7, 1, 17}}}},
    {"Australia/Sydney",
     {{0, {1970, 1, 1, 10, 0, 0, 4, 0}},
      {86399, {1970, 1, 2, 9, 59, 59, 5, 1}},
      {15552000, {1970, 6, 30, 10, 0, 0, 2, 180}},
      {68169600, {1972, 2, 29, 10, 0, 0, 2, 59}},
      {446781599, {1984, 2, 28, 12, 59, 59, 2, 58}},
      {1000000000, {2001, 9, 9, 11, 46, 40, 0, 251}},
      {1300000000, {2011, 3, 13, 18, 6, 40, 0, 71}},
      {1319932800, {2011, 10, 30, 11, 0, 0, 0, 302}},
      {2000000000, {2033, 5, 18, 13, 33, 20, 3, 137}},
      {2145916800, {2038, 1, 1, 11, 0, 0, 5, 0}},
      {2147483647, {2038, 1, 19, 14, 14, 7, 2, 18}}}},
    {"Asia/Tokyo",
     {{0, {1970, 1, 1, 9, 0, 0, 4, 0}},
      {86399, {1970, 1, 2, 8, 59, 59, 5, 1}},
      {15552000, {1970, 6, 30, 9, 0, 0, 2, 180}},
      {68169600, {1972, 2, 29, 9, 0, 0, 2, 59}},
      {446781599, {1984, 2, 28, 10, 59, 59, 2, 58}},
      {1000000000, {2001, 9, 9, 10, 46, 40, 0, 251}},
      {1300000000, {2011, 3, 13, 16, 6, 40, 0, 71}},
      {1319932800, {2011, 10, 30, 9, 0, 0, 0, 302}},
      {2000000000, {2033, 5, 18, 12, 33, 20, 3, 137}},
      {2145916800, {2038, 1, 1, 9, 0, 0, 5, 0}},
      {2147483647, {2038, 1, 19, 12, 14, 7, 2, 18}}}},
    {"UTC",
     {{0, {1970, 1, 1, 0, 0, 0, 4, 0}},
      {1000000000, {2001, 9, 9, 1, 46, 40, 0, 251}},
      {2147483647, {2038, 1, 19, 3, 14, 7, 2, 18}}}},
};

// Converts a zone's instants in one call, which also checks that a column of n seconds gives n
// rows in the same order, and then converts the rows back one by one.
TEST(Dates, LocalTimesOfEachZone) {
    for (const auto &[zone, stamps] : zones) {
        // Declared inside the loop, so the object for one zone is destroyed before the next is
        // created. It must exist before the calls below, as their expected values hold for this
        // zone alone.
        Zone tz(zone);
        // The checks carry the same labels in each zone, so the trace is what tells which zone a
        // failure belongs to.
        SCOPED_TRACE(zone);
        std::vector<double> seconds;
        std::vector<Row> rows;
        for (const Stamp &s : stamps) {
            seconds.push_back(s.seconds);
            rows.push_back(s.local);
        }
        // The operand must be a column: a matrix with two columns is rejected with ERR_NOT_SCALAR,
        // as the next test shows.
        check({"utctodtv", OPC_intr_utctodtv, {{M(int64_t(seconds.size()), 1, seconds)}}, 0, dtv(rows)});
        // Back to seconds through the zone's rules, wherever the local year
        // lies in 1970-2037.
        for (const Stamp &s : stamps) {
            // The skip looks at the local year, so 2145916800 is left out for Sydney and Tokyo,
            // where it is already 2038, but converted back for New York, where it is still 31
            // December 2037. There is no lower limit here: New York's row for 0, with local year
            // 1969, must also return to 0.
            if (s.local[0] > 2037)
                continue;
            // The weekday and yearday are passed along with the other fields. They don't decide
            // the result: other rows pass 0 for both and still expect exact seconds.
            check({"dtvtoutc", OPC_intr_dtvtoutc, {{M(1, 8, s.local)}}, 0, matrix(1, 1, {s.seconds})});
        }
    }
}

// With UTC there is no offset to add, so the rows show the calendar arithmetic alone, before 1970
// and from 2^31 seconds on.
TEST(Dates, OutsideTheLocalRangeAtUtc) {
    Zone tz("UTC");
    const double M_ = MISSING;
    // Seconds run on without a gap across the reform while the date jumps: -6857222400 is 14
    // September 1752 and one second less is 2 September, 23:59:59, with yeardays 246 and 245. A
    // missing or infinite instant fills its own row with missing values and raises no error,
    // leaving the other rows intact. A wrong shape does raise one: dtvtoutc needs eight columns,
    // so even a scalar is refused.
    check_all({
        {"utctodtv(0)", OPC_intr_utctodtv, {{S(0)}}, 0, dtv({{1970, 1, 1, 0, 0, 0, 4, 0}})},
        {"utctodtv(-1)", OPC_intr_utctodtv, {{S(-1)}}, 0, dtv({{1969, 12, 31, 23, 59, 59, 3, 364}})},
        {"utctodtv(2^31)", OPC_intr_utctodtv, {{S(2147483648.0)}}, 0, dtv({{2038, 1, 19, 3, 14, 8, 2, 18}})},
        // Python: datetime.datetime.fromtimestamp(-2208988800, UTC) and
        // fromtimestamp(1e10, UTC).
        {"utctodtv(1900)", OPC_intr_utctodtv, {{S(-2208988800.0)}}, 0, dtv({{1900, 1, 1, 0, 0, 0, 1, 0}})},
        {"utctodtv(1e10)", OPC_intr_utctodtv, {{S(1e10)}}, 0, dtv({{2286, 11, 20, 17, 46, 40, 6, 323}})},
        {"missing", OPC_intr_utctodtv, {{M(2, 1, {M_, 0})}}, 0,
         dtv({{M_, M_, M_, M_, M_, M_, M_, M_}, {1970, 1, 1, 0, 0, 0, 4, 0}})},
        {"infinite", OPC_intr_utctodtv, {{S(INF)}}, 0, dtv({{M_, M_, M_, M_, M_, M_, M_, M_}})},
        {"two columns", OPC_intr_utctodtv, {{M(1, 2, {0, 0})}}, ERR_NOT_SCALAR, {}},
        {"dtvtoutc epoch", OPC_intr_dtvtoutc, {{M(1, 8, {1970, 1, 1, 0, 0, 0, 0, 0})}}, 0, matrix(1, 1, {0})},
        {"dtvtoutc 1900", OPC_intr_dtvtoutc, {{M(1, 8, {1900, 1, 1, 0, 0, 0, 0, 0})}}, 0,
         matrix(1, 1, {-2208988800.0})},
        {"dtvtoutc 2286", OPC_intr_dtvtoutc, {{M(1, 8, {2286, 11, 20, 17, 46, 40, 0, 0})}}, 0, matrix(1, 1, {1e10})},
        // Python: (datetime.date(1752, 9, 14) - datetime.date(1970, 1, 1)).days
        // * 86400 is -6857222400; one second less is 2 September 1752.
        {"dtvtoutc 14 September 1752", OPC_intr_dtvtoutc, {{M(1, 8, {1752, 9, 14, 0, 0, 0, 0, 0})}}, 0,
         matrix(1, 1, {-6857222400.0})},
        {"dtvtoutc a second before 14 September 1752", OPC_intr_dtvtoutc,
         {{M(1, 8, {1752, 9, 14, 0, 0, -1, 0, 0})}}, 0, matrix(1, 1, {-6857222401.0})},
        {"utctodtv a second before 14 September 1752", OPC_intr_utctodtv, {{S(-6857222401.0)}}, 0,
         dtv({{1752, 9, 2, 23, 59, 59, 3, 245}})},
        {"dtvtoutc missing", OPC_intr_dtvtoutc, {{M(1, 8, {1970, M_, 1, 0, 0, 0, 0, 0})}}, 0, matrix(1, 1, {M_})},
        {"dtvtoutc 1x7", OPC_intr_dtvtoutc, {{M(1, 7, {1970, 1, 1, 0, 0, 0, 0})}}, ERR_NOT_CONFORMABLE, {}},
        {"dtvtoutc scalar", OPC_intr_dtvtoutc, {{S(0)}}, ERR_NOT_CONFORMABLE, {}},
    });
}

// Checks that the zone's offset is still applied where the instant is negative or far past 2038.
TEST(Dates, OutsideTheLocalRangeEastOfGreenwich) {
    // Tokyo keeps +9 all year: the offset of local midnight, 1 January 1970.
    Zone tz("Asia/Tokyo");
    // -1 + 9 * 3600 = 32399 seconds, which is 08:59:59 on 1 January 1970: the instant lies before
    // the epoch although the local date doesn't.
    check({"utctodtv(-1)", OPC_intr_utctodtv, {{S(-1)}}, 0, dtv({{1970, 1, 1, 8, 59, 59, 4, 0}})});
    // 17:46:40 UTC on 20 November plus nine hours passes midnight, so the day, the weekday (6 to
    // 0) and the yearday (323 to 324) must move along with the hour.
    check({"utctodtv(1e10)", OPC_intr_utctodtv, {{S(1e10)}}, 0, dtv({{2286, 11, 21, 2, 46, 40, 0, 324}})});
    // The reverse of the first check: the local year is 1970, yet taking off nine hours must give
    // a negative result.
    check({"dtvtoutc 1969", OPC_intr_dtvtoutc, {{M(1, 8, {1970, 1, 1, 8, 59, 59, 0, 0})}}, 0, matrix(1, 1, {-1})});
}

// Out-of-range fields carry upwards. In "carries", 3600 seconds make 60 minutes, 61 + 60 minutes
// make 2 hours and 1 minute, and 47 + 2 hours make 2 days and 1 hour; month 0 of 2012 is December
// 2011, so day 1 becomes the 3rd, 01:01:00. The 9s given as weekday and yearday are replaced by
// computed values. In September 1752 the skipped days 3 and 13 move on by 11, to 14 and 24, and
// day 31 becomes 12 October, while 14 stays as it is.
TEST(Dates, NormalisingAcrossTheReform) {
    // Weekdays of Julian dates from the Julian day number (Fliegel and van
    // Flandern's formula, Python), of later dates from Python's date.
    check_all({
        {"day 32", OPC_intr_dtvnormal, {{M(1, 8, {2012, 1, 32, 0, 0, 0, 0, 0})}}, 0,
         dtv({{2012, 2, 1, 0, 0, 0, 3, 31}})},
        {"day 0", OPC_intr_dtvnormal, {{M(1, 8, {2012, 3, 0, 0, 0, 0, 0, 0})}}, 0,
         dtv({{2012, 2, 29, 0, 0, 0, 3, 59}})},
        {"month 13", OPC_intr_dtvnormal, {{M(1, 8, {2012, 13, 1, 0, 0, 0, 0, 0})}}, 0,
         dtv({{2013, 1, 1, 0, 0, 0, 2, 0}})},
        {"second -1", OPC_intr_dtvnormal, {{M(1, 8, {2012, 1, 1, 0, 0, -1, 0, 0})}}, 0,
         dtv({{2011, 12, 31, 23, 59, 59, 6, 364}})},
        {"carries", OPC_intr_dtvnormal, {{M(1, 8, {2012, 0, 1, 47, 61, 3600, 9, 9})}}, 0,
         dtv({{2011, 12, 3, 1, 1, 0, 6, 336}})},
        {"3 September 1752", OPC_intr_dtvnormal, {{M(1, 8, {1752, 9, 3, 0, 0, 0, 0, 0})}}, 0,
         dtv({{1752, 9, 14, 0, 0, 0, 4, 246}})},
        {"2 September 1752", OPC_intr_dtvnormal, {{M(1, 8, {1752, 9, 2, 0, 0, 0, 0, 0})}}, 0,
         dtv({{1752, 9, 2, 0, 0, 0, 3, 245}})},
        {"the day after 2 September 1752", OPC_intr_dtvnormal, {{M(1, 8, {1752, 9, 2, 24, 0, 0, 0, 0})}}, 0,
         dtv({{1752, 9, 14, 0, 0, 0, 4, 246}})},
        {"day 0 of October 1752", OPC_intr_dtvnormal, {{M(1, 8, {1752, 10, 0, 0, 0, 0, 0, 0})}}, 0,
         dtv({{1752, 9, 30, 0, 0, 0, 6, 262}})},
        {"1 September 1752", OPC_intr_dtvnormal, {{M(1, 8, {1752, 9, 1, 0, 0, 0, 0, 0})}}, 0,
         dtv({{1752, 9, 1, 0, 0, 0, 2, 244}})},
        // Time borrowed from 14 September 1752 steps back to the 2nd, the
        // day before it, as utctodtv of one second less gives.
        {"an hour before 14 September 1752", OPC_intr_dtvnormal, {{M(1, 8, {1752, 9, 14, -1, 0, 0, 0, 0})}}, 0,
         dtv({{1752, 9, 2, 23, 0, 0, 3, 245}})},
        {"a second before 14 September 1752", OPC_intr_dtvnormal, {{M(1, 8, {1752, 9, 14, 0, 0, -1, 0, 0})}}, 0,
         dtv({{1752, 9, 2, 23, 59, 59, 3, 245}})},
        {"a day of hours after 13 September 1752", OPC_intr_dtvnormal,
         {{M(1, 8, {1752, 9, 13, 24, 0, 0, 0, 0})}}, 0, dtv({{1752, 9, 25, 0, 0, 0, 1, 257}})},
        {"September 1752 ordinal 31", OPC_intr_dtvnormal, {{M(1, 8, {1752, 9, 31, 0, 0, 0, 0, 0})}}, 0,
         dtv({{1752, 10, 12, 0, 0, 0, 4, 274}})},
        {"1700-2-29", OPC_intr_dtvnormal, {{M(1, 8, {1700, 2, 29, 0, 0, 0, 0, 0})}}, 0,
         dtv({{1700, 2, 29, 0, 0, 0, 4, 59}})},
        {"1800-2-29", OPC_intr_dtvnormal, {{M(1, 8, {1800, 2, 29, 0, 0, 0, 0, 0})}}, 0,
         dtv({{1800, 3, 1, 0, 0, 0, 6, 59}})},
        {"year 1", OPC_intr_dtvnormal, {{M(1, 8, {1, 1, 1, 0, 0, 0, 0, 0})}}, 0, dtv({{1, 1, 1, 0, 0, 0, 6, 0}})},
        {"1000-6-15", OPC_intr_dtvnormal, {{M(1, 8, {1000, 6, 15, 0, 0, 0, 0, 0})}}, 0,
         dtv({{1000, 6, 15, 0, 0, 0, 6, 166}})},
        {"1 January 1752", OPC_intr_dtvnormal, {{M(1, 8, {1752, 1, 1, 0, 0, 0, 0, 0})}}, 0,
         dtv({{1752, 1, 1, 0, 0, 0, 3, 0}})},
        {"1752 has 355 days", OPC_intr_dtvnormal, {{M(1, 8, {1752, 1, 356, 0, 0, 0, 0, 0})}}, 0,
         dtv({{1753, 1, 1, 0, 0, 0, 1, 0}})},
        {"NaN fields as zero", OPC_intr_dtvnormal, {{M(1, 8, {2012, MISSING, 1, MISSING, 0, 0, 0, 0})}}, 0,
         dtv({{2012, 1, 1, 0, 0, 0, 0, 0}})},
        {"before year 1", OPC_intr_dtvnormal, {{M(1, 8, {0, 12, 31, 0, 0, 0, 0, 0})}}, 0,
         dtv({{MISSING, MISSING, MISSING, MISSING, MISSING, MISSING, MISSING, MISSING}})},
        {"huge day", OPC_intr_dtvnormal, {{M(1, 8, {2012, 1, 1e300, 0, 0, 0, 0, 0})}}, 0,
         dtv({{MISSING, MISSING, MISSING, MISSING, MISSING, MISSING, MISSING, MISSING}})},
        {"1x7", OPC_intr_dtvnormal, {{M(1, 7, {2012, 1, 1, 0, 0, 0, 0})}}, ERR_NOT_CONFORMABLE, {}},
    });
}

// The 800 days take in all 365 days of 1751 and all 355 of 1752 and end on 21 March 1753, so the
// walk crosses a leap February, the September gap and two year ends.
TEST(Dates, DayByDayStepping) {
    // Day n of January 1751 for n = 1..800, one row each, against a walk
    // of the calendar one day at a time.
    const int n = 800;
    std::vector<double> in;
    // Year and month stay at January 1751 and the day alone grows, so day 366 has to come out as 1
    // January 1752 and day 721 as 1 January 1753.
    for (int d = 1; d <= n; ++d) {
        const Row r = {1751, 1, double(d), 0, 0, 0, 0, 0};
        in.insert(in.end(), r.begin(), r.end());
    }
    // All rows go through one call, so the result holds eight values per day in the order of the
    // input.
    const Result r = call(OPC_intr_dtvnormal, {{M(n, 8, in)}});
    // Stops here on an error, because the loop below reads the result through raw pointers.
    ASSERT_EQ(r.error, 0) << r.errors;
    // These variables describe the row about to be compared. They start at day 1 and are advanced
    // at the end of each pass, so they must agree with k = 0 before the loop begins.
    int y = 1751, m = 1, day = 1, wd = 2, yd = 0;  // 1 January 1751 (Julian) was a Tuesday
    // Treats every fourth year as leap, which is enough for 1751 to 1753, where no century year
    // occurs. September keeps its 30 days even in 1752, since the walk handles the gap by jumping
    // the date and not by shortening the month.
    auto length = [](int year, int month) {
        static const int l[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        if (month == 2)
            return year % 4 == 0 ? 29 : 28;
        return l[month - 1];
    };
    // Compares first and steps afterwards, so row k is checked against day k + 1 of the walk.
    for (int k = 0; k < n; ++k) {
        const double *row = &r.values[size_t(k) * 8];
        // A wrong date ends the test at once instead of repeating the failure for the rows after
        // it; a wrong weekday or yearday is reported and the walk goes on.
        ASSERT_EQ(Row(row, row + 3), (Row{double(y), double(m), double(day)})) << "row " << k;
        EXPECT_EQ(row[6], wd) << "row " << k;
        EXPECT_EQ(row[7], yd) << "row " << k;
        // The next day: 2 September 1752 is followed by 14 September.
        wd = (wd + 1) % 7;
        // Goes up by one even across the gap, as the yearday counts days that existed: 2 September
        // 1752 is 245 and 14 September is 246. The weekday likewise moves from Wednesday to
        // Thursday.
        ++yd;
        // The gap has to be tested first, because the condition of the other branch already
        // increments day.
        if (y == 1752 && m == 9 && day == 2)
            day = 14;
        else if (++day > length(y, m))
            day = 1, ++m;
        // Reached after 31 December, when the month has just become 13. Setting yd to 0 here
        // overrides the increment above, so this must come after it.
        if (m == 13)
            m = 1, ++y, yd = 0;
    }
}

// strtodt reads fields at the fixed positions of its format, so a text shorter than the format
// fails. strtodtd splits at delimiters and so takes "2012/2/5", but it refuses a field that is too
// long, a two-digit year for YYYY and a format such as YYYYMO with no delimiter between fields.
TEST(Dates, DateTimeNumbersAndTexts) {
    // A date-time number writes year, month, day, hour, minute and second as consecutive decimal
    // digits: this is 15 February 2012, 09:30:05. Its 14 digits stay below 2^53, so a double holds
    // it exactly.
    const double t = 20120215093005.0;
    // Fields absent from the format are zero: "37-12" gives 20371200000000, with day 00, and
    // "0215" without a year gives 215000000. Two-digit years turn at 38: 37 is read as 2037 and 38
    // as 1938. dttostr writes a missing element as "." whatever the format is, and returns a
    // string array even for a scalar.
    check_all({
        {"strtodt", OPC_intr_strtodt, {{Str("2012-02-15 09:30:05")}, {Str("YYYY-MO-DD HH:MI:SS")}}, 0, matrix(1, 1, {t})},
        {"strtodt YR 37", OPC_intr_strtodt, {{Str("37-12")}, {Str("YR-MO")}}, 0, matrix(1, 1, {20371200000000.0})},
        {"strtodt YR 38", OPC_intr_strtodt, {{Str("38-12")}, {Str("YR-MO")}}, 0, matrix(1, 1, {19381200000000.0})},
        {"strtodt array", OPC_intr_strtodt, {{SA(2, 1, {"2012-02-15", "1999-12-31"})}, {Str("YYYY-MO-DD")}}, 0,
         matrix(2, 1, {20120215000000.0, 19991231000000.0})},
        {"strtodt short text", OPC_intr_strtodt, {{Str("2012-02-15 09:30")}, {Str("YYYY-MO-DD HH:MI:SS")}},
         ERR_INVALID_ARGUMENT, {}},
        {"strtodt no year", OPC_intr_strtodt, {{Str("0215")}, {Str("MODD")}}, 0, matrix(1, 1, {215000000.0})},
        {"strtodt number", OPC_intr_strtodt, {{S(1)}, {Str("YYYY")}}, ERR_TYPE_MISMATCH, {}},
        {"strtodt format", OPC_intr_strtodt, {{Str("2012")}, {S(1)}}, ERR_TYPE_MISMATCH, {}},
        {"strtodtd", OPC_intr_strtodtd, {{Str("2012/2/5")}, {Str("YYYY/MO/DD")}}, 0, matrix(1, 1, {20120205000000.0})},
        {"strtodtd short year", OPC_intr_strtodtd, {{Str("12/2/5")}, {Str("YYYY/MO/DD")}}, ERR_INVALID_ARGUMENT, {}},
        {"strtodtd missing delimiter", OPC_intr_strtodtd, {{Str("2012/2")}, {Str("YYYY/MO/DD")}}, ERR_INVALID_ARGUMENT,
         {}},
        {"strtodtd long field", OPC_intr_strtodtd, {{Str("2012/123/5")}, {Str("YYYY/MO/DD")}}, ERR_INVALID_ARGUMENT, {}},
        {"strtodtd YYYYMO", OPC_intr_strtodtd, {{Str("201202")}, {Str("YYYYMO")}}, ERR_FORMAT_STRING, {}},
        {"strtodtd YYYY-XX", OPC_intr_strtodtd, {{Str("2012-02")}, {Str("YYYY-XX")}}, ERR_DOS_INVALID_FORMAT, {}},
        {"strtodtd nine tokens", OPC_intr_strtodtd, {{Str("1")}, {Str("DD DD DD DD DD DD DD DD DD")}}, ERR_FORMAT_STRING,
         {}},
        {"strtodtd lower case", OPC_intr_strtodtd, {{Str("2012-03")}, {Str("yyyy-mo")}}, 0,
         matrix(1, 1, {20120300000000.0})},
        {"strtodtd YR", OPC_intr_strtodtd, {{Str("99.1.2 3:4")}, {Str("YR.MO.DD HH:MI")}}, 0,
         matrix(1, 1, {19990102030400.0})},
        {"dttostr", OPC_intr_dttostr, {{S(t)}, {Str("YYYY-MO-DD HH:MI:SS")}}, 0,
         strings(1, 1, {"2012-02-15 09:30:05"})},
        {"dttostr YR", OPC_intr_dttostr, {{S(t)}, {Str("DD.MO.YR")}}, 0, strings(1, 1, {"15.02.12"})},
        {"dttostr matrix", OPC_intr_dttostr, {{M(1, 2, {t, 19991231235959.0})}, {Str("YYYYMODD")}}, 0,
         strings(1, 2, {"20120215", "19991231"})},
        {"dttostr missing", OPC_intr_dttostr, {{M(2, 1, {MISSING, t})}, {Str("YYYY")}}, 0, strings(2, 1, {".", "2012"})},
        {"dttostr text", OPC_intr_dttostr, {{Str("x")}, {Str("YYYY")}}, ERR_TYPE_MISMATCH, {}},
    });
}

// Passed to call() by the Clocks test. With a base of 0, date is expected to report the year as
// tm_year counts it, from 1900.
void year_base_zero(workspace_state *ws) { ws->year_base = 0; }

// date's hundredths since midnight are fractional, as hsec's are; time's
// stay whole.
TEST(Dates, MillisecondsGiveAFractionalHundredth) {
    // One millisecond past a whole second, which is 0.1 of a hundredth: date must keep that
    // fraction, while time must report 0 hundredths.
    fixed_clock::FixedClock clock(1700000000001);
    const Result d1 = call(OPC_intr_date, {});
    const Result t1 = call(OPC_intr_time, {});
    // The clock is moved after both d1 and t1 are taken, so they share the first instant and d2
    // alone sees the second.
    clock.set(1700000000004);
    const Result d2 = call(OPC_intr_date, {});
    ASSERT_EQ(d1.values.size(), 4u);
    ASSERT_EQ(d2.values.size(), 4u);
    // From 1 ms to 4 ms is 0.3 hundredths. Comparing the difference keeps the check independent of
    // the local time of day, and the tolerance absorbs rounding in values that can run into the
    // millions.
    EXPECT_NEAR(d2.values[3] - d1.values[3], 0.3, 1e-6);
    ASSERT_EQ(t1.values.size(), 4u);
    EXPECT_EQ(t1.values[3], 0);
}

// Uses the running clock, so most values are checked against ranges or against the C library's
// local time.
TEST(Dates, Clocks) {
    // Read before the built-ins run; together with the reading taken after them it brackets the
    // instant they may report.
    const std::time_t before = std::time(nullptr);
    const Result d = call(std::vector<int>{OPC_intr_date}, {}, false, year_base_zero);
    const Result t = call(OPC_intr_time, {});
    const Result u = call(OPC_intr_timeutc, {});
    const std::time_t after = std::time(nullptr);
    ASSERT_EQ(d.error, 0) << d.errors;
    std::tm local;
    // Breaks the time down into the caller's own struct, unlike localtime, which returns shared
    // static storage.
    localtime_r(&before, &local);
    ASSERT_EQ(d.values.size(), 4u);
    EXPECT_EQ(d.values[0], local.tm_year);  // years since 1900
    // tm_mon counts from 0, the built-in's month from 1.
    EXPECT_EQ(d.values[1], local.tm_mon + 1);
    EXPECT_GE(d.values[3], 0);
    // A day has 24 * 60 * 60 * 100 = 8640000 hundredths, so the last value stays below that and
    // starts again at midnight.
    EXPECT_LT(d.values[3], 8640000);
    ASSERT_EQ(t.values.size(), 4u);
    // Unlike date's last value, all four values of time must be whole numbers.
    for (double v : t.values)
        EXPECT_EQ(v, std::floor(v));
    // Here the last value is the hundredths within the current second, not since midnight as in
    // date.
    EXPECT_LT(t.values[3], 100);
    EXPECT_EQ(u.record_type, uint32_t(TYPE_SCALAR));
    ASSERT_EQ(u.values.size(), 1u);
    // Both bounds are inclusive, since the three readings can fall within the same second.
    EXPECT_GE(u.values[0], double(before));
    EXPECT_LE(u.values[0], double(after));
}

}  // namespace
