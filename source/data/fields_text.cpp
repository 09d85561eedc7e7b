// Text fields: UTF-8 (ftString, ftFixedChar, ftGuid) and UTF-16LE (ftWideString,
// ftFixedWideChar) values with a terminating zero in the record buffer.
#include <quorvel/data/fields.h>

#include <cstring>

#include <quorvel/data/dberrors.h>
#include <quorvel/rtl/exceptions.h>
#include <quorvel/rtl/sysutils.h>
#include <quorvel/rtl/utf.h>

namespace Data {

namespace {

// The largest size whose buffer size still fits an int for either text width.
constexpr int MaxTextSize = 0x3FFFFFFE;

// The longest prefix of S of at most Limit bytes that does not end inside a UTF-8 sequence.
std::size_t Utf8Prefix(const std::string& S, std::size_t Limit) {
    if (S.size() <= Limit) return S.size();
    std::size_t N = Limit;
    while (N > 0 && (static_cast<unsigned char>(S[N]) & 0xC0) == 0x80) --N;
    return N;
}

// The longest prefix of S of at most Limit units that does not split a surrogate pair.
std::size_t Utf16Prefix(const std::u16string& S, std::size_t Limit) {
    if (S.size() <= Limit) return S.size();
    std::size_t N = Limit;
    if (N > 0 && S[N - 1] >= 0xD800 && S[N - 1] <= 0xDBFF) --N;
    return N;
}

}  // namespace

TStringField::TStringField(Rtl::TComponent* AOwner) : TField(AOwner) {
    SetDataType(ftString);
    SetSizeInternal(20);
}

void TStringField::SetFixedChar(bool Value) {
    const bool Wide = GetDataType() == ftWideString || GetDataType() == ftFixedWideChar;
    if (Wide)
        SetDataType(Value ? ftFixedWideChar : ftWideString);
    else
        SetDataType(Value ? ftFixedChar : ftString);
}

void TStringField::CheckTypeSize(int Value) const {
    if (Value < 0 || Value > MaxTextSize) DatabaseError(SInvalidFieldSize);
}

std::string TStringField::GetAsString() const {
    const TValueBuffer Buffer = ReadBuffer();
    if (Buffer.empty()) return std::string();
    // The zero byte ends the text; a buffer without one (from outside) ends at its size.
    const auto* Text = reinterpret_cast<const char*>(Buffer.data());
    return std::string(Text, strnlen(Text, Buffer.size()));
}

void TStringField::SetAsString(const std::string& Value) {
    TValueBuffer Buffer(static_cast<std::size_t>(GetDataSize()), 0);
    const std::size_t N = Utf8Prefix(Value, static_cast<std::size_t>(GetSize()));
    std::memcpy(Buffer.data(), Value.data(), N);
    SetData(Buffer.data());
}

std::int32_t TStringField::GetAsInteger() const {
    return IsNull() ? 0 : Rtl::StrToInt(GetAsString());
}
void TStringField::SetAsInteger(std::int32_t Value) { SetAsString(Rtl::IntToStr(Value)); }

std::int64_t TStringField::GetAsLargeInt() const {
    return IsNull() ? 0 : Rtl::StrToInt64(GetAsString());
}
void TStringField::SetAsLargeInt(std::int64_t Value) { SetAsString(Rtl::IntToStr(Value)); }

double TStringField::GetAsFloat() const {
    return IsNull() ? 0.0 : Rtl::StrToFloat(GetAsString());
}
void TStringField::SetAsFloat(double Value) { SetAsString(Rtl::FloatToStr(Value)); }

// The platform reads a text as true when it starts with T or Y, in either case.
bool TStringField::GetAsBoolean() const {
    const std::string S = GetAsString();
    return !S.empty() && (S[0] == 'T' || S[0] == 't' || S[0] == 'Y' || S[0] == 'y');
}
void TStringField::SetAsBoolean(bool Value) { SetAsString(Value ? "T" : "F"); }

Rtl::TDateTime TStringField::GetAsDateTime() const {
    return IsNull() ? 0.0 : Rtl::StrToDateTime(GetAsString());
}
void TStringField::SetAsDateTime(Rtl::TDateTime Value) { SetAsString(Rtl::DateTimeToStr(Value)); }

Rtl::Variant TStringField::GetAsVariant() const {
    if (IsNull()) return Rtl::Variant::Null();
    return Rtl::Variant(GetAsString());
}

void TStringField::SetAsVariant(const Rtl::Variant& Value) {
    if (Value.IsClear())
        Clear();
    else
        SetAsString(Value.ToString());
}

// --- TWideStringField ------------------------------------------------------------------------

TWideStringField::TWideStringField(Rtl::TComponent* AOwner) : TStringField(AOwner) {
    SetDataType(ftWideString);
}

std::string TWideStringField::GetAsString() const {
    const TValueBuffer Buffer = ReadBuffer();
    if (Buffer.empty()) return std::string();
    const std::size_t Units = Buffer.size() / 2;
    std::u16string Text;
    for (std::size_t I = 0; I < Units; ++I) {
        const auto Unit = static_cast<char16_t>(Buffer[2 * I] | (Buffer[2 * I + 1] << 8));
        if (Unit == 0) break;
        Text += Unit;
    }
    return Rtl::Utf16ToUtf8(Text);
}

void TWideStringField::SetAsString(const std::string& Value) {
    const std::u16string Text = Rtl::Utf8ToUtf16(Value);
    const std::size_t N = Utf16Prefix(Text, static_cast<std::size_t>(GetSize()));
    TValueBuffer Buffer(static_cast<std::size_t>(GetDataSize()), 0);
    for (std::size_t I = 0; I < N; ++I) {
        Buffer[2 * I] = static_cast<std::uint8_t>(Text[I] & 0xFF);
        Buffer[2 * I + 1] = static_cast<std::uint8_t>(Text[I] >> 8);
    }
    SetData(Buffer.data());
}

// --- TGuidField ------------------------------------------------------------------------------

TGuidField::TGuidField(Rtl::TComponent* AOwner) : TStringField(AOwner) {
    SetDataType(ftGuid);
    SetSizeInternal(38);
}

void TGuidField::CheckTypeSize(int Value) const {
    if (Value != 38) DatabaseError(SInvalidFieldSize);
}

}  // namespace Data
