// The database a test parameterised by driver runs on.
#pragma once

#include <string>

namespace QuorvelTest {

// For "sqlite": the URL of a new SQLite file named Prefix-GUID.db in the temporary directory,
// whose path goes to File (the caller removes it). For any other driver: the PostgreSQL URL of
// QUORVEL_TEST_PG, or "" when it is not set (the caller skips the test).
std::string TestDatabaseUrl(const std::string& Driver, const std::string& Prefix, std::string& File);

// The message a test skipped for want of PostgreSQL gives.
inline constexpr const char* NoPostgresMessage = "QUORVEL_TEST_PG is not set; PostgreSQL tests skipped";

}  // namespace QuorvelTest
