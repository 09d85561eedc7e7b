/*
 * Reads the rows of a prepared SQLite statement as a forward-only dataset and converts each column
 * value into the field buffer of the type chosen for its column. DescribeResult builds the column
 * list through MapColumnType and reads NOT NULL from table metadata. OpenResult runs the statement
 * and steps onto the first row; FetchRow hands that row out once before stepping further;
 * CloseResult resets the statement. ReadValue stores the common class and type pairings directly
 * and sends the rest to the helpers in the anonymous namespace, which fall back to
 * ConversionError. Calls on the statement are made under the database's recursive mutex, taken
 * once per row by LockRow or by a local TDatabaseLock.
 */
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <quorvel/morvith/errors.h>
#include <quorvel/rtl/datetime.h>

#include "../nativevalues.h"
#include "../textvalues.h"
#include "sqlitedriver.h"

namespace Morvith::SQLite {

using namespace Data;

namespace {

// The Julian day number of 0001-01-01 00:00 in the proleptic Gregorian calendar.
constexpr double JulianDayOfDayOne = 1721425.5;

// Values are read through sqlite3_value: one call into the statement per column. The dataset
// holds the database's mutex for the whole row (LockRow).
using TValue = sqlite3_value*;

std::string_view TextOf(TValue V)
{
    // The text is fetched before the byte count, so the count measures the UTF-8 form that
    // sqlite3_value_text produced; a null pointer gives an empty view.
    const auto* P = reinterpret_cast<const char*>(sqlite3_value_text(V));
    return P ? std::string_view(P, static_cast<std::size_t>(sqlite3_value_bytes(V))) : std::string_view();
}

std::string_view BlobOf(TValue V)
{
    // A null pointer, as for a zero-length blob, gives an empty view instead of a view on null.
    const auto* P = static_cast<const char*>(sqlite3_value_blob(V));
    return P ? std::string_view(P, static_cast<std::size_t>(sqlite3_value_bytes(V))) : std::string_view();
}

// A number in its text form, exactly: the shortest form for a REAL.
std::string_view NumberText(TValue V, int Class, char (&Buf)[32])
{
    // std::to_chars without a format writes the shortest text that reads back to the same double,
    // so 0.1 gives "0.1"; 32 bytes hold any int64 or double, and the view has no terminator.
    const auto R = Class == SQLITE_INTEGER ? std::to_chars(Buf, Buf + sizeof Buf, sqlite3_value_int64(V))
                                           : std::to_chars(Buf, Buf + sizeof Buf, sqlite3_value_double(V));
    return std::string_view(Buf, static_cast<std::size_t>(R.ptr - Buf));
}

// A value of any class as text, for showing it in a conversion error.
std::string Shown(TValue V, int Class)
{
    char Buf[32];
    if (Class == SQLITE_INTEGER || Class == SQLITE_FLOAT) return std::string(NumberText(V, Class, Buf));
    // A blob is described only by its size, so its bytes never reach the error message.
    if (Class == SQLITE_BLOB) return "(blob of " + std::to_string(sqlite3_value_bytes(V)) + " bytes)";
    return std::string(TextOf(V));
}

void ReadNumber(TValue V, int Class, const TColumnInfo& C, std::uint8_t* Dest)
{
    if (Class == SQLITE_INTEGER) return StoreInteger(C, sqlite3_value_int64(V), Dest);
    if (Class == SQLITE_FLOAT) return StoreDouble(C, sqlite3_value_double(V), Dest);
    // A BLOB has no numeric reading and goes straight to ConversionError.
    if (Class != SQLITE_TEXT) ConversionError(C, Shown(V, Class));
    const std::string_view T = TextOf(V);
    // BCD columns take the decimal text as it is, without parsing it to a double first.
    if (C.DataType == ftBCD || C.DataType == ftFMTBcd) return StoreBcdText(C, T, Dest);
    std::int64_t I;
    double D;
    // Integer parsing is tried before double, so "9007199254740993" keeps its last digit instead
    // of rounding to 9007199254740992 through a double.
    if (ParseInt64(T, I)) return StoreInteger(C, I, Dest);
    if (ParseDouble(T, D)) return StoreDouble(C, D, Dest);
    // Words are accepted only for boolean columns and only in these three spellings each; "yes" or
    // "tRUE" go to ConversionError.
    if (C.DataType == ftBoolean) {
        if (T == "true" || T == "TRUE" || T == "True") return StoreInteger(C, 1, Dest);
        if (T == "false" || T == "FALSE" || T == "False") return StoreInteger(C, 0, Dest);
    }
    ConversionError(C, T);
}

void ReadDateTime(TValue V, int Class, const TColumnInfo& C, std::uint8_t* Dest)
{
    if (Class == SQLITE_TEXT) return StoreDateTimeText(C, TextOf(V), Dest);
    // A time-only column is excluded because a Julian day number always includes a date part.
    if ((Class == SQLITE_INTEGER || Class == SQLITE_FLOAT) && C.DataType != ftTime) {
        // SQLite's own numeric dates are Julian day numbers.
        const double MSecs = std::round((sqlite3_value_double(V) - JulianDayOfDayOne) * Rtl::MSecsPerDay);
        // Example: 2451545.0 minus 1721425.5 is 730119.5 days, so MSecs is 63082310400000, Day is
        // 730119 and the time part is 43200000 ms; day 730120 is stored.
        const double Day = std::floor(MSecs / Rtl::MSecsPerDay);
        std::int32_t Last;
        TryDayNumber(9999, 12, 31, Last);
        // Day counts from zero and is stored plus one, so Day < Last keeps the stored number
        // within 1..Last; earlier or later values go to ConversionError.
        if (Day >= 0 && Day < Last)
            return StoreDayAndTime(C, static_cast<std::int32_t>(Day) + 1,
                                   static_cast<std::int32_t>(MSecs - Day * Rtl::MSecsPerDay), Dest,
                                   Shown(V, Class));
    }
    ConversionError(C, Shown(V, Class));
}

void ReadGuid(TValue V, int Class, const TColumnInfo& C, std::uint8_t* Dest)
{
    // Only a 16-byte blob is taken as raw GUID bytes and formatted as text into Dest; other blob
    // sizes and numbers go to ConversionError.
    if (Class == SQLITE_BLOB && sqlite3_value_bytes(V) == 16) {
        FormatGuidBytes(static_cast<const std::uint8_t*>(sqlite3_value_blob(V)), reinterpret_cast<char*>(Dest));
        return;
    }
    if (Class != SQLITE_TEXT) ConversionError(C, Shown(V, Class));
    StoreGuidText(C, TextOf(V), Dest);
}

}  // namespace

// Closing here, not in a base destructor, lets virtual calls made by Close still reach this
// class's overrides.
TSQLiteDataSet::~TSQLiteDataSet() { Close(); }

void TSQLiteDataSet::DescribeResult(std::vector<TColumnInfo>& Columns)
{
    // Prepared must run before the lock is taken, since Mutex() belongs to the database the
    // statement was prepared on.
    sqlite3_stmt* S = FStmt ? FStmt : FStatement.Prepared();
    TDatabaseLock Lock(FStatement.Mutex());
    const int Count = sqlite3_column_count(S);
    bool Untyped = false;
    // The loop stops at the first column without a declared type; only whether any such column
    // exists matters.
    for (int I = 0; I < Count && !Untyped; ++I) {
        const char* Decl = sqlite3_column_decltype(S, I);
        Untyped = !Decl || !*Decl;
    }
    // Columns without a declared type take the class of their first value: look at the first row
    // of the open result, or run a read-only statement up to its first row and reset it.
    bool Peeked = false;
    bool HasRow = FStmt && FHasRow;
    // A peek is made only with no result open, on a read-only statement, and with every marker
    // given a value, so running it early changes nothing and binding can succeed.
    if (Untyped && !FStmt && sqlite3_stmt_readonly(S) && FStatement.HasAllValues()) {
        S = FStatement.Run();
        try {
            HasRow = FStatement.Step();
        } catch (...) {
            FStatement.Reset();
            throw;
        }
        Peeked = true;
    }
    sqlite3* Db = FStatement.Db();
    Columns.clear();
    for (int I = 0; I < Count; ++I) {
        // Without a row the class is SQLITE_NULL, which MapColumnType turns into ftMemo for an
        // untyped column.
        TColumnInfo C = MapColumnType(sqlite3_column_decltype(S, I), HasRow ? sqlite3_column_type(S, I) : SQLITE_NULL);
        const char* Name = sqlite3_column_name(S, I);
        C.Name = Name ? Name : "";
        const char* Table = sqlite3_column_table_name(S, I);
        const char* Origin = sqlite3_column_origin_name(S, I);
        int NotNull = 0;
        // Table and origin are null for expressions and computed columns; Required then keeps its
        // default.
        if (Table && Origin &&
            sqlite3_table_column_metadata(Db, sqlite3_column_database_name(S, I), Table, Origin, nullptr, nullptr,
                                          &NotNull, nullptr, nullptr) == SQLITE_OK)
            C.Required = NotNull != 0;
        Columns.push_back(std::move(C));
    }
    // Resetting also clears the bindings, leaving the statement as Prepared left it.
    if (Peeked) FStatement.Reset();
}

void TSQLiteDataSet::OpenResult()
{
    // A failing query raises here at open, not at the first fetch; FStmt is set only after a
    // successful step, so a failed open leaves the dataset closed.
    sqlite3_stmt* S = FStatement.Run();
    try {
        FHasRow = FStatement.Step();
    } catch (...) {
        FStatement.Reset();
        throw;
    }
    FStmt = S;
    FFirstRowPending = true;
}

bool TSQLiteDataSet::FetchRow()
{
    if (FFirstRowPending) {
        FFirstRowPending = false;
        return FHasRow;
    }
    // Stepping past the end would start the statement over.
    if (!FHasRow) return false;
    // This raises when the connection has reconnected since the statement was prepared, before its
    // handle is stepped.
    FStatement.CheckConnection();
    FHasRow = FStatement.Step();
    return FHasRow;
}

void TSQLiteDataSet::CloseResult() noexcept
{
    // Reset also clears the bindings, so the next Run starts from an unbound statement.
    if (FStmt) FStatement.Reset();
    FStmt = nullptr;
    FHasRow = false;
    FFirstRowPending = false;
}

bool TSQLiteDataSet::ReadValue(int Col, const TColumnInfo& C, int DataSize, std::uint8_t* Dest)
{
    const TValue V = sqlite3_column_value(FStmt, Col);
    const int Class = sqlite3_value_type(V);
    // A NULL leaves Dest untouched and reports no value.
    if (Class == SQLITE_NULL) return false;
    // The common pairings first, stored straight away; the rest go through the general converters.
    if (Class == SQLITE_INTEGER && C.DataType == ftInteger) {
        const sqlite3_int64 I = sqlite3_value_int64(V);
        // A value outside the int32 range, such as 3000000000, skips this path and reaches
        // ReadNumber through the switch.
        if (I >= INT32_MIN && I <= INT32_MAX) {
            const auto I32 = static_cast<std::int32_t>(I);
            std::memcpy(Dest, &I32, sizeof I32);
            return true;
        }
    } else if (Class == SQLITE_INTEGER && C.DataType == ftLargeint) {
        const std::int64_t I = sqlite3_value_int64(V);
        std::memcpy(Dest, &I, sizeof I);
        return true;
    } else if (Class == SQLITE_FLOAT && C.DataType == ftFloat) {
        const double D = sqlite3_value_double(V);
        std::memcpy(Dest, &D, sizeof D);
        return true;
    } else if (Class == SQLITE_TEXT && C.DataType == ftString) {
        const std::string_view T = TextOf(V);
        // The size must be strictly less than DataSize so the terminator fits: DataSize 8 holds 7
        // bytes and a zero; longer text goes to StoreText.
        if (T.size() < static_cast<std::size_t>(DataSize)) {
            std::memcpy(Dest, T.data(), T.size());
            Dest[T.size()] = 0;
            return true;
        }
    } else if (Class == SQLITE_TEXT && C.DataType == ftDate) {
        std::int32_t Day;
        std::string_view Rest;
        // Only a bare date leaves Rest empty; text with a time part goes on to ReadDateTime.
        if (ParseIsoDate(TextOf(V), Day, Rest) && Rest.empty()) {
            std::memcpy(Dest, &Day, sizeof Day);
            return true;
        }
    }
    switch (C.DataType) {
        case ftString: case ftFixedChar: {
            char Buf[32];
            // Blob bytes are taken as text, and numbers use their shortest text form.
            const std::string_view T = Class == SQLITE_TEXT   ? TextOf(V)
                                       : Class == SQLITE_BLOB ? BlobOf(V)
                                                              : NumberText(V, Class, Buf);
            StoreText(C, T, DataSize, Dest);
            return true;
        }
        case ftDate: case ftTime: case ftDateTime: case ftTimeStamp:
            ReadDateTime(V, Class, C, Dest);
            return true;
        case ftGuid:
            ReadGuid(V, Class, C, Dest);
            return true;
        // Every other field type, including boolean, BCD and currency, is read as a number.
        default:
            ReadNumber(V, Class, C, Dest);
            return true;
    }
}

bool TSQLiteDataSet::ReadBlob(int Col, const TColumnInfo&, std::string& Out)
{
    // The mutex is recursive, so taking it here also works while LockRow already holds it.
    TDatabaseLock Lock(FStatement.Mutex());
    const TValue V = sqlite3_column_value(FStmt, Col);
    const int Class = sqlite3_value_type(V);
    char Buf[32];
    switch (Class) {
        case SQLITE_NULL: return false;
        case SQLITE_TEXT: Out.assign(TextOf(V)); return true;
        case SQLITE_BLOB: Out.assign(BlobOf(V)); return true;
        default: Out.assign(NumberText(V, Class, Buf)); return true;
    }
}

}  // namespace Morvith::SQLite
