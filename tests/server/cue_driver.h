// A driver that wraps a real SQLite connection and misbehaves on cue, for the failures a real
// database cannot be made to show at will: a commit the driver rejects, a connection that drops,
// a statement without a dataset, a statement that blocks until released (a "long query").
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include <quorvel/morvith/interfaces.h>

namespace QuorvelTest {

struct TCues {
    std::atomic<bool> FailConnect{false};
    std::atomic<bool> FailCommit{false};
    std::atomic<bool> FailSetSql{false};
    std::atomic<bool> Disconnected{false};        // IsConnected answers false
    std::atomic<bool> NoDatasetStatement{false};  // CreateStatement gives a plain statement

    std::atomic<int> SetSqlCalls{0};
    std::atomic<int> SetParamsCalls{0};
    std::atomic<int> LastParamCount{-1};
    std::atomic<int> BeginCalls{0};
    std::atomic<int> CommitCalls{0};
    std::atomic<int> RollbackCalls{0};
    std::atomic<int> LiveStatements{0};

    // While Blocking is set, SetParams waits (and sets Blocked) until Release().
    void Block();
    void Release();
    // Waits until a SetParams is blocked; false after the time limit.
    bool WaitBlocked(int TimeoutMs = 10000);

    std::mutex Mutex;
    std::condition_variable Changed;
    bool Blocking = false;
    bool Blocked = false;
};

class TCueFactory : public Morvith::IDBConnectionFactory {
public:
    // Connections to the SQLite database in FileName.
    TCueFactory(std::string FileName, std::shared_ptr<TCues> Cues);
    std::shared_ptr<Morvith::IDBConnection> CreateConnection() override;

private:
    std::string FUrl;
    std::shared_ptr<TCues> FCues;
};

// One connection of the factory (for tests of TRemoteDatabase without a module).
std::shared_ptr<Morvith::IDBConnection> CueConnection(const std::string& FileName, std::shared_ptr<TCues> Cues);

// A fresh temporary SQLite file name (removed by the caller, or left in /tmp).
std::string TempDatabaseFile();

// Runs SQL on the SQLite file through a plain driver connection.
void ExecSql(const std::string& FileName, const std::string& Sql);
// The first column of the first row of a query, as an integer.
long long QueryInt(const std::string& FileName, const std::string& Sql);

}  // namespace QuorvelTest
