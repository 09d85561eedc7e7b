// Numeric and boolean fields: the integer family over the native integer layouts, the
// floating-point family, BCD fields and TBooleanField.
#include <quorvel/data/fields.h>

#include <cfloat>
#include <cmath>
#include <cstring>

#include <quorvel/data/dberrors.h>
#include <quorvel/rtl/bcd.h>
#include <quorvel/rtl/exceptions.h>
#include <quorvel/rtl/sysutils.h>

#include "data/fields_native.h"

namespace Data {

namespace {

// The caller formats the value and bounds as text, so the integer and float fields share one
// message.
[[noreturn]] void RangeError(const TField& Field, const std::string& Value, const std::string& Min,
                             const std::string& Max) {
    DatabaseErrorFmt(SFieldRangeError, {Value, Field.GetDisplayName(), Min, Max});
}

// Used when a conversion's result cannot be represented at all; the message names only the field.
[[noreturn]] void OutOfRange(const TField& Field) {
    DatabaseErrorFmt(SFieldOutOfRange, {Field.GetDisplayName()});
}

// Rounds half to even, as the platform's Round; false when the result is no int64.
bool RoundToInt64(double Value, std::int64_t& Result) {
    // NaN and the infinities fail here, before nearbyint.
    if (!std::isfinite(Value)) return false;
    // nearbyint follows the current rounding mode, which by default is to nearest with ties to
    // even: 2.5 gives 2 and 3.5 gives 4.
    const double R = std::nearbyint(Value);
    // The bounds are -2^63 and 2^63, both exact in a double. The upper bound is exclusive because
    // 2^63 exceeds INT64_MAX, and since doubles near it are 1024 apart, the largest accepted value
    // is 2^63-1024. This keeps the cast below defined.
    if (R < -9223372036854775808.0 || R >= 9223372036854775808.0) return false;
    Result = static_cast<std::int64_t>(R);
    return true;
}

std::int32_t CheckedInt32(const TField& Field, std::int64_t Value) {
    // Used by each numeric family's GetAsInteger. For example, a ftLargeint holding 3000000000
    // raises OutOfRange instead of wrapping to a negative number.
    if (Value < INT32_MIN || Value > INT32_MAX) OutOfRange(Field);
    return static_cast<std::int32_t>(Value);
}

// Text made only of whitespace counts as blank, so the numeric setters clear the field instead of
// failing to parse.
bool IsBlank(const std::string& S) { return Rtl::Trim(S).empty(); }

// The conversion goes through decimal text, so no floating-point rounding is involved.
Rtl::TBcd IntegerToBcd(std::int64_t Value) { return Rtl::StrToBcd(Rtl::IntToStr(Value)); }

// Value with Places digits after the point (rounded half to even) in its shortest form, without
// the leading zeros that re-scaling to a fixed precision leaves; false when it needs more than
// Precision digits.
bool Rescale(const Rtl::TBcd& Value, int Precision, int Places, Rtl::TBcd& Result) {
    Rtl::TBcd Fixed;
    if (!Rtl::NormalizeBcd(Value, Fixed, Precision, Places)) return false;
    // The fixed-precision result goes through text and back so that only its significant digits
    // remain.
    Result = Rtl::StrToBcd(Rtl::BcdToStr(Fixed));
    return true;
}

// The integral part of Value rounded half to even; false when it is no int64.
bool BcdToInt64(const Rtl::TBcd& Value, std::int64_t& Result) {
    Rtl::TBcd Whole;
    // The value is rescaled to 0 places at the widest precision, then parsed. TryStrToInt64 fails
    // for whole parts beyond int64, such as 1e20.
    return Rescale(Value, Rtl::MaxFMTBcdDigits, 0, Whole) && Rtl::TryStrToInt64(Rtl::BcdToStr(Whole), Result);
}

}  // namespace

// --- the integer family ------------------------------------------------------------------

bool TIntegralField::GetValue64(std::int64_t& Value) const {
    const TValueBuffer Buffer = ReadBuffer();
    // An empty buffer means the field is null.
    if (Buffer.empty()) return false;
    Value = Native::ReadInteger(GetDataType(), Buffer.data());
    return true;
}

std::string TIntegralField::GetAsString() const {
    std::int64_t V;
    return GetValue64(V) ? Rtl::IntToStr(V) : std::string();
}

void TIntegralField::SetAsString(const std::string& Value) {
    // Blank text clears the field, and the early return skips parsing.
    if (IsBlank(Value)) return Clear();
    std::int64_t V;
    if (!Rtl::TryStrToInt64(Value, V))
        throw Rtl::EConvertError(FormatMsg(SInvalidIntegerValue, {Value, GetDisplayName()}));
    // Routing through SetAsLargeInt applies the type's range and the field's MinValue and
    // MaxValue.
    SetAsLargeInt(V);
}

std::int32_t TIntegralField::GetAsInteger() const { return CheckedInt32(*this, GetAsLargeInt()); }
void TIntegralField::SetAsInteger(std::int32_t Value) { SetAsLargeInt(Value); }

std::int64_t TIntegralField::GetAsLargeInt() const {
    std::int64_t V = 0;
    // The result flag is ignored, so a null field reads as 0 in every getter built on this one.
    GetValue64(V);
    return V;
}

void TIntegralField::SetAsLargeInt(std::int64_t Value) {
    std::int64_t Min, Max;
    Native::IntegerRange(GetDataType(), Min, Max);
    // MinValue and MaxValue both at 0 mean no user limit. Otherwise they narrow the type's range:
    // ftByte with -5..100 gives 0..100. Because 0 and 0 mean no limit, a range of exactly 0..0
    // cannot be set.
    if (FMinValue != 0 || FMaxValue != 0) {
        Min = std::max(Min, FMinValue);
        Max = std::min(Max, FMaxValue);
    }
    // The message shows the effective bounds, after the user limits have narrowed the type's
    // range.
    if (Value < Min || Value > Max)
        RangeError(*this, Rtl::IntToStr(Value), Rtl::IntToStr(Min), Rtl::IntToStr(Max));
    // Eight zeroed bytes cover ftLargeint, the widest type; WriteInteger fills only the type's own
    // width.
    std::uint8_t Buffer[8] = {};
    Native::WriteInteger(GetDataType(), Value, Buffer);
    SetData(Buffer);
}

// The result is exact only up to 2^53 in magnitude.
double TIntegralField::GetAsFloat() const { return static_cast<double>(GetAsLargeInt()); }

void TIntegralField::SetAsFloat(double Value) {
    std::int64_t V;
    // The value is rounded before the range check in SetAsLargeInt, so 2.5 stores 2 and 255.4 fits
    // a ftByte.
    if (!RoundToInt64(Value, V)) OutOfRange(*this);
    SetAsLargeInt(V);
}

Rtl::Currency TIntegralField::GetAsCurrency() const {
    const std::int64_t V = GetAsLargeInt();
    // Currency counts units of 1/10000, so Limit, 922337203685477, is the largest magnitude whose
    // V * 10000 does not overflow int64.
    constexpr std::int64_t Limit = INT64_MAX / 10000;
    if (V > Limit || V < -Limit) OutOfRange(*this);
    return Rtl::Currency::FromUnits(V * 10000);
}

void TIntegralField::SetAsCurrency(Rtl::Currency Value) {
    // Units / 10000 rounded half to even.
    std::int64_t Q = Value.Units / 10000;
    const std::int64_t R = Value.Units % 10000;
    if (R > 5000 || (R == 5000 && (Q & 1))) ++Q;
    if (R < -5000 || (R == -5000 && (Q & 1))) --Q;
    SetAsLargeInt(Q);
}

Rtl::TBcd TIntegralField::GetAsBCD() const { return IntegerToBcd(GetAsLargeInt()); }

void TIntegralField::SetAsBCD(const Rtl::TBcd& Value) {
    std::int64_t V;
    // Fractions are rounded inside BcdToInt64; a whole part beyond int64 raises OutOfRange.
    if (!BcdToInt64(Value, V)) OutOfRange(*this);
    SetAsLargeInt(V);
}

Rtl::Variant TIntegralField::GetAsVariant() const {
    std::int64_t V;
    if (!GetValue64(V)) return Rtl::Variant::Null();
    // ftLongWord values reach 4294967295 and ftLargeint values exceed int32, so only these two get
    // a 64-bit variant; every other integer type fits int32.
    if (GetDataType() == ftLargeint || GetDataType() == ftLongWord) return Rtl::Variant(V);
    return Rtl::Variant(static_cast<std::int32_t>(V));
}

void TIntegralField::SetAsVariant(const Rtl::Variant& Value) {
    switch (Value.VarType()) {
        case Rtl::varEmpty: case Rtl::varNull: Clear(); break;
        case Rtl::varString: SetAsString(Value.ToString()); break;
        // Floating and date variants go through SetAsFloat so that they are rounded rather than
        // truncated by ToInt64.
        case Rtl::varDouble: case Rtl::varCurrency: case Rtl::varDate: SetAsFloat(Value.ToDouble()); break;
        default: SetAsLargeInt(Value.ToInt64()); break;
    }
}

// Each base constructor sets its own type, and the most derived constructor's SetDataType runs
// last, so the final type matches the class.
TIntegerField::TIntegerField(Rtl::TComponent* AOwner) : TIntegralField(AOwner) { SetDataType(ftInteger); }
TSmallintField::TSmallintField(Rtl::TComponent* AOwner) : TIntegerField(AOwner) { SetDataType(ftSmallint); }
TShortintField::TShortintField(Rtl::TComponent* AOwner) : TIntegerField(AOwner) { SetDataType(ftShortint); }
TByteField::TByteField(Rtl::TComponent* AOwner) : TIntegerField(AOwner) { SetDataType(ftByte); }
TWordField::TWordField(Rtl::TComponent* AOwner) : TIntegerField(AOwner) { SetDataType(ftWord); }
TAutoIncField::TAutoIncField(Rtl::TComponent* AOwner) : TIntegerField(AOwner) { SetDataType(ftAutoInc); }
TLongWordField::TLongWordField(Rtl::TComponent* AOwner) : TIntegralField(AOwner) { SetDataType(ftLongWord); }
TLargeintField::TLargeintField(Rtl::TComponent* AOwner) : TIntegralField(AOwner) { SetDataType(ftLargeint); }

// --- the floating-point family -----------------------------------------------------------

TFloatField::TFloatField(Rtl::TComponent* AOwner) : TNumericField(AOwner) { SetDataType(ftFloat); }
TCurrencyField::TCurrencyField(Rtl::TComponent* AOwner) : TFloatField(AOwner) { SetDataType(ftCurrency); }
TExtendedField::TExtendedField(Rtl::TComponent* AOwner) : TFloatField(AOwner) { SetDataType(ftExtended); }
TSingleField::TSingleField(Rtl::TComponent* AOwner) : TFloatField(AOwner) {
    SetDataType(ftSingle);
    // The precision of 7 matches the roughly seven digits that GetAsString keeps for a single.
    SetPrecision(7);
}

bool TFloatField::GetDouble(double& Value) const {
    const TValueBuffer Buffer = ReadBuffer();
    if (Buffer.empty()) return false;
    Value = Native::ReadFloat(GetDataType(), Buffer.data());
    return true;
}

std::string TFloatField::GetAsString() const {
    double V;
    if (!GetDouble(V)) return std::string();
    // A single holds about 7 digits; printing the double it widens to would show noise.
    if (GetDataType() == ftSingle && std::isfinite(V)) V = Rtl::StrToFloat(Rtl::Format("%.7g", V));
    return Rtl::FloatToStr(V);
}

void TFloatField::SetAsString(const std::string& Value) {
    if (IsBlank(Value)) return Clear();
    double V;
    if (!Rtl::TryStrToFloat(Value, V))
        throw Rtl::EConvertError(FormatMsg(SInvalidFloatValue, {Value, GetDisplayName()}));
    // Routing through SetAsFloat applies MinValue, MaxValue and the single-precision limit.
    SetAsFloat(V);
}

std::int32_t TFloatField::GetAsInteger() const { return CheckedInt32(*this, GetAsLargeInt()); }
void TFloatField::SetAsInteger(std::int32_t Value) { SetAsFloat(Value); }

std::int64_t TFloatField::GetAsLargeInt() const {
    std::int64_t V = 0;
    // A null field reads as 0.0. Infinities, NaN and values beyond int64 raise OutOfRange.
    if (!RoundToInt64(GetAsFloat(), V)) OutOfRange(*this);
    return V;
}
// Integers above 2^53 in magnitude lose low digits on the way to double.
void TFloatField::SetAsLargeInt(std::int64_t Value) { SetAsFloat(static_cast<double>(Value)); }

double TFloatField::GetAsFloat() const {
    double V = 0;
    GetDouble(V);
    return V;
}

void TFloatField::SetAsFloat(double Value) {
    // As with the integer fields, MinValue and MaxValue both at 0 mean no limit.
    if ((FMinValue != 0 || FMaxValue != 0) && (Value < FMinValue || Value > FMaxValue))
        RangeError(*this, Rtl::FloatToStr(Value), Rtl::FloatToStr(FMinValue), Rtl::FloatToStr(FMaxValue));
    // Infinities skip this check. A finite value beyond FLT_MAX is refused here instead of
    // becoming infinity when it is narrowed to float.
    if (GetDataType() == ftSingle && std::isfinite(Value) && std::fabs(Value) > FLT_MAX)
        RangeError(*this, Rtl::FloatToStr(Value), Rtl::FloatToStr(-FLT_MAX), Rtl::FloatToStr(FLT_MAX));
    // Eight bytes hold a double; ftSingle writes only the first four.
    std::uint8_t Buffer[8] = {};
    Native::WriteFloat(GetDataType(), Value, Buffer);
    SetData(Buffer);
}

Rtl::Currency TFloatField::GetAsCurrency() const { return Rtl::Currency::FromDouble(GetAsFloat()); }
void TFloatField::SetAsCurrency(Rtl::Currency Value) { SetAsFloat(Value.ToDouble()); }

Rtl::TBcd TFloatField::GetAsBCD() const { return Rtl::DoubleToBcd(GetAsFloat()); }
void TFloatField::SetAsBCD(const Rtl::TBcd& Value) { SetAsFloat(Rtl::BcdToDouble(Value)); }

Rtl::Variant TFloatField::GetAsVariant() const {
    double V;
    if (!GetDouble(V)) return Rtl::Variant::Null();
    return Rtl::Variant(V);
}

void TFloatField::SetAsVariant(const Rtl::Variant& Value) {
    switch (Value.VarType()) {
        case Rtl::varEmpty: case Rtl::varNull: Clear(); break;
        case Rtl::varString: SetAsString(Value.ToString()); break;
        default: SetAsFloat(Value.ToDouble()); break;
    }
}

// --- TBooleanField -----------------------------------------------------------------------

TBooleanField::TBooleanField(Rtl::TComponent* AOwner) : TField(AOwner) { SetDataType(ftBoolean); }

// A null field reads as false.
bool TBooleanField::GetAsBoolean() const {
    const TValueBuffer Buffer = ReadBuffer();
    return !Buffer.empty() && Native::ReadBoolean(Buffer.data());
}

void TBooleanField::SetAsBoolean(bool Value) {
    // Two bytes match the 16-bit ftBoolean layout, and WriteBoolean fills both.
    std::uint8_t Buffer[2];
    Native::WriteBoolean(Value, Buffer);
    SetData(Buffer);
}

std::string TBooleanField::GetAsString() const {
    if (IsNull()) return std::string();
    return GetAsBoolean() ? STextTrue : STextFalse;
}

// As the platform: a case-insensitive prefix of "False" or "True"; the empty text is null.
void TBooleanField::SetAsString(const std::string& Value) {
    // Only the empty text clears the field. Unlike the numeric fields, whitespace is not trimmed,
    // so " " matches neither word and raises an error.
    if (Value.empty()) return Clear();
    const auto IsPrefixOf = [&Value](const std::string& Word) {
        // Text longer than the word never matches. Because STextFalse is tested first, "f" and
        // "fa" give false and "t" gives true.
        return Value.size() <= Word.size() && Rtl::SameText(Value, Word.substr(0, Value.size()));
    };
    if (IsPrefixOf(STextFalse))
        SetAsBoolean(false);
    else if (IsPrefixOf(STextTrue))
        SetAsBoolean(true);
    else
        DatabaseErrorFmt(SInvalidBoolValue, {Value, GetDisplayName()});
}

// Null reads as 0, and true as 1, not as the -1 stored in the buffer.
std::int32_t TBooleanField::GetAsInteger() const { return GetAsBoolean() ? 1 : 0; }
void TBooleanField::SetAsInteger(std::int32_t Value) { SetAsBoolean(Value != 0); }

Rtl::Variant TBooleanField::GetAsVariant() const {
    if (IsNull()) return Rtl::Variant::Null();
    return Rtl::Variant(GetAsBoolean());
}

void TBooleanField::SetAsVariant(const Rtl::Variant& Value) {
    switch (Value.VarType()) {
        case Rtl::varEmpty: case Rtl::varNull: Clear(); break;
        case Rtl::varString: SetAsString(Value.ToString()); break;
        // Every other variant type is converted through ToBoolean.
        default: SetAsBoolean(Value.ToBoolean()); break;
    }
}

// --- BCD fields --------------------------------------------------------------------------

TBCDField::TBCDField(Rtl::TComponent* AOwner) : TNumericField(AOwner) {
    SetDataType(ftBCD);
    // For BCD fields the size is the number of decimal places: SetAsCurrency and SetAsBCD pass
    // GetSize() as the scale.
    SetSizeInternal(4);
}

TFMTBCDField::TFMTBCDField(Rtl::TComponent* AOwner) : TBCDField(AOwner) {
    SetDataType(ftFMTBcd);
    // TFMTBCDField defaults to 8 places and a precision of 15; a precision of 0, as the TBCDField
    // constructor leaves it, skips rescaling in SetAsBCD.
    SetSizeInternal(8);
    SetPrecision(15);
}

void TBCDField::CheckTypeSize(int Value) const {
    // The scale may run from 0 up to one below MaxFMTBcdDigits.
    if (Value < 0 || Value >= Rtl::MaxFMTBcdDigits) DatabaseError(SInvalidFieldSize);
}

bool TBCDField::GetBcd(Rtl::TBcd& Value) const {
    const TValueBuffer Buffer = ReadBuffer();
    // Any buffer that is not exactly one TBcd in size, including an empty one, is treated as no
    // value.
    if (Buffer.size() != sizeof(Rtl::TBcd)) return false;
    std::memcpy(&Value, Buffer.data(), sizeof Value);
    return true;
}

std::string TBCDField::GetAsString() const {
    Rtl::TBcd B;
    return GetBcd(B) ? Rtl::BcdToStr(B) : std::string();
}

void TBCDField::SetAsString(const std::string& Value) {
    if (IsBlank(Value)) return Clear();
    // TBCDField parses through Currency, which limits the text to the currency range and four
    // decimals. TFMTBCDField parses straight to BCD and keeps every digit.
    SetAsCurrency(Rtl::StrToCurr(Value));
}

void TFMTBCDField::SetAsString(const std::string& Value) {
    if (IsBlank(Value)) return Clear();
    SetAsBCD(Rtl::StrToBcd(Value));
}

std::int32_t TBCDField::GetAsInteger() const { return CheckedInt32(*this, GetAsLargeInt()); }
// The value goes through decimal text into BCD, so it is exact, and SetAsBCD then applies the
// column's scale.
void TBCDField::SetAsInteger(std::int32_t Value) { SetAsBCD(IntegerToBcd(Value)); }

std::int64_t TBCDField::GetAsLargeInt() const {
    Rtl::TBcd B;
    // A null field reads as 0, and a whole part beyond int64 raises OutOfRange.
    if (!GetBcd(B)) return 0;
    std::int64_t V;
    if (!BcdToInt64(B, V)) OutOfRange(*this);
    return V;
}
void TBCDField::SetAsLargeInt(std::int64_t Value) { SetAsBCD(IntegerToBcd(Value)); }

double TBCDField::GetAsFloat() const {
    Rtl::TBcd B;
    return GetBcd(B) ? Rtl::BcdToDouble(B) : 0.0;
}

// TBCDField takes a double through Currency, keeping four decimals first; TFMTBCDField converts it
// to BCD directly.
void TBCDField::SetAsFloat(double Value) { SetAsCurrency(Rtl::Currency::FromDouble(Value)); }
void TFMTBCDField::SetAsFloat(double Value) { SetAsBCD(Rtl::DoubleToBcd(Value)); }

Rtl::Currency TBCDField::GetAsCurrency() const {
    Rtl::TBcd B;
    Rtl::Currency C;
    // A null field returns a default-constructed Currency.
    if (!GetBcd(B)) return C;
    // A stored value that does not fit Currency raises OutOfRange.
    if (!Rtl::BCDToCurr(B, C)) OutOfRange(*this);
    return C;
}

// The currency's four decimals are brought to the field's scale, as the column holds them.
void TBCDField::SetAsCurrency(Rtl::Currency Value) {
    Rtl::TBcd B, Scaled;
    // The currency is first made a BCD with 4 places, then brought to the field's scale at the
    // widest precision. With a size of 2, 1.2345 keeps two places. SetAsBCD may then rescale again
    // to FPrecision.
    if (!Rtl::CurrToBCD(Value, B, 32, 4) || !Rescale(B, Rtl::MaxFMTBcdDigits, GetSize(), Scaled))
        OutOfRange(*this);
    SetAsBCD(Scaled);
}

Rtl::TBcd TBCDField::GetAsBCD() const {
    Rtl::TBcd B;
    GetBcd(B);
    return B;
}

// With a known precision the value takes the column's scale (rounded half to even), so that
// what is stored is what the column can hold; a value too large for it is refused.
void TBCDField::SetAsBCD(const Rtl::TBcd& Value) {
    Rtl::TBcd B = Value;
    // With FPrecision at 0 the value is stored as given, without rescaling.
    if (FPrecision > 0 && !Rescale(Value, FPrecision, GetSize(), B)) OutOfRange(*this);
    // The TBcd itself is the record value, which matches the size GetBcd expects.
    SetData(&B);
}

Rtl::Variant TBCDField::GetAsVariant() const {
    if (IsNull()) return Rtl::Variant::Null();
    // TBCDField returns its value as Currency, so a value beyond that range raises OutOfRange
    // here. TFMTBCDField returns text to keep all its digits.
    return Rtl::Variant(GetAsCurrency());
}

Rtl::Variant TFMTBCDField::GetAsVariant() const {
    if (IsNull()) return Rtl::Variant::Null();
    return Rtl::Variant(GetAsString());
}

void TBCDField::SetAsVariant(const Rtl::Variant& Value) {
    switch (Value.VarType()) {
        case Rtl::varEmpty: case Rtl::varNull: Clear(); break;
        case Rtl::varString: SetAsString(Value.ToString()); break;
        case Rtl::varCurrency: SetAsCurrency(Value.ToCurrency()); break;
        case Rtl::varInteger: case Rtl::varInt64: SetAsLargeInt(Value.ToInt64()); break;
        default: SetAsFloat(Value.ToDouble()); break;
    }
}

}  // namespace Data
