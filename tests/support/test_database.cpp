/*
 * Chooses the database URL for a driver-parameterised test: a fresh uniquely named SQLite file
 * under the temporary directory, or PostgreSQL from the environment.
 */
#include "support/test_database.h"

#include <cstdlib>

#include <quorvel/rtl/path.h>

namespace QuorvelTest {

std::string TestDatabaseUrl(const std::string& Driver, const std::string& Prefix, std::string& File) {
    if (Driver == "sqlite") {
        File = Rtl::TPath::Combine(Rtl::TPath::GetTempPath(), Prefix + "-" + Rtl::TPath::GetGUIDFileName() + ".db");
        return "sqlite:" + File;
    }
    const char* Pg = std::getenv("QUORVEL_TEST_PG");
    return Pg ? Pg : "";
}

}  // namespace QuorvelTest
