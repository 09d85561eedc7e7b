// A quorvel-server process over a fresh database, with helpers to speak the protocol to it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/raw_http.h"
#include "support/server_process.h"

namespace QuorvelTest {

using THeaders = std::vector<std::pair<std::string, std::string>>;

enum class TDbKind { SQLite, PostgreSQL };
std::string KindName(const ::testing::TestParamInfo<TDbKind>& Info);

// A database for one test: a new SQLite file, or the PostgreSQL database of QUORVEL_TEST_PG
// (tables get names unique to the test). Url() is empty when PostgreSQL is not configured.
class TTestDatabase {
public:
    explicit TTestDatabase(TDbKind Kind);
    ~TTestDatabase();
    TDbKind Kind() const { return FKind; }
    const std::string& Url() const { return FUrl; }
    // A table name of this test: Base plus a suffix unique to the run.
    std::string Table(const std::string& Base) const { return Base + FSuffix; }
    // SQL filling Table(id INTEGER PRIMARY KEY, name VARCHAR(10), pad TEXT) with Rows rows,
    // id 1..Rows, name 'n<id>', pad PadBytes random characters.
    std::string FillSql(const std::string& Table, int Rows, int PadBytes) const;
    // A column expression that equals id up to Rows rows and then makes the database fail.
    std::string FailAfter(int Rows) const;

private:
    TDbKind FKind;
    std::string FUrl;
    std::string FFile;
    std::string FSuffix;
};

class TServer {
public:
    TServer(const std::string& DatabaseUrl, std::vector<std::string> ExtraArgs = {},
            const std::map<std::string, std::string>& Env = {});
    TServerProcess& Process() { return *FProcess; }
    const TUrl& Url() const { return FUrl; }
    std::string Path(const std::string& Command) const { return Command.empty() ? FUrl.Path : FUrl.Path + "/" + Command; }

    // POST with the default credentials unless Headers carry "authorization" (an empty value
    // sends none).
    TRawResponse Post(const std::string& Command, THeaders Headers = {}, const TByteString& Body = {});
    // A new instance; its id.
    std::string NewInstance(THeaders Headers = {});
    // "execute" on instance Id; fails the test unless it answers 200.
    void Execute(const std::string& Id, const std::string& Sql);

private:
    std::unique_ptr<TServerProcess> FProcess;
    TUrl FUrl;
};

// Skips the test when PostgreSQL is not configured.
#define QUORVEL_NEED_DATABASE(Db)                                                                 \
    do {                                                                                          \
        if ((Db).Url().empty()) GTEST_SKIP() << "QUORVEL_TEST_PG is not set; PostgreSQL test skipped"; \
    } while (0)

}  // namespace QuorvelTest
