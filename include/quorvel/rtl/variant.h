// Variant: a dynamically typed value with the platform's conversion and comparison rules.
// Unassigned and Null are distinct: Unassigned is "no value given", Null is SQL NULL.
#pragma once

#include <cstdint>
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
    Variant(std::int64_t V);
    Variant(double V);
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

    // Conversions with the platform's rules; a value that cannot convert raises
    // EVariantTypeCastError (Null/unassigned to a number or string included, except ToString,
    // which gives "" for unassigned and raises for Null as the platform does).
    bool ToBoolean() const;
    std::int32_t ToInteger() const;
    std::int64_t ToInt64() const;
    double ToDouble() const;
    Currency ToCurrency() const;
    TDateTime ToDateTime() const;
    std::string ToString() const;
    TBytes ToBytes() const;
    const std::vector<Variant>& ToArray() const;

    // The platform's comparison: a string "5" equals the integer 5, two Nulls are equal, Null
    // and a value are not equal; ordering against Null answers vrNotEqual.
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

}  // namespace Rtl
