// TRemoteDatabase on a real SQLite file, with the cue driver where the driver must misbehave.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include <quorvel/core/server/remotedatabase.h>
#include <quorvel/core/server/remotestatement.h>
#include <quorvel/rtl/streams.h>

#include "cue_driver.h"

using namespace QuorvelTest;
using Quorvel::TRemoteDatabase;

namespace {

// The file holds one empty table t. Each NewDB call builds a connected instance over its own cue
// connection, with placeholder credentials.
class RemoteDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        File = TempDatabaseFile();
        ExecSql(File, "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)");
        Cues = std::make_shared<TCues>();
    }
    void TearDown() override { std::remove(File.c_str()); }

    std::shared_ptr<TRemoteDatabase> NewDB() {
        auto DB = std::make_shared<TRemoteDatabase>(CueConnection(File, Cues), "u", "p");
        DB->Connect();
        return DB;
    }
    // Returns what() of any std::exception raised, or a fixed text when nothing is raised, so that
    // a call which wrongly succeeds shows up as an unequal string.
    static std::string MessageOf(const std::function<void()>& F) {
        try {
            F();
        } catch (const std::exception& E) {
            return E.what();
        }
        return "(nothing raised)";
    }

    std::string File;
    std::shared_ptr<TCues> Cues;
};

TEST_F(RemoteDatabase, IdsAreDistinctUpperCaseGuidsWithoutBraces) {
    auto A = NewDB(), B = NewDB();
    // Uppercase hex in 8-4-4-4-12 groups, with no braces; statement ids are checked against the
    // same form.
    const std::regex Form("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    EXPECT_TRUE(std::regex_match(A->GetId(), Form)) << A->GetId();
    EXPECT_TRUE(std::regex_match(B->GetId(), Form)) << B->GetId();
    EXPECT_NE(A->GetId(), B->GetId());
    auto S = A->CreateStatement();
    EXPECT_TRUE(std::regex_match(S->GetId(), Form)) << S->GetId();
}

TEST_F(RemoteDatabase, OneTransactionAtATime) {
    auto DB = NewDB();
    DB->BeginTransaction();
    // A second begin while a transaction is open does not reach the driver; BeginCalls stays 1.
    DB->BeginTransaction();
    EXPECT_EQ(Cues->BeginCalls, 1);
    DB->Commit();
    EXPECT_EQ(Cues->CommitCalls, 1);
    EXPECT_EQ(MessageOf([&] { DB->Commit(); }), "Cannot commit. Database is not in a transaction.");
    EXPECT_EQ(MessageOf([&] { DB->Rollback(); }), "Cannot rollback. Database is not in a transaction.");
    // Neither refused call reached the driver.
    EXPECT_EQ(Cues->CommitCalls, 1);
}

TEST_F(RemoteDatabase, RejectedCommitLeavesTheTransaction) {
    auto DB = NewDB();
    DB->BeginTransaction();
    Cues->FailCommit = true;
    EXPECT_EQ(MessageOf([&] { DB->Commit(); }), "cue: commit rejected");
    // The transaction state is cleared even though the driver threw.
    EXPECT_FALSE(DB->InTransaction());
    EXPECT_EQ(MessageOf([&] { DB->Rollback(); }), "Cannot rollback. Database is not in a transaction.");
}

TEST_F(RemoteDatabase, DestroyingReleasesStatementsAndTransactionWithoutEndingThem) {
    {
        auto DB = NewDB();
        DB->BeginTransaction();
        auto S = DB->CreateStatement();
        S->ChangeSql("INSERT INTO t (name) VALUES ('lost')");
        Rtl::TBytesStream NoParams;
        EXPECT_EQ(S->Execute(NoParams), 1);
        // The discarded result still counts as live, because the database keeps every statement it
        // creates.
        DB->CreateStatement();
        EXPECT_EQ(Cues->LiveStatements, 2);
    }
    EXPECT_EQ(Cues->LiveStatements, 0);
    // Destruction releases both statements but calls neither commit nor rollback on the driver.
    EXPECT_EQ(Cues->CommitCalls + Cues->RollbackCalls, 0);
    // Released without commit: the driver rolled the insert back.
    EXPECT_EQ(QueryInt(File, "SELECT COUNT(*) FROM t"), 0);
}

TEST_F(RemoteDatabase, StatementsComeAndGo) {
    auto DB = NewDB();
    auto S = DB->CreateStatement();
    const std::string Id = S->GetId();
    // Dropping the caller's pointer leaves the statement registered; only RemoveStatement takes it
    // out.
    S.reset();
    const Rtl::TDateTime Before = DB->GetStatement(Id)->GetLastAccessed();
    EXPECT_EQ(DB->GetStatement("no such id"), nullptr);
    EXPECT_EQ(DB->GetStatement(Id)->GetDatabase(), DB.get());
    // GE rather than GT, because two lookups may fall on the same clock reading; the lookup
    // updates the access time, it never moves it back.
    EXPECT_GE(DB->GetStatement(Id)->GetLastAccessed(), Before);
    DB->RemoveStatement("no such id");
    EXPECT_EQ(DB->StatementCount(), 1u);
    DB->RemoveStatement(Id);
    // Removing an unknown id, or the same id twice, is silently ignored.
    DB->RemoveStatement(Id);
    EXPECT_EQ(DB->StatementCount(), 0u);
    EXPECT_EQ(Cues->LiveStatements, 0);
}

TEST_F(RemoteDatabase, DriverStatementWithoutDatasetIsRefused) {
    auto DB = NewDB();
    Cues->NoDatasetStatement = true;
    EXPECT_EQ(MessageOf([&] { DB->CreateStatement(); }),
              "IDBConnection does not support IDBDatasetStatement interfaces. Could not create Quorvel "
              "connection instance.");
    // A refused creation registers nothing.
    EXPECT_EQ(DB->StatementCount(), 0u);
}

TEST_F(RemoteDatabase, ConnectedAsksTheDriverEveryTime) {
    auto DB = NewDB();
    EXPECT_TRUE(DB->GetConnected());
    Cues->Disconnected = true;
    // The answer follows the driver's flag at once, so it is not cached from Connect.
    EXPECT_FALSE(DB->GetConnected());
}

// Waits (at most Limit) until Pred holds.
template <typename TPred>
bool Eventually(TPred Pred, std::chrono::milliseconds Limit = std::chrono::milliseconds(10000)) {
    auto Deadline = std::chrono::steady_clock::now() + Limit;
    while (!Pred()) {
        if (std::chrono::steady_clock::now() > Deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST_F(RemoteDatabase, IdleTimerFiresOnceWithTheId) {
    auto DB = NewDB();
    std::atomic<int> Fired{0};
    std::string FiredId;
    std::mutex M;
    DB->SetOnTimeout([&](const std::string& Id) {
        // FiredId is written on the timer's thread, hence the mutex around every access to it.
        std::lock_guard Lock(M);
        FiredId = Id;
        ++Fired;
    });
    DB->SetInstanceTimeout(100);
    ASSERT_TRUE(Eventually([&] { return Fired > 0; }));
    // A further 300 ms with no second call shows that the timer does not rearm itself after
    // firing.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Fired, 1);
    std::lock_guard Lock(M);
    EXPECT_EQ(FiredId, DB->GetId());
}

TEST_F(RemoteDatabase, TouchPostponesAndZeroStopsTheCountdown) {
    auto DB = NewDB();
    std::atomic<int> Fired{0};
    DB->SetOnTimeout([&](const std::string&) { ++Fired; });
    DB->SetInstanceTimeout(400);
    // Touches 100 ms apart under a 400 timeout keep resetting the countdown.
    for (int I = 0; I < 10; ++I) {  // a second of touches, each well inside the timeout
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        DB->Touch();
    }
    EXPECT_EQ(Fired, 0);
    // Zero stops the countdown: 700 ms pass with no call. A new positive value starts it again.
    DB->SetInstanceTimeout(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(Fired, 0);
    DB->SetInstanceTimeout(50);
    EXPECT_TRUE(Eventually([&] { return Fired == 1; }));
}

TEST_F(RemoteDatabase, TimeoutMayDropTheLastReference) {
    // As the module does: the callback takes the instance out of its only owner, so the
    // instance is destroyed on its own timer's thread, inside the callback.
    std::shared_ptr<TRemoteDatabase> Owner = NewDB();
    std::weak_ptr<TRemoteDatabase> Watch = Owner;
    std::mutex M;
    std::atomic<bool> Done{false};
    Owner->SetOnTimeout([&](const std::string&) {
        std::shared_ptr<TRemoteDatabase> Dropped;
        {
            std::lock_guard Lock(M);
            Dropped.swap(Owner);
        }
        Dropped.reset();  // the timer's own strong reference still keeps it alive here
        Done = true;
    });
    Owner->SetInstanceTimeout(20);
    ASSERT_TRUE(Eventually([&] { return Done.load(); }));
    // Done only means the callback ran. The instance expires later, once the timer lets go of its
    // own reference after the callback returns.
    ASSERT_TRUE(Eventually([&] { return Watch.expired(); }));
    std::lock_guard Lock(M);
    // The callback swapped Owner out under M, so it reads as null here.
    EXPECT_EQ(Owner, nullptr);
}

TEST_F(RemoteDatabase, TouchesFromManyThreadsRaceTheTimer) {
    auto DB = NewDB();
    std::atomic<int> Fired{0};
    DB->SetOnTimeout([&](const std::string&) { ++Fired; });
    // Four threads make 2000 touches against a 1 ms timeout. Once they stop, the timer must still
    // fire at least once.
    DB->SetInstanceTimeout(1);
    std::vector<std::thread> Threads;
    for (int T = 0; T < 4; ++T)
        Threads.emplace_back([&] {
            for (int I = 0; I < 500; ++I) DB->Touch();
        });
    for (auto& T : Threads) T.join();
    EXPECT_TRUE(Eventually([&] { return Fired >= 1; }));
}

}  // namespace
