// A fixture that runs the same test against both drivers: a fresh SQLite file, or a private
// schema in the PostgreSQL database of QUORVEL_TEST_PG (skipped with a message when unset).
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <quorvel/data/dataset.h>
#include <quorvel/data/fields.h>
#include <quorvel/morvith/errors.h>
#include <quorvel/morvith/factory.h>
#include <quorvel/morvith/interfaces.h>

namespace MorvithTest {

// The PostgreSQL URL for tests, or empty.
std::string PostgresURL();

class DriverTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override;
    void TearDown() override;

    bool IsPostgres() const { return GetParam() == "postgres"; }
    // The declared type for this driver.
    const char* Type(const char* SQLite, const char* Postgres) const { return IsPostgres() ? Postgres : SQLite; }

    // A new connection to the test's database, connected.
    std::shared_ptr<Morvith::IDBConnection> NewConnection();
    // Runs a command on Conn (the test's main connection by default).
    int Exec(const std::string& Sql, const Morvith::TDBParams& Params = {});
    int Exec(Morvith::IDBConnection& Conn, const std::string& Sql, const Morvith::TDBParams& Params = {});
    // A statement with Sql and Params whose dataset is open.
    std::shared_ptr<Morvith::IDBDatasetStatement> Query(const std::string& Sql, const Morvith::TDBParams& Params = {});
    std::shared_ptr<Morvith::IDBDatasetStatement> Query(Morvith::IDBConnection& Conn, const std::string& Sql,
                                                        const Morvith::TDBParams& Params = {});
    // The one value of a one-row, one-column query, as text.
    std::string Scalar(const std::string& Sql, const Morvith::TDBParams& Params = {});

    std::string FURL;
    std::string FSchema;  // PostgreSQL: the test's own schema
    std::string FFile;    // SQLite: the test's own file
    std::shared_ptr<Morvith::IDBConnection> FConn;
};

// Test names "sqlite" / "postgres".
std::string DriverName(const ::testing::TestParamInfo<std::string>& Info);

}  // namespace MorvithTest
