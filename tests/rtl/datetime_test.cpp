/*
 * Tests the date and time conversions between three forms. TDateTime counts fractional days from
 * 1899-12-30, TTimeStamp holds a day number counted from 0001-01-01 plus milliseconds into the
 * day, and TSQLTimeStamp holds separate calendar fields. Tables of known dates convert each value
 * through all three forms and back, so an error in one form shows as a mismatch with the others.
 * Further checks cover refusal of impossible dates, rounding to the millisecond, the text forms
 * written and parsed, and Now against the local clock.
 */
#include <cmath>
#include <ctime>

#include <gtest/gtest.h>

#include <quorvel/rtl/datetime.h>
#include <quorvel/rtl/exceptions.h>

using namespace Rtl;

// The two epochs differ by a constant 693594: day = TDateTime + 693594, e.g. 2000-01-01 gives
// 36526 + 693594 = 730120, and 0001-01-01 gives -693593 + 693594 = 1.
TEST(DateTime, DayNumbersOfBothEpochs) {
    const struct {
        int Y, M, D;
        double DateTime;     // days since 1899-12-30
        std::int32_t Day;    // day number, 1 = 0001-01-01
    } Cases[] = {
        {1899, 12, 30, 0, 693594},      {1899, 12, 31, 1, 693595},   {1900, 1, 1, 2, 693596},
        {2000, 1, 1, 36526, 730120},    {1, 1, 1, -693593, 1},       {9999, 12, 31, 2958465, 3652059},
        {1970, 1, 1, 25569, 719163},    {2024, 2, 29, 45351, 738945}, {1800, 3, 1, -36463, 657131},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(testing::Message() << C.Y << "-" << C.M << "-" << C.D);
        // Exact double equality holds because whole days are integers.
        EXPECT_EQ(EncodeDate(C.Y, C.M, C.D), C.DateTime);
        EXPECT_EQ(DateTimeToTimeStamp(C.DateTime).Date, C.Day);
        EXPECT_EQ(TimeStampToDateTime(TTimeStamp{0, C.Day}), C.DateTime);
        std::uint16_t Y, M, D;
        DecodeDate(C.DateTime, Y, M, D);
        EXPECT_EQ(Y, C.Y);
        EXPECT_EQ(M, C.M);
        EXPECT_EQ(D, C.D);
    }
}

TEST(DateTime, EncodeRefusesValuesOutsideTheCalendar) {
    TDateTime R;
    EXPECT_TRUE(TryEncodeDate(2000, 2, 29, R));
    // 1900 is not a leap year, being a century not divisible by 400, while 2000 is. Years run from
    // 1 to 9999, and months and days must exist in that calendar.
    for (auto [Y, M, D] : {std::tuple{1900, 2, 29}, {2023, 2, 29}, {2023, 4, 31}, {2023, 13, 1},
                           {2023, 0, 1}, {0, 1, 1}, {10000, 1, 1}, {2023, 1, 0}}) {
        EXPECT_FALSE(TryEncodeDate(Y, M, D, R)) << Y << "-" << M << "-" << D;
        EXPECT_THROW(EncodeDate(Y, M, D), EConvertError);
    }
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
    EXPECT_THROW(EncodeTime(0, 60, 0, 0), EConvertError);
    EXPECT_THROW(EncodeTime(0, 0, 0, 1000), EConvertError);
    try {
        EncodeDate(2023, 2, 30);
    } catch (const EConvertError& E) {
        EXPECT_EQ(E.Message(), "Invalid argument to date encode");
    }
}

TEST(DateTime, TimeOfDayRoundTripsInEveryForm) {
    // Before 1899-12-30 the day counts backwards but the time of day still runs forwards.
    const struct {
        int Y, M, D, H, N, S, Ms;
    } Cases[] = {{2023, 6, 15, 13, 45, 30, 123}, {1899, 12, 30, 12, 0, 0, 0}, {1899, 12, 29, 6, 0, 0, 0},
                 {1800, 1, 1, 23, 59, 59, 999},  {1, 1, 1, 0, 0, 0, 1},        {9999, 12, 31, 23, 59, 59, 999}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(testing::Message() << C.Y << "-" << C.M << "-" << C.D << " " << C.H << ":" << C.N);
        const TSQLTimeStamp Sql{static_cast<std::int16_t>(C.Y), static_cast<std::uint16_t>(C.M),
                                static_cast<std::uint16_t>(C.D), static_cast<std::uint16_t>(C.H),
                                static_cast<std::uint16_t>(C.N), static_cast<std::uint16_t>(C.S),
                                static_cast<std::uint32_t>(C.Ms)};
        const TDateTime V = SQLTimeStampToDateTime(Sql);
        EXPECT_EQ(DateTimeToSQLTimeStamp(V), Sql);
        std::uint16_t H, N, S, Ms;
        DecodeTime(V, H, N, S, Ms);
        EXPECT_EQ(H, C.H);
        EXPECT_EQ(N, C.N);
        EXPECT_EQ(S, C.S);
        EXPECT_EQ(Ms, C.Ms);
        const TTimeStamp T = DateTimeToTimeStamp(V);
        // The time field is milliseconds since midnight: 13:45:30.123 gives
        // ((13·60+45)·60+30)·1000+123 = 49530123.
        EXPECT_EQ(T.Time, ((C.H * 60 + C.N) * 60 + C.S) * 1000 + C.Ms);
        EXPECT_EQ(TimeStampToDateTime(T), V);
        EXPECT_EQ(MSecsToTimeStamp(TimeStampToMSecs(T)).Date, T.Date);
        EXPECT_EQ(MSecsToTimeStamp(TimeStampToMSecs(T)).Time, T.Time);
        EXPECT_EQ(StrToDateTime(DateTimeToISO(V)), V);
    }
    EXPECT_EQ(EncodeDate(1899, 12, 29), -1.0);
    // 06:00 on day -1 is -1 - 0.25 = -1.25: the fraction is taken away from a negative day, so the
    // time still counts forward from that day's start.
    EXPECT_EQ(SQLTimeStampToDateTime({1899, 12, 29, 6, 0, 0, 0}), -1.25);
}

TEST(DateTime, RoundingToMidnightCarriesIntoTheNextDay) {
    // 0.4 ms short of midnight rounds to 86400000 ms, which carries into 2 January rather than
    // giving 24:00. DateOf rounds the same way, and TimeOf leaves an exact fraction as it is.
    const TDateTime AlmostMidnight = EncodeDate(2020, 1, 1) + (MSecsPerDay - 0.4) / MSecsPerDay;
    const TSQLTimeStamp T = DateTimeToSQLTimeStamp(AlmostMidnight);
    EXPECT_EQ(T, (TSQLTimeStamp{2020, 1, 2, 0, 0, 0, 0}));
    EXPECT_EQ(DateOf(AlmostMidnight), EncodeDate(2020, 1, 2));
    EXPECT_EQ(TimeOf(EncodeDate(2020, 1, 1) + 0.75), 0.75);
}

TEST(DateTime, RecordFormatsAndInvalidValues) {
    // The year is an int16 followed by five uint16 fields, Second at byte 10, and the uint32
    // Fractions at byte 12.
    static_assert(sizeof(TSQLTimeStamp) == 16);
    EXPECT_EQ(offsetof(TSQLTimeStamp, Second), 10u);
    EXPECT_EQ(offsetof(TSQLTimeStamp, Fractions), 12u);
    // Milliseconds = Date · 86400000 + Time, so day 1 at 1000 ms gives 86401000.
    EXPECT_EQ(TimeStampToMSecs(TTimeStamp{1000, 1}), 86401000.0);

    std::uint16_t Y, M, D;
    // ±1e9 days lies far outside years 1 to 9999, and NaN and infinity have no date.
    for (double Bad : {std::nan(""), double(INFINITY), -1e9, 1e9}) {
        EXPECT_THROW(DecodeDate(Bad, Y, M, D), EConvertError) << Bad;
        EXPECT_THROW(DateTimeToStr(Bad), EConvertError) << Bad;
    }
    // Day 0 comes before 0001-01-01, and the time must lie in 0 to 86399999. MSecsToTimeStamp(0)
    // would land on day 0, so it is refused.
    EXPECT_THROW(TimeStampToDateTime(TTimeStamp{0, 0}), EConvertError);
    EXPECT_THROW(TimeStampToDateTime(TTimeStamp{MSecsPerDay, 1}), EConvertError);
    EXPECT_THROW(TimeStampToDateTime(TTimeStamp{-1, 1}), EConvertError);
    for (double Bad : {std::nan(""), -1.0, 0.0, 1e300}) EXPECT_THROW(MSecsToTimeStamp(Bad), EConvertError) << Bad;
    EXPECT_THROW(SQLTimeStampToDateTime({2023, 2, 30, 0, 0, 0, 0}), EConvertError);
    // Fractions is in milliseconds here, so 1000 is out of range.
    EXPECT_THROW(SQLTimeStampToDateTime({2023, 1, 1, 0, 0, 0, 1000}), EConvertError);
}

TEST(DateTime, TextForms) {
    const TDateTime Day = EncodeDate(2023, 6, 5);
    // The text omits the time at midnight and the milliseconds when they are zero, and on day 0 it
    // gives the time alone.
    EXPECT_EQ(DateTimeToStr(Day), "2023-06-05");
    EXPECT_EQ(DateTimeToStr(Day + EncodeTime(7, 8, 9, 0)), "2023-06-05 07:08:09");
    EXPECT_EQ(DateTimeToStr(Day + EncodeTime(7, 8, 9, 50)), "2023-06-05 07:08:09.050");
    EXPECT_EQ(DateTimeToStr(EncodeTime(12, 0, 0, 0)), "12:00:00");  // day 0: time only
    EXPECT_EQ(DateToStr(Day + 0.5), "2023-06-05");
    EXPECT_EQ(TimeToStr(Day + 0.5), "12:00:00");
    EXPECT_EQ(DateTimeToISO(Day), "2023-06-05T00:00:00.000");

    const struct {
        const char* Text;
        TDateTime Value;
    } Good[] = {
        {"2023-06-05", Day},
        {" 2023-06-05 07:08:09 ", Day + EncodeTime(7, 8, 9, 0)},
        {"2023-06-05T07:08", Day + EncodeTime(7, 8, 0, 0)},
        {"2023-06-05 07:08:09.5", Day + EncodeTime(7, 8, 9, 500)},
        {"2023-06-05 07:08:09.123456", Day + EncodeTime(7, 8, 9, 123)},
        {"2023-06-05 23:59:59.9996", EncodeDate(2023, 6, 6)},
        {"7:08:09", EncodeTime(7, 8, 9, 0)},
        {"1899-12-29 06:00", -1.25},
    };
    // Parsing trims spaces, accepts T or a space as separator, makes seconds optional and rounds
    // fractional seconds to milliseconds, so .9996 carries into the next day. A time alone lands
    // on day 0.
    for (const auto& G : Good) EXPECT_EQ(StrToDateTime(G.Text), G.Value) << G.Text;

    for (const char* Bad : {"", "abc", "2023-13-01", "2023-02-29", "2023-6-5x", "24:00", "12:60",
                            "2023-06-05 7", "12:00:00.", "10000-01-01", "2023/06/05"}) {
        TDateTime R;
        EXPECT_FALSE(TryStrToDateTime(Bad, R)) << Bad;
        EXPECT_THROW(StrToDateTime(Bad), EConvertError) << Bad;
    }
    // StrToDate and StrToTime each accept only their own part.
    EXPECT_THROW(StrToDate("12:00"), EConvertError);
    EXPECT_THROW(StrToTime("2023-06-05"), EConvertError);
    try {
        StrToDateTime("nope");
    } catch (const EConvertError& E) {
        EXPECT_EQ(E.Message(), "'nope' is not a valid date and time");
    }
}

// time() cuts to whole seconds, so Now must lie between the local time read before the call at 0
// ms and the one read after it at 999 ms. localtime_r is the POSIX reentrant conversion.
TEST(DateTime, NowIsTheLocalClock) {
    const std::time_t Before = std::time(nullptr);
    const TDateTime N = Now();
    const std::time_t After = std::time(nullptr);
    std::tm L{};
    localtime_r(&Before, &L);
    const TDateTime Low = EncodeDate(L.tm_year + 1900, L.tm_mon + 1, L.tm_mday) + EncodeTime(L.tm_hour, L.tm_min, L.tm_sec, 0);
    localtime_r(&After, &L);
    const TDateTime High = EncodeDate(L.tm_year + 1900, L.tm_mon + 1, L.tm_mday) + EncodeTime(L.tm_hour, L.tm_min, L.tm_sec, 999);
    EXPECT_GE(N, Low);
    EXPECT_LE(N, High);
}
