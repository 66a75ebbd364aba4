// The string, date and file built-ins: conversions between numbers and
// texts, searching, splitting and editing texts, the clocks and the
// calendar of dates and times, renaming, deleting and reading whole files,
// and the configured memory figure.
#pragma once

#include <cstdint>

#include "kernel/executer/exec.h"

// ---- The calendar -------------------------------------------------------------

// A broken-down time as the calendar kernel works on it: the C library's
// order and meaning, except that the year is the full year.
struct dt_record {
    int64_t second, minute, hour, day, month, year, weekday, yearday;
};

// The calendar: Julian up to Wednesday 2 September 1752, then Gregorian
// from Thursday 14 September 1752; leap years before 1800 every fourth.
bool dt_is_leap_year(int64_t year);
// Days from 1 January of year 1 (day 0) to the record's date; the record
// must be normalised.
int64_t dt_days_since_year1(const dt_record &r);
// Carries seconds into minutes, hours, days and months, and days into
// months and years, then sets the day of the week (0 = Sunday) and of the
// year (0 = 1 January). False when the date falls outside years 1 to
// DT_YEAR_MAX (the record is then unspecified).
bool dt_normalize(dt_record *r);
constexpr int64_t DT_YEAR_MAX = 999999;
// Epoch seconds to a normalised record: local time from 1970 to 2037, the
// calendar with the zone's offset at local midnight of 1 January 1970
// outside. False for a NaN, an infinity or a date outside the calendar.
bool dt_from_utc(const workspace_state *ws, double seconds, dt_record *r);
// The record (normalised on the way) as epoch seconds; false as above.
bool dt_to_utc(dt_record *r, double *seconds);

// ---- Handlers -------------------------------------------------------------------

// Clocks and dates.
int32_t intr_date(run_ctx &ctx, int32_t top);
int32_t intr_time(run_ctx &ctx, int32_t top);
int32_t intr_timeutc(run_ctx &ctx, int32_t top);
int32_t intr_strtodt(run_ctx &ctx, int32_t top);
int32_t intr_strtodtd(run_ctx &ctx, int32_t top);
int32_t intr_dttostr(run_ctx &ctx, int32_t top);
int32_t intr_utctodtv(run_ctx &ctx, int32_t top);
int32_t intr_dtvtoutc(run_ctx &ctx, int32_t top);
int32_t intr_dtvnormal(run_ctx &ctx, int32_t top);

// Numbers and texts.
int32_t intr_stocv(run_ctx &ctx, int32_t top);
int32_t intr_cvtos(run_ctx &ctx, int32_t top);
int32_t intr_chrs(run_ctx &ctx, int32_t top);
int32_t intr_vals(run_ctx &ctx, int32_t top);
int32_t intr_satocv(run_ctx &ctx, int32_t top);
int32_t intr_cvtosa(run_ctx &ctx, int32_t top);
int32_t intr_convertsatostr(run_ctx &ctx, int32_t top);
int32_t intr_convertstrtosa(run_ctx &ctx, int32_t top);
int32_t intr_strtof(run_ctx &ctx, int32_t top);
int32_t intr_strtofcplx(run_ctx &ctx, int32_t top);
int32_t intr_stof(run_ctx &ctx, int32_t top);
int32_t intr_ftostrc(run_ctx &ctx, int32_t top);
int32_t intr_ftos(run_ctx &ctx, int32_t top);
int32_t intr_ftocv(run_ctx &ctx, int32_t top);

// Searching, splitting and editing.
int32_t intr_strindx(run_ctx &ctx, int32_t top);
int32_t intr_strrindx(run_ctx &ctx, int32_t top);
int32_t intr_strsect(run_ctx &ctx, int32_t top);
int32_t intr_strsplit(run_ctx &ctx, int32_t top);
int32_t intr_strsplitpad(run_ctx &ctx, int32_t top);
int32_t intr_parse(run_ctx &ctx, int32_t top);
int32_t intr_upper(run_ctx &ctx, int32_t top);
int32_t intr_lower(run_ctx &ctx, int32_t top);
int32_t intr_strtrunc(run_ctx &ctx, int32_t top);
int32_t intr_strtruncpad(run_ctx &ctx, int32_t top);
int32_t intr_strlen(run_ctx &ctx, int32_t top);
int32_t intr_indcv(run_ctx &ctx, int32_t top);
int32_t intr_indnv(run_ctx &ctx, int32_t top);
int32_t intr_indsav(run_ctx &ctx, int32_t top);

// Files and memory.
int32_t intr_renamefile(run_ctx &ctx, int32_t top);
int32_t intr_deletefile(run_ctx &ctx, int32_t top);
int32_t intr_getf(run_ctx &ctx, int32_t top);
int32_t intr_coreleft(run_ctx &ctx, int32_t top);
