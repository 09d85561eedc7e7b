// The SQLite driver: an embedded database in one file (or in memory), over the sqlite3 library.
//
// Statements take :name markers (see interfaces.h). SQLite types values per row, so a column's
// field type comes from its declared type; a result column without one (an expression, a column
// declared without type) takes the type of its value in the first row the statement reads.
// Every value is checked against its field type as it is read: one that does not fit (text in
// an INT column, a text longer than a VARCHAR(n) allows, an integer beyond the column's range)
// raises EDBConversionError instead of arriving altered.
//
// | Declared type (case-insensitive; first rule that matches) | Field type | Size / Precision          |
// |-----------------------------------------------------------|------------|---------------------------|
// | INTEGER, BIGINT, INT8, UNSIGNED BIG INT                   | ftLargeint |                           |
// | INT, INT4, MEDIUMINT                                      | ftInteger  |                           |
// | SMALLINT, INT2, TINYINT                                   | ftSmallint |                           |
// | any other name containing INT                             | ftLargeint |                           |
// | BOOLEAN, BOOL                                             | ftBoolean  | stored as 0 / 1           |
// | DATE                                                      | ftDate     | text yyyy-mm-dd           |
// | TIME                                                      | ftTime     | text hh:nn:ss[.zzz]       |
// | DATETIME, TIMESTAMP                                       | ftDateTime | text yyyy-mm-dd hh:nn:ss[.zzz] |
// | GUID, UUID                                                | ftGuid     | text, or a 16-byte blob   |
// | NUMERIC(p,s), DECIMAL(p,s) with p <= 64                   | ftFMTBcd   | Size s, Precision p       |
// | MONEY, CURRENCY                                           | ftCurrency |                           |
// | NUMERIC, DECIMAL without (p,s); names with REAL, FLOA, DOUB | ftFloat  |                           |
// | names with CHAR, CLOB or TEXT, with a length n <= 4000    | ftString   | Size 4n bytes of UTF-8    |
// | names with CHAR, CLOB or TEXT, other lengths or none; JSON| ftMemo     | UTF-8 text, unbounded     |
// | names with BLOB                                           | ftBlob     |                           |
// | any other declared name                                   | ftMemo     | the value as text         |
// | no declared type: value in the first row INTEGER          | ftLargeint |                           |
// | ... REAL                                                  | ftFloat    |                           |
// | ... BLOB                                                  | ftBlob     |                           |
// | ... TEXT, NULL, or no row                                 | ftMemo     |                           |
//
// Text is UTF-8 throughout (ftString and ftMemo hold UTF-8 bytes in this build), so every
// character round-trips unchanged; a VARCHAR(n) field has room for n characters of any width.
// Dates and times are read from ISO text or, for DATE/DATETIME, a Julian day number; they are
// written as ISO text. A memo renders numbers exactly (a REAL in its shortest exact form).
// Required comes from the NOT NULL constraint of the column a result column is read from.
//
// Transactions: BEGIN (deferred), nested levels as SAVEPOINTs. The connection waits up to five
// seconds for a lock held by another connection before reporting "database is locked".
#pragma once

#include <memory>
#include <string>

#include <quorvel/morvith/interfaces.h>

namespace Morvith {

// A connection to the SQLite database in FileName (created when missing on Connect); ":memory:"
// opens a private in-memory database. Not connected yet.
std::shared_ptr<IDBConnection> CreateSQLiteConnection(const std::string& FileName);

}  // namespace Morvith
