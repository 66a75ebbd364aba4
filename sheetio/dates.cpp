// Date texts: the date format (an optional locale and code-page
// prefix, then an ICU pattern) and the parse of a text with it into a date
// cell. Every failure only means that the text is no date.
#include <cstdlib>
#include <cstring>
#include <memory>

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/ucnv.h>

#include "sheetio/sheetio.h"

namespace sheetio {

namespace {

constexpr size_t PATTERN_MAX = 255;
constexpr size_t SCAN_MAX = 266;
constexpr int32_t PATTERN_UNITS_MAX = 265;
constexpr int32_t UTF8_CODE_PAGE = 65001;
constexpr int32_t LAST_DATE_YEAR = 9999;

// Text in a code page as UTF-16; false when the code page is unknown or the
// bytes are not of it.
bool to_utf16(const std::string &bytes, int32_t code_page, icu::UnicodeString &out) {
    const std::string name = code_page == UTF8_CODE_PAGE ? std::string("UTF-8") : "cp" + std::to_string(code_page);
    UErrorCode status = U_ZERO_ERROR;
    UConverter *converter = ucnv_open(name.c_str(), &status);
    if (U_FAILURE(status) || converter == nullptr) return false;
    // A byte that the code page lacks fails the conversion, as the
    // platform's strict conversion does.
    ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    out = icu::UnicodeString(bytes.data(), int32_t(bytes.size()), converter, status);
    ucnv_close(converter);
    return U_SUCCESS(status) && !out.isBogus();
}

}  // namespace

DateSpec split_date_spec(const char *spec) {
    DateSpec parts;
    if (spec == nullptr || *spec == '\0') return parts;
    enum State { BEFORE, LANGUAGE, COUNTRY, CODE_PAGE };
    State state = BEFORE;
    std::string language, country, digits;
    bool any_digits = false;
    size_t pattern_at = 0;
    bool ended = false;
    for (size_t i = 0; i < SCAN_MAX; ++i) {
        const char c = spec[i];
        if (c == '\0') break;  // ended before the prefix: invalid
        bool invalid = false;
        if (c == '[') {
            state = LANGUAGE;
        } else if (c == '-' || c == '_') {
            if (state == LANGUAGE)
                state = COUNTRY;
            else
                invalid = true;
        } else if (c == '@') {
            if (state == COUNTRY)
                state = CODE_PAGE;
            else
                invalid = true;
        } else if (c == ']') {
            if (state == COUNTRY || state == CODE_PAGE) {
                ended = true;
                pattern_at = i + 1;
                break;
            }
            invalid = true;
        } else if (state == LANGUAGE) {
            language += c;
            invalid = language.size() > 3;
        } else if (state == COUNTRY) {
            country += c;
            invalid = country.size() > 3;
        } else if (state == CODE_PAGE) {
            digits += c;
            any_digits = true;
            invalid = digits.size() > 5;
        }
        if (invalid) break;
    }
    if (!ended) {
        parts.pattern = std::string(spec, strnlen(spec, PATTERN_MAX));
        return parts;
    }
    const char *rest = spec + pattern_at;
    parts.pattern = std::string(rest, strnlen(rest, PATTERN_MAX));
    if (!language.empty() && !country.empty()) {
        parts.language = language;
        parts.country = country;
        if (any_digits) parts.code_page = std::atoi(digits.c_str());
    }
    return parts;
}

bool prepare_date_pattern(const char *spec, icu::UnicodeString &pattern, DateSpec &parts) {
    parts = split_date_spec(spec);
    if (!to_utf16(parts.pattern, parts.code_page, pattern)) return false;
    return pattern.length() < PATTERN_UNITS_MAX;
}

bool parse_date_text(wb::Cell &cell, const char *text, const char *spec) {
    try {
        icu::UnicodeString pattern;
        DateSpec parts;
        if (!prepare_date_pattern(spec, pattern, parts)) return false;
        const icu::Locale locale(parts.language.c_str(), parts.country.c_str());
        UErrorCode status = U_ZERO_ERROR;
        icu::SimpleDateFormat format(pattern, locale, status);
        if (U_FAILURE(status)) return false;
        icu::UnicodeString utext;
        if (text == nullptr || !to_utf16(text, parts.code_page, utext)) return false;
        std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(locale, status));
        if (U_FAILURE(status) || !calendar) return false;
        calendar->setLenient(false);
        format.adoptCalendar(calendar.release());
        const UDate when = format.parse(utext, status);
        if (U_FAILURE(status)) return false;
        icu::Calendar *fields = const_cast<icu::Calendar *>(format.getCalendar());
        fields->setTime(when, status);
        wb::DateFields f;
        f.year = fields->get(UCAL_YEAR, status);
        if (fields->get(UCAL_ERA, status) == 0) f.year = 1 - f.year;  // before the common era
        f.month = fields->get(UCAL_MONTH, status) + 1;
        f.day = fields->get(UCAL_DATE, status);
        f.hour = fields->get(UCAL_HOUR_OF_DAY, status);
        f.minute = fields->get(UCAL_MINUTE, status);
        f.second = fields->get(UCAL_SECOND, status);
        if (U_FAILURE(status)) return false;
        // The application's dates end with the year 9999: a later one is
        // no date, and the text is written as a text.
        if (f.year < 1601 || f.year > LAST_DATE_YEAR || f.month < 1 || f.month > 12 || f.day < 1 || f.day > 31)
            return false;
        cell = wb::Cell::make_date(wb::serial_date(f));
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

}  // namespace sheetio
