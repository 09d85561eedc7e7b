// Parameters and their values in the native layouts of the field types.
#include <quorvel/data/params.h>

#include <algorithm>
#include <cstring>

#include <quorvel/data/dberrors.h>
#include <quorvel/data/fields.h>
#include <quorvel/rtl/bcd.h>
#include <quorvel/rtl/component.h>
#include <quorvel/rtl/exceptions.h>
#include <quorvel/rtl/sysutils.h>
#include <quorvel/rtl/utf.h>

#include "data/fields_native.h"

namespace Data {

namespace {

// How a type's value is laid out: the groups of GetDataSize/GetData/SetData.
enum TLayout { lyNone, lyText, lyWideText, lyBytes, lyVarBytes, lyInteger, lyFloat, lyBoolean,
               lyDateTime, lyBcd, lyTimeStamp };

// The explicit cases must come before the IsBlobType check. ftMemo and ftWideMemo are blob types,
// but their values are laid out as terminated text, and ftGuid is stored as text too. Other blob
// types fall through to lyBytes. Anything left unmatched gives lyNone, for which GetData writes
// nothing and SetData stores null.
TLayout LayoutOf(TFieldType DataType) {
    switch (DataType) {
        case ftString: case ftFixedChar: case ftGuid: case ftMemo: return lyText;
        case ftWideString: case ftFixedWideChar: case ftWideMemo: return lyWideText;
        case ftBytes: return lyBytes;
        case ftVarBytes: return lyVarBytes;
        case ftBoolean: return lyBoolean;
        case ftBCD: case ftFMTBcd: return lyBcd;
        case ftTimeStamp: case ftOraTimeStamp: return lyTimeStamp;
        default: break;
    }
    if (IsBlobType(DataType)) return lyBytes;
    if (Native::IsIntegerType(DataType)) return lyInteger;
    if (Native::IsFloatType(DataType)) return lyFloat;
    if (Native::IsDateTimeType(DataType)) return lyDateTime;
    return lyNone;
}

// The type a value brings along when the parameter has none yet.
TFieldType TypeOfVariant(const Rtl::Variant& Value) {
    switch (Value.VarType()) {
        case Rtl::varBoolean: return ftBoolean;
        case Rtl::varInteger: return ftInteger;
        case Rtl::varInt64: return ftLargeint;
        case Rtl::varDouble: return ftFloat;
        case Rtl::varCurrency: return ftBCD;   // the platform's type for a currency variant
        case Rtl::varDate: return ftDateTime;
        case Rtl::varString: return ftString;
        case Rtl::varBytes: return ftBlob;
        // Any other variant kind leaves the type ftUnknown, so a later typed setter can still
        // choose it.
        default: return ftUnknown;
    }
}

// A string variant is copied byte for byte from its text rather than converted with ToBytes. A
// clear value gives an empty array.
Rtl::TBytes BytesOfValue(const Rtl::Variant& Value) {
    if (Value.IsClear()) return Rtl::TBytes();
    if (Value.VarType() == Rtl::varString) {
        const std::string S = Value.ToString();
        return Rtl::TBytes(S.begin(), S.end());
    }
    return Value.ToBytes();
}

// Converts the value's UTF-8 text to UTF-16. A clear value gives an empty string, so the wide
// layout holds only its terminator.
std::u16string WideOfValue(const Rtl::Variant& Value) {
    return Rtl::Utf8ToUtf16(Value.IsClear() ? std::string() : Value.ToString());
}

}  // namespace

TParam::TParam(TParams* ACollection, TParamType AParamType)
    : FCollection(ACollection), FParamType(AParamType) {}

// Returns -1 for a parameter outside any collection. Otherwise it does a linear search of the
// owning TParams.
int TParam::Index() const { return FCollection ? FCollection->IndexOf(this) : -1; }

// The type is inferred from the value only while it is still ftUnknown. An ftInteger parameter
// given a string keeps ftInteger, and the conversion happens when GetData writes it. An empty
// variant leaves the parameter unbound.
void TParam::SetValue(const Rtl::Variant& Value) {
    if (FDataType == ftUnknown) FDataType = TypeOfVariant(Value);
    FData = Value;
    FBound = !Value.IsEmpty();
}

// Only the value is reset. The type and FBound stay as they were.
void TParam::Clear() { FData = Rtl::Variant(); }

namespace {
// Sets the type, then the value.
void SetTyped(TParam& Param, TFieldType DataType, const Rtl::Variant& Value) {
    // Because the type is set before the value, the type the setter names, not the variant's kind,
    // decides the layout that GetData later writes.
    Param.SetDataType(DataType);
    Param.SetValue(Value);
}
}  // namespace

void TParam::SetAsString(const std::string& Value) { SetTyped(*this, ftString, Rtl::Variant(Value)); }
// The text stays UTF-8 in a string variant. It is converted to UTF-16 only when GetData or
// GetDataSize handles the wide layout.
void TParam::SetAsWideString(const std::string& Value) { SetTyped(*this, ftWideString, Rtl::Variant(Value)); }
void TParam::SetAsMemo(const std::string& Value) { SetTyped(*this, ftMemo, Rtl::Variant(Value)); }
void TParam::SetAsWideMemo(const std::string& Value) { SetTyped(*this, ftWideMemo, Rtl::Variant(Value)); }
void TParam::SetAsBlob(const Rtl::TBytes& Value) { SetTyped(*this, ftBlob, Rtl::Variant(Value)); }

// A parameter that already has a byte layout keeps its type, so an ftBlob or ftBytes parameter
// stays as it is. Any other type, such as ftInteger, becomes ftVarBytes.
void TParam::SetAsBytes(const Rtl::TBytes& Value) {
    const TLayout L = LayoutOf(FDataType);
    const bool KeepType = (L == lyBytes || L == lyVarBytes) && FDataType != ftUnknown;
    SetTyped(*this, KeepType ? FDataType : ftVarBytes, Rtl::Variant(Value));
}

void TParam::SetAsInteger(std::int32_t Value) { SetTyped(*this, ftInteger, Rtl::Variant(Value)); }
void TParam::SetAsSmallInt(std::int32_t Value) { SetTyped(*this, ftSmallint, Rtl::Variant(Value)); }
void TParam::SetAsWord(std::int32_t Value) { SetTyped(*this, ftWord, Rtl::Variant(Value)); }
void TParam::SetAsShortInt(std::int32_t Value) { SetTyped(*this, ftShortint, Rtl::Variant(Value)); }
void TParam::SetAsByte(std::int32_t Value) { SetTyped(*this, ftByte, Rtl::Variant(Value)); }
// Stored as a 64-bit variant so that values above the int32 maximum, such as 4000000000, do not
// wrap to negative numbers.
void TParam::SetAsLongWord(std::uint32_t Value) {
    SetTyped(*this, ftLongWord, Rtl::Variant(static_cast<std::int64_t>(Value)));
}
void TParam::SetAsLargeInt(std::int64_t Value) { SetTyped(*this, ftLargeint, Rtl::Variant(Value)); }
void TParam::SetAsBoolean(bool Value) { SetTyped(*this, ftBoolean, Rtl::Variant(Value)); }
void TParam::SetAsFloat(double Value) { SetTyped(*this, ftFloat, Rtl::Variant(Value)); }
// Widened to a double variant. The ftSingle type still selects the 4-byte layout, as
// NativeDataSize gives it.
void TParam::SetAsSingle(float Value) { SetTyped(*this, ftSingle, Rtl::Variant(static_cast<double>(Value))); }
void TParam::SetAsCurrency(Rtl::Currency Value) { SetTyped(*this, ftCurrency, Rtl::Variant(Value)); }
void TParam::SetAsCurrency(double Value) { SetAsCurrency(Rtl::Currency::FromDouble(Value)); }
void TParam::SetAsBCD(Rtl::Currency Value) { SetTyped(*this, ftBCD, Rtl::Variant(Value)); }
// Stored as decimal text so every digit survives without rounding through a double. GetAsFMTBCD
// parses it back with StrToBcd.
void TParam::SetAsFMTBCD(const Rtl::TBcd& Value) {
    SetTyped(*this, ftFMTBcd, Rtl::Variant(Rtl::BcdToStr(Value)));
}
void TParam::SetAsDate(Rtl::TDateTime Value) { SetTyped(*this, ftDate, Rtl::Variant::FromDateTime(Value)); }
void TParam::SetAsTime(Rtl::TDateTime Value) { SetTyped(*this, ftTime, Rtl::Variant::FromDateTime(Value)); }
void TParam::SetAsDateTime(Rtl::TDateTime Value) {
    SetTyped(*this, ftDateTime, Rtl::Variant::FromDateTime(Value));
}
void TParam::SetAsSQLTimeStamp(const Rtl::TSQLTimeStamp& Value) {
    // Only the equivalent date-time is kept. GetAsSQLTimeStamp rebuilds the broken-down form from
    // it.
    SetTyped(*this, ftTimeStamp, Rtl::Variant::FromDateTime(Rtl::SQLTimeStampToDateTime(Value)));
}

// These getters return empty, zero or false for a null parameter instead of converting the null
// variant.
std::string TParam::GetAsString() const { return IsNull() ? std::string() : FData.ToString(); }
std::int32_t TParam::GetAsInteger() const { return IsNull() ? 0 : FData.ToInteger(); }
std::int64_t TParam::GetAsLargeInt() const { return IsNull() ? 0 : FData.ToInt64(); }
bool TParam::GetAsBoolean() const { return !IsNull() && FData.ToBoolean(); }
double TParam::GetAsFloat() const { return IsNull() ? 0.0 : FData.ToDouble(); }
Rtl::Currency TParam::GetAsCurrency() const { return IsNull() ? Rtl::Currency{} : FData.ToCurrency(); }
Rtl::TDateTime TParam::GetAsDateTime() const { return IsNull() ? 0.0 : FData.ToDateTime(); }
// There is no IsNull check here; BytesOfValue handles a clear value by returning no bytes.
Rtl::TBytes TParam::GetAsBytes() const { return BytesOfValue(FData); }

Rtl::TSQLTimeStamp TParam::GetAsSQLTimeStamp() const {
    return Rtl::DateTimeToSQLTimeStamp(GetAsDateTime());
}

// The conversion depends on the variant's kind. Empty or null gives a default TBcd, and text is
// parsed. Currency is converted with 32 digits and 4 places, and a failure is reported as
// SParamOutOfRange. Integers and booleans go through decimal text so they avoid double rounding.
// Every other kind goes through a double.
Rtl::TBcd TParam::GetAsFMTBCD() const {
    Rtl::TBcd B;
    switch (FData.VarType()) {
        case Rtl::varEmpty: case Rtl::varNull:
            break;
        case Rtl::varString:
            B = Rtl::StrToBcd(FData.ToString());
            break;
        case Rtl::varCurrency:
            if (!Rtl::CurrToBCD(FData.ToCurrency(), B, 32, 4))
                DatabaseErrorFmt(SParamOutOfRange, {FName, FieldTypeName(FDataType)});
            break;
        case Rtl::varInteger: case Rtl::varInt64: case Rtl::varBoolean:
            B = Rtl::StrToBcd(Rtl::IntToStr(FData.ToInt64()));
            break;
        default:
            B = Rtl::DoubleToBcd(FData.ToDouble());
            break;
    }
    return B;
}

// Gives the number of bytes GetData will write for the current value and type, so call it to size
// the buffer. For example, ftString "abc" gives 4, ftWideString "abc" gives 8 and ftVarBytes with
// 5 bytes gives 7. Text length comes from the value, not from FSize. Fixed layouts use
// NativeDataSize with Size 0, so ftInteger gives 4.
int TParam::GetDataSize() const {
    switch (LayoutOf(FDataType)) {
        case lyText: return static_cast<int>(GetAsString().size()) + 1;
        case lyWideText: return (static_cast<int>(WideOfValue(FData).size()) + 1) * 2;
        case lyBytes: return static_cast<int>(GetAsBytes().size());
        case lyVarBytes: return static_cast<int>(GetAsBytes().size()) + 2;
        case lyNone: return 0;
        default: return NativeDataSize(FDataType, 0);
    }
}

// Buffer must hold at least GetDataSize() bytes, because nothing here checks bounds. lyNone writes
// nothing.
void TParam::GetData(void* Buffer) const {
    auto* Out = static_cast<std::uint8_t*>(Buffer);
    switch (LayoutOf(FDataType)) {
        case lyNone:
            break;
        case lyText: {
            const std::string S = GetAsString();
            std::memcpy(Out, S.data(), S.size());
            // The terminator sits right after the text, which is the extra byte GetDataSize
            // counts.
            Out[S.size()] = 0;
            break;
        }
        case lyWideText: {
            const std::u16string S = WideOfValue(FData);
            // Each UTF-16 unit is written separately through Native::Store, then a zero unit ends
            // the string.
            for (std::size_t I = 0; I < S.size(); ++I) Native::Store(Out + 2 * I, static_cast<std::uint16_t>(S[I]));
            Native::Store(Out + 2 * S.size(), std::uint16_t{0});
            break;
        }
        case lyBytes: {
            const Rtl::TBytes B = GetAsBytes();
            if (!B.empty()) std::memcpy(Out, B.data(), B.size());
            break;
        }
        case lyVarBytes: {
            const Rtl::TBytes B = GetAsBytes();
            // The length prefix has only two bytes, so a value longer than 65535 bytes is reported
            // as SParamTooBig before anything is written.
            if (B.size() > 0xFFFF) DatabaseErrorFmt(SParamTooBig, {FName, "65535"});
            Native::Store(Out, static_cast<std::uint16_t>(B.size()));
            if (!B.empty()) std::memcpy(Out + 2, B.data(), B.size());
            break;
        }
        case lyInteger: {
            // The value is read as 64-bit and checked against the range IntegerRange gives for
            // FDataType. A value that does not fit is reported as SParamOutOfRange rather than
            // silently truncated by WriteInteger.
            const std::int64_t V = GetAsLargeInt();
            std::int64_t Min, Max;
            Native::IntegerRange(FDataType, Min, Max);
            if (V < Min || V > Max) DatabaseErrorFmt(SParamOutOfRange, {FName, FieldTypeName(FDataType)});
            Native::WriteInteger(FDataType, V, Out);
            break;
        }
        case lyFloat:
            Native::WriteFloat(FDataType, GetAsFloat(), Out);
            break;
        case lyBoolean:
            Native::WriteBoolean(GetAsBoolean(), Out);
            break;
        case lyDateTime:
            Native::WriteDateTime(FDataType, GetAsDateTime(), Out);
            break;
        case lyBcd: {
            // The TBcd struct is copied raw, in its in-memory form.
            const Rtl::TBcd B = GetAsFMTBCD();
            std::memcpy(Out, &B, sizeof B);
            break;
        }
        case lyTimeStamp: {
            // A null time stamp is all zeros rather than the zero date-time's broken-down form.
            const Rtl::TSQLTimeStamp TS = IsNull() ? Rtl::TSQLTimeStamp{} : GetAsSQLTimeStamp();
            std::memcpy(Out, &TS, sizeof TS);
            break;
        }
    }
}

// Does the reverse of GetData: it parses Buffer in the layout of FDataType into the stored variant
// and always marks the parameter bound. A null Buffer stores an explicit null. Size is the number
// of bytes available, and Need reports SParamDataTooShort when a layout needs more than that.
void TParam::SetData(const void* Buffer, int Size) {
    if (!Buffer) {
        FData = Rtl::Variant::Null();
        FBound = true;
        return;
    }
    const auto* In = static_cast<const std::uint8_t*>(Buffer);
    const auto Need = [&](int Bytes) {
        if (Size < Bytes) DatabaseErrorFmt(SParamDataTooShort, {FName, Rtl::IntToStr(Bytes), Rtl::IntToStr(Size)});
    };
    Rtl::Variant V;
    switch (LayoutOf(FDataType)) {
        case lyNone:
            V = Rtl::Variant::Null();
            break;
        case lyText: {
            const auto* Text = reinterpret_cast<const char*>(In);
            // strnlen stops at the first zero or after Size bytes, so an unterminated buffer is
            // read whole. A negative Size counts as 0.
            V = Rtl::Variant(std::string(Text, strnlen(Text, static_cast<std::size_t>(std::max(Size, 0)))));
            break;
        }
        case lyWideText: {
            std::u16string S;
            // Reading stops at a zero unit or when fewer than two bytes remain. With Size 7, units
            // at offsets 0, 2 and 4 are read and the odd byte 6 is ignored.
            for (int I = 0; I + 1 < Size; I += 2) {
                const auto Unit = Native::Load<std::uint16_t>(In + I);
                if (Unit == 0) break;
                S += static_cast<char16_t>(Unit);
            }
            V = Rtl::Variant(Rtl::Utf16ToUtf8(S));
            break;
        }
        case lyBytes:
            // All Size bytes are taken; this layout has no terminator and no length prefix.
            V = Rtl::Variant(Rtl::TBytes(In, In + std::max(Size, 0)));
            break;
        case lyVarBytes: {
            // Two checks are needed: first that the prefix is there, then that the bytes it
            // announces are there. A prefix of 5 with Size 6 needs 7 bytes and is refused.
            Need(2);
            const int Count = Native::Load<std::uint16_t>(In);
            Need(2 + Count);
            V = Rtl::Variant(Rtl::TBytes(In + 2, In + 2 + Count));
            break;
        }
        case lyInteger: {
            Need(NativeDataSize(FDataType, 0));
            const std::int64_t I = Native::ReadInteger(FDataType, In);
            // Only ftLargeint and ftLongWord keep a 64-bit variant, which matches the kinds their
            // setters store. Every other integer type is narrowed to int32.
            V = (FDataType == ftLargeint || FDataType == ftLongWord) ? Rtl::Variant(I)
                                                                     : Rtl::Variant(static_cast<std::int32_t>(I));
            break;
        }
        case lyFloat: {
            Need(NativeDataSize(FDataType, 0));
            const double D = Native::ReadFloat(FDataType, In);
            // A currency value is rebuilt from the double that ReadFloat returns.
            V = FDataType == ftCurrency ? Rtl::Variant(Rtl::Currency::FromDouble(D)) : Rtl::Variant(D);
            break;
        }
        case lyBoolean:
            // A boolean occupies two bytes, matching NativeDataSize for ftBoolean.
            Need(2);
            V = Rtl::Variant(Native::ReadBoolean(In));
            break;
        case lyDateTime:
            Need(NativeDataSize(FDataType, 0));
            V = Rtl::Variant::FromDateTime(Native::ReadDateTime(FDataType, In));
            break;
        case lyBcd: {
            Need(static_cast<int>(sizeof(Rtl::TBcd)));
            Rtl::TBcd B;
            std::memcpy(&B, In, sizeof B);
            Rtl::Currency C;
            // An ftBCD value that fits Currency becomes a currency variant. Otherwise, and always
            // for ftFMTBcd, it is kept as decimal text, the same form SetAsFMTBCD stores.
            if (FDataType == ftBCD && Rtl::BCDToCurr(B, C))
                V = Rtl::Variant(C);
            else
                V = Rtl::Variant(Rtl::BcdToStr(B));
            break;
        }
        case lyTimeStamp: {
            Need(static_cast<int>(sizeof(Rtl::TSQLTimeStamp)));
            Rtl::TSQLTimeStamp TS;
            std::memcpy(&TS, In, sizeof TS);
            V = Rtl::Variant::FromDateTime(Rtl::SQLTimeStampToDateTime(TS));
            break;
        }
    }
    FData = std::move(V);
    FBound = true;
}

// Copies the field's type and size. A clear value is stored as an explicit null, so the parameter
// counts as bound either way. A null Field changes nothing.
void TParam::AssignFieldValue(const TField* Field, const Rtl::Variant& Value) {
    if (!Field) return;
    FDataType = Field->GetDataType();
    FSize = Field->GetSize();
    if (const auto* Bcd = dynamic_cast<const TBCDField*>(Field)) {
        FPrecision = Bcd->GetPrecision();
        // For a BCD field the scale is taken from the field's Size.
        FNumericScale = Field->GetSize();
    }
    FData = Value.IsClear() ? Rtl::Variant::Null() : Value;
    FBound = true;
}

void TParam::AssignField(const TField* Field) {
    if (!Field) return;
    AssignFieldValue(Field, Field->GetAsVariant());
    // The name is set here because AssignFieldValue never touches FName.
    FName = Field->GetFieldName();
}

// Every member except FCollection is copied, so the copy stays in its own collection.
void TParam::Assign(const TParam& Source) {
    if (&Source == this) return;
    FName = Source.FName;
    FDataType = Source.FDataType;
    FParamType = Source.FParamType;
    FData = Source.FData;
    FBound = Source.FBound;
    FSize = Source.FSize;
    FPrecision = Source.FPrecision;
    FNumericScale = Source.FNumericScale;
}

// --- TParams ---------------------------------------------------------------------------------

TParams::TParams(Rtl::TComponent* AOwner) : FOwner(AOwner) {}
TParams::~TParams() = default;

// Out-of-range indexes throw EListError instead of reading past the vector.
TParam* TParams::Items(int Index) const {
    if (Index < 0 || Index >= Count())
        throw Rtl::EListError("List index out of bounds (" + Rtl::IntToStr(Index) + ")");
    return FItems[static_cast<std::size_t>(Index)].get();
}

int TParams::IndexOf(const TParam* Param) const {
    for (int I = 0; I < Count(); ++I)
        if (FItems[static_cast<std::size_t>(I)].get() == Param) return I;
    return -1;
}

// The comparison ignores case through SameText. When names repeat, the first match wins; nullptr
// means no match.
TParam* TParams::FindParam(const std::string& Name) const {
    for (const auto& P : FItems)
        if (Rtl::SameText(P->GetName(), Name)) return P.get();
    return nullptr;
}

// Same as FindParam, except a missing name is reported as SParameterNotFound, with the owner
// passed along.
TParam* TParams::ParamByName(const std::string& Name) const {
    TParam* P = FindParam(Name);
    if (!P) DatabaseErrorFmt(SParameterNotFound, {Name}, FOwner);
    return P;
}

// The collection owns the new parameter. The pointer returned stays valid until the parameter is
// removed, or until Clear or Assign replaces the items.
TParam* TParams::CreateParam(TFieldType DataType, const std::string& Name, TParamType ParamType) {
    auto P = std::make_unique<TParam>(this, ParamType);
    P->SetName(Name);
    P->SetDataType(DataType);
    return AddParam(std::move(P));
}

TParam* TParams::AddParam(std::unique_ptr<TParam> Param) {
    Param->FCollection = this;
    FItems.push_back(std::move(Param));
    return FItems.back().get();
}

// Hands ownership back to the caller and detaches the parameter, so its Index becomes -1. Returns
// nullptr when Param is not in this collection.
std::unique_ptr<TParam> TParams::RemoveParam(TParam* Param) {
    for (auto It = FItems.begin(); It != FItems.end(); ++It) {
        if (It->get() != Param) continue;
        std::unique_ptr<TParam> Result = std::move(*It);
        FItems.erase(It);
        Result->FCollection = nullptr;
        return Result;
    }
    return nullptr;
}

void TParams::Clear() { FItems.clear(); }

// The copies are built in a separate vector and only swapped in at the end, so if a copy throws,
// the old items stay. Pointers to the old items dangle after a successful assign.
void TParams::Assign(const TParams& Source) {
    if (&Source == this) return;
    std::vector<std::unique_ptr<TParam>> Items;
    for (const auto& P : Source.FItems) {
        auto Copy = std::make_unique<TParam>(this);
        Copy->Assign(*P);
        Items.push_back(std::move(Copy));
    }
    FItems = std::move(Items);
}

// Each target whose name matches, ignoring case, gets a full Assign, which copies type, parameter
// type and name as well as the value. When the source repeats a name, its later parameter wins.
void TParams::AssignValues(const TParams& Source) {
    for (const auto& From : Source.FItems)
        for (const auto& To : FItems)
            if (To.get() != From.get() && Rtl::SameText(To->GetName(), From->GetName())) To->Assign(*From);
}

// Parameters are compared by position, and here names are compared with case. Values are compared
// only when both parameters are non-null.
bool TParams::IsEqual(const TParams& Other) const {
    if (Count() != Other.Count()) return false;
    for (int I = 0; I < Count(); ++I) {
        const TParam& A = *Items(I);
        const TParam& B = *Other.Items(I);
        if (A.GetName() != B.GetName() || A.GetDataType() != B.GetDataType() ||
            A.GetParamType() != B.GetParamType() || A.GetBound() != B.GetBound() ||
            A.IsNull() != B.IsNull())
            return false;
        if (!A.IsNull() && !(A.GetValue() == B.GetValue())) return false;
    }
    return true;
}

}  // namespace Data
