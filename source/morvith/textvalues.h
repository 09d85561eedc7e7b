// Text forms of dates, times and numbers shared by the drivers: the ISO texts both databases
// read and write, and the shortest decimal that reads back as the same double. Parsers are on the
// fetch path of every row and allocate nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <quorvel/rtl/types.h>

namespace Morvith {

// The day number of a calendar date, 1 = 0001-01-01 (the ftDate buffer value). False for a date
// outside years 1 to 9999 or not in the calendar. Inline: it runs for every date of every row.
inline bool TryDayNumber(int Year, int Month, int Day, std::int32_t& Result)
{
    static constexpr std::uint8_t MonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    static constexpr std::int16_t DaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1) return false;
    const bool Leap = (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
    if (Day > MonthDays[Month - 1] + (Month == 2 && Leap ? 1 : 0)) return false;
    const int Y = Year - 1;
    Result = Y * 365 + Y / 4 - Y / 100 + Y / 400 + DaysBefore[Month - 1] + (Month > 2 && Leap ? 1 : 0) + Day;
    return true;
}

// "yyyy-mm-dd" at the start of S; Rest receives what follows. False when S does not start so.
bool ParseIsoDate(std::string_view S, std::int32_t& DayNumber, std::string_view& Rest);
// "hh:nn[:ss[.fffffff]]" at the start of S, truncated to milliseconds; Rest receives what follows.
// False for a malformed time or one outside 00:00 to 23:59:59.999.
bool ParseIsoTime(std::string_view S, std::int32_t& MSecs, std::string_view& Rest);
// "yyyy-mm-dd", optionally followed by " " or "T" and a time; what follows the time (a zone
// offset such as "+02", "Z") is ignored. Day is the day number, MSecs the time of day.
bool ParseIsoDateTime(std::string_view S, std::int32_t& Day, std::int32_t& MSecs);

// The text forms of a TDateTime for binding; milliseconds appear only when not zero.
std::string FormatIsoDate(Rtl::TDateTime Value);
std::string FormatIsoTime(Rtl::TDateTime Value);
std::string FormatIsoDateTime(Rtl::TDateTime Value);

// The shortest decimal text that reads back as Value ("0.1", "1e+300"), and "NaN", "Infinity",
// "-Infinity" as PostgreSQL writes them.
std::string ShortestDouble(double Value);

// True when S is a plain decimal number: optional sign, digits with an optional point and an
// optional exponent ("-12.5", "3e10", ".5").
bool IsDecimalText(std::string_view S);

// The ftGuid buffer value: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" and a zero byte.
constexpr int GuidBufferSize = 39;
// From the 36-character form, with or without braces, in either case; false for anything else.
bool NormalizeGuid(std::string_view S, char* Out);
// From 16 bytes in the order the text form writes them.
void FormatGuidBytes(const std::uint8_t* Bytes, char* Out);

}  // namespace Morvith
