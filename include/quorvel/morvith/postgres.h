// The PostgreSQL driver, over libpq.
//
// Statements take :name markers (see interfaces.h), sent as $n parameters of a prepared statement.
// Rows stream from the server one at a time, so a result never sits whole in memory. Several
// datasets may be open on one connection: when a statement needs the connection while another
// dataset is still streaming, that dataset first takes the rest of its rows into its own memory
// and reads on from there. Calls from several threads on one connection are serialized.
// A value that does not fit its field type (numeric beyond 64 digits, 'infinity' in a date,
// 24:00:00 in a time, a BC date) raises EDBConversionError instead of arriving altered.
//
// | PostgreSQL type (result column)     | Field type  | Size / Precision                      |
// |-------------------------------------|-------------|---------------------------------------|
// | int2                                | ftSmallint  |                                       |
// | int4                                | ftInteger   |                                       |
// | int8                                | ftLargeint  |                                       |
// | oid                                 | ftLongWord  |                                       |
// | bool                                | ftBoolean   |                                       |
// | float4                              | ftSingle    |                                       |
// | float8                              | ftFloat     |                                       |
// | numeric(p,s), p <= 64               | ftFMTBcd    | Size s, Precision p                   |
// | numeric without (p,s)               | ftFMTBcd    | Size 0, Precision 64; the exact value |
// | numeric(p,s), p > 64                | ftMemo      | the exact value as text               |
// | money                               | ftCurrency  | read with lc_monetary C               |
// | varchar(n), n <= 4000               | ftString    | Size 4n bytes of UTF-8 (n characters) |
// | bpchar(n) (char(n)), n <= 4000      | ftFixedChar | Size 4n bytes, blank-padded           |
// | name                                | ftString    | Size 63                               |
// | varchar, bpchar: longer or no length| ftMemo      | UTF-8 text, unbounded                 |
// | text                                | ftMemo      | UTF-8 text, unbounded                 |
// | json, jsonb, xml                    | ftMemo      | the document text                     |
// | bytea                               | ftBlob      |                                       |
// | date                                | ftDate      |                                       |
// | time                                | ftTime      | to the millisecond                    |
// | timestamp                           | ftDateTime  | to the millisecond                    |
// | timestamptz                         | ftDateTime  | wall time in the session's TimeZone   |
// | uuid                                | ftGuid      |                                       |
// | any other type                      | ftMemo      | PostgreSQL's text form of the value   |
//
// Parameters: ftSmallint..ftInteger bind as int4, ftLargeint/ftLongWord as int8, ftFloat as
// float8, ftCurrency/ftBCD/ftFMTBcd as numeric, ftBoolean as bool, ftDate/ftTime/ftDateTime/
// ftTimeStamp as date/time/timestamp, ftGuid as uuid, blobs and byte types as bytea; text types
// go untyped, so PostgreSQL takes the type the statement expects there.
// Text is UTF-8 (the connection sets client_encoding UTF8); fractions of a millisecond are cut.
// Required comes from the NOT NULL constraint of the table column a result column is read from,
// looked up once per statement text.
//
// Transactions: BEGIN, nested levels as SAVEPOINTs. A COMMIT that PostgreSQL turns into a
// rollback (a statement of the transaction had failed) raises EPostgresError.
#pragma once

#include <memory>
#include <string>

#include <quorvel/morvith/interfaces.h>

namespace Morvith {

// A connection to the PostgreSQL database that ConnInfo names: a "postgresql://" URI or a
// "key=value ..." string, as libpq reads them. Not connected yet.
std::shared_ptr<IDBConnection> CreatePostgresConnection(const std::string& ConnInfo);

}  // namespace Morvith
