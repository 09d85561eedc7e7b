/*
 * Reads and writes the text forms the drivers exchange with the databases: ISO dates and times,
 * plain decimals, shortest doubles and braced GUIDs. The parsers work on string views.
 * ParseIsoDateTime chains ParseIsoDate and ParseIsoTime, each handing the unread tail to the next
 * through Rest. The formatters split a TDateTime into fields with the Rtl decoders and append
 * fixed-width digit groups.
 */
#include "textvalues.h"

#include <charconv>
#include <cmath>

#include <quorvel/rtl/datetime.h>
#include <quorvel/rtl/sysutils.h>

namespace Morvith {

namespace {

// Reads exactly Count digits at S[Pos...]; false when any is not a digit.
bool Digits(std::string_view S, std::size_t Pos, std::size_t Count, int& Value)
{
    // The bounds check comes before any read, so a short input returns false instead of indexing
    // past the end.
    if (Pos + Count > S.size()) return false;
    Value = 0;
    for (std::size_t I = Pos; I < Pos + Count; ++I) {
        const char C = S[I];
        if (C < '0' || C > '9') return false;
        Value = Value * 10 + (C - '0');
    }
    return true;
}


// Appends V as two digits.
void TwoDigits(std::string& Out, unsigned V)
{
    // Only the two low decimal digits are written, so V = 7 gives "07" and V = 123 gives "23".
    Out += static_cast<char>('0' + V / 10 % 10);
    Out += static_cast<char>('0' + V % 10);
}

void AppendDate(std::string& Out, unsigned Y, unsigned M, unsigned D)
{
    // The year goes out as two pairs so it always has four digits: 2024 gives "20" and "24", year
    // 5 gives "0005".
    TwoDigits(Out, Y / 100);
    TwoDigits(Out, Y % 100);
    Out += '-';
    TwoDigits(Out, M);
    Out += '-';
    TwoDigits(Out, D);
}

void AppendTime(std::string& Out, unsigned H, unsigned N, unsigned S, unsigned MS)
{
    TwoDigits(Out, H);
    Out += ':';
    TwoDigits(Out, N);
    Out += ':';
    TwoDigits(Out, S);
    // A non-zero MS is written with three digits, so MS = 5 appends ".005" (5 / 100 = 0, then
    // "05").
    if (MS == 0) return;
    Out += '.';
    Out += static_cast<char>('0' + MS / 100);
    TwoDigits(Out, MS % 100);
}

}  // namespace

bool ParseIsoDate(std::string_view S, std::int32_t& DayNumber, std::string_view& Rest)
{
    int Y, M, D;
    // The size check runs before S[4] and S[7] are read; short-circuit order keeps those indexes
    // inside the text.
    if (!Digits(S, 0, 4, Y) || S.size() < 10 || S[4] != '-' || !Digits(S, 5, 2, M) || S[7] != '-' ||
        !Digits(S, 8, 2, D))
        return false;
    // Calendar validity is left to TryDayNumber, so "2023-02-29" and "2024-13-01" fail here even
    // though their digits parse.
    if (!TryDayNumber(Y, M, D, DayNumber)) return false;
    Rest = S.substr(10);
    return true;
}

bool ParseIsoTime(std::string_view S, std::int32_t& MSecs, std::string_view& Rest)
{
    int H, N, Sec = 0, Ms = 0;
    // As in the date parser, S.size() < 5 is tested before S[2] is read.
    if (!Digits(S, 0, 2, H) || S.size() < 5 || S[2] != ':' || !Digits(S, 3, 2, N)) return false;
    std::size_t Pos = 5;
    if (Pos < S.size() && S[Pos] == ':') {
        if (!Digits(S, Pos + 1, 2, Sec)) return false;
        Pos += 3;
        if (Pos < S.size() && S[Pos] == '.') {
            ++Pos;
            // Fraction digits are weighted 100, 10 and 1, and Scale then stays 0, so further
            // digits add nothing: ".1234567" gives 100 + 20 + 3 = 123 ms.
            int Scale = 100;
            const std::size_t Start = Pos;
            for (; Pos < S.size() && S[Pos] >= '0' && S[Pos] <= '9'; ++Pos) {
                Ms += (S[Pos] - '0') * Scale;
                Scale /= 10;
            }
            // A point with no digits after it, as in "12:30:15.", is rejected.
            if (Pos == Start) return false;
        }
    }
    // The range is checked only after parsing, so two-digit values such as "24:00" or "12:60"
    // parse and are then refused.
    if (H > 23 || N > 59 || Sec > 59) return false;
    // For example, 01:02:03.5 gives ((1 * 60 + 2) * 60 + 3) * 1000 + 500 = 3723500.
    MSecs = ((H * 60 + N) * 60 + Sec) * 1000 + Ms;
    Rest = S.substr(Pos);
    return true;
}

bool ParseIsoDateTime(std::string_view S, std::int32_t& Day, std::int32_t& MSecs)
{
    // Time stays 0 for a date with nothing after it, so a plain "yyyy-mm-dd" yields midnight.
    std::int32_t Time = 0;
    std::string_view Rest;
    if (!ParseIsoDate(S, Day, Rest)) return false;
    // Only " " or "T" may join date and time. After the time, only an empty tail or one starting
    // with "+", "-" or "Z" passes, and that tail is not parsed further.
    if (!Rest.empty()) {
        if (Rest[0] != ' ' && Rest[0] != 'T') return false;
        if (!ParseIsoTime(Rest.substr(1), Time, Rest)) return false;
        if (!Rest.empty() && Rest[0] != '+' && Rest[0] != '-' && Rest[0] != 'Z') return false;
    }
    // Day is written by ParseIsoDate before the time is examined, so after a false result it may
    // already hold the date's number.
    MSecs = Time;
    return true;
}

std::string FormatIsoDate(Rtl::TDateTime Value)
{
    std::uint16_t Y, M, D;
    Rtl::DecodeDate(Value, Y, M, D);
    std::string R;
    AppendDate(R, Y, M, D);
    return R;
}

std::string FormatIsoTime(Rtl::TDateTime Value)
{
    std::uint16_t H, N, S, MS;
    Rtl::DecodeTime(Value, H, N, S, MS);
    std::string R;
    AppendTime(R, H, N, S, MS);
    return R;
}

std::string FormatIsoDateTime(Rtl::TDateTime Value)
{
    std::uint16_t Y, M, D, H, N, S, MS;
    Rtl::DecodeDateTime(Value, Y, M, D, H, N, S, MS);
    std::string R;
    AppendDate(R, Y, M, D);
    R += ' ';
    AppendTime(R, H, N, S, MS);
    return R;
}

std::string ShortestDouble(double Value)
{
    // std::to_chars would write "nan" and "inf", so these cases are answered first with the
    // spellings PostgreSQL uses.
    if (std::isnan(Value)) return "NaN";
    if (std::isinf(Value)) return Value > 0 ? "Infinity" : "-Infinity";
    char Buf[32];
    // to_chars without a format or precision writes the shortest text that reads back as the same
    // double.
    const auto R = std::to_chars(Buf, Buf + sizeof Buf, Value);
    return std::string(Buf, R.ptr);
}

bool IsDecimalText(std::string_view S)
{
    std::size_t I = 0;
    if (I < S.size() && (S[I] == '+' || S[I] == '-')) ++I;
    std::size_t DigitCount = 0;
    // Digits before and after the point count together: "5." and ".5" pass, while "." and "-"
    // alone fail.
    for (; I < S.size() && S[I] >= '0' && S[I] <= '9'; ++I) ++DigitCount;
    if (I < S.size() && S[I] == '.')
        for (++I; I < S.size() && S[I] >= '0' && S[I] <= '9'; ++I) ++DigitCount;
    if (DigitCount == 0) return false;
    // An exponent marker needs at least one digit after its optional sign, so "1e" and "1e+" fail.
    if (I < S.size() && (S[I] == 'e' || S[I] == 'E')) {
        ++I;
        if (I < S.size() && (S[I] == '+' || S[I] == '-')) ++I;
        const std::size_t ExpStart = I;
        for (; I < S.size() && S[I] >= '0' && S[I] <= '9'; ++I) {
        }
        if (I == ExpStart) return false;
    }
    // Any character left over, as in "1.5x" or " 1", makes the text not decimal.
    return I == S.size();
}

bool NormalizeGuid(std::string_view S, char* Out)
{
    // Braces are removed only when both are present; a text with one brace keeps 37 characters and
    // fails the length check.
    if (S.size() == 38 && S.front() == '{' && S.back() == '}') S = S.substr(1, 36);
    if (S.size() != 36) return false;
    Out[0] = '{';
    for (std::size_t I = 0; I < 36; ++I) {
        const char C = S[I];
        // Positions 8, 13, 18 and 23 are the dashes of the 8-4-4-4-12 layout.
        if (I == 8 || I == 13 || I == 18 || I == 23) {
            if (C != '-') return false;
            Out[I + 1] = C;
        } else if ((C >= '0' && C <= '9') || (C >= 'A' && C <= 'F')) {
            Out[I + 1] = C;
        } else if (C >= 'a' && C <= 'f') {
            // Lower-case hex is raised to upper case, so both spellings of one GUID normalize to
            // the same text.
            Out[I + 1] = static_cast<char>(C - 'a' + 'A');
        } else {
            return false;
        }
    }
    Out[37] = '}';
    Out[38] = 0;
    return true;
}

void FormatGuidBytes(const std::uint8_t* Bytes, char* Out)
{
    // Each byte becomes two upper-case hex digits, high nibble first. Dashes before bytes 4, 6, 8
    // and 10 give the 8-4-4-4-12 groups, and the write totals 39 characters with the terminator.
    static const char Hex[] = "0123456789ABCDEF";
    char* P = Out;
    *P++ = '{';
    for (int I = 0; I < 16; ++I) {
        if (I == 4 || I == 6 || I == 8 || I == 10) *P++ = '-';
        *P++ = Hex[Bytes[I] >> 4];
        *P++ = Hex[Bytes[I] & 15];
    }
    *P++ = '}';
    *P = 0;
}

}  // namespace Morvith
