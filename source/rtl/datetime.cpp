/*
 * Converts among TDateTime, a double whose integral part counts days from day number DateDelta and
 * whose fraction is the time of day; TTimeStamp, a day number from 0001-01-01 plus milliseconds
 * since midnight; civil fields, SQL timestamp records and text. Most conversions go through
 * DateTimeToTimeStamp, which checks the range and rounds to the millisecond, then CivilOf for the
 * fields. Text is read by a cursor over trimmed input. Before day zero the fraction still counts
 * time forward, so -1.25 is six hours into day -1.
 */
#include <quorvel/rtl/datetime.h>

#include <cmath>
#include <cstdio>
#include <ctime>

#include <quorvel/rtl/exceptions.h>

namespace Rtl {

namespace {

constexpr std::int32_t MaxDayNumber = 3652059;  // 9999-12-31

// Day number (1 = 0001-01-01) of a civil date; no range check.
std::int64_t DayNumberOf(int Year, int Month, int Day) {
    // CumDays counts the days before each month in a common year, and the leap day is added from
    // March on. Trace: 2000-03-01 gives Y = 1999, 1999*365 + 499 - 19 + 4 = 730119, plus 59 + 1 =
    // 730179, plus one leap day = 730180.
    static constexpr int CumDays[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const std::int64_t Y = Year - 1;
    std::int64_t N = Y * 365 + Y / 4 - Y / 100 + Y / 400 + CumDays[Month - 1] + Day;
    if (Month > 2 && IsLeapYear(Year)) ++N;
    return N;
}

// Civil date of a day number >= 1 (days-to-civil over 400-year eras).
void CivilOf(std::int32_t DayNumber, int& Year, int& Month, int& Day) {
    // Counting from March puts any leap day at the end of a year, with Mp 0 for March through 11
    // for February. Trace for day number 1: Z = 306, Doe = 306, Yoe = 0, Doy = 306, Mp = 10, so
    // Day = 1, Month = 1, Year = 1.
    std::int64_t Z = static_cast<std::int64_t>(DayNumber) - 1 + 306;  // days since 0000-03-01
    const std::int64_t Era = Z / 146097;
    const std::int64_t Doe = Z - Era * 146097;
    const std::int64_t Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365;
    const std::int64_t Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100);
    const std::int64_t Mp = (5 * Doy + 2) / 153;
    Day = static_cast<int>(Doy - (153 * Mp + 2) / 5 + 1);
    Month = static_cast<int>(Mp < 10 ? Mp + 3 : Mp - 9);
    Year = static_cast<int>(Yoe + Era * 400 + (Month <= 2 ? 1 : 0));
}

[[noreturn]] void InvalidValue() { throw EConvertError("Invalid date/time value"); }

// Example: Days -1 with fraction 0.25 gives -1.25; Days 3 gives 3.25.
TDateTime Compose(std::int64_t Days, double TimeFraction) {
    // Before day 0 the integral part runs backwards while the time still runs forwards.
    return Days < 0 ? static_cast<double>(Days) - TimeFraction : static_cast<double>(Days) + TimeFraction;
}

std::string Fmt(const char* F, int A, int B, int C) {
    char Buf[32];
    std::snprintf(Buf, sizeof Buf, F, A, B, C);
    return Buf;
}

// Example: Time 45296789 gives Secs 45296, so 12:34:56, and Ms 789 appends .789; the millisecond
// part shows only when nonzero or AlwaysMs is set.
std::string TimeText(const TTimeStamp& T, bool AlwaysMs) {
    const int Ms = T.Time % 1000;
    const int Secs = T.Time / 1000;
    std::string S = Fmt("%02d:%02d:%02d", Secs / 3600, Secs / 60 % 60, Secs % 60);
    if (Ms != 0 || AlwaysMs) S += Fmt(".%03d", Ms, 0, 0);
    return S;
}

std::string DateText(const TTimeStamp& T) {
    int Y, M, D;
    CivilOf(T.Date, Y, M, D);
    return Fmt("%04d-%02d-%02d", Y, M, D);
}

// ---- parsing

struct TCursor {
    std::string_view S;
    std::size_t P = 0;
    bool AtEnd() const { return P >= S.size(); }
    bool Accept(char C) {
        if (!AtEnd() && S[P] == C) { ++P; return true; }
        return false;
    }
    // Reads MinDigits..MaxDigits decimal digits.
    bool Number(int MinDigits, int MaxDigits, int& Out) {
        // Stops after MaxDigits even when more digits follow, leaving them for the next read:
        // "123" read with 1 to 2 digits yields 12. Out is written even on failure.
        int N = 0, V = 0;
        while (!AtEnd() && N < MaxDigits && S[P] >= '0' && S[P] <= '9') {
            V = V * 10 + (S[P] - '0');
            ++P;
            ++N;
        }
        Out = V;
        return N >= MinDigits;
    }
};

bool ParseDate(TCursor& C, std::int64_t& DayNumber) {
    int Y, M, D;
    // The year takes exactly four digits, month and day one or two, so 2024-3-5 is accepted; the
    // ranges are checked only after the shape matches.
    if (!C.Number(4, 4, Y) || !C.Accept('-') || !C.Number(1, 2, M) || !C.Accept('-') || !C.Number(1, 2, D))
        return false;
    if (Y < 1 || M < 1 || M > 12 || D < 1 || D > DaysInMonth(Y, M)) return false;
    DayNumber = DayNumberOf(Y, M, D);
    return true;
}

// Milliseconds since midnight, possibly MSecsPerDay after rounding a fraction.
bool ParseTime(TCursor& C, std::int64_t& Ms) {
    int H, N, S = 0;
    if (!C.Number(1, 2, H) || !C.Accept(':') || !C.Number(1, 2, N)) return false;
    double Frac = 0;
    // Seconds and the fraction are optional; only the first nine fraction digits count, and the
    // rest are skipped.
    if (C.Accept(':')) {
        if (!C.Number(1, 2, S)) return false;
        if (C.Accept('.')) {
            double Scale = 0.1;
            int Digits = 0;
            while (!C.AtEnd() && C.S[C.P] >= '0' && C.S[C.P] <= '9') {
                if (Digits < 9) Frac += (C.S[C.P] - '0') * Scale;
                Scale /= 10;
                ++C.P;
                ++Digits;
            }
            if (Digits == 0) return false;
        }
    }
    if (H > 23 || N > 59 || S > 59) return false;
    // Rounding can reach a full day: 23:59:59.9996 gives 86399000 + llround(999.6) = 86399000 +
    // 1000 ms, which the caller carries into the next day.
    Ms = (static_cast<std::int64_t>(H) * 3600 + N * 60 + S) * 1000 + std::llround(Frac * 1000);
    return true;
}

std::string_view Trimmed(std::string_view S) {
    while (!S.empty() && (S.front() == ' ' || S.front() == '\t')) S.remove_prefix(1);
    while (!S.empty() && (S.back() == ' ' || S.back() == '\t')) S.remove_suffix(1);
    return S;
}

enum TParts { pDate = 1, pTime = 2 };

// Parses a date, a time or both; Parts tells which were present.
bool Parse(std::string_view Text, TDateTime& Result, int& Parts) {
    TCursor C{Trimmed(Text)};
    // Day starts at DateDelta, TDateTime zero, so a time with no date yields a value from 0 to
    // below 1.
    std::int64_t Day = DateDelta, Ms = 0;
    Parts = 0;
    // Only a four-digit year puts '-' at index 4, which tells a date from a time such as 12:30.
    const bool LooksLikeDate = C.S.size() >= 5 && C.S[4] == '-';
    if (LooksLikeDate) {
        if (!ParseDate(C, Day)) return false;
        Parts |= pDate;
        if (C.AtEnd()) {
            Result = static_cast<double>(Day - DateDelta);
            return true;
        }
        if (!C.Accept(' ') && !C.Accept('T')) return false;
    }
    if (!ParseTime(C, Ms) || !C.AtEnd()) return false;
    Parts |= pTime;
    if (Ms >= MSecsPerDay) {
        Ms -= MSecsPerDay;
        ++Day;
    }
    // Checked after the carry, so 9999-12-31 23:59:59.9996 is rejected.
    if (Day > MaxDayNumber) return false;
    Result = Compose(Day - DateDelta, static_cast<double>(Ms) / MSecsPerDay);
    return true;
}

std::string Quoted(std::string_view S) { return "'" + std::string(S) + "'"; }

}  // namespace

bool IsLeapYear(int Year) { return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0); }

int DaysInMonth(int Year, int Month) {
    static constexpr int Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (Month < 1 || Month > 12) return 0;
    return Days[Month - 1] + (Month == 2 && IsLeapYear(Year) ? 1 : 0);
}

bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Result) {
    if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 || Day > DaysInMonth(Year, Month))
        return false;
    // TDateTime counts from DateDelta, so day number DateDelta encodes as 0.
    Result = static_cast<double>(DayNumberOf(Year, Month, Day) - DateDelta);
    return true;
}

TDateTime EncodeDate(int Year, int Month, int Day) {
    TDateTime R;
    if (!TryEncodeDate(Year, Month, Day, R)) throw EConvertError("Invalid argument to date encode");
    return R;
}

bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Result) {
    if (Hour < 0 || Hour > 23 || Min < 0 || Min > 59 || Sec < 0 || Sec > 59 || MSec < 0 || MSec > 999)
        return false;
    // Example: 12:00:00.000 is 43200000 ms, divided by MSecsPerDay to give the fraction of the
    // day; the largest sum, 86399999, fits an int.
    Result = static_cast<double>(((Hour * 60 + Min) * 60 + Sec) * 1000 + MSec) / MSecsPerDay;
    return true;
}

TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec) {
    TDateTime R;
    if (!TryEncodeTime(Hour, Min, Sec, MSec, R)) throw EConvertError("Invalid argument to time encode");
    return R;
}

TTimeStamp DateTimeToTimeStamp(TDateTime Value) {
    // The bounds allow a day of slack on each side; the exact limit is the Day check after
    // rounding.
    if (!std::isfinite(Value) || Value < MinDateTime - 1 || Value >= MaxDateTime + 1) InvalidValue();
    const double Days = std::trunc(Value);
    // fabs makes the fraction count forward for negative values too: -1.25 gives Days -1 and a
    // quarter day of milliseconds.
    std::int64_t Ms = std::llround(std::fabs(Value - Days) * MSecsPerDay);
    std::int64_t Day = static_cast<std::int64_t>(Days) + DateDelta;
    if (Ms >= MSecsPerDay) {  // rounded up to midnight: it is the next day
        Ms -= MSecsPerDay;
        ++Day;
    }
    if (Day < 1 || Day > MaxDayNumber) InvalidValue();
    return TTimeStamp{static_cast<std::int32_t>(Ms), static_cast<std::int32_t>(Day)};
}

TDateTime TimeStampToDateTime(const TTimeStamp& Value) {
    if (Value.Time < 0 || Value.Time >= MSecsPerDay || Value.Date < 1 || Value.Date > MaxDayNumber)
        throw EConvertError("'" + std::to_string(Value.Date) + "." + std::to_string(Value.Time) +
                            "' is not a valid timestamp");
    return Compose(static_cast<std::int64_t>(Value.Date) - DateDelta,
                   static_cast<double>(Value.Time) / MSecsPerDay);
}

double TimeStampToMSecs(const TTimeStamp& Value) {
    // Counts from day number 0, so 0001-01-01 00:00:00 is MSecsPerDay, which is also
    // MSecsToTimeStamp's lower bound.
    return static_cast<double>(Value.Date) * MSecsPerDay + Value.Time;
}

TTimeStamp MSecsToTimeStamp(double MSecs) {
    if (!std::isfinite(MSecs) || MSecs < MSecsPerDay ||
        MSecs >= (static_cast<double>(MaxDayNumber) + 1) * MSecsPerDay)
        InvalidValue();
    // Rounded to the nearest millisecond before splitting into day and time.
    const double Ms = std::round(MSecs);
    const auto Total = static_cast<std::int64_t>(Ms);
    return TTimeStamp{static_cast<std::int32_t>(Total % MSecsPerDay),
                      static_cast<std::int32_t>(Total / MSecsPerDay)};
}

void DecodeDateTime(TDateTime Value, std::uint16_t& Year, std::uint16_t& Month, std::uint16_t& Day,
                    std::uint16_t& Hour, std::uint16_t& Min, std::uint16_t& Sec, std::uint16_t& MSec) {
    // Every field comes from one rounded timestamp, so 23:59:59.9999 decodes as 00:00:00.000 of
    // the next day, and out-of-range values throw EConvertError.
    const TTimeStamp T = DateTimeToTimeStamp(Value);
    int Y, M, D;
    CivilOf(T.Date, Y, M, D);
    Year = static_cast<std::uint16_t>(Y);
    Month = static_cast<std::uint16_t>(M);
    Day = static_cast<std::uint16_t>(D);
    const int Secs = T.Time / 1000;
    Hour = static_cast<std::uint16_t>(Secs / 3600);
    Min = static_cast<std::uint16_t>(Secs / 60 % 60);
    Sec = static_cast<std::uint16_t>(Secs % 60);
    MSec = static_cast<std::uint16_t>(T.Time % 1000);
}

void DecodeDate(TDateTime Value, std::uint16_t& Year, std::uint16_t& Month, std::uint16_t& Day) {
    std::uint16_t H, N, S, Ms;
    DecodeDateTime(Value, Year, Month, Day, H, N, S, Ms);
}

void DecodeTime(TDateTime Value, std::uint16_t& Hour, std::uint16_t& Min, std::uint16_t& Sec,
                std::uint16_t& MSec) {
    std::uint16_t Y, M, D;
    DecodeDateTime(Value, Y, M, D, Hour, Min, Sec, MSec);
}

TDateTime DateOf(TDateTime Value) {
    const TTimeStamp T = DateTimeToTimeStamp(Value);
    return static_cast<double>(T.Date - DateDelta);
}

TDateTime TimeOf(TDateTime Value) {
    return static_cast<double>(DateTimeToTimeStamp(Value).Time) / MSecsPerDay;
}

TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime Value) {
    std::uint16_t Y, M, D, H, N, S, Ms;
    DecodeDateTime(Value, Y, M, D, H, N, S, Ms);
    return TSQLTimeStamp{static_cast<std::int16_t>(Y), M, D, H, N, S, Ms};
}

bool TryEncodeSQLTimeStamp(const TSQLTimeStamp& Value, TDateTime& Result) {
    TDateTime D, T;
    if (!TryEncodeDate(Value.Year, Value.Month, Value.Day, D)) return false;
    // Fractions are taken as milliseconds, and Compose keeps the negative-day convention for dates
    // before TDateTime zero.
    if (Value.Fractions > 999 || !TryEncodeTime(Value.Hour, Value.Minute, Value.Second,
                                                static_cast<int>(Value.Fractions), T))
        return false;
    Result = Compose(static_cast<std::int64_t>(D), T);
    return true;
}

TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& Value) {
    TDateTime R;
    if (!TryEncodeSQLTimeStamp(Value, R)) throw EConvertError("Invalid argument to date encode");
    return R;
}

TDateTime Now() {
    // Local wall-clock time. A leap second of 60 is clamped to 59, nanoseconds are truncated to
    // milliseconds, and EncodeDate throws if the local year is outside 1 to 9999.
    timespec Ts{};
    clock_gettime(CLOCK_REALTIME, &Ts);
    tm Local{};
    localtime_r(&Ts.tv_sec, &Local);
    return Compose(static_cast<std::int64_t>(EncodeDate(Local.tm_year + 1900, Local.tm_mon + 1, Local.tm_mday)),
                   EncodeTime(Local.tm_hour, Local.tm_min, Local.tm_sec > 59 ? 59 : Local.tm_sec,
                              static_cast<int>(Ts.tv_nsec / 1000000)));
}

TDateTime Date() { return DateOf(Now()); }
TDateTime Time() { return TimeOf(Now()); }

std::string DateToStr(TDateTime Value) { return DateText(DateTimeToTimeStamp(Value)); }

std::string TimeToStr(TDateTime Value) { return TimeText(DateTimeToTimeStamp(Value), false); }

std::string DateTimeToStr(TDateTime Value) {
    const TTimeStamp T = DateTimeToTimeStamp(Value);
    // Time is checked first, so exactly midnight prints only the date, even on day DateDelta;
    // otherwise the date is dropped on that day and a time-only value prints just the time.
    if (T.Time == 0) return DateText(T);
    if (T.Date == DateDelta) return TimeText(T, false);
    return DateText(T) + " " + TimeText(T, false);
}

std::string DateTimeToISO(TDateTime Value) {
    const TTimeStamp T = DateTimeToTimeStamp(Value);
    return DateText(T) + "T" + TimeText(T, true);
}

bool TryStrToDateTime(std::string_view S, TDateTime& Result) {
    int Parts;
    return Parse(S, Result, Parts);
}

TDateTime StrToDateTime(std::string_view S) {
    TDateTime R;
    int Parts;
    if (!Parse(S, R, Parts)) throw EConvertError(Quoted(S) + " is not a valid date and time");
    return R;
}

TDateTime StrToDate(std::string_view S) {
    TDateTime R;
    int Parts;
    // Text with a time part is rejected, even a midnight time.
    if (!Parse(S, R, Parts) || Parts != pDate) throw EConvertError(Quoted(S) + " is not a valid date");
    return R;
}

TDateTime StrToTime(std::string_view S) {
    TDateTime R;
    int Parts;
    // Any date part makes Parts differ from pTime, so it is rejected.
    if (!Parse(S, R, Parts) || Parts != pTime) throw EConvertError(Quoted(S) + " is not a valid time");
    return R;
}

}  // namespace Rtl
