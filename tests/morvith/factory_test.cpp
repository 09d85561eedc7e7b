// Connections by URL.
#include <gtest/gtest.h>

#include <quorvel/morvith/errors.h>
#include <quorvel/morvith/factory.h>

using namespace Morvith;

TEST(ConnectionFactory, ChoosesTheDriverByScheme)
{
    EXPECT_EQ(CreateConnectionFromURL("sqlite::memory:")->SqlDialect(), "SQLite");
    EXPECT_EQ(CreateConnectionFromURL("SQLite:/tmp/x.db")->SqlDialect(), "SQLite");
    EXPECT_EQ(CreateConnectionFromURL("postgresql://u@localhost/db")->SqlDialect(), "PostgreSQL");
    EXPECT_EQ(CreateConnectionFromURL("postgres://localhost")->SqlDialect(), "PostgreSQL");
    EXPECT_EQ(CreateConnectionFromURL("postgresql:host=/tmp dbname=x")->SqlDialect(), "PostgreSQL");
    auto Factory = CreateConnectionFactory("sqlite::memory:");
    auto A = Factory->CreateConnection();
    auto B = Factory->CreateConnection();
    EXPECT_NE(A, B);
    EXPECT_FALSE(A->IsConnected());
}

TEST(ConnectionFactory, RefusesUnknownSchemesWithoutShowingTheRest)
{
    const std::pair<const char*, const char*> Bad[] = {
        {"mysql://root:secret@host/db", "Unknown database URL scheme 'mysql'; use sqlite: or postgresql:"},
        {"/var/db/file.db", "The database URL has no scheme; use sqlite:FILE or postgresql://..."},
        {"sqlite:", "The sqlite: URL names no database file"},
    };
    for (const auto& [URL, Message] : Bad) {
        try {
            CreateConnectionFactory(URL);
            ADD_FAILURE() << URL;
        } catch (const EDBError& E) {
            EXPECT_EQ(E.Message(), Message);
        }
    }
}
