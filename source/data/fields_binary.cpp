// Byte fields (ftBytes, ftVarBytes) in the record buffer and blob fields, whose values the
// dataset keeps in blob slots and hands out as streams.
#include <quorvel/data/fields.h>

#include <algorithm>
#include <cstring>

#include <quorvel/data/dataset.h>
#include <quorvel/data/dberrors.h>
#include <quorvel/rtl/utf.h>

#include "data/fields_native.h"

namespace Data {

namespace {

// These copy byte for byte between strings and byte arrays, with no encoding conversion.
Rtl::TBytes BytesOf(const std::string& S) { return Rtl::TBytes(S.begin(), S.end()); }
std::string TextOf(const Rtl::TBytes& B) { return std::string(B.begin(), B.end()); }

}  // namespace

// --- TBytesField / TVarBytesField --------------------------------------------------------

TBytesField::TBytesField(Rtl::TComponent* AOwner) : TField(AOwner) {
    SetDataType(ftBytes);
    // A new bytes field holds 16 bytes until it is resized.
    SetSizeInternal(16);
}

TVarBytesField::TVarBytesField(Rtl::TComponent* AOwner) : TBytesField(AOwner) {
    SetDataType(ftVarBytes);
}

void TBytesField::CheckTypeSize(int Value) const {
    // ftVarBytes counts its bytes in 16 bits.
    const int Max = GetDataType() == ftVarBytes ? 0xFFFF : 0x7FFFFFFE;
    // Negative sizes are always refused.
    if (Value < 0 || Value > Max) DatabaseError(SInvalidFieldSize);
}

// ftBytes returns the whole fixed buffer. ftVarBytes starts with a native-order 16-bit count
// followed by the data: a count of 3 returns the 3 bytes after the count. A null value returns
// empty.
Rtl::TBytes TBytesField::GetAsBytes() const {
    TValueBuffer Buffer = ReadBuffer();
    if (Buffer.empty() || GetDataType() == ftBytes) return Buffer;
    // A count beyond the buffer (from outside) is cut to what the buffer holds.
    const std::size_t Count = std::min<std::size_t>(Native::Load<std::uint16_t>(Buffer.data()), Buffer.size() - 2);
    return Rtl::TBytes(Buffer.begin() + 2, Buffer.begin() + 2 + static_cast<std::ptrdiff_t>(Count));
}

// The value may be shorter than Size, and the rest of the buffer stays zero. For example, ftBytes
// of Size 4 with {1,2} is stored as 01 02 00 00 and read back as four bytes. For ftVarBytes the
// count goes first and the data starts at offset 2.
void TBytesField::SetAsBytes(const Rtl::TBytes& Value) {
    if (Value.size() > static_cast<std::size_t>(GetSize()))
        DatabaseErrorFmt(SInvalidVarByteArray, {GetDisplayName()});
    TValueBuffer Buffer(static_cast<std::size_t>(GetDataSize()), 0);
    std::size_t Offset = 0;
    if (GetDataType() == ftVarBytes) {
        Native::Store(Buffer.data(), static_cast<std::uint16_t>(Value.size()));
        Offset = 2;
    }
    if (!Value.empty()) std::memcpy(Buffer.data() + Offset, Value.data(), Value.size());
    SetData(Buffer.data());
}

std::string TBytesField::GetAsString() const { return TextOf(GetAsBytes()); }
void TBytesField::SetAsString(const std::string& Value) { SetAsBytes(BytesOf(Value)); }

// IsNull is checked first so that a non-null ftVarBytes value of length 0 gives an empty byte
// array rather than Null.
Rtl::Variant TBytesField::GetAsVariant() const {
    if (IsNull()) return Rtl::Variant::Null();
    return Rtl::Variant(GetAsBytes());
}

void TBytesField::SetAsVariant(const Rtl::Variant& Value) {
    if (Value.IsClear())
        Clear();
    else
        SetAsBytes(Value.ToBytes());
}

// --- blob fields -------------------------------------------------------------------------

TBlobField::TBlobField(Rtl::TComponent* AOwner) : TField(AOwner) { SetDataType(ftBlob); }
TMemoField::TMemoField(Rtl::TComponent* AOwner) : TBlobField(AOwner) { SetDataType(ftMemo); }
TWideMemoField::TWideMemoField(Rtl::TComponent* AOwner) : TBlobField(AOwner) { SetDataType(ftWideMemo); }
TGraphicField::TGraphicField(Rtl::TComponent* AOwner) : TBlobField(AOwner) { SetDataType(ftGraphic); }

// Only blob types are accepted, so a blob field can change among blob subtypes without changing
// its class.
void TBlobField::SetBlobType(TFieldType Value) {
    if (!IsBlobType(Value)) DatabaseError(SInvalidFieldKind);
    SetDataType(Value);
}

// A blob's size has no upper bound here; any value of zero or more is accepted.
void TBlobField::CheckTypeSize(int Value) const {
    if (Value < 0) DatabaseError(SInvalidFieldSize);
}

// The dataset supplies a read stream, which is rewound and read whole. A dataset that gives no
// stream yields empty bytes, the same as an empty blob.
Rtl::TBytes TBlobField::ReadBlob() const {
    TDataSet* DataSet = GetDataSet();
    if (!DataSet) DatabaseErrorFmt(SDataSetMissing, {GetDisplayName()});
    const std::unique_ptr<Rtl::TStream> Stream =
        DataSet->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
    if (!Stream) return Rtl::TBytes();
    Rtl::TBytes Bytes(static_cast<std::size_t>(Stream->GetSize()));
    Stream->SetPosition(0);
    if (!Bytes.empty()) Stream->ReadBuffer(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
    return Bytes;
}

// A count of 0 still opens and drops a write stream, which stores an empty value; Clear relies on
// this.
void TBlobField::WriteBlob(const void* Data, std::size_t Count) {
    TDataSet* DataSet = GetDataSet();
    if (!DataSet) DatabaseErrorFmt(SDataSetMissing, {GetDisplayName()});
    std::unique_ptr<Rtl::TStream> Stream = DataSet->CreateBlobStream(this, bmWrite);
    if (!Stream) return;
    if (Count > 0) Stream->WriteBuffer(Data, static_cast<std::int64_t>(Count));
    // The value reaches the record when the stream goes away.
    Stream.reset();
}

// The size is taken from the stream without reading the content; no stream counts as 0.
std::int64_t TBlobField::BlobSize() const {
    TDataSet* DataSet = GetDataSet();
    if (!DataSet) DatabaseErrorFmt(SDataSetMissing, {GetDisplayName()});
    const std::unique_ptr<Rtl::TStream> Stream =
        DataSet->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
    return Stream ? Stream->GetSize() : 0;
}

void TBlobField::LoadFromStream(Rtl::TStream& Stream) {
    TDataSet* DataSet = GetDataSet();
    if (!DataSet) DatabaseErrorFmt(SDataSetMissing, {GetDisplayName()});
    std::unique_ptr<Rtl::TStream> Blob = DataSet->CreateBlobStream(this, bmWrite);
    if (!Blob) return;
    Blob->CopyFrom(Stream, 0);
    // As in WriteBlob, the value reaches the record when the blob stream is released here.
    Blob.reset();
}

void TBlobField::SaveToStream(Rtl::TStream& Stream) const {
    const Rtl::TBytes Bytes = ReadBlob();
    if (!Bytes.empty()) Stream.WriteBuffer(Bytes);
}

void TBlobField::Clear() { WriteBlob(nullptr, 0); }

std::string TBlobField::GetAsString() const { return TextOf(ReadBlob()); }
void TBlobField::SetAsString(const std::string& Value) { WriteBlob(Value.data(), Value.size()); }
Rtl::TBytes TBlobField::GetAsBytes() const { return ReadBlob(); }
void TBlobField::SetAsBytes(const Rtl::TBytes& Value) { WriteBlob(Value.data(), Value.size()); }

// An empty blob reads as Null, so through variants a zero-length value cannot be told from a null
// one. Text blob types give a string and the others give bytes.
Rtl::Variant TBlobField::GetAsVariant() const {
    Rtl::TBytes Bytes = ReadBlob();
    if (Bytes.empty()) return Rtl::Variant::Null();
    switch (GetDataType()) {
        case ftMemo: case ftFmtMemo: case ftOraClob: case ftWideMemo:
            return Rtl::Variant(GetAsString());
        default:
            return Rtl::Variant(std::move(Bytes));
    }
}

// Byte-array variants are stored raw; every other non-null variant is stored as its string form.
void TBlobField::SetAsVariant(const Rtl::Variant& Value) {
    switch (Value.VarType()) {
        case Rtl::varEmpty: case Rtl::varNull: Clear(); break;
        case Rtl::varBytes: SetAsBytes(Value.ToBytes()); break;
        default: SetAsString(Value.ToString()); break;
    }
}

// The bytes are read as UTF-16 units with the low byte first, and an odd trailing byte is dropped.
// For example, 41 00 42 gives "A".
std::string TWideMemoField::GetAsString() const {
    const Rtl::TBytes Bytes = ReadBlob();
    std::u16string Text(Bytes.size() / 2, u'\0');
    for (std::size_t I = 0; I < Text.size(); ++I)
        Text[I] = static_cast<char16_t>(Bytes[2 * I] | (Bytes[2 * I + 1] << 8));
    return Rtl::Utf16ToUtf8(Text);
}

// This reverses GetAsString: each UTF-16 unit is written low byte first, so U+00E9 becomes E9 00.
void TWideMemoField::SetAsString(const std::string& Value) {
    const std::u16string Text = Rtl::Utf8ToUtf16(Value);
    Rtl::TBytes Bytes(Text.size() * 2);
    for (std::size_t I = 0; I < Text.size(); ++I) {
        Bytes[2 * I] = static_cast<std::uint8_t>(Text[I] & 0xFF);
        Bytes[2 * I + 1] = static_cast<std::uint8_t>(Text[I] >> 8);
    }
    SetAsBytes(Bytes);
}

}  // namespace Data
