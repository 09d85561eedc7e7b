// The parameter stream: the body of every request that runs SQL. The client writes the SQL text
// and its parameters from a Data::TParams; the server reads the text, then the parameter records
// into driver parameters.
//
//   body:      int32 SqlLength, Sql (UTF-8), parameter records up to the end of the body
//   parameter: int32 NameLength, Name (UTF-8), uint8 TypeCode, uint8 IsNull,
//              int32 ValueLength, Value (present for a null parameter too; ignored then)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <quorvel/core/wire/reader.h>
#include <quorvel/core/wire/writer.h>
#include <quorvel/morvith/interfaces.h>

namespace Data {
class TParams;
}

namespace Quorvel {

// Type codes of the parameter stream beyond the field types: memo texts sent as UTF-8.
inline constexpr std::uint8_t MemoTextTypeCode = 200;      // an ftMemo parameter
inline constexpr std::uint8_t WideMemoTextTypeCode = 201;  // an ftWideMemo parameter

// How the client sends memo parameters. Memos go as UTF-8 text (codes 200/201) unless the
// connection sends raw memos or the server is of a version (2 or below) that predates the codes.
struct TParamStreamOptions {
    bool SendRawMemo = false;
    int ServerVersion = 0;  // the "version" of the server's configuration document
    bool MemoAsText() const { return !SendRawMemo && ServerVersion > 2; }
};

// Writes the whole body: the SQL text, then one record per parameter of Params (nullptr: none)
// in collection order. Does not flush W.
void WriteParamStream(TWireWriter& W, std::string_view Sql, const Data::TParams* Params,
                      const TParamStreamOptions& Options);

// Reads the SQL text at the start of a body; an SqlLength of 0 gives the empty text.
std::string ReadParamStreamSql(TWireReader& R);

// Reads parameter records up to the end of the body (the reader positioned after the SQL text)
// into driver parameters: code 200 becomes ftMemo and 201 ftWideMemo; a currency is rounded to
// 1/10000 half to even. Raises EWireFormatError for bytes that do not form whole records, a
// negative length, a value shorter than its type needs, or a type code without a value layout.
Morvith::TDBParams ReadParamRecords(TWireReader& R);

}  // namespace Quorvel
