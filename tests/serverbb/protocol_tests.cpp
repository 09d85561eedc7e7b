// The request protocol against a real quorvel-server process over SQLite: the command table,
// status codes, headers, the configuration document, credentials and instance lifetimes.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "bb_fixture.h"

using namespace QuorvelTest;

namespace {

// Each test gets a fresh SQLite database and its own server process. Db is declared before Server,
// so it is constructed first and its Url() is ready when Server is initialised.
class Protocol : public ::testing::Test {
protected:
    Protocol() : Db(TDbKind::SQLite), Server(Db.Url()) {}
    TTestDatabase Db;
    TServer Server;
};

// Instance ids are 36 characters of uppercase hexadecimal digits grouped 8-4-4-4-12.
const std::regex IdForm("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");

TEST_F(Protocol, RootCreatesAnInstanceForAcceptedCredentialsOnly) {
    auto R = Server.Post("");
    EXPECT_EQ(R.Status, 201);
    EXPECT_TRUE(std::regex_match(R.Header("qvl-db-id"), IdForm)) << R.Header("qvl-db-id");
    EXPECT_EQ(R.Body, "");
    // A second POST with the same credentials gets a different id, so ids are not reused.
    EXPECT_NE(Server.Post("").Header("qvl-db-id"), R.Header("qvl-db-id"));

    // The rejected headers are: none at all (an empty value sends none), a wrong password, and a
    // user name that differs only in case, which makes the user comparison case-sensitive. The
    // last two are an undecodable Basic payload and a non-Basic scheme.
    for (const std::string& Auth : {std::string(), BasicAuth("quorvel", "wrong"), BasicAuth("Quorvel", "mirafold"),
                                    std::string("Basic !!!"), std::string("Bearer abc")}) {
        auto Denied = Server.Post("", {{"authorization", Auth}});
        EXPECT_EQ(Denied.Status, 401) << Auth;
        EXPECT_EQ(Denied.Header("www-authenticate"), "Basic");
        EXPECT_FALSE(Denied.Has("qvl-db-id"));
    }
}

TEST_F(Protocol, OnlyPostIsServed) {
    TRawHttp Client(Server.Url());
    for (const char* Method : {"GET", "PUT", "DELETE", "PATCH", "OPTIONS"})
        for (const std::string& Path : {Server.Path(""), Server.Path("config"), Server.Path("open"), Server.Path("a/b")}) {
            auto R = Client.Request(Method, Path, {{"authorization", BasicAuth("quorvel", "mirafold")}});
            EXPECT_EQ(R.Status, 405) << Method << " " << Path;
            EXPECT_EQ(R.Body, "");
            EXPECT_FALSE(R.Has("qvl-db-id"));
        }
}

TEST_F(Protocol, PathsOfTwoSegmentsAnd404ForUnknownCommands) {
    // Two segments after the base path are a 400, and no instance is created for them.
    auto Two = Server.Post("open/more");
    EXPECT_EQ(Two.Status, 400);
    EXPECT_FALSE(Two.Has("qvl-db-id"));

    auto Unknown = Server.Post("frobnicate");
    EXPECT_EQ(Unknown.Status, 404);
    EXPECT_EQ(Unknown.Body, "");
    const std::string Id = Unknown.Header("qvl-db-id");  // the instance was created first
    ASSERT_TRUE(std::regex_match(Id, IdForm));
    // Reusing the returned id still gives 404, but without a qvl-db-id header, which is sent only
    // when an instance is new.
    auto Again = Server.Post("frobnicate", {{"qvl-db-id", Id}});
    EXPECT_EQ(Again.Status, 404);
    EXPECT_FALSE(Again.Has("qvl-db-id"));
    // An unknown id with "deny" is 410 rather than 404, so the instance lookup happens before the
    // command name is matched.
    EXPECT_EQ(Server.Post("frobnicate", {{"qvl-db-id", "nope"}, {"qvl-db-recreate", "deny"}}).Status, 410);
}

TEST_F(Protocol, ConfigurationDocument) {
    // Timeout, compression and chunking are all asked for here, so the assertions below show that
    // config ignores each of them.
    auto R = Server.Post("config", {{"qvl-db-timeout", "60000"}, {"accept-encoding", "deflate"}, {"te", "chunked"}});
    ASSERT_EQ(R.Status, 200);
    EXPECT_EQ(R.Header("content-type"), "application/json");
    EXPECT_FALSE(R.Has("content-encoding"));  // never compressed
    EXPECT_FALSE(R.Chunked);                  // never chunked
    const std::string Id = R.Header("qvl-db-id");
    EXPECT_TRUE(std::regex_match(Id, IdForm));
    auto Doc = nlohmann::json::parse(R.Body);
    EXPECT_EQ(Doc["config"]["version"], 3);
    EXPECT_EQ(Doc["config"]["sqldialect"], "SQLite");
    EXPECT_EQ(Doc["config"]["instancetimeout"], 300000);  // the module's default, not this instance's

    // Looking up an existing instance answers 200 without repeating its id.
    auto Found = Server.Post("config", {{"qvl-db-id", Id}});
    EXPECT_EQ(Found.Status, 200);
    EXPECT_FALSE(Found.Has("qvl-db-id"));
}

TEST_F(Protocol, CommandsIgnoreCase) {
    const std::string Id = Server.NewInstance();
    EXPECT_EQ(Server.Post("CONFIG", {{"qvl-db-id", Id}}).Status, 200);
    auto R = Server.Post("OpEn", {{"qvl-db-id", Id}}, TParamBody("SELECT 42 AS answer"));
    ASSERT_EQ(R.Status, 200);
    EXPECT_EQ(R.Header("content-type"), "application/vnd.ostaro.qvl.data");
    auto D = DecodeResult(R.Body, TBodyKind::Data, 1);
    ASSERT_EQ(D.Rows.size(), 1u);
    EXPECT_EQ(AsInt(D.Rows[0][0]), 42);
}

TEST_F(Protocol, LostInstancesAndRecreation) {
    const std::vector<std::string> Commands{"config", "begin",       "commit", "rollback",
                                            "fields", "open",        "openfields", "execute", "unknown"};
    // With "deny", both an unknown id and a missing id header count as lost. Every command,
    // including an unknown name, answers 410.
    for (const std::string& Id : {std::string("nope"), std::string()}) {
        for (auto& C : Commands) {
            THeaders H{{"qvl-db-recreate", "deny"}};
            if (!Id.empty()) H.emplace_back("qvl-db-id", Id);
            auto R = Server.Post(C, H, TParamBody("SELECT 1"));
            EXPECT_EQ(R.Status, 410) << C;
            EXPECT_FALSE(R.Has("qvl-db-id"));
        }
    }
    // Without "deny" (exact, case-sensitive) a command gets a new instance and runs.
    for (const char* Recreate : {"", "Deny", "DENY"}) {
        THeaders H{{"qvl-db-id", "nope"}};
        if (*Recreate) H.emplace_back("qvl-db-recreate", Recreate);
        auto R = Server.Post("open", H, TParamBody("SELECT 1"));
        EXPECT_EQ(R.Status, 200) << "[" << Recreate << "]";
        EXPECT_TRUE(std::regex_match(R.Header("qvl-db-id"), IdForm));
        EXPECT_EQ(DecodeResult(R.Body, TBodyKind::Data, 1).Rows.size(), 1u);
    }
    // The three commands that only look an instance up answer 200 either way.
    for (const char* C : {"removedb", "removestatement", "keepalive"}) {
        EXPECT_EQ(Server.Post(C, {{"qvl-db-id", "nope"}}).Status, 200) << C;
        // Sending no id header at all is also 200.
        EXPECT_EQ(Server.Post(C).Status, 200) << C;
    }
    const std::string Id = Server.NewInstance();
    // An unknown statement id on a live instance is likewise 200.
    EXPECT_EQ(Server.Post("removestatement", {{"qvl-db-id", Id}, {"qvl-stmt-id", "nope"}}).Status, 200);
    EXPECT_EQ(Server.Post("removedb", {{"qvl-db-id", Id}}).Status, 200);
    // After removedb the id no longer exists, so a request with "deny" gets 410.
    EXPECT_EQ(Server.Post("open", {{"qvl-db-id", Id}, {"qvl-db-recreate", "deny"}}, TParamBody("SELECT 1")).Status, 410);
}

TEST_F(Protocol, InstancesKeepTheCredentialsTheyWereMadeWith) {
    const std::string Id = Server.NewInstance();
    // The three credential sets are: none, the right user with a wrong password, and a wrong user
    // with the right password.
    for (const std::string& Auth : {std::string(), BasicAuth("quorvel", "other"), BasicAuth("other", "mirafold")}) {
        for (const char* C : {"config", "open", "removedb", "removestatement"}) {
            auto R = Server.Post(C, {{"qvl-db-id", Id}, {"authorization", Auth}}, TParamBody("SELECT 1"));
            EXPECT_EQ(R.Status, 401) << C << " " << Auth;
            EXPECT_EQ(R.Header("www-authenticate"), "Basic");
        }
    }
    EXPECT_EQ(Server.Post("config", {{"qvl-db-id", Id}}).Status, 200);  // still there
    // keepalive looks nothing up beyond the id and checks nothing.
    EXPECT_EQ(Server.Post("keepalive", {{"qvl-db-id", Id}, {"authorization", ""}}).Status, 200);
}

TEST_F(Protocol, Transactions) {
    const std::string Id = Server.NewInstance();
    const std::string T = Db.Table("tx");
    Server.Execute(Id, "CREATE TABLE " + T + " (id INTEGER PRIMARY KEY, name VARCHAR(10))");
    auto Count = [&] {
        auto R = Server.Post("open", {{"qvl-db-id", Id}}, TParamBody("SELECT COUNT(*) FROM " + T));
        return AsInt(DecodeResult(R.Body, TBodyKind::Data, 1).Rows.at(0).at(0));
    };
    EXPECT_EQ(Server.Post("begin", {{"qvl-db-id", Id}}).Status, 200);
    // The second begin also answers 200. The single rollback below still undoes the insert, so
    // begins do not nest.
    EXPECT_EQ(Server.Post("begin", {{"qvl-db-id", Id}}).Status, 200);
    Server.Execute(Id, "INSERT INTO " + T + " VALUES (1, 'a')");
    EXPECT_EQ(Server.Post("rollback", {{"qvl-db-id", Id}}).Status, 200);  // the one transaction ends
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(Server.Post("begin", {{"qvl-db-id", Id}}).Status, 200);
    Server.Execute(Id, "INSERT INTO " + T + " VALUES (2, 'b')");
    EXPECT_EQ(Server.Post("commit", {{"qvl-db-id", Id}}).Status, 200);
    EXPECT_EQ(Count(), 1);
    // With no transaction open, commit and rollback each answer 500 with a plain-text message
    // naming the command.
    for (const char* C : {"commit", "rollback"}) {
        auto R = Server.Post(C, {{"qvl-db-id", Id}});
        EXPECT_EQ(R.Status, 500);
        EXPECT_EQ(R.Header("content-type").rfind("text/plain", 0), 0u);
        EXPECT_NE(R.Body.find(std::string("Cannot ") + C + ". Database is not in a transaction."), std::string::npos)
            << R.Body;
    }
}

TEST_F(Protocol, ExecuteAnswersRowsAffected) {
    const std::string Id = Server.NewInstance();
    const std::string T = Db.Table("ex");
    Server.Execute(Id, "CREATE TABLE " + T + " (id INTEGER PRIMARY KEY, name VARCHAR(10), pad TEXT)");
    Server.Execute(Id, Db.FillSql(T, 7, 3));
    // no-cache is sent so the response can show that no statement id comes back. The condition id
    // > 2 on ids 1..7 matches ids 3..7, which gives the expected 5 rows affected.
    auto R = Server.Post("execute", {{"qvl-db-id", Id}, {"qvl-stmt-cache", "no-cache"}},
                         TParamBody("UPDATE " + T + " SET name = :n WHERE id > :k").Text("n", "x").Integer("k", 2));
    EXPECT_EQ(R.Status, 200);
    EXPECT_EQ(R.Header("qvl-rows-affected"), "5");
    EXPECT_EQ(R.Body, "");
    EXPECT_FALSE(R.Has("qvl-stmt-id"));  // the module keeps no statement
    auto Bad = Server.Post("execute", {{"qvl-db-id", Id}}, TParamBody("UPDATE no_such_table SET x = 1"));
    EXPECT_EQ(Bad.Status, 500);
    EXPECT_FALSE(Bad.Has("qvl-rows-affected"));
}

// Checks Pred every Every until it holds or Limit has passed.
template <typename TPred>
bool Eventually(TPred Pred, std::chrono::milliseconds Limit,
                std::chrono::milliseconds Every = std::chrono::milliseconds(100)) {
    // The first check happens only after one Every of sleep. A check that starts just before
    // Deadline still runs, so the total wait can exceed Limit by one Every plus the time Pred
    // takes.
    auto Deadline = std::chrono::steady_clock::now() + Limit;
    do {
        std::this_thread::sleep_for(Every);
        if (Pred()) return true;
    } while (std::chrono::steady_clock::now() < Deadline);
    return false;
}

TEST_F(Protocol, IdleTimeouts) {
    auto Alive = [&](const std::string& Id) {
        return Server.Post("config", {{"qvl-db-id", Id}, {"qvl-db-recreate", "deny"}}).Status == 200;
    };
    const std::string Short = Server.NewInstance({{"qvl-db-timeout", "1000"}});
    const std::string TooShort = Server.NewInstance({{"qvl-db-timeout", "999"}});
    // A value that is not a plain integer is not honoured either. Like TooShort, this instance
    // must still be alive after the 2.5 s loop and the time Short takes to vanish.
    const std::string Garbage = Server.NewInstance({{"qvl-db-timeout", "1000ms"}});
    const std::string Kept = Server.NewInstance({{"qvl-db-timeout", "1000"}});
    const auto Start = std::chrono::steady_clock::now();
    // keepalive restarts the countdown of an instance that is asked for nothing else.
    while (std::chrono::steady_clock::now() - Start < std::chrono::milliseconds(2500)) {
        EXPECT_EQ(Server.Post("keepalive", {{"qvl-db-id", Kept}, {"qvl-db-recreate", "deny"}}).Status, 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(Alive(Kept));
    // Short is checked only every 1500 ms. Each config lookup restarts its countdown, so probing
    // faster than 1000 ms would keep it alive forever.
    EXPECT_TRUE(Eventually([&] { return !Alive(Short); }, std::chrono::seconds(10), std::chrono::milliseconds(1500)));
    EXPECT_TRUE(Alive(TooShort));  // 999 is below the minimum: the default of 300000 applies
    EXPECT_TRUE(Alive(Garbage));
    // Without "deny" the lost id gets a new instance.
    auto R = Server.Post("config", {{"qvl-db-id", Short}});
    EXPECT_EQ(R.Status, 200);
    EXPECT_NE(R.Header("qvl-db-id"), Short);
    // A new id of 36 characters comes back in place of the lost one.
    EXPECT_EQ(R.Header("qvl-db-id").size(), 36u);
}

TEST(ProtocolOptions, DefaultTimeoutOfTheServer) {
    TTestDatabase Db(TDbKind::SQLite);
    // The server-wide --instance-timeout replaces the 300000 default that the config document
    // reports.
    TServer Server(Db.Url(), {"--instance-timeout", "1000"});
    const std::string Id = Server.NewInstance();
    auto Doc = nlohmann::json::parse(Server.Post("config", {{"qvl-db-id", Id}}).Body);
    EXPECT_EQ(Doc["config"]["instancetimeout"], 1000);
    // Every look-up restarts the countdown, so look only after more than the timeout.
    EXPECT_TRUE(Eventually(
        [&] { return Server.Post("config", {{"qvl-db-id", Id}, {"qvl-db-recreate", "deny"}}).Status == 410; },
        std::chrono::seconds(10), std::chrono::milliseconds(1500)));
}

TEST(ProtocolOptions, OpenModeAcceptsAnyCredentials) {
    TTestDatabase Db(TDbKind::SQLite);
    // An empty --user turns off the credential check.
    TServer Server(Db.Url(), {"--user", ""});
    // Creating an instance still needs Basic credentials to be present.
    EXPECT_EQ(Server.Post("", {{"authorization", ""}}).Status, 401);
    // Any user/password pair is accepted, and the resulting instance then answers with no
    // credentials at all or with different ones.
    const std::string Id = Server.NewInstance({{"authorization", BasicAuth("anyone", "anything")}});
    ASSERT_EQ(Id.size(), 36u);
    EXPECT_EQ(Server.Post("config", {{"qvl-db-id", Id}, {"authorization", ""}}).Status, 200);
    EXPECT_EQ(Server.Post("config", {{"qvl-db-id", Id}, {"authorization", BasicAuth("x", "y")}}).Status, 200);
}

TEST(ProtocolOptions, OwnCredentialsAndBaseUri) {
    TTestDatabase Db(TDbKind::SQLite);
    // The trailing slash of --base-uri is dropped, so Url().Path is "/db/main".
    TServer Server(Db.Url(), {"--user", "alice", "--password", "s3cret", "--base-uri", "/db/main/"});
    EXPECT_EQ(Server.Url().Path, "/db/main");
    EXPECT_EQ(Server.Post("").Status, 401);  // the default pair no longer works
    EXPECT_EQ(Server.Post("", {{"authorization", BasicAuth("alice", "s3cret")}}).Status, 201);
    TRawHttp Client(Server.Url());
    // The default path no longer creates an instance; any status other than 201 passes.
    EXPECT_NE(Client.Request("POST", "/quorvel", {{"authorization", BasicAuth("alice", "s3cret")}}).Status, 201);
}

}  // namespace
