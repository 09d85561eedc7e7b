#include "driverfixture.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <unistd.h>

namespace MorvithTest {

using namespace Morvith;

namespace {

std::atomic<int> Counter{0};

}  // namespace

std::string PostgresURL()
{
    const char* Url = std::getenv("QUORVEL_TEST_PG");
    return Url ? Url : "";
}

std::string DriverName(const ::testing::TestParamInfo<std::string>& Info) { return Info.param; }

void DriverTest::SetUp()
{
    const std::string Unique = std::to_string(::getpid()) + "_" + std::to_string(Counter++);
    if (IsPostgres()) {
        FURL = PostgresURL();
        if (FURL.empty()) GTEST_SKIP() << "QUORVEL_TEST_PG is not set: PostgreSQL driver tests skipped";
        FSchema = "morvith_test_" + Unique;
        auto Admin = CreateConnectionFromURL(FURL);
        Admin->Connect();
        Exec(*Admin, "CREATE SCHEMA " + FSchema);
    } else {
        FFile = (std::filesystem::temp_directory_path() / ("morvith_test_" + Unique + ".db")).string();
        FURL = "sqlite:" + FFile;
    }
    FConn = NewConnection();
}

void DriverTest::TearDown()
{
    FConn.reset();
    if (!FSchema.empty()) {
        auto Admin = CreateConnectionFromURL(FURL);
        Admin->Connect();
        Exec(*Admin, "DROP SCHEMA " + FSchema + " CASCADE");
    }
    if (!FFile.empty()) std::filesystem::remove(FFile);
}

std::shared_ptr<IDBConnection> DriverTest::NewConnection()
{
    auto Conn = CreateConnectionFromURL(FURL);
    Conn->Connect();
    if (IsPostgres()) Exec(*Conn, "SET search_path TO " + FSchema);
    return Conn;
}

int DriverTest::Exec(const std::string& Sql, const TDBParams& Params) { return Exec(*FConn, Sql, Params); }

int DriverTest::Exec(IDBConnection& Conn, const std::string& Sql, const TDBParams& Params)
{
    auto Stmt = Conn.CreateStatement();
    Stmt->SetSql(Sql);
    Stmt->SetParams(Params);
    return Stmt->Execute();
}

std::shared_ptr<IDBDatasetStatement> DriverTest::Query(const std::string& Sql, const TDBParams& Params)
{
    return Query(*FConn, Sql, Params);
}

std::shared_ptr<IDBDatasetStatement> DriverTest::Query(IDBConnection& Conn, const std::string& Sql,
                                                       const TDBParams& Params)
{
    auto Stmt = std::dynamic_pointer_cast<IDBDatasetStatement>(Conn.CreateStatement());
    EXPECT_TRUE(Stmt);
    Stmt->SetSql(Sql);
    Stmt->SetParams(Params);
    Stmt->GetDataset()->Open();
    return Stmt;
}

std::string DriverTest::Scalar(const std::string& Sql, const TDBParams& Params)
{
    auto Stmt = Query(Sql, Params);
    Data::TDataSet* DS = Stmt->GetDataset();
    EXPECT_FALSE(DS->GetEOF()) << Sql;
    return DS->GetEOF() || DS->Fields()[0]->IsNull() ? "<null>" : DS->Fields()[0]->GetAsString();
}

INSTANTIATE_TEST_SUITE_P(Drivers, DriverTest, ::testing::Values("sqlite", "postgres"), DriverName);

}  // namespace MorvithTest
