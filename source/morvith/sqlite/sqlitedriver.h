// The SQLite driver's classes: the connection, its statements and their dataset.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <quorvel/morvith/interfaces.h>

#include "../bindvalues.h"
#include "../driverdataset.h"
#include "../sqlmarkers.h"
#include "../transactions.h"
#include "sqlitehandles.h"

namespace Morvith::SQLite {

class TSQLiteStatement;

// A connection to one database file.
class TSQLiteConnection final : public IDBConnection,
                                public ITransactionHost,
                                public std::enable_shared_from_this<TSQLiteConnection> {
public:
    explicit TSQLiteConnection(std::string FileName) : FFileName(std::move(FileName)) {}
    ~TSQLiteConnection() override;

    void Connect() override;
    void Disconnect() override;
    bool IsConnected() override;
    std::shared_ptr<IDBStatement> CreateStatement() override;
    std::shared_ptr<IDBTransaction> BeginTransaction() override;
    std::string SqlDialect() override { return "SQLite"; }
    void EndTransaction(std::size_t Level, std::uint64_t Id, bool Commit) override;

    // The open database and the generation it belongs to; raises EDBNotConnected when closed.
    std::shared_ptr<TDatabase> Database(std::uint64_t& Generation);
    // Changes at every Connect and Disconnect, so that statements notice a handle they prepared on
    // is gone.
    std::uint64_t Generation() const noexcept { return FGeneration.load(std::memory_order_acquire); }

private:
    void ExecControl(TDatabase& Database, const std::string& Sql);
    void CloseDatabase() noexcept;

    const std::string FFileName;
    std::mutex FLock;                 // guards FDatabase and FTransactions
    std::shared_ptr<TDatabase> FDatabase;
    TNestedTransactions FTransactions;
    std::atomic<std::uint64_t> FGeneration{0};
};

class TSQLiteDataSet;

// One statement: SQL text, its parameters, and the prepared form kept across runs.
class TSQLiteStatement final : public IDBDatasetStatement {
public:
    explicit TSQLiteStatement(std::shared_ptr<TSQLiteConnection> Connection);
    ~TSQLiteStatement() override;

    void SetSql(const std::string& Sql) override;
    void SetParams(const TDBParams& Params) override;
    int Execute() override;
    Data::TDataSet* GetDataset() override;

    // --- for the dataset ---
    // Prepares (or resets) the statement and binds the parameters; the result is ready to step.
    sqlite3_stmt* Run();
    // The prepared statement, prepared (unbound) when needed, for describing the columns.
    sqlite3_stmt* Prepared();
    // Steps; true on a row, false at the end. Raises the database's error.
    bool Step();
    // Raises EDBNotConnected when the connection was closed since the statement was prepared.
    void CheckConnection() const;
    sqlite3* Db() const { return FDatabase->Handle(); }
    // The mutex of the database the statement is prepared on; every call on it is made under it.
    std::recursive_mutex& Mutex() const { return FDatabase->Mutex(); }
    void Reset() noexcept;
    // Whether every marker of the text has a value.
    bool HasAllValues() const;

private:
    void Prepare();
    void Bind();
    void Finalize() noexcept;

    std::shared_ptr<TSQLiteConnection> FConnection;
    std::string FSql;
    TTranslatedSql FTranslated;
    std::vector<TBindValue> FValues;
    std::shared_ptr<TDatabase> FDatabase;  // the handle FStmt was prepared on
    std::uint64_t FGeneration = 0;
    TStatementPtr FStmt;
    std::unique_ptr<TSQLiteDataSet> FDataSet;
};

// The statement's result as a forward-only dataset.
class TSQLiteDataSet final : public TDriverDataSet {
public:
    explicit TSQLiteDataSet(TSQLiteStatement& Statement) : FStatement(Statement) {}
    ~TSQLiteDataSet() override;
    std::string ClassName() const override { return "TSQLiteDataSet"; }

protected:
    void DescribeResult(std::vector<TColumnInfo>& Columns) override;
    void OpenResult() override;
    bool FetchRow() override;
    void CloseResult() noexcept override;
    // The database's mutex is held for a whole row: the fetch and the column reads.
    void LockRow() override { FStatement.Mutex().lock(); }
    void UnlockRow() noexcept override { FStatement.Mutex().unlock(); }
    bool IsNull(int Col) override { return sqlite3_column_type(FStmt, Col) == SQLITE_NULL; }
    bool ReadValue(int Col, const TColumnInfo& Column, int DataSize, std::uint8_t* Dest) override;
    bool ReadBlob(int Col, const TColumnInfo& Column, std::string& Out) override;

private:
    TSQLiteStatement& FStatement;
    sqlite3_stmt* FStmt = nullptr;  // while open
    bool FHasRow = false;            // FStmt sits on a row
    bool FFirstRowPending = false;   // OpenResult stepped onto the first row, FetchRow not yet
    std::string FTextScratch;
};

// The column of a result as the type-mapping table says, from the declared type (nullptr for an
// expression) and, for columns without one, the storage class of the value in the first row
// (SQLITE_NULL when there is none).
TColumnInfo MapColumnType(const char* DeclType, int FirstRowClass);

}  // namespace Morvith::SQLite
