// Results, compression and chunking, failures while streaming, concurrency and shutdown,
// against a real quorvel-server process over SQLite and over PostgreSQL.
#include <gtest/gtest.h>

#include <signal.h>

#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "bb_fixture.h"

using namespace QuorvelTest;

namespace {

// Parameterised over SQLite and PostgreSQL. The constructor builds the database so that SetUp can
// skip before starting a server when PostgreSQL is not configured. Each test starts with one
// instance in Id.
class Results : public ::testing::TestWithParam<TDbKind> {
protected:
    Results() : Db(GetParam()) {}
    void SetUp() override {
        if (Db.Url().empty()) GTEST_SKIP() << "QUORVEL_TEST_PG is not set; PostgreSQL test skipped";
        // Server is held by unique_ptr so it is created only after the skip check, and a test can
        // replace it with a fresh process.
        Server = std::make_unique<TServer>(Db.Url());
        Id = Server->NewInstance();
    }
    // A table of Rows rows (id, name VARCHAR(10), pad TEXT of PadBytes characters).
    std::string MakeTable(const std::string& Base, int Rows, int PadBytes) {
        const std::string T = Db.Table(Base);
        Server->Execute(Id, "CREATE TABLE " + T + " (id INTEGER PRIMARY KEY, name VARCHAR(10), pad TEXT)");
        Server->Execute(Id, Db.FillSql(T, Rows, PadBytes));
        return T;
    }
    // Appends this fixture's instance id. Headers is taken by value, so the caller's list is left
    // unchanged.
    TRawResponse Post(const std::string& Command, const TByteString& Body, THeaders Headers = {}) {
        Headers.emplace_back("qvl-db-id", Id);
        return Server->Post(Command, Headers, Body);
    }

    TTestDatabase Db;
    std::unique_ptr<TServer> Server;
    std::string Id;
};

// Bytes a non-null value of a string column of Size characters takes.
std::size_t StringDataSize(int DataType, int Size) {
    // Counts Size+1 units, at two bytes per unit for data types 24 and 38 and one byte otherwise.
    // For a name column of size 10 that gives 22 or 11 bytes.
    return DataType == 24 || DataType == 38 ? static_cast<std::size_t>(Size + 1) * 2 : static_cast<std::size_t>(Size + 1);
}

TEST_P(Results, FieldsRowsAndBoth) {
    const std::string T = MakeTable("r", 5, 4);
    // With lo = 2 the rows are ids 2..5, so id 3 is the second row; that is why the null check
    // below reads Nulls[1][1].
    Server->Execute(Id, "UPDATE " + T + " SET name = NULL WHERE id = 3");
    const std::string Sql = "SELECT id, name FROM " + T + " WHERE id >= :lo ORDER BY id";
    const TParamBody Body = TParamBody(Sql).Integer("lo", 2);

    auto Fields = Post("fields", Body);
    ASSERT_EQ(Fields.Status, 200) << Fields.Body;
    EXPECT_EQ(Fields.Header("content-type"), "application/vnd.ostaro.qvl.fields");
    auto F = DecodeResult(Fields.Body, TBodyKind::Fields);
    ASSERT_EQ(F.Fields.size(), 2u);
    EXPECT_EQ(F.Fields[0].Name, "id");
    EXPECT_EQ(F.Fields[1].Name, "name");
    EXPECT_GE(F.Fields[1].Size, 10);  // characters or bytes, as the driver counts them

    auto Open = Post("open", Body);
    ASSERT_EQ(Open.Status, 200);
    EXPECT_EQ(Open.Header("content-type"), "application/vnd.ostaro.qvl.data");
    auto D = DecodeResult(Open.Body, TBodyKind::Data, 2);
    ASSERT_FALSE(D.Malformed);
    ASSERT_EQ(D.Rows.size(), 4u);
    EXPECT_TRUE(D.Nulls[1][1]);  // id 3
    EXPECT_EQ(AsCString(D.Rows[0][1]), "n2");
    // A string column of size 10 sends its full data size whatever the text's length.
    EXPECT_EQ(D.Rows[0][1].size(), StringDataSize(F.Fields[1].DataType, F.Fields[1].Size));

    auto Both = Post("openfields", Body);
    ASSERT_EQ(Both.Status, 200);
    EXPECT_EQ(Both.Header("content-type"), "application/vnd.ostaro.qvl.datafields");
    auto B = DecodeResult(Both.Body, TBodyKind::DataFields);
    // openfields carries the same fields and rows as the separate fields and open commands.
    EXPECT_EQ(B.Fields, F.Fields);
    EXPECT_EQ(B.Rows, D.Rows);
    EXPECT_FALSE(Both.Has("qvl-stmt-id"));

    const TParamBody None = TParamBody(Sql).Integer("lo", 100);
    // With lo = 100 no row matches. open then sends an empty body, while openfields still carries
    // both field descriptions.
    EXPECT_EQ(Post("open", None).Body, "");
    auto Empty = DecodeResult(Post("openfields", None).Body, TBodyKind::DataFields);
    EXPECT_FALSE(Empty.Malformed);
    EXPECT_EQ(Empty.Fields.size(), 2u);
    EXPECT_EQ(Empty.Rows.size(), 0u);
}

TEST_P(Results, TextSurvivesTheRoundTrip) {
    const std::string T = MakeTable("u", 1, 1);
    const std::string Text = "Gödel ∀ 🙂";
    ASSERT_EQ(Post("execute", TParamBody("UPDATE " + T + " SET pad = :wert").Text("wert", Text)).Status, 200);
    auto R = Post("open", TParamBody("SELECT pad FROM " + T + " WHERE pad = :wert").Text("wert", Text));
    ASSERT_EQ(R.Status, 200) << R.Body;
    auto D = DecodeResult(R.Body, TBodyKind::Data, 1);
    ASSERT_EQ(D.Rows.size(), 1u);
    // Only the first six bytes of the text, "Gödel" in UTF-8, are searched for, and they may
    // appear anywhere in the returned value.
    EXPECT_NE(D.Rows[0][0].find(Text.substr(0, 6)), std::string::npos);
}

TEST_P(Results, CompressionAndChunkingAsAsked) {
    const std::string T = MakeTable("c", 50, 100);
    const TParamBody Body("SELECT id, name, pad FROM " + T + " ORDER BY id");
    const TByteString Plain = Post("openfields", Body).Body;
    ASSERT_EQ(DecodeResult(Plain, TBodyKind::DataFields).Rows.size(), 50u);
    struct TCase {
        const char* AcceptEncoding;
        const char* Te;
        bool Deflated;
        bool Chunked;
    };
    // Each accept-encoding and te value is judged as a whole and ignoring case. A bare "deflate"
    // compresses and a bare "chunked" chunks. Lists such as "gzip, deflate" or "chunked,
    // trailers", or a ";q=" parameter, turn the feature off.
    const TCase Cases[] = {
        {nullptr, nullptr, false, false},   {"deflate", nullptr, true, false},
        {"DEFLATE", "chunked", true, true}, {"gzip, deflate", "chunked", false, true},
        {"gzip", "CHUNKED", false, true},   {"deflate", "trailers", true, false},
        {"deflate;q=1", "chunked, trailers", false, false},
    };
    for (const auto& C : Cases) {
        THeaders H;
        if (C.AcceptEncoding) H.emplace_back("accept-encoding", C.AcceptEncoding);
        if (C.Te) H.emplace_back("te", C.Te);
        for (const char* Command : {"openfields", "open", "fields"}) {
            auto R = Post(Command, Body, H);
            const std::string Label = std::string(Command) + " ae=" + (C.AcceptEncoding ? C.AcceptEncoding : "-") +
                                      " te=" + (C.Te ? C.Te : "-");
            ASSERT_EQ(R.Status, 200) << Label;
            EXPECT_EQ(R.Header("content-encoding"), C.Deflated ? "deflate" : "") << Label;
            EXPECT_EQ(R.Chunked, C.Chunked) << Label;
            // Content-Length is present exactly when the answer is not chunked.
            EXPECT_EQ(R.Has("content-length"), !C.Chunked) << Label;
            const TByteString Bytes = C.Deflated ? Inflate(R.Body) : R.Body;
            // Only openfields is compared with Plain, because Plain was fetched with that command
            // and no extra headers.
            if (std::string(Command) == "openfields") {
                EXPECT_EQ(Bytes, Plain) << Label;
            }
        }
    }
}

TEST_P(Results, FailureAfterHundredRowsOfALargeResult) {
    const std::string T = MakeTable("f", 1000, 2000);
    // Ordered below the failing expression, so that it is computed row by row as rows leave
    // rather than for every row before a sort.
    const TParamBody Body("SELECT id, " + Db.FailAfter(100) + " AS v, pad FROM (SELECT * FROM " + T +
                          " ORDER BY id LIMIT 100000000) s");
    // The error text in the stream must start with the class name of the driver's exception.
    const std::string ClassName = Db.Kind() == TDbKind::SQLite ? "ESQLiteError: " : "EPostgresError: ";
    for (bool Deflate : {false, true}) {
        THeaders H{{"te", "chunked"}};
        if (Deflate) H.emplace_back("accept-encoding", "deflate");
        auto R = Post("openfields", Body, H);
        // 100 rows of 2 KB of random hexadecimal digits, deflated or not, are past the point where
        // the answer has begun to leave.
        ASSERT_EQ(R.Status, 200) << R.Body.substr(0, 300);
        EXPECT_TRUE(R.Chunked);
        auto D = DecodeResult(Deflate ? Inflate(R.Body) : R.Body, TBodyKind::DataFields);
        EXPECT_FALSE(D.Malformed);
        EXPECT_EQ(D.Fields.size(), 3u);
        EXPECT_EQ(D.Rows.size(), 100u);
        ASSERT_TRUE(D.HasError);
        EXPECT_EQ(D.Error.rfind(ClassName, 0), 0u) << D.Error;
    }
    // Not chunked: the body is built first and dropped; the failure is a 500.
    auto R = Post("openfields", Body);
    EXPECT_EQ(R.Status, 500);
    EXPECT_EQ(R.Header("content-type").rfind("text/plain", 0), 0u);
    // The instance is still usable after the failure; {} here is an empty body, not headers.
    EXPECT_EQ(Post("config", {}).Status, 200);
}

TEST_P(Results, QueryFailingAtOnceIsA500) {
    // A failure before any row is sent is always a 500 whose plain-text body names the table,
    // whatever chunking or compression was asked for.
    for (THeaders H : {THeaders{}, THeaders{{"te", "chunked"}}, THeaders{{"te", "chunked"}, {"accept-encoding", "deflate"}}}) {
        auto R = Post("openfields", TParamBody("SELECT * FROM no_such_table_at_all"), H);
        EXPECT_EQ(R.Status, 500);
        EXPECT_EQ(R.Header("content-type").rfind("text/plain", 0), 0u);
        EXPECT_NE(R.Body.find("no_such_table_at_all"), std::string::npos) << R.Body;
    }
}

// Ten threads each use their own connection and instance. Client K selects the 100 of 1000 rows
// with id % 10 = K, ten times over. It returns an empty string on success or a description of the
// first mismatch, so each get() both joins the thread and reports the problem.
TEST_P(Results, TenConcurrentClients) {
    const std::string T = MakeTable("p", 1000, 10);
    std::vector<std::future<std::string>> Clients;
    for (int K = 0; K < 10; ++K)
        Clients.push_back(std::async(std::launch::async, [&, K]() -> std::string {
            TRawHttp Client(Server->Url());
            auto Created = Client.Request("POST", Server->Path(""), {{"authorization", BasicAuth("quorvel", "mirafold")}});
            const std::string MyId = Created.Header("qvl-db-id");
            for (int Round = 0; Round < 10; ++Round) {
                auto R = Client.Request(
                    "POST", Server->Path("openfields"),
                    {{"authorization", BasicAuth("quorvel", "mirafold")}, {"qvl-db-id", MyId}, {"te", "chunked"}},
                    TParamBody("SELECT id FROM " + T + " WHERE id % 10 = :k ORDER BY id").Integer("k", K));
                if (R.Status != 200) return "status " + std::to_string(R.Status) + ": " + R.Body;
                auto D = DecodeResult(R.Body, TBodyKind::DataFields);
                if (D.Rows.size() != 100) return "rows " + std::to_string(D.Rows.size());
                for (auto& Row : D.Rows)
                    if (AsInt(Row[0]) % 10 != K) return "foreign row";
            }
            return "";
        }));
    for (auto& C : Clients) EXPECT_EQ(C.get(), "");
}

TEST_P(Results, ShutdownRollsBackOpenTransactions) {
    const std::string T = MakeTable("s", 1, 1);
    ASSERT_EQ(Post("begin", {}).Status, 200);
    ASSERT_EQ(Post("execute", TParamBody("INSERT INTO " + T + " (id, name) VALUES (2, 'b')")).Status, 200);
    // SIGTERM arrives while a transaction holding row 2 is open. A fresh server on the same
    // database must count only the one original row.
    EXPECT_EQ(Server->Process().Stop(SIGTERM), 0);
    Server = std::make_unique<TServer>(Db.Url());
    Id = Server->NewInstance();
    auto D = DecodeResult(Post("open", TParamBody("SELECT COUNT(*) FROM " + T)).Body, TBodyKind::Data, 1);
    ASSERT_EQ(D.Rows.size(), 1u);
    EXPECT_EQ(AsInt(D.Rows[0][0]), 1);
    // SIGINT must stop the process with exit code 0 as well.
    EXPECT_EQ(Server->Process().Stop(SIGINT), 0);
}

// KindName gives each parameter instance its test name.
INSTANTIATE_TEST_SUITE_P(Databases, Results, ::testing::Values(TDbKind::SQLite, TDbKind::PostgreSQL), KindName);

}  // namespace
