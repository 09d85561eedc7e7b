/*
 * Wraps real SQLite connections from Morvith in decorators that count calls and inject failures or
 * pauses according to one shared TCues object. TCueConnection hands out TCueStatement and
 * TCueTransaction wrappers that share its TCues pointer, so a test can set a flag such as
 * FailCommit and afterwards read counters such as CommitCalls. Block, Release and WaitBlocked use
 * the mutex and condition variable in TCues, letting a test hold a worker inside SetParams and
 * learn when it has stopped there. The free functions make a temporary database path and run SQL
 * against it through plain connections without the cues.
 */
#include "cue_driver.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include <quorvel/data/dataset.h>
#include <quorvel/data/fields.h>
#include <quorvel/morvith/errors.h>
#include <quorvel/morvith/factory.h>

namespace QuorvelTest {

// This only sets the flag; a statement pauses when it next reaches SetParams.
void TCues::Block() {
    std::lock_guard Lock(Mutex);
    Blocking = true;
}

// notify_all wakes every statement paused in SetParams.
void TCues::Release() {
    std::lock_guard Lock(Mutex);
    Blocking = false;
    Changed.notify_all();
}

bool TCues::WaitBlocked(int TimeoutMs) {
    std::unique_lock Lock(Mutex);
    // Returns true once a statement has set Blocked, or false when the timeout passes first.
    return Changed.wait_for(Lock, std::chrono::milliseconds(TimeoutMs), [this] { return Blocked; });
}

namespace {

// Forwards to the real dataset statement while counting SetSql and SetParams calls and keeping
// LiveStatements up to date for as long as the wrapper lives.
class TCueStatement : public Morvith::IDBDatasetStatement {
public:
    TCueStatement(std::shared_ptr<Morvith::IDBDatasetStatement> Real, std::shared_ptr<TCues> Cues)
        : FReal(std::move(Real)), FCues(std::move(Cues)) {
        ++FCues->LiveStatements;
    }
    ~TCueStatement() override { --FCues->LiveStatements; }

    void SetSql(const std::string& Sql) override {
        ++FCues->SetSqlCalls;
        // The exception comes before forwarding, so the real statement never receives the SQL.
        if (FCues->FailSetSql) throw Morvith::EDBParameterError("cue: SetSql rejected");
        FReal->SetSql(Sql);
    }
    void SetParams(const Morvith::TDBParams& Params) override {
        ++FCues->SetParamsCalls;
        FCues->LastParamCount = static_cast<int>(Params.size());
        {
            std::unique_lock Lock(FCues->Mutex);
            // Blocked is set and announced before the wait so WaitBlocked can see the pause; wait
            // releases the mutex so Release can take it, and Blocked is cleared on waking.
            if (FCues->Blocking) {
                FCues->Blocked = true;
                FCues->Changed.notify_all();
                FCues->Changed.wait(Lock, [this] { return !FCues->Blocking; });
                FCues->Blocked = false;
            }
        }
        // The real SetParams runs after the lock is released.
        FReal->SetParams(Params);
    }
    int Execute() override { return FReal->Execute(); }
    Data::TDataSet* GetDataset() override { return FReal->GetDataset(); }

private:
    std::shared_ptr<Morvith::IDBDatasetStatement> FReal;
    std::shared_ptr<TCues> FCues;
};

// A statement that offers no dataset interface.
class TPlainStatement : public Morvith::IDBStatement {
public:
    // Accepts everything, does nothing and reports 0 affected rows from Execute.
    void SetSql(const std::string&) override {}
    void SetParams(const Morvith::TDBParams&) override {}
    int Execute() override { return 0; }
};

class TCueTransaction : public Morvith::IDBTransaction {
public:
    TCueTransaction(std::shared_ptr<Morvith::IDBTransaction> Real, std::shared_ptr<TCues> Cues)
        : FReal(std::move(Real)), FCues(std::move(Cues)) {}
    void Commit() override {
        ++FCues->CommitCalls;
        if (FCues->FailCommit) {
            // A refused commit still rolls back the real transaction before raising EDBError.
            FReal->Rollback();
            throw Morvith::EDBError("cue: commit rejected");
        }
        FReal->Commit();
    }
    void Rollback() override {
        ++FCues->RollbackCalls;
        FReal->Rollback();
    }

private:
    std::shared_ptr<Morvith::IDBTransaction> FReal;
    std::shared_ptr<TCues> FCues;
};

class TCueConnection : public Morvith::IDBConnection {
public:
    TCueConnection(std::shared_ptr<Morvith::IDBConnection> Real, std::shared_ptr<TCues> Cues)
        : FReal(std::move(Real)), FCues(std::move(Cues)) {}
    void Connect() override {
        if (FCues->FailConnect) throw Morvith::EDBError("cue: cannot connect");
        FReal->Connect();
    }
    void Disconnect() override { FReal->Disconnect(); }
    // Disconnected makes the connection look dropped while the real one stays connected.
    bool IsConnected() override { return !FCues->Disconnected && FReal->IsConnected(); }
    std::shared_ptr<Morvith::IDBStatement> CreateStatement() override {
        // NoDatasetStatement hands out a statement without the dataset interface.
        if (FCues->NoDatasetStatement) return std::make_shared<TPlainStatement>();
        // dynamic_pointer_cast gives a null pointer if the real statement lacks the dataset
        // interface.
        auto Real = std::dynamic_pointer_cast<Morvith::IDBDatasetStatement>(FReal->CreateStatement());
        return std::make_shared<TCueStatement>(std::move(Real), FCues);
    }
    std::shared_ptr<Morvith::IDBTransaction> BeginTransaction() override {
        ++FCues->BeginCalls;
        return std::make_shared<TCueTransaction>(FReal->BeginTransaction(), FCues);
    }
    std::string SqlDialect() override { return FReal->SqlDialect(); }

private:
    std::shared_ptr<Morvith::IDBConnection> FReal;
    std::shared_ptr<TCues> FCues;
};

}  // namespace

// The URL is built once here, and each CreateConnection opens a new real connection wrapped around
// the same cues.
TCueFactory::TCueFactory(std::string FileName, std::shared_ptr<TCues> Cues)
    : FUrl("sqlite:" + FileName), FCues(std::move(Cues)) {}

std::shared_ptr<Morvith::IDBConnection> TCueFactory::CreateConnection() {
    return std::make_shared<TCueConnection>(Morvith::CreateConnectionFromURL(FUrl), FCues);
}

std::shared_ptr<Morvith::IDBConnection> CueConnection(const std::string& FileName, std::shared_ptr<TCues> Cues) {
    return std::make_shared<TCueConnection>(Morvith::CreateConnectionFromURL("sqlite:" + FileName), std::move(Cues));
}

std::string TempDatabaseFile() {
    // mkstemp creates a uniquely named file to reserve the name; the file is then closed and
    // removed, and the returned path adds ".db" to it.
    char Name[] = "/tmp/quorvel-server-test-XXXXXX";
    int Fd = ::mkstemp(Name);
    if (Fd >= 0) ::close(Fd);
    ::unlink(Name);
    return std::string(Name) + ".db";
}

// Each call opens its own connection, so the SQL goes around the cues and their counters.
void ExecSql(const std::string& FileName, const std::string& Sql) {
    auto C = Morvith::CreateConnectionFromURL("sqlite:" + FileName);
    C->Connect();
    auto S = C->CreateStatement();
    S->SetSql(Sql);
    // SetParams comes before Execute, the same order used throughout this file.
    S->SetParams({});
    S->Execute();
}

long long QueryInt(const std::string& FileName, const std::string& Sql) {
    auto C = Morvith::CreateConnectionFromURL("sqlite:" + FileName);
    C->Connect();
    auto S = std::dynamic_pointer_cast<Morvith::IDBDatasetStatement>(C->CreateStatement());
    S->SetSql(Sql);
    S->SetParams({});
    Data::TDataSet* D = S->GetDataset();
    D->Open();
    // Reads the first field of the current row, after Open, as a 64-bit integer.
    long long V = D->Fields()[0]->GetAsLargeInt();
    D->Close();
    return V;
}

}  // namespace QuorvelTest
