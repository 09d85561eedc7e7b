/*
 * Holds one value of a fixed set of kinds in a std::variant whose alternative index is the
 * TVarType: empty, null, boolean, 32- and 64-bit integers, double, Currency, date, string, byte
 * array or array of variants. The To* conversions switch on that type and parse strings with the
 * sysutils parsers. They raise EVariantTypeCastError when a kind has no conversion and
 * EVariantOverflowError when the value does not fit. Compare orders variants of different kinds by
 * converting the string or empty side to the other side's type. It compares integers and Currency
 * exactly in 128 bits and falls back to doubles otherwise. vrNotEqual marks pairs that have no
 * order.
 */
#include <quorvel/rtl/variant.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>

#include <quorvel/rtl/datetime.h>
#include <quorvel/rtl/exceptions.h>
#include <quorvel/rtl/sysutils.h>

namespace Rtl {

namespace {

// Marked noreturn, so each To* method can end its switch with this call and needs no return after
// it.
[[noreturn]] void CastError(TVarType From, TVarType To) {
    throw EVariantTypeCastError("Could not convert variant of type (" + VarTypeAsText(From) +
                                ") into type (" + VarTypeAsText(To) + ")");
}

[[noreturn]] void OverflowError(TVarType From, TVarType To) {
    throw EVariantOverflowError("Overflow while converting variant of type (" + VarTypeAsText(From) +
                                ") into type (" + VarTypeAsText(To) + ")");
}

// Rounds half to even into an int64; false when out of range or not a number.
bool RoundToInt64(double D, std::int64_t& Out) {
    // NaN and infinities cannot round to an integer.
    if (!std::isfinite(D)) return false;
    // Unlike Currency::FromDouble, this leaves the rounding mode as it finds it, so 2.5 becomes 2
    // and 3.5 becomes 4 only under the default mode.
    const double R = std::nearbyint(D);  // default rounding mode: ties to even
    // The upper bound is exclusive because 2^63 itself is not an int64.
    if (!(R >= -9223372036854775808.0 && R < 9223372036854775808.0)) return false;
    Out = static_cast<std::int64_t>(R);
    return true;
}

// Currency units / 10000, rounded half to even.
std::int64_t CurrencyToInt64(Currency C) {
    // Division truncates toward zero and the remainder keeps the sign, so the correction moves
    // away from zero. Units 25000 gives Q 2 with remainder 5000, and Q is even, so the result is
    // 2. Units -35000 gives Q -3, which is odd, so the result is -4.
    std::int64_t Q = C.Units / 10000;
    const std::int64_t Rem = C.Units % 10000;  // same sign as Units
    const std::int64_t Abs = Rem < 0 ? -Rem : Rem;
    if (Abs > 5000 || (Abs == 5000 && (Q & 1))) Q += Rem < 0 ? -1 : 1;
    return Q;
}

template <typename T>
TVariantRelationship Order(const T& A, const T& B) {
    if (A == B) return vrEqual;
    return A < B ? vrLessThan : vrGreaterThan;
}

TVariantRelationship OrderDouble(double A, double B) {
    // Any comparison with NaN is unordered rather than less or greater.
    if (std::isnan(A) || std::isnan(B)) return vrNotEqual;
    return Order(A, B);
}

// Boolean counts as integral, so in mixed comparisons it goes through ToInt64 with true as -1.
bool IsIntegral(TVarType T) { return T == varBoolean || T == varInteger || T == varInt64; }
bool IsNumeric(TVarType T) { return IsIntegral(T) || T == varDouble || T == varCurrency || T == varDate; }

}  // namespace

std::string VarTypeAsText(TVarType T) {
    switch (T) {
        case varEmpty: return "Empty";
        case varNull: return "Null";
        case varBoolean: return "Boolean";
        case varInteger: return "Integer";
        case varInt64: return "Int64";
        case varDouble: return "Double";
        case varCurrency: return "Currency";
        case varDate: return "Date";
        case varString: return "String";
        case varBytes: return "Array Byte";
        case varArray: return "Array Variant";
    }
    return "Unknown";
}

Variant::Variant(bool V) : FValue(V) {}
Variant::Variant(int V) : FValue(static_cast<std::int32_t>(V)) {}
// Values that fit an int32 are stored as Integer and larger ones as Int64, so 3000000000 becomes
// Int64.
Variant::Variant(std::uint32_t V) {
    if (V <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
        FValue = static_cast<std::int32_t>(V);
    else
        FValue = static_cast<std::int64_t>(V);
}
Variant::Variant(std::int64_t V) : FValue(V) {}
Variant::Variant(long long V) : FValue(static_cast<std::int64_t>(V)) {}
Variant::Variant(double V) : FValue(V) {}
Variant::Variant(float V) : FValue(static_cast<double>(V)) {}
Variant::Variant(Currency V) : FValue(V) {}
// A null pointer gives an empty string variant, not a Null variant.
Variant::Variant(const char* V) : FValue(std::string(V ? V : "")) {}
Variant::Variant(std::string V) : FValue(std::move(V)) {}
Variant::Variant(TBytes V) : FValue(std::move(V)) {}
Variant::Variant(std::vector<Variant> V) : FValue(std::move(V)) {}

Variant Variant::Null() {
    Variant R;
    R.FValue = TNull{};
    return R;
}

Variant Variant::FromDateTime(TDateTime V) {
    Variant R;
    R.FValue = TDate{V};
    return R;
}

TVarType Variant::VarType() const {
    // The alternatives of FValue are declared in TVarType's order.
    return static_cast<TVarType>(FValue.index());
}

bool Variant::ToBoolean() const {
    switch (VarType()) {
        case varEmpty: return false;
        case varBoolean: return std::get<bool>(FValue);
        case varInteger: return std::get<std::int32_t>(FValue) != 0;
        case varInt64: return std::get<std::int64_t>(FValue) != 0;
        case varDouble: return std::get<double>(FValue) != 0;
        case varCurrency: return std::get<Currency>(FValue).Units != 0;
        case varDate: return std::get<TDate>(FValue).Value != 0;
        case varString: {
            bool B;
            // Strings convert by name or by number through TryStrToBool; Null, bytes and arrays
            // fall through to the cast error.
            if (TryStrToBool(std::get<std::string>(FValue), B)) return B;
            break;
        }
        default: break;
    }
    CastError(VarType(), varBoolean);
}

std::int64_t Variant::ToInt64() const {
    std::int64_t R = 0;
    switch (VarType()) {
        case varEmpty: return 0;
        // A true boolean is -1 as an integer, and the double, currency and date conversions use
        // the same value.
        case varBoolean: return std::get<bool>(FValue) ? -1 : 0;
        case varInteger: return std::get<std::int32_t>(FValue);
        case varInt64: return std::get<std::int64_t>(FValue);
        case varCurrency: return CurrencyToInt64(std::get<Currency>(FValue));
        case varDouble:
        case varDate:
            // Doubles and dates round to an integer. NaN, infinities and values outside int64
            // raise an overflow error rather than a cast error.
            if (!RoundToInt64(ToDouble(), R)) OverflowError(VarType(), varInt64);
            return R;
        case varString: {
            const std::string& S = std::get<std::string>(FValue);
            // Integer syntax, including hex, is tried first and is exact. Otherwise decimal text
            // is rounded, so "2.5" gives 2 while "1e30" overflows.
            if (TryStrToInt64(S, R)) return R;
            double D;
            if (!TryStrToFloat(S, D)) break;
            if (!RoundToInt64(D, R)) OverflowError(VarType(), varInt64);
            return R;
        }
        default: break;
    }
    CastError(VarType(), varInt64);
}

std::int32_t Variant::ToInteger() const {
    std::int64_t R;
    try {
        // Reuses ToInt64 and rethrows its errors with Integer as the target type, so messages name
        // the type the caller asked for.
        R = ToInt64();
    } catch (const EVariantTypeCastError&) {
        CastError(VarType(), varInteger);
    } catch (const EVariantOverflowError&) {
        OverflowError(VarType(), varInteger);
    }
    // The 64-bit result is narrowed afterwards, so "3000000000" raises an overflow error.
    if (R < std::numeric_limits<std::int32_t>::min() || R > std::numeric_limits<std::int32_t>::max())
        OverflowError(VarType(), varInteger);
    return static_cast<std::int32_t>(R);
}

double Variant::ToDouble() const {
    switch (VarType()) {
        case varEmpty: return 0;
        case varBoolean: return std::get<bool>(FValue) ? -1 : 0;
        case varInteger: return std::get<std::int32_t>(FValue);
        case varInt64: return static_cast<double>(std::get<std::int64_t>(FValue));
        case varDouble: return std::get<double>(FValue);
        case varCurrency: return std::get<Currency>(FValue).ToDouble();
        case varDate: return std::get<TDate>(FValue).Value;
        case varString: {
            double D;
            if (TryStrToFloat(std::get<std::string>(FValue), D)) return D;
            break;
        }
        default: break;
    }
    CastError(VarType(), varDouble);
}

Currency Variant::ToCurrency() const {
    // Checking against the largest whole number before multiplying keeps I*10000 from overflowing
    // int64.
    constexpr std::int64_t MaxWhole = std::numeric_limits<std::int64_t>::max() / 10000;
    switch (VarType()) {
        case varEmpty: return Currency{};
        case varCurrency: return std::get<Currency>(FValue);
        case varBoolean:
        case varInteger:
        case varInt64: {
            const std::int64_t I = ToInt64();
            if (I > MaxWhole || I < -MaxWhole) OverflowError(VarType(), varCurrency);
            return Currency::FromUnits(I * 10000);
        }
        case varDouble:
        case varDate:
            try {
                // FromDouble rejects NaN and scaled values outside int64 by throwing
                // EConvertError. That error is reported as an overflow, and because OverflowError
                // never returns, control does not reach the string case.
                return Currency::FromDouble(ToDouble());
            } catch (const EConvertError&) {
                OverflowError(VarType(), varCurrency);
            }
        case varString: {
            Currency C;
            // Strings go through the exact decimal parser, so "0.00015" becomes 2 units by round
            // half to even.
            if (TryStrToCurr(std::get<std::string>(FValue), C)) return C;
            break;
        }
        default: break;
    }
    CastError(VarType(), varCurrency);
}

TDateTime Variant::ToDateTime() const {
    switch (VarType()) {
        case varEmpty:
        case varBoolean:
        case varInteger:
        case varInt64:
        case varDouble:
        case varCurrency:
        case varDate: return ToDouble();
        case varString: {
            TDateTime D;
            if (TryStrToDateTime(std::get<std::string>(FValue), D)) return D;
            break;
        }
        default: break;
    }
    CastError(VarType(), varDate);
}

std::string Variant::ToString() const {
    switch (VarType()) {
        case varEmpty: return "";
        // Booleans print as words here, although their integer value is -1; byte arrays are copied
        // byte for byte, and Null and arrays throw.
        case varBoolean: return std::get<bool>(FValue) ? "True" : "False";
        case varInteger: return std::to_string(std::get<std::int32_t>(FValue));
        case varInt64: return std::to_string(std::get<std::int64_t>(FValue));
        case varDouble: return FloatToStr(std::get<double>(FValue));
        case varCurrency: return CurrToStr(std::get<Currency>(FValue));
        case varDate: return DateTimeToStr(std::get<TDate>(FValue).Value);
        case varString: return std::get<std::string>(FValue);
        case varBytes: {
            const TBytes& B = std::get<TBytes>(FValue);
            return std::string(B.begin(), B.end());
        }
        default: break;
    }
    CastError(VarType(), varString);
}

TBytes Variant::ToBytes() const {
    switch (VarType()) {
        case varEmpty: return {};
        case varBytes: return std::get<TBytes>(FValue);
        case varString: {
            const std::string& S = std::get<std::string>(FValue);
            return TBytes(S.begin(), S.end());
        }
        default: break;
    }
    CastError(VarType(), varBytes);
}

// Returns a reference into this variant, which stays usable only while the variant is unchanged.
const std::vector<Variant>& Variant::ToArray() const {
    if (VarType() != varArray) CastError(VarType(), varArray);
    return std::get<std::vector<Variant>>(FValue);
}

TVariantRelationship Variant::Compare(const Variant& Other) const {
    const TVarType A = VarType(), B = Other.VarType();
    // Null equals only Null; every other kind compared with Null is vrNotEqual, which comes before
    // the Empty and array rules.
    if (A == varNull || B == varNull) return A == B ? vrEqual : vrNotEqual;
    if (A == varEmpty && B == varEmpty) return vrEqual;
    // Arrays are never ordered. They are equal only to arrays of the same length whose elements
    // compare equal one by one.
    if (A == varArray || B == varArray) {
        if (A != B) return vrNotEqual;
        const auto& X = ToArray();
        const auto& Y = Other.ToArray();
        if (X.size() != Y.size()) return vrNotEqual;
        for (std::size_t I = 0; I < X.size(); ++I)
            if (X[I].Compare(Y[I]) != vrEqual) return vrNotEqual;
        return vrEqual;
    }
    if (A == varBytes || B == varBytes) {
        // Bytes are comparable only with bytes, strings or Empty. The others are converted to
        // bytes and ordered by TBytes' equality and less-than.
        if (!(A == varBytes || A == varString || A == varEmpty) || !(B == varBytes || B == varString || B == varEmpty))
            return vrNotEqual;
        return Order(ToBytes(), Other.ToBytes());
    }
    // Two strings compare case-sensitively by std::string order, not by CompareText.
    if (A == varString && B == varString) return Order(std::get<std::string>(FValue), std::get<std::string>(Other.FValue));
    if (A == varString || B == varString || A == varEmpty || B == varEmpty) {
        // Bring the text (or the unassigned value) to the other side's type, then compare.
        const bool Left = A == varString || A == varEmpty;
        const Variant& Text = Left ? *this : Other;
        const Variant& Typed = Left ? Other : *this;
        Variant Converted;
        switch (Typed.VarType()) {
            case varBoolean: Converted = Variant(Text.ToBoolean()); break;
            case varDate: Converted = Variant::FromDateTime(Text.ToDateTime()); break;
            case varCurrency: Converted = Variant(Text.ToCurrency()); break;
            case varString: Converted = Variant(Text.ToString()); break;
            default: {
                // Integers stay exact when the text is an integer; other numbers go by double.
                std::int64_t I;
                // "10" against Integer 9 becomes Int64 10 and compares exactly as greater; "1.5"
                // goes through double instead.
                if (Text.VarType() == varString && TryStrToInt64(std::get<std::string>(Text.FValue), I))
                    Converted = Variant(I);
                else
                    Converted = Variant(Text.ToDouble());
            }
        }
        // The converted value keeps its original side, so the direction of the result stays right.
        return Left ? Converted.Compare(Other) : Compare(Converted);
    }
    if (A == varBoolean && B == varBoolean)
        return Order(static_cast<int>(std::get<bool>(FValue)), static_cast<int>(std::get<bool>(Other.FValue)));
    if (!IsNumeric(A) || !IsNumeric(B)) return vrNotEqual;
    if (IsIntegral(A) && IsIntegral(B)) return Order(ToInt64(), Other.ToInt64());
    if ((A == varCurrency || IsIntegral(A)) && (B == varCurrency || IsIntegral(B))) {
        // Exact in 128 bits: integers scaled to currency units cannot overflow there.
        const auto Units = [](const Variant& V) -> __int128 {
            // Integers are scaled to currency units: Integer 2 against Currency with Units 20001
            // compares 20000 with 20001 and gives vrLessThan.
            return V.VarType() == varCurrency ? static_cast<__int128>(std::get<Currency>(V.FValue).Units)
                                              : static_cast<__int128>(V.ToInt64()) * 10000;
        };
        return Order(Units(*this), Units(Other));
    }
    // Doubles and dates, and any mix of them with other numbers, compare as double; NaN gives
    // vrNotEqual.
    return OrderDouble(ToDouble(), Other.ToDouble());
}

Variant VarArrayOf(std::vector<Variant> Values) { return Variant(std::move(Values)); }

// Returns an empty string when IsClear reports true and otherwise defers to ToString, which throws
// for kinds without text.
std::string VarToStr(const Variant& V) { return V.IsClear() ? std::string() : V.ToString(); }

std::string VarDescribe(const Variant& V) {
    const std::string Name = VarTypeAsText(V.VarType());
    switch (V.VarType()) {
        case varEmpty:
        case varNull: return Name;
        case varArray: {
            std::string S = Name + "[";
            // A comma goes between elements, and nested arrays are described recursively; an empty
            // array prints as "Array Variant[]".
            for (const Variant& E : V.ToArray()) S += (S.back() == '[' ? "" : ", ") + VarDescribe(E);
            return S + "]";
        }
        // Byte arrays show only their length, not their contents.
        case varBytes: return Name + "(" + std::to_string(V.ToBytes().size()) + " bytes)";
        default: break;
    }
    try {
        // Other kinds show their text value; if ToString raises an Exception, only the type name
        // is returned.
        return Name + "(" + V.ToString() + ")";
    } catch (const Exception&) {
        return Name;
    }
}

void PrintTo(const Variant& V, std::ostream* Os) { *Os << VarDescribe(V); }

}  // namespace Rtl
