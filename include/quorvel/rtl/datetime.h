// Calendar arithmetic on TDateTime (days since 1899-12-30, the fraction being the time of day)
// and its two record forms: TTimeStamp (day number and milliseconds) and TSQLTimeStamp (broken
// down fields). The calendar is the proleptic Gregorian one, years 1 to 9999. Values before
// 1899-12-30 keep the platform's encoding: the integral part counts days backwards, the
// fraction is always the time of day forwards (-1.25 is 1899-12-29 06:00).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <quorvel/rtl/types.h>

namespace Rtl {

constexpr std::int32_t MSecsPerDay = 86400000;
// Day number (TTimeStamp::Date) of 1899-12-30 minus one: TDateTime 1.0 is day DateDelta + 1.
constexpr std::int32_t DateDelta = 693594;
constexpr TDateTime MinDateTime = -693593.0;          // 0001-01-01 00:00
constexpr TDateTime MaxDateTime = 2958465.99999999;   // 9999-12-31 23:59:59.999

// Date and time as a day number (1 = 0001-01-01) and milliseconds since midnight.
struct TTimeStamp {
    std::int32_t Time = 0;  // milliseconds since midnight, 0 .. MSecsPerDay-1
    std::int32_t Date = 0;  // day number, 1 = 0001-01-01
};

// Broken-down date and time; Fractions are milliseconds. 16 bytes, the record-buffer layout.
struct TSQLTimeStamp {
    std::int16_t Year = 0;
    std::uint16_t Month = 0;
    std::uint16_t Day = 0;
    std::uint16_t Hour = 0;
    std::uint16_t Minute = 0;
    std::uint16_t Second = 0;
    std::uint32_t Fractions = 0;  // milliseconds
    friend bool operator==(const TSQLTimeStamp&, const TSQLTimeStamp&) = default;
};
static_assert(sizeof(TSQLTimeStamp) == 16, "TSQLTimeStamp is a 16-byte buffer format");

bool IsLeapYear(int Year);
// Days of Month in Year; 0 for a month outside 1..12.
int DaysInMonth(int Year, int Month);

// Encoders raise EConvertError with "Invalid argument to date encode" / "... time encode" for
// values outside the calendar; the Try forms answer false instead.
bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Result);
TDateTime EncodeDate(int Year, int Month, int Day);
bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Result);
TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec);
// Decoders round to the nearest millisecond (a time that rounds to midnight moves to the next
// day). A value outside MinDateTime..MaxDateTime, NaN or infinite raises EConvertError.
void DecodeDate(TDateTime Value, std::uint16_t& Year, std::uint16_t& Month, std::uint16_t& Day);
void DecodeTime(TDateTime Value, std::uint16_t& Hour, std::uint16_t& Min, std::uint16_t& Sec,
                std::uint16_t& MSec);
void DecodeDateTime(TDateTime Value, std::uint16_t& Year, std::uint16_t& Month, std::uint16_t& Day,
                    std::uint16_t& Hour, std::uint16_t& Min, std::uint16_t& Sec, std::uint16_t& MSec);

// The date part (midnight) and the time part (day 0) of a value.
TDateTime DateOf(TDateTime Value);
TDateTime TimeOf(TDateTime Value);

TTimeStamp DateTimeToTimeStamp(TDateTime Value);
// Raises EConvertError for a day number below 1 or a time outside 0..MSecsPerDay-1.
TDateTime TimeStampToDateTime(const TTimeStamp& Value);
// The ftDateTime buffer form: day number * MSecsPerDay + milliseconds.
double TimeStampToMSecs(const TTimeStamp& Value);
// Raises EConvertError for a value that is not a whole, positive day count plus milliseconds.
TTimeStamp MSecsToTimeStamp(double MSecs);

TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime Value);
// Raises EConvertError when a field is outside the calendar.
TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& Value);
bool TryEncodeSQLTimeStamp(const TSQLTimeStamp& Value, TDateTime& Result);

// The current local date and time, date and time of day.
TDateTime Now();
TDateTime Date();
TDateTime Time();

// Text forms, ISO 8601 style: "yyyy-mm-dd", "hh:nn:ss" and "yyyy-mm-dd hh:nn:ss", each time
// followed by ".zzz" only when the milliseconds are not zero. DateTimeToStr leaves out the time
// at midnight and the date on day 0 (1899-12-30), as the platform does.
std::string DateToStr(TDateTime Value);
std::string TimeToStr(TDateTime Value);
std::string DateTimeToStr(TDateTime Value);
// Always the full "yyyy-mm-ddThh:nn:ss.zzz" form.
std::string DateTimeToISO(TDateTime Value);

// Parsing accepts "yyyy-mm-dd", "hh:nn[:ss[.fff]]" and the two joined by a blank or "T";
// surrounding blanks are ignored and fractions finer than a millisecond are rounded.
// The raising forms raise EConvertError ("'%s' is not a valid date and time" etc.).
bool TryStrToDateTime(std::string_view S, TDateTime& Result);
TDateTime StrToDateTime(std::string_view S);
TDateTime StrToDate(std::string_view S);
TDateTime StrToTime(std::string_view S);

}  // namespace Rtl
