/*
 * Helpers for the black-box tests, which drive a separate server process over HTTP. TTestDatabase
 * supplies the database a test runs against: a temporary SQLite file that it deletes again, or a
 * PostgreSQL URL taken from the environment. It also builds SQL snippets whose text depends on
 * that dialect. TServer starts the server binary on that database URL and sends commands to it
 * with a default authorization header.
 */
#include "bb_fixture.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace QuorvelTest {

// Test-name suffix for suites parameterized by database kind.
std::string KindName(const ::testing::TestParamInfo<TDbKind>& Info) {
    return Info.param == TDbKind::SQLite ? "SQLite" : "PostgreSQL";
}

TTestDatabase::TTestDatabase(TDbKind Kind) : FKind(Kind) {
    static std::atomic<int> Counter{0};
    // The process id plus a counter shared by this process keeps names distinct across test
    // processes running in parallel and across instances within one process.
    FSuffix = "_" + std::to_string(::getpid()) + "_" + std::to_string(++Counter);
    if (Kind == TDbKind::SQLite) {
        char Name[] = "/tmp/quorvel-bb-XXXXXX";
        // mkstemp reserves a unique name. That file is then closed and removed, and ".db" is
        // appended, so SQLite creates the database itself under a fresh name.
        int Fd = ::mkstemp(Name);
        if (Fd >= 0) ::close(Fd);
        ::unlink(Name);
        FFile = std::string(Name) + ".db";
        FUrl = "sqlite:" + FFile;
    } else if (const char* Pg = std::getenv("QUORVEL_TEST_PG"); Pg && *Pg) {
        FUrl = Pg;
    }
}

TTestDatabase::~TTestDatabase() {
    // Besides the database file, this removes the journal, WAL and shared-memory files SQLite may
    // leave next to it. PostgreSQL instances have no file, so they skip this.
    if (!FFile.empty()) {
        ::unlink(FFile.c_str());
        ::unlink((FFile + "-journal").c_str());
        ::unlink((FFile + "-wal").c_str());
        ::unlink((FFile + "-shm").c_str());
    }
}

std::string TTestDatabase::FillSql(const std::string& Table, int Rows, int PadBytes) const {
    // Random characters, so that deflate cannot shrink a result to nothing.
    const std::string N = std::to_string(PadBytes);
    // For N = 100, PostgreSQL joins md5 hashes for g = 0 to 3, giving 4 × 32 = 128 hex characters,
    // then cuts them to 100. SQLite's hex() of N random bytes gives 2N characters, also cut to N.
    const std::string Pad =
        FKind == TDbKind::SQLite
            ? "substr(hex(randomblob(" + N + ")), 1, " + N + ")"
            : "substr((SELECT string_agg(md5(random()::text || x || g), '') FROM generate_series(0, " + N + " / 32) g), 1, " +
                  N + ")";
    return "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " + std::to_string(Rows) +
           ") INSERT INTO " + Table + " (id, name, pad) SELECT x, 'n' || x, " + Pad + " FROM c";
}

// A column expression that equals id for the first Rows rows and raises a database error on the
// next row.
std::string TTestDatabase::FailAfter(int Rows) const {
    const std::string N = std::to_string(Rows);
    // SQLite: abs() of the smallest integer overflows; PostgreSQL: division by zero.
    return FKind == TDbKind::SQLite
               ? "CASE WHEN id > " + N + " THEN abs(id * 0 - 9223372036854775807 - 1) ELSE id END"
               : "CASE WHEN id > " + N + " THEN id / (id - id) ELSE id END";
}

TServer::TServer(const std::string& DatabaseUrl, std::vector<std::string> ExtraArgs,
                 const std::map<std::string, std::string>& Env) {
    // Listening on port 0 lets the server pick its own port; the real URL is read back from the
    // process. ExtraArgs come after these defaults.
    std::vector<std::string> Args{"--database", DatabaseUrl, "--listen", "127.0.0.1:0"};
    Args.insert(Args.end(), ExtraArgs.begin(), ExtraArgs.end());
    FProcess = std::make_unique<TServerProcess>(ServerBinary(), Args, Env);
    FUrl = TUrl::Parse(FProcess->Url());
}

TRawResponse TServer::Post(const std::string& Command, THeaders Headers, const TByteString& Body) {
    bool HasAuth = false;
    // An authorization entry with an empty value is removed but still counts as present, so no
    // default is added. This lets a test send a request with no authorization at all.
    for (auto It = Headers.begin(); It != Headers.end();) {
        if (It->first == "authorization") {
            HasAuth = true;
            if (It->second.empty()) {
                It = Headers.erase(It);
                continue;
            }
        }
        ++It;
    }
    if (!HasAuth) Headers.emplace_back("authorization", BasicAuth("quorvel", "mirafold"));
    TRawHttp Client(FUrl);
    return Client.Request("POST", Path(Command), Headers, Body);
}

std::string TServer::NewInstance(THeaders Headers) {
    auto R = Post("", std::move(Headers));
    EXPECT_EQ(R.Status, 201);
    return R.Header("qvl-db-id");
}

void TServer::Execute(const std::string& Id, const std::string& Sql) {
    auto R = Post("execute", {{"qvl-db-id", Id}}, TParamBody(Sql));
    // On failure the message shows the SQL and the response body.
    EXPECT_EQ(R.Status, 200) << Sql << "\n" << R.Body;
}

}  // namespace QuorvelTest
