// The PostgreSQL driver's classes: the connection, its statements and their streaming dataset.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <quorvel/morvith/interfaces.h>

#include "../bindvalues.h"
#include "../driverdataset.h"
#include "../sqlmarkers.h"
#include "../transactions.h"
#include "pghandles.h"

namespace Morvith::Postgres {

class TPgDataSet;

// A connection. Every use of the libpq handle happens under FLock.
class TPgConnection final : public IDBConnection,
                            public ITransactionHost,
                            public std::enable_shared_from_this<TPgConnection> {
public:
    explicit TPgConnection(std::string ConnInfo) : FConnInfo(std::move(ConnInfo)) {}
    ~TPgConnection() override;

    void Connect() override;
    void Disconnect() override;
    bool IsConnected() override;
    std::shared_ptr<IDBStatement> CreateStatement() override;
    std::shared_ptr<IDBTransaction> BeginTransaction() override;
    std::string SqlDialect() override { return "PostgreSQL"; }
    void EndTransaction(std::size_t Level, std::uint64_t Id, bool Commit) override;

    // --- for statements and datasets; all with Lock() held ---
    std::recursive_mutex& Lock() { return FLock; }
    // The handle, free for a new command: a dataset still streaming on it takes in the rest of its
    // rows first, prepared statements no longer used are dropped. Raises EDBNotConnected when
    // the connection is closed or lost.
    PGconn* Acquire();
    // The handle as it is, for the dataset whose rows stream on it.
    PGconn* Handle() const { return FConn.get(); }
    // Records that Owner's rows now stream on the handle; EndStream when they stopped.
    void StartStream(TPgDataSet* Owner) { FStreamOwner = Owner; }
    void EndStream(TPgDataSet* Owner) noexcept;
    // Raises EPostgresError for a failed command (Result may be nullptr), noting a lost link.
    [[noreturn]] void Fail(const PGresult* Result);
    // The message and SQLSTATE of a failed command, as Fail raises them.
    void ErrorOf(const PGresult* Result, std::string& Msg, std::string& State);
    // Runs a command without parameters and checks it.
    TResultPtr Exec(const std::string& Sql);
    // A name for a new prepared statement, and the return of one that is no longer used.
    std::string NewStatementName();
    void DropStatementName(const std::string& Name, std::uint64_t Generation) noexcept;
    std::uint64_t Generation() const { return FGeneration; }
    std::size_t TransactionDepth() const { return FTransactions.Depth(); }

private:
    void CloseHandle() noexcept;
    void DeallocateStale();
    bool IsLost() const;

    const std::string FConnInfo;
    std::recursive_mutex FLock;
    TConnPtr FConn;
    std::uint64_t FGeneration = 0;        // changes whenever FConn does
    TPgDataSet* FStreamOwner = nullptr;   // the dataset whose rows are on the wire
    std::vector<std::string> FStale;      // prepared statements to DEALLOCATE
    std::uint64_t FNextStatement = 0;
    TNestedTransactions FTransactions;
};

// The server side of one statement's text: prepared once per text and parameter types.
class TPgStatement final : public IDBDatasetStatement {
public:
    explicit TPgStatement(std::shared_ptr<TPgConnection> Connection);
    ~TPgStatement() override;

    void SetSql(const std::string& Sql) override;
    void SetParams(const TDBParams& Params) override;
    int Execute() override;
    Data::TDataSet* GetDataset() override;

    // --- for the dataset; with the connection's lock held ---
    TPgConnection& Connection() { return *FConnection; }
    // Prepares the statement for the current parameter types when needed; answers the handle.
    // ForDescribe: markers without a value are prepared with a type left to PostgreSQL.
    PGconn* Prepare(bool ForDescribe = false);
    // Describes the prepared statement's result columns.
    void Describe(std::vector<TColumnInfo>& Columns);
    // Sends the run of the prepared statement; rows come back one at a time.
    void SendRun(PGconn* Conn);

private:
    // The parameter values in marker order, as text (bytea as binary), and their types.
    struct TWireParams {
        std::vector<std::string> Values;
        std::vector<const char*> Pointers;
        std::vector<int> Lengths;
        std::vector<int> Formats;
        std::vector<Oid> Types;
    };
    TWireParams WireParams(bool Loosely = false) const;
    void LookupRequired(PGconn* Conn, const PGresult* Description, std::vector<TColumnInfo>& Columns);

    std::shared_ptr<TPgConnection> FConnection;
    std::string FSql;
    TTranslatedSql FTranslated;
    std::vector<TBindValue> FValues;
    std::string FName;                 // prepared statement name; empty when none
    std::uint64_t FPreparedGeneration = 0;
    std::vector<Oid> FPreparedTypes;
    std::unique_ptr<TPgDataSet> FDataSet;
};

// The statement's rows as a forward-only dataset, streamed in single-row mode.
class TPgDataSet final : public TDriverDataSet {
public:
    explicit TPgDataSet(TPgStatement& Statement) : FStatement(Statement) {}
    ~TPgDataSet() override;
    std::string ClassName() const override { return "TPgDataSet"; }

    // The connection needs the handle: take in the rest of the rows (under the lock).
    void Detach();
    // The connection was closed under the dataset: the rest of the rows is gone.
    void Abandon() noexcept;

protected:
    void DescribeResult(std::vector<TColumnInfo>& Columns) override;
    void OpenResult() override;
    bool FetchRow() override;
    void CloseResult() noexcept override;
    bool IsNull(int Col) override;
    bool ReadValue(int Col, const TColumnInfo& Column, int DataSize, std::uint8_t* Dest) override;
    bool ReadBlob(int Col, const TColumnInfo& Column, std::string& Out) override;

private:
    // Takes the next result of the stream; false when the stream has ended.
    bool NextStreamResult(TResultPtr& Row);
    // Ends the run still on the wire, discarding its rows.
    void StopStream() noexcept;

    TPgStatement& FStatement;
    TResultPtr FRow;                  // holds the current row
    int FRowIndex = 0;                // the current row's index in FRow
    std::deque<TResultPtr> FBuffered; // rows taken in by Detach
    bool FStreaming = false;          // rows still arriving on the connection
    std::string FPendingError;        // a failure met while draining, raised in its turn
    std::string FPendingState;
    bool FAbandoned = false;
};

// The field type of a result column of PostgreSQL type Type with modifier TypMod.
TColumnInfo MapColumnType(Oid Type, int TypMod);
// The parameter type for a bind value; 0 lets PostgreSQL infer it.
Oid ParamType(const TBindValue& Value);

}  // namespace Morvith::Postgres
