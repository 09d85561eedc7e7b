// Variant: a dynamically typed value with the platform's conversion and comparison rules.
// Unassigned and Null are distinct: Unassigned is "no value given", Null is SQL NULL.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <variant>
#include <vector>

#include <quorvel/rtl/types.h>

namespace Rtl {

enum TVarType {
    varEmpty,     // unassigned
    varNull,
    varBoolean,
    varInteger,   // 32-bit signed
    varInt64,
    varDouble,
    varCurrency,
    varDate,      // TDateTime
    varString,    // UTF-8 text
    varBytes,     // byte array
    varArray,     // array of Variants (VarArrayOf)
};

enum TVariantRelationship { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };

class Variant {
public:
    Variant() = default;  // unassigned
    Variant(bool V);
    Variant(int V);
    Variant(std::uint32_t V);   // kept as Int64 when it does not fit an Integer
    Variant(std::int64_t V);
    Variant(long long V);
    Variant(double V);
    Variant(float V);
    Variant(Currency V);
    Variant(const char* V);
    Variant(std::string V);
    Variant(TBytes V);
    Variant(std::vector<Variant> V);

    static Variant Null();
    static Variant FromDateTime(TDateTime V);

    TVarType VarType() const;
    bool IsEmpty() const { return VarType() == varEmpty; }
    bool IsNull() const { return VarType() == varNull; }
    bool IsArray() const { return VarType() == varArray; }
    // True for unassigned and Null.
    bool IsClear() const { return IsEmpty() || IsNull(); }

    // Conversions with the platform's rules. Unassigned converts to the type's zero (false, 0,
    // 0.0, day 0, "", no bytes); Null, arrays and texts that are not of the target type raise
    // EVariantTypeCastError; a number too big for the target raises EVariantOverflowError.
    // Booleans convert to the numbers -1 (true) and 0 and to the texts "True" and "False";
    // numbers convert to booleans as non-zero; texts convert as "True"/"False" or numbers.
    // Floating values convert to integers rounded half to even. Date-times convert to and from
    // numbers (days) and texts (DateTimeToStr / StrToDateTime forms). Numbers print as
    // FloatToStr and CurrToStr do.
    bool ToBoolean() const;
    std::int32_t ToInteger() const;
    std::int64_t ToInt64() const;
    double ToDouble() const;
    Currency ToCurrency() const;
    TDateTime ToDateTime() const;
    std::string ToString() const;
    // Bytes as they are, a text as its UTF-8 bytes.
    TBytes ToBytes() const;
    // Raises EVariantTypeCastError when the value is not an array.
    const std::vector<Variant>& ToArray() const;

    // The platform's comparison. Values of different types compare after converting to the
    // more exact common type: a string "5" equals the integer 5 (a text that is no number raises
    // EVariantTypeCastError), a boolean compares as -1/0 with numbers, a date-time as its
    // number of days. Texts compare case-sensitively by code point. Two Nulls are equal, Null
    // and any other value are not equal and unordered (vrNotEqual); unassigned equals
    // unassigned and compares with a value as that type's zero. Arrays are equal when every
    // element is; bytes compare by content.
    TVariantRelationship Compare(const Variant& Other) const;
    friend bool operator==(const Variant& A, const Variant& B) { return A.Compare(B) == vrEqual; }

private:
    struct TNull {};
    struct TDate { TDateTime Value; };
    std::variant<std::monostate, TNull, bool, std::int32_t, std::int64_t, double, Currency, TDate,
                 std::string, TBytes, std::vector<Variant>>
        FValue;
};

Variant VarArrayOf(std::vector<Variant> Values);
inline bool VarIsNull(const Variant& V) { return V.IsNull(); }
inline bool VarIsEmpty(const Variant& V) { return V.IsEmpty(); }
inline bool VarIsClear(const Variant& V) { return V.IsClear(); }
inline bool VarIsArray(const Variant& V) { return V.IsArray(); }
// The text of a value, "" for Null and unassigned.
std::string VarToStr(const Variant& V);
// The type's name in conversion messages ("Integer", "String", "Null", ...).
std::string VarTypeAsText(TVarType T);
// "Integer(5)", "Null", "Array Variant[Integer(1), String(a)]": for diagnostics and test output.
std::string VarDescribe(const Variant& V);
void PrintTo(const Variant& V, std::ostream* Os);

}  // namespace Rtl
