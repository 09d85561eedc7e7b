// Behaviour common to both drivers: parameters, transactions, several datasets on one
// connection, failures, threads.
#include <thread>

#include "driverfixture.h"

using namespace Morvith;
using namespace Data;
using MorvithTest::DriverTest;

namespace {

// The values of the first column of every row.
std::vector<std::string> Column(TDataSet* DS)
{
    std::vector<std::string> R;
    for (; !DS->GetEOF(); DS->Next()) R.push_back(DS->Fields()[0]->GetAsString());
    return R;
}

std::string ClassAndMessage(const std::function<void()>& Action)
{
    try {
        Action();
    } catch (const Rtl::Exception& E) {
        return E.ClassName() + ": " + E.Message();
    }
    return "no exception";
}

}  // namespace

TEST_P(DriverTest, ConnectionBasics)
{
    EXPECT_EQ(FConn->SqlDialect(), IsPostgres() ? "PostgreSQL" : "SQLite");
    EXPECT_TRUE(FConn->IsConnected());
    FConn->Connect();  // again: nothing happens
    EXPECT_TRUE(FConn->IsConnected());
    auto A = FConn->CreateStatement();
    auto B = FConn->CreateStatement();
    EXPECT_NE(A, B);
    FConn->Disconnect();
    EXPECT_FALSE(FConn->IsConnected());
    EXPECT_THROW(A->Execute(), EDBError);
    EXPECT_THROW(FConn->BeginTransaction(), EDBNotConnected);
    FConn->Connect();
    if (IsPostgres()) Exec("SET search_path TO " + FSchema);
    A->SetSql("SELECT 1");
    EXPECT_EQ(A->Execute(), 0);
}

TEST_P(DriverTest, ParametersBindByNameAndCount)
{
    Exec("CREATE TABLE t (a INT, b VARCHAR(10))");
    EXPECT_EQ(Exec("INSERT INTO t VALUES (:a, :b)", {TDBParam("B", ftString, "x"), TDBParam("a", ftInteger, 1)}), 1);
    Exec("INSERT INTO t VALUES (:a, :a)", {TDBParam("a", ftInteger, 2)});
    EXPECT_EQ(Exec("UPDATE t SET a = a + 10"), 2);
    EXPECT_EQ(Exec("DELETE FROM t WHERE a > :n", {TDBParam("n", ftInteger, 100)}), 0);
    EXPECT_EQ(Exec("SELECT * FROM t"), 0);
    EXPECT_EQ(Scalar("SELECT b FROM t WHERE a = :\"the a\"", {TDBParam("THE A", ftInteger, 12)}), "2");
    // A string literal with a colon is not a marker; a null parameter matches nothing.
    EXPECT_EQ(Scalar("SELECT ':x' || b FROM t WHERE a = :a", {TDBParam("a", ftInteger, 11)}), ":xx");
    EXPECT_EQ(Scalar("SELECT count(*) FROM t WHERE a = :a", {TDBParam("a", ftInteger, Rtl::Variant::Null())}), "0");
    EXPECT_EQ(ClassAndMessage([&] { Exec("SELECT * FROM t WHERE a = :missing"); }),
              "EDBParameterError: No value for parameter 'missing'");
}

TEST_P(DriverTest, StatementRerunsWithNewParameters)
{
    Exec("CREATE TABLE t (a INT)");
    auto Insert = FConn->CreateStatement();
    Insert->SetSql("INSERT INTO t VALUES (:a)");
    for (int I = 1; I <= 5; ++I) {
        Insert->SetParams({TDBParam("a", ftInteger, I)});
        EXPECT_EQ(Insert->Execute(), 1);
    }
    auto Stmt = Query("SELECT a FROM t WHERE a >= :min ORDER BY a", {TDBParam("min", ftInteger, 4)});
    TDataSet* DS = Stmt->GetDataset();
    EXPECT_EQ(Column(DS), (std::vector<std::string>{"4", "5"}));
    DS->Close();
    Stmt->SetParams({TDBParam("min", ftLargeint, std::int64_t{2})});  // another type: prepared anew
    DS->Open();
    EXPECT_EQ(Column(DS), (std::vector<std::string>{"2", "3", "4", "5"}));
    // First on a forward-only dataset runs the query again.
    DS->First();
    EXPECT_EQ(DS->Fields()[0]->GetAsInteger(), 2);
    EXPECT_EQ(Stmt->GetDataset(), DS);
}

TEST_P(DriverTest, NestedTransactionsCommitAndRollBack)
{
    Exec("CREATE TABLE t (a INT)");
    auto Outer = FConn->BeginTransaction();
    Exec("INSERT INTO t VALUES (1)");
    auto Inner = FConn->BeginTransaction();
    Exec("INSERT INTO t VALUES (2)");
    Inner->Rollback();
    auto Inner2 = FConn->BeginTransaction();
    Exec("INSERT INTO t VALUES (3)");
    Inner2->Commit();
    EXPECT_THROW(Inner2->Commit(), EDBError);
    Outer->Commit();
    EXPECT_EQ(Scalar("SELECT count(*) FROM t"), "2");
    EXPECT_EQ(Scalar("SELECT sum(a) FROM t"), "4");

    // A handle released without an end rolls back.
    {
        auto T = FConn->BeginTransaction();
        Exec("INSERT INTO t VALUES (100)");
    }
    EXPECT_EQ(Scalar("SELECT count(*) FROM t"), "2");

    // Ending the outer level ends the inner ones with it.
    auto A = FConn->BeginTransaction();
    auto B = FConn->BeginTransaction();
    Exec("INSERT INTO t VALUES (7)");
    A->Rollback();
    EXPECT_EQ(ClassAndMessage([&] { B->Commit(); }), "EDBError: The transaction has already ended");
    EXPECT_EQ(Scalar("SELECT count(*) FROM t"), "2");

    // Another connection sees committed work only.
    auto Other = NewConnection();
    auto T = FConn->BeginTransaction();
    Exec("INSERT INTO t VALUES (8)");
    T->Commit();
    auto Stmt = Query(*Other, "SELECT count(*) FROM t");
    EXPECT_EQ(Stmt->GetDataset()->Fields()[0]->GetAsInteger(), 3);
}

TEST_P(DriverTest, TwoOpenDatasetsOnOneConnection)
{
    Exec("CREATE TABLE master (id INT)");
    Exec("CREATE TABLE detail (master_id INT, n INT)");
    auto Fill = FConn->BeginTransaction();
    for (int M = 1; M <= 30; ++M) {
        Exec("INSERT INTO master VALUES (:m)", {TDBParam("m", ftInteger, M)});
        for (int N = 1; N <= 3; ++N)
            Exec("INSERT INTO detail VALUES (:m, :n)", {TDBParam("m", ftInteger, M), TDBParam("n", ftInteger, N)});
    }
    Fill->Commit();
    auto Master = Query("SELECT id FROM master ORDER BY id");
    auto Detail = std::dynamic_pointer_cast<IDBDatasetStatement>(FConn->CreateStatement());
    Detail->SetSql("SELECT n FROM detail WHERE master_id = :id ORDER BY n");
    TDataSet* M = Master->GetDataset();
    TDataSet* D = Detail->GetDataset();
    int Masters = 0, Sum = 0;
    for (; !M->GetEOF(); M->Next()) {
        ++Masters;
        const int Id = M->Fields()[0]->GetAsInteger();
        EXPECT_EQ(Id, Masters);
        Detail->SetParams({TDBParam("id", ftInteger, Id)});
        D->Open();
        for (; !D->GetEOF(); D->Next()) Sum += Id * 10 + D->Fields()[0]->GetAsInteger();
        D->Close();
        // A command in between does not disturb the reading master either.
        if (Id == 10) Exec("UPDATE detail SET n = n WHERE master_id = 0");
    }
    EXPECT_EQ(Masters, 30);
    EXPECT_EQ(Sum, 3 * 10 * (30 * 31 / 2) + 30 * 6);
}

TEST_P(DriverTest, SqlErrorsNameTheDriverAndKeepTheConnectionUsable)
{
    const std::string Expected = IsPostgres() ? "EPostgresError: relation \"nope\" does not exist"
                                              : "ESQLiteError: no such table: nope";
    EXPECT_EQ(ClassAndMessage([&] { Query("SELECT * FROM nope"); }), Expected);
    EXPECT_EQ(ClassAndMessage([&] { Exec("SELECT * FROM nope"); }), Expected);
    Exec("CREATE TABLE t (a INT PRIMARY KEY)");
    Exec("INSERT INTO t VALUES (1)");
    const std::string Dup = ClassAndMessage([&] { Exec("INSERT INTO t VALUES (1)"); });
    EXPECT_EQ(Dup.substr(0, Dup.find(':')), IsPostgres() ? "EPostgresError" : "ESQLiteError");
    EXPECT_NE(Dup.find(IsPostgres() ? "duplicate key" : "UNIQUE constraint failed"), std::string::npos) << Dup;
    // A failure inside a transaction leaves it to roll back; the savepoint around it keeps the rest.
    auto Outer = FConn->BeginTransaction();
    Exec("INSERT INTO t VALUES (2)");
    auto Inner = FConn->BeginTransaction();
    EXPECT_THROW(Exec("INSERT INTO t VALUES (1)"), EDBError);
    Inner->Rollback();
    Outer->Commit();
    EXPECT_EQ(Scalar("SELECT count(*) FROM t"), "2");
    EXPECT_THROW(Exec("SELECT 1; SELECT 2"), EDBError);
    EXPECT_THROW(Exec("   "), EDBError);
    // A failure while the rows are read (after the first) reaches the reader.
    auto Stmt = std::dynamic_pointer_cast<IDBDatasetStatement>(FConn->CreateStatement());
    Stmt->SetSql(IsPostgres() ? "SELECT 10 / (3 - g) FROM generate_series(1, 5) g"
                              : "WITH RECURSIVE g(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM g WHERE x < 5) "
                                "SELECT CASE WHEN x < 3 THEN x ELSE abs(-9223372036854775807 - (x - 2)) END FROM g");
    TDataSet* DS = Stmt->GetDataset();
    EXPECT_THROW(
        {
            DS->Open();
            while (!DS->GetEOF()) DS->Next();
        },
        EDBError);
    DS->Close();
    EXPECT_EQ(Scalar("SELECT count(*) FROM t"), "2");
}

TEST_P(DriverTest, ThreadsShareOneConnection)
{
    Exec("CREATE TABLE t (a INT)");
    auto Fill = FConn->BeginTransaction();
    for (int I = 1; I <= 200; ++I) Exec("INSERT INTO t VALUES (:a)", {TDBParam("a", ftInteger, I)});
    Fill->Commit();
    std::atomic<int> Failures{0};
    std::vector<std::thread> Threads;
    for (int T = 0; T < 4; ++T)
        Threads.emplace_back([&, T] {
            try {
                for (int Round = 0; Round < 10; ++Round) {
                    auto Stmt = Query("SELECT a FROM t WHERE a > :t ORDER BY a", {TDBParam("t", ftInteger, T)});
                    TDataSet* DS = Stmt->GetDataset();
                    long Sum = 0;
                    for (; !DS->GetEOF(); DS->Next()) Sum += DS->Fields()[0]->GetAsInteger();
                    if (Sum != 200 * 201 / 2 - T * (T + 1) / 2) ++Failures;
                    Exec("UPDATE t SET a = a WHERE a = :t", {TDBParam("t", ftInteger, T)});
                }
            } catch (const std::exception& E) {
                ADD_FAILURE() << E.what();
                ++Failures;
            }
        });
    for (auto& T : Threads) T.join();
    EXPECT_EQ(Failures, 0);
}

TEST_P(DriverTest, DisconnectUnderAnOpenDataset)
{
    Exec("CREATE TABLE t (a INT)");
    auto Fill = FConn->BeginTransaction();
    for (int I = 0; I < 1000; ++I) Exec("INSERT INTO t VALUES (:a)", {TDBParam("a", ftInteger, I)});
    Fill->Commit();
    auto Stmt = Query("SELECT a FROM t");
    TDataSet* DS = Stmt->GetDataset();
    DS->Next();
    FConn->Disconnect();
    EXPECT_THROW(
        for (int I = 0; I < 1000; ++I) DS->Next(), EDBNotConnected);
    DS->Close();
    EXPECT_THROW(DS->Open(), EDBNotConnected);
}
