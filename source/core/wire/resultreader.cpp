/*
 * Parses a result body: field definitions up to the end marker, then rows of length-prefixed
 * column values. An error marker may stand in place of any definition or value length and carries
 * a server failure message. ReadFieldDefs comes first, and its column count is passed to ReadRow
 * for each row. A row's values sit back to back in FRow, with FOffsets and FLengths locating each
 * column, so spans from Value stay valid only until the next ReadRow.
 */
#include <quorvel/core/wire/errors.h>
#include <quorvel/core/wire/resultstream.h>

#include <cstring>

namespace Quorvel {

namespace {
constexpr const char* SFieldDef = "a field definition";
constexpr const char* SRow = "a row";
constexpr const char* SErrorEntity = "an error entity";
// A row buffer that grew past this for one large row is given back before the next row.
constexpr std::size_t KeptRowCapacity = 1 << 20;
}  // namespace

TResultReader::TResultReader(Rtl::TStream& Source, bool ReadAhead) : FReader(Source, ReadAhead) {}

// Always throws EWireServerError; a length of zero or below leaves the message empty.
void TResultReader::RaiseErrorEntity() {
    // A server that failed right after the marker may have sent no length: an empty message.
    std::int32_t Length = 0;
    std::string Message;
    if (FReader.TryReadInt32(Length, SErrorEntity) && Length > 0)
        FReader.AppendBytes(Message, static_cast<std::size_t>(Length), SErrorEntity);
    throw EWireServerError(Message);
}

// Appends to Defs rather than replacing it. Returns false if the data ends before a definition
// starts, and true at the end marker.
bool TResultReader::ReadFieldDefs(std::vector<TWireFieldDef>& Defs) {
    for (;;) {
        std::int32_t NameLength = 0;
        if (!FReader.TryReadInt32(NameLength, SFieldDef)) return false;
        // Both markers are tested before the negative-length check, so they are never reported as
        // malformed lengths.
        if (NameLength == EndOfFieldDefsMarker) return true;
        if (NameLength == ErrorEntityMarker) RaiseErrorEntity();
        if (NameLength < 0)
            FReader.Malformed("negative name length " + std::to_string(NameLength) + " in a field definition");
        TWireFieldDef Def;
        FReader.AppendBytes(Def.Name, static_cast<std::size_t>(NameLength), SFieldDef);
        const std::uint8_t Code = FReader.ReadUInt8(SFieldDef);
        if (Code > Data::ftSingle) FReader.Malformed("unknown field type code " + std::to_string(Code));
        Def.DataType = static_cast<Data::TFieldType>(Code);
        Def.Precision = FReader.ReadInt32(SFieldDef);
        Def.Size = FReader.ReadInt32(SFieldDef);
        // The size decides how much a client reserves per value; a negative one has no meaning.
        if (Def.Size < 0) FReader.Malformed("negative size " + std::to_string(Def.Size) + " of column " + Def.Name);
        Def.Required = FReader.ReadUInt8(SFieldDef) != 0;
        Defs.push_back(std::move(Def));
    }
}

bool TResultReader::ReadRow(std::size_t ColumnCount) {
    FOffsets.clear();
    FLengths.clear();
    // Swapping with an empty buffer frees the memory, which clear alone would keep.
    if (FRow.capacity() > KeptRowCapacity) Rtl::TBytes().swap(FRow);
    FRow.clear();
    // With no columns nothing is read and no row is reported.
    if (ColumnCount == 0) return false;
    try {
        for (std::size_t I = 0; I < ColumnCount; ++I) {
            std::int32_t Length = 0;
            if (!FReader.TryReadInt32(Length, SRow)) {
                // Ending before the first column is a clean end of rows. Ending later, for
                // instance after column 1 of 3, is reported as before column 2 of 3.
                if (I == 0) return false;
                FReader.Malformed("the data ends inside a row, before column " + std::to_string(I + 1) +
                                  " of " + std::to_string(ColumnCount));
            }
            if (Length == ErrorEntityMarker) RaiseErrorEntity();
            if (Length < 0)
                FReader.Malformed("negative value length " + std::to_string(Length) + " in column " +
                                  std::to_string(I + 1));
            FOffsets.push_back(FRow.size());
            FReader.AppendBytes(FRow, static_cast<std::size_t>(Length), SRow);
            FLengths.push_back(static_cast<std::size_t>(Length));
        }
    } catch (...) {
        // No half row may be mistaken for a current one.
        FOffsets.clear();
        FLengths.clear();
        throw;
    }
    return true;
}

void TResultReader::CheckColumn(std::size_t Column) const {
    if (Column >= FLengths.size())
        throw Rtl::EListError("Column " + std::to_string(Column) + " is not in the current row of " +
                               std::to_string(FLengths.size()) + " columns");
}

bool TResultReader::IsNull(std::size_t Column) const {
    CheckColumn(Column);
    // A zero length stands for null, as TRowWriter writes it when a field has no value.
    return FLengths[Column] == 0;
}

std::span<const std::uint8_t> TResultReader::Value(std::size_t Column) const {
    CheckColumn(Column);
    return {FRow.data() + FOffsets[Column], FLengths[Column]};
}

std::size_t TResultReader::CopyValue(std::size_t Column, void* Buffer, std::size_t Size) const {
    const auto V = Value(Column);
    // A 10-byte value copied into a 4-byte buffer copies 4 and returns 4; a null copies nothing
    // and returns 0.
    const std::size_t N = std::min(V.size(), Size);
    if (N > 0) std::memcpy(Buffer, V.data(), N);
    return N;
}

}  // namespace Quorvel
