// The driver contract: one interface to any SQL database. Connections, statements and
// transactions are reference-counted (std::shared_ptr); callers never delete them directly.
//
// Threads: a connection may be used from several threads at once; the driver serializes the
// calls. A statement and its dataset belong to one thread at a time.
// Errors: every operation reports failure by raising an EDBError descendant (errors.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <quorvel/data/fieldtypes.h>
#include <quorvel/rtl/variant.h>

namespace Data {
class TDataSet;
}

namespace Morvith {

// One parameter value for a statement run: a name (matched without regard to ASCII case against
// the :name markers of the SQL text), the field type that chooses how the value is bound, and
// the value itself (Null, or unassigned, binds SQL NULL).
class TDBParam {
public:
    TDBParam(std::string Name, Data::TFieldType DataType, Rtl::Variant Value)
        : FName(std::move(Name)), FDataType(DataType), FValue(std::move(Value)) {}

    const std::string& Name() const noexcept { return FName; }
    Data::TFieldType DataType() const noexcept { return FDataType; }
    const Rtl::Variant& Value() const noexcept { return FValue; }

private:
    std::string FName;
    Data::TFieldType FDataType;
    Rtl::Variant FValue;
};

// The values of one statement run. The statement copies what it needs; the caller keeps the list.
using TDBParams = std::vector<TDBParam>;

// A statement: SQL text with :name markers, run with the parameters last given.
class IDBStatement {
public:
    virtual ~IDBStatement() = default;

    // Sets the command for later runs; an open dataset of the statement is closed first.
    // Raises EDBParameterError for a malformed marker.
    virtual void SetSql(const std::string& Sql) = 0;
    // Replaces all parameter values for the next run (an empty list clears them). A marker of the
    // SQL text without a value raises EDBParameterError when the statement runs.
    virtual void SetParams(const TDBParams& Params) = 0;
    // Runs a command that returns no result set; answers the number of rows it changed.
    virtual int Execute() = 0;
};

// A statement whose result can be read as a dataset.
class IDBDatasetStatement : public IDBStatement {
public:
    // The result cursor of the SQL text with the last parameters: a forward-only dataset owned by
    // the statement, the same object at every call, closed. Open runs the query; FieldDefs.Update
    // describes the columns without fetching rows. The pointer is valid for the statement's life.
    virtual Data::TDataSet* GetDataset() = 0;
};

// Ends a transaction begun by IDBConnection::BeginTransaction. Releasing the last reference to a
// handle that was neither committed nor rolled back rolls the transaction back.
class IDBTransaction {
public:
    virtual ~IDBTransaction() = default;
    // Ends the transaction. Either call on a handle that has already ended (itself, or because an
    // enclosing transaction ended) raises EDBError. A failed Commit leaves the work rolled back.
    virtual void Commit() = 0;
    virtual void Rollback() = 0;
};

// A connection to one database.
class IDBConnection {
public:
    virtual ~IDBConnection() = default;

    // Opens the connection; on an open connection it does nothing.
    virtual void Connect() = 0;
    // Closes the connection; open datasets raise EDBNotConnected on their next fetch and
    // transactions still open are rolled back by the database.
    virtual void Disconnect() = 0;
    // True while the connection is open and, as far as the driver can tell without a round
    // trip, still alive.
    virtual bool IsConnected() = 0;
    // A new statement at every call (an IDBDatasetStatement: query it with
    // std::dynamic_pointer_cast). Statements keep their connection alive.
    virtual std::shared_ptr<IDBStatement> CreateStatement() = 0;
    // Starts a transaction; called again while one is open it starts a nested one (a savepoint)
    // that ends before the enclosing one.
    virtual std::shared_ptr<IDBTransaction> BeginTransaction() = 0;
    // The dialect name: "SQLite" or "PostgreSQL".
    virtual std::string SqlDialect() = 0;
};

// Makes connections to one database; each call answers a new, not yet connected connection.
class IDBConnectionFactory {
public:
    virtual ~IDBConnectionFactory() = default;
    virtual std::shared_ptr<IDBConnection> CreateConnection() = 0;
};

}  // namespace Morvith
