// TQuorvelModule on a real HTTP server in this process, over the cue driver, for what needs the
// module's inside: long requests racing removal and timeouts, driver failures on cue, the
// module's own clean-up.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <quorvel/cindral/server.h>
#include <quorvel/core/server/module.h>
#include <quorvel/rtl/exceptions.h>

#include "cue_driver.h"
#include "support/raw_http.h"

using namespace QuorvelTest;

namespace {

using THeaders = std::vector<std::pair<std::string, std::string>>;

// Pred is tested before the deadline is, so a predicate that already holds returns true at once;
// after that it is polled every 5 ms, and the result is false only once Limit has passed.
template <typename TPred>
bool Eventually(TPred Pred, std::chrono::milliseconds Limit = std::chrono::milliseconds(10000)) {
    auto Deadline = std::chrono::steady_clock::now() + Limit;
    while (!Pred()) {
        if (std::chrono::steady_clock::now() > Deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Each test gets a fresh SQLite file holding 1000 wide rows, a module over the cue factory on that
// file, and a server running in this process. Every connection the module opens shares this test's
// cues.
class ModuleInProcess : public ::testing::Test {
protected:
    void SetUp() override {
        File = TempDatabaseFile();
        ExecSql(File, "CREATE TABLE big (id INTEGER PRIMARY KEY, pad TEXT)");
        // The recursive CTE counts x from 1 to 1000. hex() of 500 zero bytes gives 1000 characters
        // per row, so a large cross join yields far more bytes than a socket buffers.
        ExecSql(File,
                "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000) "
                "INSERT INTO big SELECT x, hex(zeroblob(500)) FROM c");
        Cues = std::make_shared<TCues>();
        Module = std::make_shared<Quorvel::TQuorvelModule>("/quorvel", std::make_shared<TCueFactory>(File, Cues));
        Cindral::THttpServerOptions Options;
        Options.Port = 0;
        // At least two workers are needed: a removedb must be served while an open is held inside
        // SetParams.
        Options.ThreadCount = 8;
        Server = std::make_unique<Cindral::THttpServer>(Options);
        Server->Mount(Module);
        Server->Start();
        // Port 0 lets the server pick a free port, so the real one can only be read after Start.
        Port = Server->Port();
    }
    void TearDown() override {
        // Releasing first lets any request still held in SetParams finish, so the server can shut
        // down; the file is removed only after the server and the module are gone.
        Cues->Release();
        Server.reset();
        Module.reset();
        std::remove(File.c_str());
    }

    TRawResponse Post(const std::string& Command, THeaders Headers = {}, const TByteString& Body = {}) {
        TRawHttp Client("127.0.0.1", Port);
        // Every request carries the basic authorization header. An empty command posts to the
        // mount root, which creates an instance.
        Headers.emplace_back("authorization", BasicAuth("quorvel", "mirafold"));
        return Client.Request("POST", Command.empty() ? "/quorvel" : "/quorvel/" + Command, Headers, Body);
    }
    std::string NewInstance(THeaders Headers = {}) {
        auto R = Post("", std::move(Headers));
        // EXPECT rather than ASSERT, so a failed creation still returns the header value and the
        // calling test carries on.
        EXPECT_EQ(R.Status, 201);
        return R.Header("qvl-db-id");
    }

    std::string File;
    std::shared_ptr<TCues> Cues;
    std::shared_ptr<Quorvel::TQuorvelModule> Module;
    std::unique_ptr<Cindral::THttpServer> Server;
    int Port = 0;
};

// The open is held in SetParams while removedb takes its instance away. The open must still finish
// with its three rows, and the removed id must afterwards answer 410 when recreation is denied.
TEST_F(ModuleInProcess, RemoveDbDuringALongOpen) {
    const std::string Id = NewInstance();
    Cues->Block();
    auto Open = std::async(std::launch::async, [&] {
        return Post("openfields", {{"qvl-db-id", Id}}, TParamBody("SELECT id FROM big WHERE id <= 3"));
    });
    ASSERT_TRUE(Cues->WaitBlocked());
    EXPECT_EQ(Post("removedb", {{"qvl-db-id", Id}}).Status, 200);
    // The count is already zero while the open is still running, so removal does not wait for
    // requests in flight.
    EXPECT_EQ(Module->DatabaseCount(), 0u);
    Cues->Release();
    auto R = Open.get();
    ASSERT_EQ(R.Status, 200);
    EXPECT_EQ(DecodeResult(R.Body, TBodyKind::DataFields).Rows.size(), 3u);
    EXPECT_EQ(Post("open", {{"qvl-db-id", Id}, {"qvl-db-recreate", "deny"}}, TParamBody("SELECT 1")).Status, 410);
    // This is polled rather than checked at once, because the statement may be released after the
    // response has been written.
    EXPECT_TRUE(Eventually([&] { return Cues->LiveStatements == 0; }));
}

// Here the instance's own idle timeout removes it while its query is held, instead of a removedb
// request.
TEST_F(ModuleInProcess, TimeoutDuringALongQuery) {
    const std::string Id = NewInstance({{"qvl-db-timeout", "1000"}});
    Cues->Block();
    auto Open = std::async(std::launch::async, [&] {
        return Post("open", {{"qvl-db-id", Id}}, TParamBody("SELECT id FROM big WHERE id <= 3"));
    });
    ASSERT_TRUE(Cues->WaitBlocked());
    ASSERT_TRUE(Eventually([&] { return Module->DatabaseCount() == 0; }));
    Cues->Release();
    auto R = Open.get();
    ASSERT_EQ(R.Status, 200);
    // The Data form carries no field list, so the decoder is told the column count: one, for the
    // single id column.
    EXPECT_EQ(DecodeResult(R.Body, TBodyKind::Data, 1).Rows.size(), 3u);
    EXPECT_TRUE(Eventually([&] { return Cues->LiveStatements == 0; }));
}

TEST_F(ModuleInProcess, InstanceThatCannotConnectDoesNotLinger) {
    Cues->FailConnect = true;
    auto R = Post("");
    EXPECT_EQ(R.Status, 500);
    // rfind at position 0 is a prefix test, so a charset parameter after the media type still
    // passes.
    EXPECT_EQ(R.Header("content-type").rfind("text/plain", 0), 0u);
    EXPECT_NE(R.Body.find("cue: cannot connect"), std::string::npos);
    EXPECT_FALSE(R.Has("qvl-db-id"));
    EXPECT_EQ(Module->DatabaseCount(), 0u);
}

// The statement made for this request must not stay registered once its SetSql throws.
TEST_F(ModuleInProcess, StatementWhoseSqlFailsDoesNotLinger) {
    const std::string Id = NewInstance();
    Cues->FailSetSql = true;
    auto R = Post("open", {{"qvl-db-id", Id}}, TParamBody("SELECT 1"));
    EXPECT_EQ(R.Status, 500);
    EXPECT_NE(R.Body.find("cue: SetSql rejected"), std::string::npos);
    EXPECT_EQ(Cues->LiveStatements, 0);
}

// A rejected commit also ends the transaction: the rollback that follows is refused as not in a
// transaction.
TEST_F(ModuleInProcess, RejectedCommitEndsTheTransaction) {
    const std::string Id = NewInstance();
    EXPECT_EQ(Post("begin", {{"qvl-db-id", Id}}).Status, 200);
    Cues->FailCommit = true;
    auto Commit = Post("commit", {{"qvl-db-id", Id}});
    EXPECT_EQ(Commit.Status, 500);
    EXPECT_NE(Commit.Body.find("cue: commit rejected"), std::string::npos);
    auto Rollback = Post("rollback", {{"qvl-db-id", Id}});
    EXPECT_EQ(Rollback.Status, 500);
    EXPECT_NE(Rollback.Body.find("Cannot rollback. Database is not in a transaction."), std::string::npos);
}

TEST_F(ModuleInProcess, DBRetrievedSeesTheInstanceAndMayRefuse) {
    std::string Seen;
    // A throw from the callback becomes a 500 whose body carries the message. An empty id makes it
    // return without throwing.
    Module->SetOnDBRetrieved([&](Quorvel::TRemoteDatabase& DB, Cindral::THttpServerContext&) {
        Seen = DB.GetId();
        if (Seen.empty()) return;
        throw Rtl::Exception("not today");
    });
    auto R = Post("config");
    EXPECT_EQ(R.Status, 500);
    EXPECT_NE(R.Body.find("not today"), std::string::npos);
    // 36 characters: 32 hex digits and four hyphens, the form the remotedatabase tests check.
    EXPECT_EQ(Seen.size(), 36u);
    // The callback captures the local Seen by reference, so it is cleared before the test's scope
    // ends.
    Module->SetOnDBRetrieved(nullptr);
}

TEST_F(ModuleInProcess, ClientLeavingMidStreamLeavesTheServerServing) {
    const std::string Id = NewInstance();
    for (int I = 0; I < 5; ++I) {
        TRawHttp Client("127.0.0.1", Port);
        // The cross join gives 1000 × 1000 rows. Only the status is read before the client closes,
        // so the server is left writing into a socket that has gone away; this is repeated five
        // times.
        int Status = Client.RequestHeadOnly(
            "POST", "/quorvel/open",
            {{"authorization", BasicAuth("quorvel", "mirafold")}, {"qvl-db-id", Id}, {"te", "chunked"}},
            TParamBody("SELECT a.id, a.pad FROM big a, big b"));  // far more than the socket buffers
        EXPECT_EQ(Status, 200);
        Client.Close();
    }
    // Every abandoned stream must release its statement, and the same instance must still answer
    // afterwards.
    EXPECT_TRUE(Eventually([&] { return Cues->LiveStatements == 0; }));
    auto R = Post("openfields", {{"qvl-db-id", Id}}, TParamBody("SELECT COUNT(*) FROM big"));
    EXPECT_EQ(R.Status, 200);
}

TEST(ModuleLifetime, DestroyedWhileIdleTimersFire) {
    const std::string File = TempDatabaseFile();
    auto Cues = std::make_shared<TCues>();
    for (int Round = 0; Round < 5; ++Round) {
        auto Module = std::make_shared<Quorvel::TQuorvelModule>("/quorvel", std::make_shared<TCueFactory>(File, Cues));
        // Timeouts grow from 1 to 5 across the rounds, so timers fire at different points relative
        // to the server's stop and destruction. The 20 creations per round are not checked; they
        // only leave timers behind.
        Module->SetDefaultInstanceTimeout(1 + Round);
        Cindral::THttpServerOptions Options;
        Options.Port = 0;
        Cindral::THttpServer Server(Options);
        Server.Mount(Module);
        Server.Start();
        TRawHttp Client("127.0.0.1", Server.Port());
        for (int I = 0; I < 20; ++I)
            Client.Request("POST", "/quorvel", {{"authorization", BasicAuth("quorvel", "mirafold")}});
        Server.Stop();
    }  // the module goes with the server, racing the timers of its last instances
    std::remove(File.c_str());
}

}  // namespace
