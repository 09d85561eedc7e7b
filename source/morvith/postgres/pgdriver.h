// The PostgreSQL driver's classes: the connection, its statements and their streaming dataset.
#pragma once

#include <deque>
#include <list>
#include <memory>
#include <unordered_map>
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

// A result column as PostgreSQL describes it, to recognise a result that no longer matches.
struct TPgColumnShape {
    std::string Name;
    Oid Type = InvalidOid;
    int TypMod = -1;
    bool operator==(const TPgColumnShape&) const = default;
};

// What describing a statement text found: the columns (with NOT NULL) and their shape.
struct TPgDescription {
    std::vector<TColumnInfo> Columns;
    std::vector<TPgColumnShape> Shape;
};

// The most recently used values by key, at most Capacity of them. Find makes an entry the most
// recent; storing past the capacity hands the least recent to Evicted.
template <class TValue>
class TLruCache {
public:
    explicit TLruCache(std::size_t Capacity) : FCapacity(Capacity) {}

    TValue* Find(const std::string& Key) {
        const auto It = FIndex.find(Key);
        if (It == FIndex.end()) return nullptr;
        FEntries.splice(FEntries.begin(), FEntries, It->second);
        return &It->second->second;
    }
    template <class TEvicted>
    TValue& Store(const std::string& Key, TValue Value, TEvicted&& Evicted) {
        Take(Key);
        FEntries.emplace_front(Key, std::move(Value));
        try {
            FIndex.emplace(Key, FEntries.begin());
        } catch (...) {
            FEntries.pop_front();
            throw;
        }
        if (FEntries.size() > FCapacity) {
            std::pair<std::string, TValue> Last = std::move(FEntries.back());
            FIndex.erase(Last.first);
            FEntries.pop_back();
            Evicted(Last.second);
        }
        return FEntries.front().second;
    }
    // Removes Key's entry and answers its value, if there was one.
    std::optional<TValue> Take(const std::string& Key) {
        const auto It = FIndex.find(Key);
        if (It == FIndex.end()) return std::nullopt;
        std::optional<TValue> Value(std::move(It->second->second));
        FEntries.erase(It->second);
        FIndex.erase(It);
        return Value;
    }
    template <class TVisit>
    void ForEach(TVisit&& Visit) const {
        for (const auto& Entry : FEntries) Visit(Entry.second);
    }
    void Clear() noexcept {
        FIndex.clear();
        FEntries.clear();
    }

private:
    std::size_t FCapacity;
    std::list<std::pair<std::string, TValue>> FEntries;  // most recent first
    std::unordered_map<std::string, typename std::list<std::pair<std::string, TValue>>::iterator> FIndex;
};

// The key of a statement text with its parameter types.
std::string StatementKey(const std::string& Sql, const std::vector<Oid>& Types);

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
    // What this connection keeps of the statement texts it ran, so that running one again costs
    // one round trip: their descriptions (columns, NOT NULL) and their prepared statements, by
    // StatementKey. Both are forgotten after anything that may change the schema (a command
    // other than DML, a rollback), and with the session.
    TLruCache<TPgDescription>& Descriptions() { return FDescriptions; }
    // The name of the statement prepared for Key, preparing it first when needed.
    std::string Prepared(PGconn* Conn, const std::string& Key, const std::string& Sql, const std::vector<Oid>& Types);
    // Forgets the prepared statement of Key (it is dropped on the server before the next command).
    void ForgetPrepared(const std::string& Key) noexcept;
    void ForgetStatements() noexcept;
    std::size_t TransactionDepth() const { return FTransactions.Depth(); }

private:
    void CloseHandle() noexcept;
    bool IsLost() const;
    void DeallocateStale();

    const std::string FConnInfo;
    std::recursive_mutex FLock;
    TConnPtr FConn;
    TPgDataSet* FStreamOwner = nullptr;   // the dataset whose rows are on the wire
    TLruCache<TPgDescription> FDescriptions{256};
    TLruCache<std::string> FPrepared{256};  // statement names
    std::vector<std::string> FStale;        // prepared statements to DEALLOCATE
    std::uint64_t FNextStatement = 0;
    TNestedTransactions FTransactions;
};

// One statement's text. Runs, and the description (once per text on a connection), go through a
// statement the connection prepares once per text and parameter types.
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
    // The handle, free for this statement; raises for an empty text.
    PGconn* Acquire();
    // Describes the result columns (from the connection's cache when it knows the text).
    // Markers without a value are described with a type left to PostgreSQL.
    void Describe(std::vector<TColumnInfo>& Columns);
    // Sends the run; rows come back one at a time.
    void SendRun(PGconn* Conn);
    // Raises, and forgets the description, when a result's columns are not those described
    // (the table changed in between).
    void CheckShape(const PGresult* Result);
    // Raises the failure of a run in Result (Msg and State when Result is null), forgetting what
    // the connection keeps of the text when the failure says that it changed.
    [[noreturn]] void FailRun(const PGresult* Result, std::string Msg = {}, std::string State = {});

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
    TPgDescription DescribeOnServer(PGconn* Conn, const std::string& Key, const std::vector<Oid>& Types);
    void LookupRequired(PGconn* Conn, const PGresult* Description, std::vector<TColumnInfo>& Columns);

    std::shared_ptr<TPgConnection> FConnection;
    std::string FSql;
    TTranslatedSql FTranslated;
    std::vector<TBindValue> FValues;
    std::string FDescriptionKey;              // of the last Describe; empty when none
    std::string FRunKey;                      // of the last run
    std::vector<TPgColumnShape> FShape;       // the columns it found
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
    bool FShapeChecked = false;       // the run's first row was checked against the description
    std::string FPendingError;        // a failure met while draining, raised in its turn
    std::string FPendingState;
    bool FAbandoned = false;
};

// The field type of a result column of PostgreSQL type Type with modifier TypMod.
TColumnInfo MapColumnType(Oid Type, int TypMod);
// The parameter type for a bind value; 0 lets PostgreSQL infer it.
Oid ParamType(const TBindValue& Value);

}  // namespace Morvith::Postgres
