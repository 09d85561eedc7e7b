/*
 * Writes the body that TResultReader parses: field definitions in the order it reads them, the end
 * marker, one length-prefixed value per column for each row, and an error entity when a failure
 * must reach the client. TRowWriter records the dataset's fields once at construction. Fixed-size
 * values go straight into the writer's buffer through Reserve and Commit. Blob values come from
 * the dataset's blob stream or, without one, from the field's bytes. Length prefixes are int32, so
 * values above MaxValueLength are refused.
 */
#include <quorvel/core/wire/errors.h>
#include <quorvel/core/wire/resultstream.h>

#include <algorithm>
#include <limits>

#include <quorvel/data/dataset.h>
#include <quorvel/data/fielddefs.h>
#include <quorvel/data/fields.h>

namespace Quorvel {

namespace {
constexpr std::int64_t MaxValueLength = std::numeric_limits<std::int32_t>::max();
}

void WriteFieldDef(TWireWriter& W, const TWireFieldDef& Def) {
    W.WriteText(Def.Name);
    W.WriteUInt8(static_cast<std::uint8_t>(Def.DataType));
    W.WriteInt32(Def.Precision);
    W.WriteInt32(Def.Size);
    W.WriteUInt8(Def.Required ? 1 : 0);
}

void WriteFieldDefs(TWireWriter& W, Data::TFieldDefs& Defs) {
    for (int I = 0; I < Defs.Count(); ++I) {
        const Data::TFieldDef& D = *Defs[I];
        // Unknown-type and hidden columns are left out, so the client can see fewer columns than
        // Defs.Count().
        if (D.GetDataType() == Data::ftUnknown || D.GetAttributes().Contains(Data::faHiddenCol)) continue;
        WriteFieldDef(W, {D.GetName(), D.GetDataType(), D.GetPrecision(), D.GetSize(), D.GetRequired()});
    }
}

void WriteEndOfFieldDefs(TWireWriter& W) { W.WriteInt32(EndOfFieldDefsMarker); }

void WriteErrorEntity(TWireWriter& W, std::string_view Text) {
    W.WriteInt32(ErrorEntityMarker);
    W.WriteText(Text);
}

// Never throws: a failure while writing or flushing is swallowed.
void SendErrorEntity(TWireWriter& W, const std::exception& E) noexcept {
    try {
        WriteErrorEntity(W, Rtl::ExceptionClassName(E) + ": " + E.what());
        W.Flush();
    } catch (...) {
        // The output has failed too; the caller raises E, which says what went wrong first.
    }
}

// ---- TRowWriter

TRowWriter::TRowWriter(TWireWriter& W, Data::TDataSet& DataSet) : FWriter(W), FDataSet(DataSet) {
    for (Data::TField* F : DataSet.Fields()) {
        const bool Blob = F->IsBlobField();
        // Blob columns get a data size of 0. A negative DataSize on any other field also becomes
        // 0, and such a column is always written as a zero length.
        FColumns.push_back({F, Blob, Blob ? 0 : static_cast<std::size_t>(std::max(F->DataSize(), 0))});
    }
}

void TRowWriter::WriteValue(const TColumn& C) {
    if (C.DataSize == 0) {
        FWriter.WriteInt32(0);
        return;
    }
    // The field writes straight into the body; the value counts only once it is complete.
    std::uint8_t* P = FWriter.Reserve(4 + C.DataSize);
    P[4 + C.DataSize - 1] = 0;
    const bool HasValue = C.Field->GetData(P + 4);
    // With a value, 8-byte data commits 12 bytes. Without one, only the 4-byte zero length is
    // committed, and the next write overwrites the bytes GetData left behind.
    StoreInt32(P, HasValue ? static_cast<std::int32_t>(C.DataSize) : 0);
    FWriter.Commit(HasValue ? 4 + C.DataSize : 4);
}

void TRowWriter::WriteBlob(const TColumn& C) {
    std::unique_ptr<Rtl::TStream> S = FDataSet.CreateBlobStream(C.Field, Data::bmRead);
    if (!S) {
        // A dataset without blob streams still answers through the field.
        const Rtl::TBytes Bytes = C.Field->GetAsBytes();
        if (static_cast<std::int64_t>(Bytes.size()) > MaxValueLength)
            throw EWireFormatError("The value of field '" + C.Field->GetFieldName() + "' is too large for a binary body");
        FWriter.WriteInt32(static_cast<std::int32_t>(Bytes.size()));
        FWriter.WriteBytes(Bytes.data(), Bytes.size());
        return;
    }
    const std::int64_t Size = S->GetSize();
    if (Size > MaxValueLength)
        throw EWireFormatError("The value of field '" + C.Field->GetFieldName() + "' (" + std::to_string(Size) +
                               " bytes) is too large for a binary body");
    // A negative stream size is sent as an empty value.
    const auto Count = static_cast<std::size_t>(std::max<std::int64_t>(Size, 0));
    // Read the whole value into the reserved room before committing it, so that a stream that
    // fails half way leaves no length without its bytes.
    std::uint8_t* P = FWriter.Reserve(4 + Count);
    StoreInt32(P, static_cast<std::int32_t>(Count));
    S->SetPosition(0);
    S->ReadBuffer(P + 4, static_cast<std::int64_t>(Count));
    FWriter.Commit(4 + Count);
}

void TRowWriter::WriteRow() {
    for (const TColumn& C : FColumns) {
        if (C.Blob)
            WriteBlob(C);
        else
            WriteValue(C);
    }
}

// Starts at the current record, not the first, and leaves the dataset at EOF; returns the number
// of rows written.
std::int64_t TRowWriter::WriteRows() {
    std::int64_t Rows = 0;
    while (!FDataSet.GetEOF()) {
        WriteRow();
        ++Rows;
        FDataSet.Next();
    }
    return Rows;
}

}  // namespace Quorvel
