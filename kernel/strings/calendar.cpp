// The calendar kernel beneath the date built-ins: the Julian calendar up to
// 2 September 1752, the Gregorian from 14 September 1752, day counts from
// 1 January of year 1, and the conversions from and to epoch seconds.
#include <cmath>

#include "kernel/platform/platform.h"
#include "kernel/strings/strings.h"

namespace {

constexpr int64_t REFORM_YEAR = 1752;
constexpr int64_t REFORM_MONTH = 8;  // September, counted from 0
constexpr int64_t REFORM_GAP = 11;   // 3 to 13 September 1752 never were
constexpr int64_t EPOCH_DAY = 719164;  // 1 January 1970 from 1 January of year 1

const int month_days[3][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 19, 31, 30, 31},
};

int table_row(int64_t year) { return year == REFORM_YEAR ? 2 : dt_is_leap_year(year) ? 1 : 0; }

int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

int64_t gregorian_leaps(int64_t n) { return n / 4 - n / 100 + n / 400; }

// Days before 1 January of `year` (year >= 1).
int64_t days_before_year(int64_t year) {
    const int64_t y = year - 1;
    if (year <= REFORM_YEAR)
        return y * 365 + y / 4;
    // Julian years 1..1751, the short year 1752, then the Gregorian rule
    // (which agrees with the Julian one from 1753 to 1799).
    const int64_t to_reform = (REFORM_YEAR - 1) * 365 + (REFORM_YEAR - 1) / 4 + 355;
    return to_reform + (y - REFORM_YEAR) * 365 + gregorian_leaps(y) - gregorian_leaps(REFORM_YEAR);
}

// The ordinal of a day number within its month (1 = the month's first day).
// In September 1752 the numbers 14 to 30 name the 3rd to 19th day; 3 to 13
// count as ordinals, and so do the numbers past 30.
int64_t ordinal_of(int64_t year, int64_t month, int64_t day) {
    if (year == REFORM_YEAR && month == REFORM_MONTH && day >= 14 && day <= 30)
        return day - REFORM_GAP;
    return day;
}

int64_t day_of_ordinal(int64_t year, int64_t month, int64_t ordinal) {
    if (year == REFORM_YEAR && month == REFORM_MONTH && ordinal >= 3)
        return ordinal + REFORM_GAP;
    return ordinal;
}

// Year, month and day of a day number from 1 January of year 1 (day 0).
bool date_of_day(int64_t d, dt_record *r) {
    if (d < 0)
        return false;
    int64_t year = int64_t(double(d) / 365.2425) + 1;
    while (year > 1 && days_before_year(year) > d)
        --year;
    while (days_before_year(year + 1) <= d)
        ++year;
    if (year > DT_YEAR_MAX)
        return false;
    int64_t rest = d - days_before_year(year);
    const int row = table_row(year);
    int64_t month = 0;
    while (month < 11 && rest >= month_days[row][month])
        rest -= month_days[row][month++];
    r->year = year;
    r->month = month;
    r->day = day_of_ordinal(year, month, rest + 1);
    return true;
}

// Moves whole units of `low` (size `unit`) into `high`, leaving low in
// 0..unit-1.
void carry(int64_t *low, int64_t *high, int64_t unit) {
    const int64_t q = floor_div(*low, unit);
    *high += q;
    *low -= q * unit;
}

}  // namespace

bool dt_is_leap_year(int64_t year) {
    if (year < 1800)
        return year % 4 == 0;
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int64_t dt_days_since_year1(const dt_record &r) {
    int64_t days = days_before_year(r.year);
    const int row = table_row(r.year);
    for (int64_t m = 0; m < r.month; ++m)
        days += month_days[row][m];
    return days + ordinal_of(r.year, r.month, r.day) - 1;
}

bool dt_normalize(dt_record *r) {
    // Fields beyond any date the calendar holds would overflow the carries.
    constexpr int64_t bound = int64_t(1) << 50;
    for (int64_t v : {r->second, r->minute, r->hour, r->day, r->month, r->year})
        if (v > bound || v < -bound)
            return false;
    carry(&r->second, &r->minute, 60);
    carry(&r->minute, &r->hour, 60);
    // Whole days of the time step from the day the record names, not from
    // its day number: an hour before 14 September 1752 is on the 2nd, and
    // day number 13 would name the 24th.
    int64_t days_of_time = 0;
    carry(&r->hour, &days_of_time, 24);
    carry(&r->month, &r->year, 12);
    if (r->year < 1 || r->year > DT_YEAR_MAX)
        return false;
    // The day counts from the first of the month as day-by-day stepping
    // would: beyond the month's end into the next months, 0 and below back
    // into the months before.
    dt_record first = *r;
    first.day = 1;
    const int64_t d = dt_days_since_year1(first) + ordinal_of(r->year, r->month, r->day) - 1 + days_of_time;
    if (!date_of_day(d, r))
        return false;
    r->weekday = ((d + 6) % 7 + 7) % 7;  // 1 January of year 1 was a Saturday
    r->yearday = d - days_before_year(r->year);
    return true;
}

namespace {

// Epoch seconds of local midnight starting 1 January 1970.
double local_epoch_offset() {
    plat_calendar c{0, 0, 0, 1, 0, 70, 0, 0};
    int64_t s = 0;
    return plat_local_seconds(c, &s) ? double(s) : 0.0;
}

}  // namespace

bool dt_from_utc(const workspace_state *, double s, dt_record *r) {
    if (!std::isfinite(s))
        return false;
    if (s >= 0 && s <= 2147483647.0) {
        plat_calendar c;
        if (!plat_local_calendar(int64_t(s), &c))
            return false;
        *r = {c.second, c.minute, c.hour, c.day, c.month, int64_t(c.year) + 1900, c.weekday, c.yearday};
        return true;
    }
    const double shifted = s - local_epoch_offset();
    // Past the calendar's last year either way.
    if (std::fabs(shifted) > 4e13)
        return false;
    const double days = std::floor(shifted / 86400.0);
    const double second = std::trunc(shifted - days * 86400.0);
    *r = {int64_t(second), 0, 0, 1, 0, 1, 0, 0};
    // The day count goes into the day of January of year 1; normalising
    // carries it into years and months.
    const int64_t d = int64_t(days) + EPOCH_DAY;
    if (d < 0)
        return false;
    dt_record day{};
    if (!date_of_day(d, &day))
        return false;
    r->year = day.year;
    r->month = day.month;
    r->day = day.day;
    return dt_normalize(r);
}

bool dt_to_utc(dt_record *r, double *seconds) {
    if (!dt_normalize(r))
        return false;
    if (r->year >= 1970 && r->year <= 2037) {
        plat_calendar c{int(r->second), int(r->minute), int(r->hour), int(r->day), int(r->month),
                        int(r->year - 1900), 0, 0};
        int64_t s;
        if (!plat_local_seconds(c, &s))
            return false;
        *seconds = double(s);
        return true;
    }
    const int64_t d = dt_days_since_year1(*r);
    *seconds = double(d - EPOCH_DAY) * 86400.0 + double(r->hour * 3600 + r->minute * 60 + r->second) +
               local_epoch_offset();
    return true;
}
