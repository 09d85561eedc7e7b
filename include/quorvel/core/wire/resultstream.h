// The result streams: field-definition records, the marker -1 that ends them in the combined
// stream, value records of rows, and the error entity (marker -2 and "Class: message") that can
// stand wherever a reader expects a length. The server writes them from a Data::TDataSet; the
// client reads them with TResultReader. Neither side needs the other's classes.
//
//   field definition: int32 NameLength, Name (UTF-8), uint8 DataType, int32 Precision,
//                     int32 Size, uint8 Required
//   value:            int32 Length (0 = null), Length bytes in the native field-buffer format
//                     (blobs: their content)
//   error entity:     int32 -2, int32 MessageLength, Message (UTF-8)
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <quorvel/core/wire/reader.h>
#include <quorvel/core/wire/writer.h>
#include <quorvel/data/fieldtypes.h>

namespace Data {
class TDataSet;
class TField;
class TFieldDefs;
}  // namespace Data

namespace Quorvel {

inline constexpr std::int32_t EndOfFieldDefsMarker = -1;  // FF FF FF FF
inline constexpr std::int32_t ErrorEntityMarker = -2;     // FE FF FF FF

// One column as a field-definition record carries it.
struct TWireFieldDef {
    std::string Name;                              // UTF-8 column name
    Data::TFieldType DataType = Data::ftUnknown;   // one byte on the wire
    std::int32_t Precision = 0;                    // as TFieldDef.Precision
    std::int32_t Size = 0;                         // as TFieldDef.Size
    bool Required = false;                         // the column takes no null

    friend bool operator==(const TWireFieldDef&, const TWireFieldDef&) = default;
};

// ---- Writing (server)

void WriteFieldDef(TWireWriter& W, const TWireFieldDef& Def);
// One record per definition, in order, leaving out those of type ftUnknown and those marked
// faHiddenCol; the dataset's fields are made from the same definitions with the same two left out.
void WriteFieldDefs(TWireWriter& W, Data::TFieldDefs& Defs);
void WriteEndOfFieldDefs(TWireWriter& W);
// The error entity with Text as its message.
void WriteErrorEntity(TWireWriter& W, std::string_view Text);
// Appends the error entity for E ("ClassName: message") after whatever was written, and flushes.
// Never throws: when the output itself has failed, the failure that brought us here is the one
// worth reporting, so the caller goes on to raise E again.
void SendErrorEntity(TWireWriter& W, const std::exception& E) noexcept;

// Writes rows of an open dataset, one value record per field of DataSet.Fields in field order.
// The plan of each column (blob or fixed size) is made once; non-blob values go straight from
// the field into the writer's buffer. A value that fails half way leaves nothing in the body,
// so an error entity written after a failure starts where a length is expected.
class TRowWriter {
public:
    TRowWriter(TWireWriter& W, Data::TDataSet& DataSet);
    // The current row.
    void WriteRow();
    // Rows from the current one until the dataset reports its end; the number written.
    std::int64_t WriteRows();

private:
    struct TColumn {
        Data::TField* Field;
        bool Blob;
        std::size_t DataSize;  // bytes of a non-blob value; 0 sends null
    };
    void WriteValue(const TColumn& C);
    void WriteBlob(const TColumn& C);

    TWireWriter& FWriter;
    Data::TDataSet& FDataSet;
    std::vector<TColumn> FColumns;
};

// ---- Reading (client)

// Reads a result stream piece by piece. Raises EWireServerError (message: the server's text)
// where an error entity stands, and EWireFormatError for a malformed body; in both cases it has
// read nothing beyond the data it received.
class TResultReader {
public:
    // See TWireReader for ReadAhead.
    explicit TResultReader(Rtl::TStream& Source, bool ReadAhead = true);

    // Appends field definitions until the marker -1 or the end of the body; true when it
    // stopped at the marker (the rest of the body is then the row stream).
    bool ReadFieldDefs(std::vector<TWireFieldDef>& Defs);

    // Reads the next row of ColumnCount values into the reader; false when the body ended
    // before its first value (no more rows; always so for 0 columns). The row stays valid until
    // the next ReadRow.
    bool ReadRow(std::size_t ColumnCount);
    std::size_t ColumnCount() const { return FLengths.size(); }
    // Column must be below ColumnCount(); these raise EWireFormatError otherwise.
    bool IsNull(std::size_t Column) const;
    std::span<const std::uint8_t> Value(std::size_t Column) const;
    // Copies min(value length, Size) bytes of the value to Buffer and writes nothing else there;
    // returns the count copied (0 for null).
    std::size_t CopyValue(std::size_t Column, void* Buffer, std::size_t Size) const;

    // Writes the rest of the body to Dest (after ReadFieldDefs: the row stream).
    std::int64_t CopyRestTo(Rtl::TStream& Dest) { return FReader.CopyRestTo(Dest); }
    TWireReader& Reader() { return FReader; }

private:
    // Reads the rest of an error entity after its marker and raises EWireServerError.
    [[noreturn]] void RaiseErrorEntity();
    void CheckColumn(std::size_t Column) const;

    TWireReader FReader;
    Rtl::TBytes FRow;                    // the values of the current row, back to back
    std::vector<std::size_t> FOffsets;   // start of each value in FRow
    std::vector<std::size_t> FLengths;   // length of each value; 0 = null
};

}  // namespace Quorvel
