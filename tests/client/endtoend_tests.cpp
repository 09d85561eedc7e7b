// TXDataset over TQuorvelDatabase against a real quorvel-server process, with SQLite and (when
// QUORVEL_TEST_PG is set) PostgreSQL behind it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include <quorvel/core/client/dataset.h>
#include <quorvel/core/client/quorveldatabase.h>
#include <quorvel/core/client/quorvelprovider.h>
#include <quorvel/data/fields.h>
#include <quorvel/data/params.h>
#include <quorvel/rtl/path.h>

#include "support/test_database.h"
#include "support/raw_http.h"
#include "support/server_process.h"

using namespace Quorvel;

namespace {

// Test dataset with no owner that exposes the provider and the page-size setter. Tests can then
// inspect the provider's table data and force smaller fetches than the default.
class TTestDataset : public TXDataset {
public:
    TTestDataset() : TXDataset(nullptr) {}
    TXDatasetProvider* Provider() { return GetProvider(); }
    using TBaseXDataset::SetPageSize;
};

// Fixture run once per backend name. Each test gets its own server process, a fresh
// TQuorvelDatabase and a table name unique to this process and test. Tests sharing one PostgreSQL
// database therefore do not see each other's rows.
class RemoteDataset : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        // A static counter shared by every test in the process. Together with the pid it makes the
        // name unique: for pid 4321 and the third test, the table is "qvl_client_4321_3".
        static std::atomic<int> Counter{0};
        FTable = "qvl_client_" + std::to_string(::getpid()) + "_" + std::to_string(++Counter);
        FDbUrl = QuorvelTest::TestDatabaseUrl(GetParam(), "quorvel-client", FFile);
        // An empty URL means the backend is not available (PostgreSQL without its variable), so
        // the test is skipped. FFile may be filled with a file that TearDown deletes.
        if (FDbUrl.empty()) GTEST_SKIP() << QuorvelTest::NoPostgresMessage;
        // The table is created through the server, so SetUp needs the server running first.
        StartServer({});
        Db->ExecSQL(T("CREATE TABLE people (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(30), amount DOUBLE PRECISION)"),
                    nullptr);
    }

    // Drops the component before the server, so a connected component can still reach the old
    // server while it is destroyed. Port 0 lets the system pick a free port, which Url() then
    // reports. The database URL stays the same, so tables created earlier survive a restart.
    void StartServer(std::vector<std::string> Extra) {
        Db.reset();
        FServer.reset();
        std::vector<std::string> Args{"--database", FDbUrl, "--listen", "127.0.0.1:0"};
        Args.insert(Args.end(), Extra.begin(), Extra.end());
        FServer = std::make_unique<QuorvelTest::TServerProcess>(QuorvelTest::ServerBinary(), Args);
        Db = std::make_unique<TQuorvelDatabase>(nullptr);
        Db->SetServerUri(FServer->Url());
    }

    // Rolls back first so the DROP does not run inside a still-open transaction. Any error is
    // swallowed, so a test that left the connection broken still releases the server and the file.
    void TearDown() override {
        if (Db) {
            try {
                if (Db->InTransaction()) Db->Rollback();
                Db->ExecSQL(T("DROP TABLE IF EXISTS people"), nullptr);
            } catch (...) {
            }
            Db.reset();
        }
        FServer.reset();
        if (!FFile.empty()) std::filesystem::remove(FFile);
    }

    // Rewrites every "people" to the test's table name, which also turns "people_t" into a
    // per-test name. Each search starts over from the beginning. That ends only because FTable
    // itself does not contain "people".
    std::string T(std::string Sql) const {
        for (std::size_t At; (At = Sql.find("people")) != std::string::npos;) Sql.replace(At, 6, FTable);
        return Sql;
    }

    // The caller owns the dataset. It must not outlive Db, since it keeps only the raw pointer.
    std::unique_ptr<TTestDataset> Query(const std::string& Sql) {
        auto Ds = std::make_unique<TTestDataset>();
        Ds->SetDatabase(Db.get());
        Ds->GetSQL()->SetText(T(Sql));
        return Ds;
    }

    // Rows 1..Count: name "Name i" (null for multiples of 7), amount i / 2.
    void Fill(int Count) {
        // A recursive CTE produces ids 1..Count in one statement. "x / 2.0" forces floating
        // division, so id 1 gets 0.5 and id 3 gets 1.5, while ids 7, 14, 21… get a NULL name.
        Db->ExecSQL(T("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " + std::to_string(Count) +
                      ") INSERT INTO people (id, name, amount) SELECT x, CASE WHEN x % 7 = 0 THEN NULL ELSE 'Name ' || x END, "
                      "x / 2.0 FROM c"),
                    nullptr);
    }

    // The field is looked up as "ID" although the SQL writes lowercase names.
    static int Id(Data::TDataSet& D) { return D.FieldByName("ID")->GetAsInteger(); }
    // Walks from the current record to EOF and leaves the dataset at EOF.
    static std::vector<int> WalkIds(Data::TDataSet& D) {
        std::vector<int> Ids;
        for (; !D.GetEOF(); D.Next()) Ids.push_back(Id(D));
        return Ids;
    }

    bool IsSqlite() const { return GetParam() == "sqlite"; }

    std::unique_ptr<QuorvelTest::TServerProcess> FServer;
    std::unique_ptr<TQuorvelDatabase> Db;
    std::string FDbUrl, FFile, FTable;
};

}  // namespace

// Runs the same checks under all four combinations of compression and chunked transfer.
TEST_P(RemoteDataset, OpensAndNavigates) {
    Fill(25);
    for (bool Compress : {true, false})
        for (bool Chunked : {true, false}) {
            // The trace reads, for example, "10" for compressed but not chunked.
            SCOPED_TRACE(std::to_string(Compress) + std::to_string(Chunked));
            Db->SetCompress(Compress);
            Db->SetChunked(Chunked);
            auto Ds = Query("select id, name, amount from people order by id");
            Ds->Open();
            EXPECT_EQ(Ds->FieldCount(), 3);
            EXPECT_EQ(Id(*Ds), 1);
            EXPECT_EQ(Ds->FieldByName("NAME")->GetAsString(), "Name 1");
            EXPECT_DOUBLE_EQ(Ds->FieldByName("AMOUNT")->GetAsFloat(), 0.5);
            // Record 14 has id 14, a multiple of 7, so its name is NULL.
            Ds->SetRecNo(14);
            EXPECT_TRUE(Ds->FieldByName("NAME")->IsNull());
            Ds->Last();
            EXPECT_EQ(Id(*Ds), 25);
            EXPECT_EQ(Ds->RecordCount(), 25);
            Ds->First();
            EXPECT_EQ(WalkIds(*Ds).size(), 25u);
        }
    // A query that matches no rows must still open and report itself as empty.
    auto Empty = Query("select id from people where id < 0");
    Empty->Open();
    EXPECT_TRUE(Empty->IsEmpty());
}

TEST_P(RemoteDataset, ParametersOfEveryType) {
    // Written through parameters, read back through a typed table, then found again with the
    // same values as parameters of a WHERE clause.
    Db->ExecSQL(T("CREATE TABLE people_t (i INTEGER, l BIGINT, f DOUBLE PRECISION, s VARCHAR(50), m TEXT, b BOOLEAN, "
                  "d DATE, bl " + std::string(IsSqlite() ? "BLOB" : "BYTEA") + ", n INTEGER)"),
                nullptr);
    // A leap day, to show that dates make the round trip without shifting.
    const Rtl::TDateTime Day = Rtl::EncodeDate(2024, 2, 29);
    const Rtl::TBytes Blob{0, 1, 2, 255, 0};
    const std::string Memo(5000, 'm');
    auto SetAll = [&](TTestDataset& Ds) {
        Ds.ParamByName("i")->SetAsInteger(-123456);
        // This value lies above the range a double holds exactly, so a round trip through floating
        // point would change it.
        Ds.ParamByName("l")->SetAsLargeInt(9007199254740993LL);
        Ds.ParamByName("f")->SetAsFloat(2.25);
        // Non-ASCII letters and single quotes test that parameters are not spliced into the SQL
        // text.
        Ds.ParamByName("s")->SetAsString("grüße 'x'");
        Ds.ParamByName("m")->SetAsMemo(Memo);
        // Only the insert has a :b parameter. FindParam returns null for the select, so SetAll can
        // serve both statements.
        if (auto* B = Ds.GetParams()->FindParam("b")) B->SetAsBoolean(true);
        Ds.ParamByName("d")->SetAsDate(Day);
        Ds.ParamByName("bl")->SetAsBlob(Blob);
    };
    auto Ins = Query("insert into people_t (i, l, f, s, m, b, d, bl, n) values (:i, :l, :f, :s, :m, :b, :d, :bl, :n)");
    SetAll(*Ins);
    // Giving the cleared parameter a type sends a typed NULL for column n.
    Ins->ParamByName("n")->SetDataType(Data::ftInteger);
    Ins->ParamByName("n")->Clear();
    EXPECT_EQ(Ins->Execute(), 1);

    // The WHERE clause compares the memo and blob columns too. A row comes back only if they were
    // stored byte for byte.
    auto Sel = Query("select i, l, f, s, m, b, d, bl, n from people_t where i = :i and l = :l and f = :f and s = :s "
                     "and m = :m and d = :d and bl = :bl");
    SetAll(*Sel);
    {
        // Blob values as the provider hands them to the dataset.
        auto P = Db->CreateProvider();
        // Column index 0 is m and index 1 is bl in this select. The provider lives only inside
        // this block.
        P->ChangeSql(T("select m, bl from people_t"));
        P->Open(nullptr);
        ASSERT_FALSE(P->GetEOF());
        Rtl::TBytesStream M, B;
        P->BlobToStream(0, M);
        P->BlobToStream(1, B);
        EXPECT_EQ(M.Bytes(), Rtl::TBytes(Memo.begin(), Memo.end()));
        EXPECT_EQ(B.Bytes(), Blob);
    }
    Sel->Open();
    ASSERT_FALSE(Sel->GetEOF());
    EXPECT_EQ(Sel->FieldByName("I")->GetAsInteger(), -123456);
    EXPECT_EQ(Sel->FieldByName("L")->GetAsLargeInt(), 9007199254740993LL);
    EXPECT_DOUBLE_EQ(Sel->FieldByName("F")->GetAsFloat(), 2.25);
    EXPECT_EQ(Sel->FieldByName("S")->GetAsString(), "grüße 'x'");
    EXPECT_EQ(Sel->FieldByName("M")->GetAsString(), Memo);
    EXPECT_EQ(Sel->FieldByName("BL")->GetAsBytes(), Blob);
    EXPECT_TRUE(Sel->FieldByName("B")->GetAsBoolean());
    EXPECT_EQ(Sel->FieldByName("D")->GetAsDateTime(), Day);
    // The NULL written through the cleared parameter reads back as NULL.
    EXPECT_TRUE(Sel->FieldByName("N")->IsNull());
    Sel->Close();
    Db->ExecSQL(T("DROP TABLE people_t"), nullptr);
}

TEST_P(RemoteDataset, PagedQueryAndExecSQL) {
    Fill(50);
    auto Ds = Query("select id, name from people order by id");
    // A page size of 10 against 50 rows makes the walk go through several pages.
    Ds->SetPageSize(10);
    Ds->Open();
    EXPECT_EQ(WalkIds(*Ds).size(), 50u);
    // Ids 1 to 5 match, so 5 rows are affected.
    EXPECT_EQ(Db->ExecSQL(T("update people set name = 'x' where id <= 5"), nullptr), 5);
    Data::TParams P;
    P.CreateParam(Data::ftInteger, "lim", Data::ptInput)->SetAsInteger(40);
    // With lim 40 and 50 rows, ids 41 to 50 are deleted, which is 10 rows.
    EXPECT_EQ(Db->ExecSQL(T("delete from people where id > :lim"), &P), 10);
}

// The rolled-back id 100 must be missing and the committed id 200 present.
TEST_P(RemoteDataset, TransactionsCommitAndRollBack) {
    Fill(3);
    Db->BeginTransaction();
    Db->ExecSQL(T("insert into people (id) values (100)"), nullptr);
    Db->Rollback();
    Db->BeginTransaction();
    Db->ExecSQL(T("insert into people (id) values (200)"), nullptr);
    Db->Commit();
    auto Ds = Query("select id from people order by id");
    Ds->Open();
    EXPECT_EQ(WalkIds(*Ds), (std::vector<int>{1, 2, 3, 200}));
}

TEST_P(RemoteDataset, KeepAliveHoldsTheInstanceThroughATransaction) {
    // The instance timeout is 600, so the 1800 ms sleep below spans three timeouts. Only
    // keep-alive calls can keep the instance alive.
    StartServer({"--instance-timeout", "600"});  // same database, table already there
    std::atomic<int> KeepAlives{0};
    // Keep-alive requests may be sent from another thread, so the counter is atomic.
    Db->SetOnRequestSending([&](Rtl::TObject*, Cindral::THttpRequest& R) {
        if (R.Uri().ends_with("/keepalive")) ++KeepAlives;
    });
    Db->BeginTransaction();
    Db->ExecSQL(T("insert into people (id) values (1)"), nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(1800));  // three timeouts
    Db->Commit();  // the instance and its transaction are still there
    EXPECT_GE(KeepAlives.load(), 4);
    // Db lives on into TearDown, but the handler refers to a local of this body.
    Db->SetOnRequestSending(nullptr);  // the counter goes with this test body
    auto Ds = Query("select id from people");
    Ds->Open();
    EXPECT_EQ(WalkIds(*Ds), std::vector<int>{1});
}

// The instance is removed behind the component's back. Outside a transaction the next call
// re-creates it under a new id. Inside one, the call fails with status 410 and the component ends
// up disconnected with no transaction. The row from inside the lost transaction is never stored.
TEST_P(RemoteDataset, InstanceLostInsideAndOutsideATransaction) {
    auto RemoveInstance = [&](const std::string& Id) {
        // The request goes to the server's own host and port. The path prefix of its URL is kept
        // for the removedb command.
        QuorvelTest::TRawHttp Raw(QuorvelTest::TUrl::Parse(FServer->Url()));
        const auto Url = QuorvelTest::TUrl::Parse(FServer->Url());
        Raw.Request("POST", Url.Path + "/removedb",
                    {{"authorization", QuorvelTest::BasicAuth("quorvel", "mirafold")}, {"qvl-db-id", Id}}, {});
    };
    Db->SetConnected(true);
    const std::string First = Db->GetDBId();
    RemoveInstance(First);
    EXPECT_EQ(Db->ExecSQL(T("insert into people (id) values (1)"), nullptr), 1);  // silently re-created
    EXPECT_NE(Db->GetDBId(), First);
    EXPECT_TRUE(Db->GetConnected());

    Db->BeginTransaction();
    RemoveInstance(Db->GetDBId());
    try {
        Db->ExecSQL(T("insert into people (id) values (2)"), nullptr);
        FAIL();
    } catch (const EQuorvelRequestException& E) {
        EXPECT_EQ(E.StatusCode(), 410);
    }
    EXPECT_FALSE(Db->GetConnected());
    EXPECT_FALSE(Db->InTransaction());
    Db->SetConnected(true);
    auto Ds = Query("select id from people");
    Ds->Open();
    EXPECT_EQ(WalkIds(*Ds), std::vector<int>{1});
}

TEST_P(RemoteDataset, ErrorEntityAfterOneHundredRows) {
    // Rows large enough that the answer is on its way when the database fails at row 101, so
    // the failure can only come as an error entity in the body.
    Fill(150);
    // For ids above 100 the value fails. On SQLite, abs of the smallest 64-bit integer overflows.
    // On PostgreSQL, id / (id - id) divides by zero.
    const std::string Fail = IsSqlite() ? "CASE WHEN id > 100 THEN abs(id * 0 - 9223372036854775807 - 1) ELSE id END"
                                        : "CASE WHEN id > 100 THEN id / (id - id) ELSE id END";
    // About 3000 characters of padding per row. On SQLite, hex of 1500 bytes gives 3000
    // characters. On PostgreSQL, 94 md5 strings of 32 characters give 3008.
    const std::string Pad = IsSqlite() ? "hex(randomblob(1500))"
                                       : "(SELECT string_agg(md5(random()::text || g || id), '') FROM generate_series(1, 94) g)";
    // The failure must arrive the same way whether or not the body is compressed.
    for (bool Compress : {false, true}) {
        SCOPED_TRACE(Compress);
        Db->SetCompress(Compress);
        auto P = Db->CreateProvider();
        P->ChangeSql(T("select " + Fail + " as v, " + Pad + " as pad from people order by id"));
        P->Open(nullptr);
        int Rows = 0;
        try {
            for (; !P->GetEOF(); P->Next()) ++Rows;
            ADD_FAILURE() << "no error after " << Rows << " rows";
        } catch (const EQuorvelClientException& E) {
            // rfind at position 0 returns 0 only when the message starts with this prefix.
            EXPECT_EQ(E.Message().rfind("Server-side error while retrieving data:\n", 0), 0u) << E.Message();
        }
        // All 100 good rows are served before the error, and the error leaves the provider closed.
        EXPECT_EQ(Rows, 100);
        EXPECT_FALSE(P->GetActive());
    }
}

TEST_P(RemoteDataset, LargeResultGoesThroughATemporaryFileThatIsGoneAfterwards) {
    Fill(3000);
    // A 4096-byte memory cache is far too small for 3000 rows, so the result must spill into a
    // file.
    Db->SetMemoryCacheSize(4096);
    auto Ds = Query("select id, name, amount from people order by id");
    Ds->SetUnidirectional(true);
    Ds->Open();
    // Db is a TQuorvelDatabase, so its provider is a TQuorvelProvider and this cast holds.
    auto* P = static_cast<TQuorvelProvider*>(Ds->Provider());
    ASSERT_NE(P->TableData(), nullptr);
    const std::string File = P->TableData()->FileName();
    ASSERT_FALSE(File.empty());
    EXPECT_TRUE(Rtl::TFile::Exists(File));
    // While the file holds the rows, the memory part stays under the 4096-byte cap.
    EXPECT_LT(P->TableData()->MemorySize(), 4096);
    EXPECT_EQ(WalkIds(*Ds).size(), 3000u);
    Ds->Close();
    // Closing the dataset must delete the temporary file.
    EXPECT_FALSE(Rtl::TFile::Exists(File));
}

TEST_P(RemoteDataset, WrongCredentialsAndServerErrors) {
    // Disconnects first, so the next connect is a new request carrying the wrong password.
    Db->SetConnected(false);
    Db->SetPassword("wrong");
    try {
        Db->SetConnected(true);
        FAIL();
    } catch (const EQuorvelRequestException& E) {
        EXPECT_EQ(E.StatusCode(), 401);
        EXPECT_TRUE(E.Message().ends_with("\nAuthentication failed.")) << E.Message();
    }
    Db->SetPassword("mirafold");
    // After the right password is restored, a bad statement raises a request error but leaves the
    // component connected.
    EXPECT_THROW(Db->ExecSQL("select * from no_such_table_here", nullptr), EQuorvelRequestException);
    EXPECT_TRUE(Db->GetConnected());
}

// The parameter string becomes the test-name suffix, for example "OpensAndNavigates/sqlite".
INSTANTIATE_TEST_SUITE_P(Databases, RemoteDataset, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& Info) { return Info.param; });
