/*
 * Converts between text and integers, floating values, Currency and booleans, and also provides
 * printf-style formatting, ASCII case mapping, case-insensitive comparison and trimming. Each
 * conversion has a Try form that returns false on bad input and writes its output only on success.
 * A throwing form wraps each Try form and raises EConvertError with the quoted input. Parsers
 * strip surrounding space, tab, CR and LF, then require the whole remainder to be consumed. Case
 * handling changes only ASCII letters, and every other byte compares by its raw value.
 */
#include <quorvel/rtl/sysutils.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>

#include <quorvel/rtl/exceptions.h>

namespace Rtl {

namespace {

// Only these four characters count as blanks for the parsers, a narrower set than Trim, which
// removes every byte up to the space character.
bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }

std::string_view StripBlanks(std::string_view S) {
    while (!S.empty() && IsBlank(S.front())) S.remove_prefix(1);
    while (!S.empty() && IsBlank(S.back())) S.remove_suffix(1);
    return S;
}

// Wraps text in single quotes for error messages, without escaping any quotes inside it.
std::string Quoted(std::string_view S) {
    std::string R(1, '\'');
    R.append(S).push_back('\'');
    return R;
}

// Locale-independent ASCII mapping; bytes outside A-Z and a-z pass through unchanged.
char AsciiUpper(char C) { return C >= 'a' && C <= 'z' ? static_cast<char>(C - 'a' + 'A') : C; }
char AsciiLower(char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; }

}  // namespace

std::string IntToStr(std::int64_t Value) { return std::to_string(Value); }

bool TryStrToInt64(std::string_view S, std::int64_t& Value) {
    S = StripBlanks(S);
    bool Negative = false;
    // One optional sign comes before any hex prefix; a second sign is left for from_chars, which
    // does not accept one and fails.
    if (!S.empty() && (S.front() == '-' || S.front() == '+')) {
        Negative = S.front() == '-';
        S.remove_prefix(1);
    }
    int Base = 10;
    if (!S.empty() && S.front() == '$') {
        Base = 16;
        S.remove_prefix(1);
    } else if (S.size() > 2 && S[0] == '0' && (S[1] == 'x' || S[1] == 'X')) {
        Base = 16;
        S.remove_prefix(2);
    }
    // A sign or prefix with nothing after it fails here.
    if (S.empty()) return false;
    std::uint64_t Magnitude = 0;
    // The magnitude is parsed as unsigned so that the int64 minimum, whose magnitude is one past
    // the int64 maximum, can be read. from_chars reports values beyond uint64 as an error.
    auto [End, Err] = std::from_chars(S.data(), S.data() + S.size(), Magnitude, Base);
    if (Err != std::errc() || End != S.data() + S.size()) return false;
    constexpr std::uint64_t MaxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (Negative) {
        if (Magnitude > MaxPositive + 1) return false;
        // A magnitude of exactly MaxPositive+1 cannot be negated as an int64, so the minimum is
        // assigned directly; "-$8000000000000000" also gives the minimum.
        Value = Magnitude == MaxPositive + 1 ? std::numeric_limits<std::int64_t>::min()
                                             : -static_cast<std::int64_t>(Magnitude);
    } else {
        if (Magnitude > MaxPositive) return false;
        Value = static_cast<std::int64_t>(Magnitude);
    }
    return true;
}

bool TryStrToInt(std::string_view S, std::int32_t& Value) {
    std::int64_t V;
    // Parses as int64 first, then rejects anything outside int32, so "3000000000" fails rather
    // than wrapping.
    if (!TryStrToInt64(S, V) || V < std::numeric_limits<std::int32_t>::min() ||
        V > std::numeric_limits<std::int32_t>::max())
        return false;
    Value = static_cast<std::int32_t>(V);
    return true;
}

std::int32_t StrToInt(std::string_view S) {
    std::int32_t V;
    if (!TryStrToInt(S, V)) throw EConvertError(Quoted(S) + " is not a valid integer value");
    return V;
}

std::int64_t StrToInt64(std::string_view S) {
    std::int64_t V;
    if (!TryStrToInt64(S, V)) throw EConvertError(Quoted(S) + " is not a valid integer value");
    return V;
}

std::int32_t StrToIntDef(std::string_view S, std::int32_t Default) {
    std::int32_t V;
    // Any failure, including blank or out-of-range input, gives Default.
    return TryStrToInt(S, V) ? V : Default;
}

std::string FloatToStr(double Value) {
    if (std::isnan(Value)) return "NAN";
    if (std::isinf(Value)) return Value < 0 ? "-INF" : "INF";
    // Both +0 and -0 compare equal to 0 and print as "0".
    if (Value == 0) return "0";
    char Buf[40];
    // The %.14e format gives 15 significant digits. The code then reads the decimal exponent,
    // gathers the digits without sign or point, and drops trailing zeros.
    std::snprintf(Buf, sizeof Buf, "%.14e", Value);  // [-]d.dddddddddddddde[+-]xx
    std::string Text = Buf;
    const std::size_t EPos = Text.find('e');
    const int Exp = std::stoi(Text.substr(EPos + 1));
    std::string Sign = Text[0] == '-' ? "-" : "";
    std::string Digits;
    for (std::size_t I = Sign.size(); I < EPos; ++I)
        if (Text[I] != '.') Digits += Text[I];
    while (Digits.size() > 1 && Digits.back() == '0') Digits.pop_back();
    // Exponent form is used for magnitudes of 1e15 and above or below 1e-4: 1.5e20 gives "1.5E20",
    // and 1e-5 gives "1E-5" because stoi reads "-05" as -5.
    if (Exp >= 15 || Exp < -4) {
        std::string R = Sign + Digits.substr(0, 1);
        if (Digits.size() > 1) R.append(".").append(Digits, 1, std::string::npos);
        return R + "E" + std::to_string(Exp);
    }
    // Small values get -Exp-1 zeros after the point: 0.00123 has Exp -3 and digits 123, which
    // gives "0.00123".
    if (Exp < 0) return Sign + "0." + std::string(static_cast<std::size_t>(-Exp - 1), '0') + Digits;
    const auto IntLen = static_cast<std::size_t>(Exp + 1);
    // When all digits lie before the point, zeros pad the integer: 1200 has digits 12 and Exp 3,
    // so IntLen 4 gives "1200"; 12.5 has digits 125 and Exp 1, which gives "12.5".
    if (Digits.size() <= IntLen) return Sign + Digits + std::string(IntLen - Digits.size(), '0');
    return Sign + Digits.substr(0, IntLen) + "." + Digits.substr(IntLen);
}

bool TryStrToFloat(std::string_view S, double& Value) {
    S = StripBlanks(S);
    // from_chars does not accept a leading '+', so it is removed here; a '-' stays for from_chars
    // to read.
    if (!S.empty() && S.front() == '+') S.remove_prefix(1);
    // from_chars would take "inf", "nan" and hexadecimal forms; only decimal text is a number here.
    // While checking, note the decimal magnitude so that an out-of-range result can be told
    // apart: underflow is a zero, overflow has no value.
    std::size_t I = S.size() && S[0] == '-' ? 1 : 0;
    bool Digits = false;
    // "123.4" gives 3. In "0.005", two zeros after the point come before the first significant
    // digit, which gives -2. An exponent is then added, so "1e400" gives 401 and "1e-400" gives
    // -399.
    long Magnitude = 0;  // position of the first significant digit relative to the point
    bool Significant = false;
    while (I < S.size() && std::isdigit(static_cast<unsigned char>(S[I]))) {
        Significant = Significant || S[I] != '0';
        if (Significant) ++Magnitude;
        ++I;
        Digits = true;
    }
    if (I < S.size() && S[I] == '.') {
        ++I;
        while (I < S.size() && std::isdigit(static_cast<unsigned char>(S[I]))) {
            if (!Significant && S[I] == '0') --Magnitude;
            Significant = Significant || S[I] != '0';
            ++I;
            Digits = true;
        }
    }
    // At least one digit must appear on either side of the point, so "." and "e5" fail while ".5"
    // and "5." pass.
    if (!Digits) return false;
    if (I < S.size() && (S[I] == 'e' || S[I] == 'E')) {
        ++I;
        bool NegExp = false;
        if (I < S.size() && (S[I] == '+' || S[I] == '-')) NegExp = S[I++] == '-';
        bool ExpDigits = false;
        long Exp = 0;
        while (I < S.size() && std::isdigit(static_cast<unsigned char>(S[I]))) {
            // Growth of the exponent stops near a million, far beyond double's range, so a long
            // exponent string cannot overflow the counter.
            if (Exp < 100000) Exp = Exp * 10 + (S[I] - '0');
            ++I;
            ExpDigits = true;
        }
        if (!ExpDigits) return false;
        Magnitude += NegExp ? -Exp : Exp;
    }
    // Any character left after the number, such as a second point or a trailing letter, makes the
    // whole text invalid.
    if (I != S.size()) return false;
    double V = 0;
    auto [End, Err] = std::from_chars(S.data(), S.data() + S.size(), V);
    if (End != S.data() + S.size()) return false;
    // A positive decimal magnitude means the value was too large, and it fails. Otherwise the
    // value was too small and becomes a zero with the input's sign.
    if (Err == std::errc::result_out_of_range) {
        if (Magnitude > 0) return false;
        V = S[0] == '-' ? -0.0 : 0.0;
    } else if (Err != std::errc()) {
        return false;
    }
    Value = V;
    return true;
}

double StrToFloat(std::string_view S) {
    double V;
    if (!TryStrToFloat(S, V)) throw EConvertError(Quoted(S) + " is not a valid floating point value");
    return V;
}

std::string CurrToStr(Currency Value) {
    const bool Negative = Value.Units < 0;
    // Subtracting from 0 in unsigned arithmetic negates even the int64 minimum without overflow.
    const std::uint64_t Magnitude =
        Negative ? 0 - static_cast<std::uint64_t>(Value.Units) : static_cast<std::uint64_t>(Value.Units);
    std::string R = Negative ? "-" : "";
    // Units counts ten-thousandths: Units -12340 gives whole part 1 and fraction 2340. After
    // padding and trimming, that becomes "-1.234".
    R += std::to_string(Magnitude / 10000);
    std::uint64_t Frac = Magnitude % 10000;
    if (Frac != 0) {
        std::string F = std::to_string(Frac);
        // The fraction is left-padded to four digits before trailing zeros go, so Units 5 gives
        // "0.0005".
        F.insert(0, 4 - F.size(), '0');
        while (F.back() == '0') F.pop_back();
        R += "." + F;
    }
    return R;
}

bool TryStrToCurr(std::string_view S, Currency& Value) {
    S = StripBlanks(S);
    // Text with an exponent goes through double and FromDouble, which rounds the scaled value to
    // an integer; the plain decimal path below is exact.
    if (S.find_first_of("eE") != std::string_view::npos) {
        double D;
        if (!TryStrToFloat(S, D)) return false;
        try {
            Value = Currency::FromDouble(D);
        } catch (const EConvertError&) {
            return false;
        }
        return true;
    }
    bool Negative = false;
    if (!S.empty() && (S.front() == '-' || S.front() == '+')) {
        Negative = S.front() == '-';
        S.remove_prefix(1);
    }
    // Accumulate the units as a negative-free 128-bit count so that the range check is exact.
    unsigned __int128 Units = 0;
    std::size_t I = 0;
    bool Digits = false;
    while (I < S.size() && std::isdigit(static_cast<unsigned char>(S[I]))) {
        Units = Units * 10 + static_cast<unsigned>(S[I] - '0');
        // Parsing stops once the count passes 2^64, which keeps the later scaling by up to 10^4
        // well inside 128 bits; the final limit check rejects such sizes anyway.
        if (Units > (static_cast<unsigned __int128>(1) << 64)) return false;
        ++I;
        Digits = true;
    }
    int Decimals = 0;
    int RoundDigit = -1;   // the fifth decimal
    bool StickyAfter = false;  // any non-zero digit after the fifth
    if (I < S.size() && S[I] == '.') {
        ++I;
        while (I < S.size() && std::isdigit(static_cast<unsigned char>(S[I]))) {
            const int D = S[I] - '0';
            // The first four decimals go into Units, the fifth is kept for rounding, and any later
            // digit only matters as non-zero or not.
            if (Decimals < 4) Units = Units * 10 + static_cast<unsigned>(D);
            else if (Decimals == 4) RoundDigit = D;
            else if (D != 0) StickyAfter = true;
            ++Decimals;
            ++I;
            Digits = true;
        }
    }
    if (!Digits || I != S.size()) return false;
    // Fewer than four decimals are scaled up, so "1.5" becomes 15 and then 15000.
    for (int K = Decimals; K < 4; ++K) Units *= 10;
    // Round half to even on the fifth decimal: "0.00005" stays 0, "0.00015" goes from 1 to 2, and
    // "0.000051" goes to 1 because of the non-zero digit after the fifth.
    if (RoundDigit > 5 || (RoundDigit == 5 && (StickyAfter || (Units & 1)))) ++Units;
    // A negative value may reach one unit further than a positive one, which admits the int64
    // minimum.
    const unsigned __int128 Limit = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max()) + (Negative ? 1 : 0);
    if (Units > Limit) return false;
    Value.Units = Negative ? static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(Units))
                           : static_cast<std::int64_t>(Units);
    return true;
}

Currency StrToCurr(std::string_view S) {
    Currency V;
    if (!TryStrToCurr(S, V)) throw EConvertError(Quoted(S) + " is not a valid floating point value");
    return V;
}

std::string BoolToStr(bool Value, bool UseBoolStrs) {
    if (UseBoolStrs) return Value ? "True" : "False";
    // Without the names, true is "-1", the same value Variant gives a true boolean as an integer.
    return Value ? "-1" : "0";
}

bool TryStrToBool(std::string_view S, bool& Value) {
    const std::string_view T = StripBlanks(S);
    // The names match case-insensitively. Any other input must be a decimal number, and only a
    // non-zero number is true, so "0.0" is false and "2" is true.
    if (SameText(T, "True")) { Value = true; return true; }
    if (SameText(T, "False")) { Value = false; return true; }
    double D;
    if (TryStrToFloat(T, D)) { Value = D != 0; return true; }
    return false;
}

bool StrToBool(std::string_view S) {
    bool V;
    if (!TryStrToBool(S, V)) throw EConvertError(Quoted(S) + " is not a valid boolean value");
    return V;
}

std::string Format(const char* Fmt, ...) {
    va_list Args;
    va_start(Args, Fmt);
    va_list Copy;
    va_copy(Copy, Args);
    // The first pass only measures the result. It uses a copy, because vsnprintf consumes the
    // va_list and the second pass needs the original.
    const int N = std::vsnprintf(nullptr, 0, Fmt, Copy);
    va_end(Copy);
    std::string R;
    // A zero length or an encoding error (negative N) gives an empty string.
    if (N > 0) {
        // One extra byte for the terminator vsnprintf writes, which is then cut off.
        R.resize(static_cast<std::size_t>(N) + 1);
        std::vsnprintf(R.data(), R.size(), Fmt, Args);
        R.resize(static_cast<std::size_t>(N));
    }
    va_end(Args);
    return R;
}

std::string UpperCase(std::string_view S) {
    std::string R(S);
    for (char& C : R) C = AsciiUpper(C);
    return R;
}

std::string LowerCase(std::string_view S) {
    std::string R(S);
    for (char& C : R) C = AsciiLower(C);
    return R;
}

int CompareText(std::string_view A, std::string_view B) {
    const std::size_t N = std::min(A.size(), B.size());
    for (std::size_t I = 0; I < N; ++I) {
        const auto X = static_cast<unsigned char>(AsciiUpper(A[I]));
        const auto Y = static_cast<unsigned char>(AsciiUpper(B[I]));
        // Upper-cased bytes compare as unsigned, so "abc" against "ABD" gives -1. When one string
        // is a prefix of the other, the shorter one sorts first.
        if (X != Y) return X < Y ? -1 : 1;
    }
    return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

bool SameText(std::string_view A, std::string_view B) {
    // Unequal lengths return false before any character is compared.
    return A.size() == B.size() && CompareText(A, B) == 0;
}

std::string Trim(std::string_view S) {
    while (!S.empty() && static_cast<unsigned char>(S.front()) <= ' ') S.remove_prefix(1);
    while (!S.empty() && static_cast<unsigned char>(S.back()) <= ' ') S.remove_suffix(1);
    return std::string(S);
}

}  // namespace Rtl
