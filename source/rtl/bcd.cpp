/*
 * Converts TBcd values to and from text, doubles and Currency, and rescales and compares them.
 * Every conversion goes through TDecimal, which holds sign, integer digits and fraction digits as
 * text. Parse reads text into a TDecimal. Rescale rounds half to even, FitExactly trims trailing
 * zeros, Pack writes the digits as nibbles, and Unpack reads them back with validation. Pack
 * stores the digit count in Precision, the fraction digit count in SignSpecialPlaces with 0x80 as
 * the sign, and the digits high nibble first.
 */
#include <quorvel/rtl/bcd.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <quorvel/rtl/exceptions.h>

namespace Rtl {

namespace {

// The scale shares SignSpecialPlaces with the 0x80 sign bit, so it is limited to six bits.
constexpr int MaxScale = 63;     // six bits
// Exponents beyond this are not accumulated further; a non-zero value with such an exponent is
// reported as overflow.
constexpr int MaxExponent = 400; // beyond any double and any 64-digit value

// A decimal as digit texts: Int may have leading zeros, Frac holds the digits after the point.
struct TDecimal {
    bool Negative = false;
    std::string Int;
    std::string Frac;

    // Empty digit strings count as zero, so a value with no digits left is zero.
    bool IsZero() const {
        return Int.find_first_not_of('0') == std::string::npos && Frac.find_first_not_of('0') == std::string::npos;
    }
    void StripLeadingZeros() {
        const auto P = Int.find_first_not_of('0');
        Int.erase(0, P == std::string::npos ? Int.size() : P);
    }
};

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

std::string_view StripBlanks(std::string_view S) {
    while (!S.empty() && (S.front() == ' ' || S.front() == '\t')) S.remove_prefix(1);
    while (!S.empty() && (S.back() == ' ' || S.back() == '\t')) S.remove_suffix(1);
    return S;
}

enum TParse { psOk, psInvalid, psOverflow };

TParse Parse(std::string_view S, TDecimal& D) {
    S = StripBlanks(S);
    std::size_t I = 0;
    if (I < S.size() && (S[I] == '+' || S[I] == '-')) D.Negative = S[I++] == '-';
    while (I < S.size() && IsDigit(S[I])) D.Int += S[I++];
    if (I < S.size() && S[I] == '.') {
        ++I;
        while (I < S.size() && IsDigit(S[I])) D.Frac += S[I++];
    }
    // At least one digit is needed before or after the point: "5." and ".5" parse, while "." and
    // "-" are invalid.
    if (D.Int.empty() && D.Frac.empty()) return psInvalid;
    long Exponent = 0;
    if (I < S.size() && (S[I] == 'e' || S[I] == 'E')) {
        ++I;
        bool NegExp = false;
        if (I < S.size() && (S[I] == '+' || S[I] == '-')) NegExp = S[I++] == '-';
        if (I >= S.size() || !IsDigit(S[I])) return psInvalid;
        while (I < S.size() && IsDigit(S[I])) {
            // Accumulation stops once the exponent passes the cap, so a long exponent cannot
            // overflow the long: "1e99999" stops at 999.
            if (Exponent <= MaxExponent) Exponent = Exponent * 10 + (S[I] - '0');
            ++I;
        }
        if (NegExp) Exponent = -Exponent;
    }
    if (I != S.size()) return psInvalid;
    // Zero loses its sign, and a positive exponent only drops fraction digits: "0.00e1" becomes
    // "0.0".
    if (D.IsZero()) {
        // Zero keeps its written scale only; an exponent cannot make it overflow.
        D.Negative = false;
        D.Int.clear();
        if (Exponent > 0) D.Frac.erase(0, std::min<std::size_t>(D.Frac.size(), static_cast<std::size_t>(Exponent)));
        return psOk;
    }
    // The cap applies only here, so a non-zero value with an exponent past 400 either way is an
    // overflow.
    if (Exponent > MaxExponent || Exponent < -MaxExponent) return psOverflow;
    // The point moves right by E: "1.25e1" becomes Int "12" and Frac "5"; "1.5e3" pads Frac to
    // "500" and becomes Int "1500".
    if (Exponent > 0) {
        const auto E = static_cast<std::size_t>(Exponent);
        if (D.Frac.size() < E) D.Frac.append(E - D.Frac.size(), '0');
        D.Int += D.Frac.substr(0, E);
        D.Frac.erase(0, E);
    } else if (Exponent < 0) {
        const auto E = static_cast<std::size_t>(-Exponent);
        if (D.Int.size() < E) D.Int.insert(0, E - D.Int.size(), '0');
        D.Frac.insert(0, D.Int.substr(D.Int.size() - E));
        D.Int.erase(D.Int.size() - E);
    }
    // "007" becomes "7", and an all-zero integer part becomes empty, which ToText prints as "0".
    D.StripLeadingZeros();
    return psOk;
}

// Rounds (half to even) or pads Frac to exactly Places digits.
void Rescale(TDecimal& D, int Places) {
    // Half to even looks at the first dropped digit, whether any later one is non-zero, and the
    // last kept digit. To 0 places, 2.5 gives 2 and 3.5 gives 4; to 1 place, 1.25 gives 1.2 and
    // 1.251 gives 1.3.
    const auto P = static_cast<std::size_t>(Places);
    if (D.Frac.size() <= P) {
        D.Frac.append(P - D.Frac.size(), '0');
        return;
    }
    const char First = D.Frac[P];
    const bool RestNonZero = D.Frac.find_first_not_of('0', P + 1) != std::string::npos;
    D.Frac.erase(P);
    char Last = P > 0 ? D.Frac.back() : (D.Int.empty() ? '0' : D.Int.back());
    const bool Up = First > '5' || (First == '5' && (RestNonZero || ((Last - '0') & 1)));
    if (!Up) return;
    std::string Digits = D.Int + D.Frac;
    std::size_t K = Digits.size();
    while (K > 0 && Digits[K - 1] == '9') Digits[--K] = '0';
    if (K == 0)
        Digits.insert(0, 1, '1');
    else
        ++Digits[K - 1];
    D.Int = Digits.substr(0, Digits.size() - P);
    D.Frac = Digits.substr(Digits.size() - P);
}

// Drops trailing zeros after the point until the value fits 64 digits and a six-bit scale.
bool FitExactly(TDecimal& D) {
    // Only zeros after the point are dropped, so nothing is rounded; a value still too long makes
    // the result false.
    while (!D.Frac.empty() && D.Frac.back() == '0' &&
           (D.Int.size() + D.Frac.size() > MaxFMTBcdDigits || D.Frac.size() > MaxScale))
        D.Frac.pop_back();
    return D.Int.size() + D.Frac.size() <= MaxFMTBcdDigits && D.Frac.size() <= MaxScale;
}

// Packs the digits as they are; the caller has made them fit.
TBcd Pack(const TDecimal& D) {
    TBcd B;
    std::string Digits = D.Int + D.Frac;
    // A zero with no digits is packed as the single digit 0 with precision 1.
    if (Digits.empty()) Digits.push_back('0');
    B.Precision = static_cast<std::uint8_t>(Digits.size());
    B.SignSpecialPlaces = static_cast<std::uint8_t>(D.Frac.size());
    // The sign bit is set only for non-zero values, so negative zero is never packed.
    if (!D.IsZero() && D.Negative) B.SignSpecialPlaces |= 0x80;
    for (std::size_t I = 0; I < Digits.size(); ++I) {
        const auto Nibble = static_cast<std::uint8_t>(Digits[I] - '0');
        B.Fraction[I / 2] |= static_cast<std::uint8_t>(I % 2 == 0 ? Nibble << 4 : Nibble);
    }
    return B;
}

TDecimal Unpack(const TBcd& B) {
    const int Precision = B.Precision;
    const int Scale = BcdScale(B);
    // Out-of-range precision, a scale above the precision and nibbles above 9 are rejected instead
    // of producing digits.
    if (Precision > MaxFMTBcdDigits || Scale > Precision) throw EBcdException("Invalid BCD value");
    std::string Digits;
    Digits.reserve(static_cast<std::size_t>(Precision));
    for (int I = 0; I < Precision; ++I) {
        const std::uint8_t Byte = B.Fraction[I / 2];
        const int Nibble = I % 2 == 0 ? Byte >> 4 : Byte & 0x0F;
        if (Nibble > 9) throw EBcdException("Invalid BCD value");
        Digits += static_cast<char>('0' + Nibble);
    }
    TDecimal D;
    D.Negative = IsBcdNegative(B);
    // With precision 5 and scale 2, the digits "01234" split into Int "012" and Frac "34".
    D.Int = Digits.substr(0, static_cast<std::size_t>(Precision - Scale));
    D.Frac = Digits.substr(static_cast<std::size_t>(Precision - Scale));
    if (D.IsZero()) D.Negative = false;
    return D;
}

std::string ToText(TDecimal D) {
    D.StripLeadingZeros();
    std::string S = D.Negative ? "-" : "";
    // An empty integer part prints as "0", so ".5" comes out as "0.5".
    S += D.Int.empty() ? "0" : D.Int;
    if (!D.Frac.empty()) S += "." + D.Frac;
    return S;
}

}  // namespace

bool TryStrToBcd(std::string_view S, TBcd& Result) {
    TDecimal D;
    // Invalid text and values too wide for TBcd both give false here.
    if (Parse(S, D) != psOk || !FitExactly(D)) return false;
    Result = Pack(D);
    return true;
}

TBcd StrToBcd(std::string_view S) {
    TDecimal D;
    switch (Parse(S, D)) {
        case psInvalid: throw EBcdException("'" + std::string(S) + "' is not a valid BCD value");
        case psOverflow: throw EBcdOverflowException("BCD overflow: '" + std::string(S) + "'");
        case psOk: break;
    }
    if (!FitExactly(D)) throw EBcdOverflowException("BCD overflow: '" + std::string(S) + "'");
    return Pack(D);
}

std::string BcdToStr(const TBcd& B) { return ToText(Unpack(B)); }

double BcdToDouble(const TBcd& B) {
    const std::string S = BcdToStr(B);
    double V = 0;
    std::from_chars(S.data(), S.data() + S.size(), V);
    return V;
}

TBcd DoubleToBcd(double Value) {
    if (!std::isfinite(Value)) throw EBcdException("Invalid floating point value for BCD");
    char Buf[64];
    // to_chars writes the shortest form, so 0.1 becomes "0.1" and not its full binary expansion.
    auto [End, Err] = std::to_chars(Buf, Buf + sizeof Buf, Value);
    (void)Err;  // 64 characters hold any double's shortest form
    TDecimal D;
    if (Parse(std::string_view(Buf, static_cast<std::size_t>(End - Buf)), D) != psOk)
        throw EBcdOverflowException("BCD overflow");
    // Integer digits cannot be rounded away, so a double such as 1e300 with too many of them
    // overflows.
    if (D.Int.size() > MaxFMTBcdDigits) throw EBcdOverflowException("BCD overflow");
    // A double is inexact anyway: digits beyond what TBcd holds are rounded away.
    const auto Room = static_cast<int>(MaxFMTBcdDigits - D.Int.size());
    // Places are limited by the digits left after the integer part and by MaxScale. For 1e-300 the
    // rounding keeps only zeros, and trimming them leaves zero.
    if (static_cast<int>(D.Frac.size()) > std::min(Room, MaxScale)) Rescale(D, std::min(Room, MaxScale));
    D.StripLeadingZeros();
    while (!D.Frac.empty() && D.Frac.back() == '0') D.Frac.pop_back();  // zeros a double never meant
    if (!FitExactly(D)) throw EBcdOverflowException("BCD overflow");
    return Pack(D);
}

// Currency holds Units scaled by 10000. Units 12345 gives Int "1" and Frac "2345", which is
// 1.2345.
bool CurrToBCD(Currency Value, TBcd& Result, int Precision, int Decimals) {
    if (Precision < 1 || Precision > MaxFMTBcdDigits || Decimals < 0 || Decimals > MaxScale || Decimals > Precision)
        return false;
    const bool Negative = Value.Units < 0;
    // The magnitude is taken in unsigned arithmetic, so the most negative Units value does not
    // overflow when negated.
    const std::uint64_t Magnitude =
        Negative ? 0 - static_cast<std::uint64_t>(Value.Units) : static_cast<std::uint64_t>(Value.Units);
    std::string Digits = std::to_string(Magnitude);
    // Padding to five digits keeps an integer digit: Units 7 becomes "00007", which is 0.0007.
    if (Digits.size() < 5) Digits.insert(0, 5 - Digits.size(), '0');
    TDecimal D{Negative, Digits.substr(0, Digits.size() - 4), Digits.substr(Digits.size() - 4)};
    Rescale(D, Decimals);
    D.StripLeadingZeros();
    // Precision is checked after rounding, because rounding can add an integer digit, as 9.9999 to
    // 2 places becomes 10.00.
    if (static_cast<int>(D.Int.size()) + Decimals > Precision) return false;
    Result = Pack(D);
    return true;
}

bool BCDToCurr(const TBcd& B, Currency& Result) {
    TDecimal D = Unpack(B);
    // Rounding to 4 places half to even matches Currency's scale; 1.23455 gives 1.2346.
    Rescale(D, 4);
    D.StripLeadingZeros();
    // Up to 15 integer digits plus 4 fraction digits fit __int128 with room to spare. The int64
    // check below still refuses values such as 999999999999999.9999.
    if (D.Int.size() > 15) return false;
    __int128 Units = 0;
    for (char C : D.Int + D.Frac) Units = Units * 10 + (C - '0');
    if (D.Negative) Units = -Units;
    if (Units > std::numeric_limits<std::int64_t>::max() || Units < std::numeric_limits<std::int64_t>::min())
        return false;
    Result.Units = static_cast<std::int64_t>(Units);
    return true;
}

bool NormalizeBcd(const TBcd& B, TBcd& Result, int Precision, int Places) {
    if (Precision < 1 || Precision > MaxFMTBcdDigits || Places < 0 || Places > MaxScale || Places > Precision)
        return false;
    TDecimal D = Unpack(B);
    Rescale(D, Places);
    D.StripLeadingZeros();
    const int IntDigits = Precision - Places;
    if (static_cast<int>(D.Int.size()) > IntDigits) return false;
    // The integer part is padded with zeros so the packed precision equals Precision: 1.5 with
    // precision 5 and 2 places packs as "00150".
    D.Int.insert(0, static_cast<std::size_t>(IntDigits) - D.Int.size(), '0');
    // Rounding can turn a small negative value into zero, as -0.001 to 2 places, and the result is
    // then not negative.
    const bool Negative = D.Negative && !D.IsZero();
    D.Negative = Negative;
    Result = Pack(D);
    return true;
}

int BcdCompare(const TBcd& A, const TBcd& B) {
    TDecimal X = Unpack(A), Y = Unpack(B);
    X.StripLeadingZeros();
    Y.StripLeadingZeros();
    const bool XZero = X.IsZero(), YZero = Y.IsZero();
    const int XSign = XZero ? 0 : (X.Negative ? -1 : 1);
    const int YSign = YZero ? 0 : (Y.Negative ? -1 : 1);
    if (XSign != YSign) return XSign < YSign ? -1 : 1;
    if (XSign == 0) return 0;
    int Magnitude;
    // With leading zeros stripped, more integer digits means a larger magnitude. Equal lengths
    // compare digit by digit with the fractions padded to one length, so 1.5 and 1.50 are equal.
    if (X.Int.size() != Y.Int.size()) {
        Magnitude = X.Int.size() < Y.Int.size() ? -1 : 1;
    } else {
        const std::size_t N = std::max(X.Frac.size(), Y.Frac.size());
        X.Frac.append(N - X.Frac.size(), '0');
        Y.Frac.append(N - Y.Frac.size(), '0');
        const int C = (X.Int + X.Frac).compare(Y.Int + Y.Frac);
        Magnitude = C == 0 ? 0 : (C < 0 ? -1 : 1);
    }
    // For negative values the magnitude order is reversed, so -10 compares below -2.
    return XSign < 0 ? -Magnitude : Magnitude;
}

}  // namespace Rtl
