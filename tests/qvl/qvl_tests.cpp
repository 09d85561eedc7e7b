// Black-box tests of the qvl shell: the binary of this build tree run as a process on a real
// SQLite file and, when QUORVEL_TEST_PG names one, on PostgreSQL.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <quorvel/rtl/path.h>

#include "support/server_process.h"

using QuorvelTest::TServerProcess;

namespace {

// Pastes the QUORVEL_BINARY_DIR string literal in front of the relative path at compile time, so
// each test runs the qvl built in this tree.
std::string QvlBinary() { return QUORVEL_BINARY_DIR "/apps/qvl/qvl"; }

// Wraps the text in single quotes for /bin/sh and turns each embedded quote into '\'' (close,
// escaped quote, reopen), so script text and paths reach the pipeline unchanged; e.g. it's becomes
// 'it'\''s'.
std::string ShellQuote(const std::string& S) {
    std::string Q = "'";
    for (char C : S) Q += C == '\'' ? std::string("'\\''") : std::string(1, C);
    return Q + "'";
}

// Each test gets its own SQLite file with four rows that between them hold NULLs, a comma, an
// empty string, embedded double quotes, a negative fraction and non-ASCII text.
class QvlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The GUID file name keeps tests that run at the same time from sharing one database.
        FFile = Rtl::TPath::Combine(Rtl::TPath::GetTempPath(), "quorvel-qvl-" + Rtl::TPath::GetGUIDFileName() + ".db");
        // The fixture is built through qvl itself, so a broken shell fails every test here in
        // SetUp. Three statements give three status lines: the CREATE reports 0 rows and each
        // INSERT reports 2.
        auto R = Qvl({"-c",
                      "CREATE TABLE people (id INTEGER PRIMARY KEY, name VARCHAR(40), note VARCHAR(40), amount DOUBLE PRECISION);"
                      "INSERT INTO people VALUES (1, 'Ada', 'a,b', 1.5), (2, 'Kurt Gödel', NULL, -20.25);"
                      "INSERT INTO people VALUES (3, '漢字', '', 300), (4, NULL, 'say \"hi\"', NULL)"});
        // ASSERT stops the test before its body runs against a half-built table.
        ASSERT_EQ(R.ExitCode, 0) << R.Err;
        ASSERT_EQ(R.Out, "0 rows affected\n2 rows affected\n2 rows affected\n");
    }
    // A missing file is not an error for std::filesystem::remove, so teardown still completes
    // after a failed SetUp.
    void TearDown() override { std::filesystem::remove(FFile); }

    // Puts --database with the fixture's file in front of the given arguments. Args is taken by
    // value, so the insert never touches the caller's vector; Env adds variables to the child's
    // environment.
    TServerProcess::TResult Qvl(std::vector<std::string> Args, const std::map<std::string, std::string>& Env = {}) {
        Args.insert(Args.begin(), {"--database", "sqlite:" + FFile});
        return TServerProcess::Run(QvlBinary(), Args, Env);
    }

    std::string FFile;
};

// Each column is as wide as its widest cell, header included. Numbers are right-aligned, text is
// left-aligned and NULL prints as the word NULL, unlike the empty string. Width counts display
// cells, not bytes: 漢字 fills 4 of the 10 cells that the longest name sets, and ö fills one.
TEST_F(QvlTest, PrintsAnAlignedTableWithNullsAndWideCharacters) {
    auto R = Qvl({"-c", "SELECT id, name, note, amount FROM people ORDER BY id"});
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    EXPECT_EQ(R.Err, "");
    EXPECT_EQ(R.Out,
              " id | name       | note     | amount\n"
              "----+------------+----------+--------\n"
              "  1 | Ada        | a,b      |    1.5\n"
              "  2 | Kurt Gödel | NULL     | -20.25\n"
              "  3 | 漢字       |          |    300\n"
              "  4 | NULL       | say \"hi\" |   NULL\n"
              "(4 rows)\n");
}

// SQLite's TEXT and BLOB columns arrive as memo and blob fields, read through the dataset's blob
// streams. An empty memo is an empty blob, and an empty blob counts as null.
TEST_F(QvlTest, PrintsTextAndBinaryColumns) {
    // Three output parts in order: 0 rows for the CREATE, 2 for the INSERT, then the table. The
    // newline inside the text prints escaped as \n, which makes that cell 10 wide, and the blob
    // prints as \x followed by hex. SQLite sorts NULL lowest, so DESC puts the null row last.
    auto R = Qvl({"-c", "CREATE TABLE docs (t TEXT, b BLOB); INSERT INTO docs VALUES ('two\nlines', x'00ff'), ('', NULL);"
                        "SELECT t, b FROM docs ORDER BY b DESC"});
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    EXPECT_EQ(R.Out,
              "0 rows affected\n2 rows affected\n"
              " t          | b\n"
              "------------+--------\n"
              " two\\nlines | \\x00ff\n"
              " NULL       | NULL\n"
              "(2 rows)\n");
}

// Records end in CRLF after a header row. A field is quoted only when it holds a comma or a quote,
// and inner quotes are doubled. The empty string prints as "" while NULL prints as nothing, so the
// two stay apart. Numbers and row counts carry no footer.
TEST_F(QvlTest, PrintsCsvWithHeaderRowAndQuoting) {
    auto R = Qvl({"--csv", "-c", "SELECT id, name, note FROM people ORDER BY id; UPDATE people SET amount = 0 WHERE id > 2"});
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    EXPECT_EQ(R.Out,
              "id,name,note\r\n"
              "1,Ada,\"a,b\"\r\n"
              "2,Kurt Gödel,\r\n"
              "3,漢字,\"\"\r\n"
              "4,,\"say \"\"hi\"\"\"\r\n");
    EXPECT_EQ(R.Err, "2 rows affected\n");  // status lines stay out of the CSV
}

TEST_F(QvlTest, SplitsStatementsOnlyAtSemicolonsOutsideQuotesAndComments) {
    auto R = Qvl({"--csv", "-c",
                  "SELECT id FROM people WHERE name = 'Ada;' OR note = 'a,b'; -- not; a statement\n"
                  "SELECT \"id;\" FROM (SELECT id AS \"id;\" FROM people WHERE id = 2) /* ; */ ;;  ;"
                  "SELECT id AS y FROM people WHERE name <> 'it''s;' AND id = 3 /* last, no semicolon */",
                  "-c", "  -- only a comment;\n"});
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    EXPECT_EQ(R.Out, "id\r\n1\r\nid;\r\n2\r\ny\r\n3\r\n");
}

TEST_F(QvlTest, DecidesBetweenQueryAndExecuteByTheStatement) {
    auto R = Qvl({"-c",
                  "WITH t AS (SELECT 7 AS n) SELECT n FROM t;"
                  "PRAGMA user_version = 3;"
                  "PRAGMA user_version;"
                  "DELETE FROM people WHERE id = 4 RETURNING id;"
                  "VALUES (1);"
                  "DELETE FROM people WHERE id > 2"});
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    // The dash row is the column width plus two: the column n is 1 wide, so it gets three dashes.
    EXPECT_NE(R.Out.find(" n\n---\n 7\n(1 rows)\n"), std::string::npos) << R.Out;
    EXPECT_NE(R.Out.find(" user_version\n--------------\n            3\n(1 rows)\n"), std::string::npos) << R.Out;
    EXPECT_NE(R.Out.find(" id\n----\n  4\n(1 rows)\n"), std::string::npos) << R.Out;
    // RETURNING already removed id 4, so the final DELETE WHERE id > 2 finds only id 3. The
    // leading \n makes the match a whole line.
    EXPECT_NE(R.Out.find("\n1 rows affected\n"), std::string::npos) << R.Out;
}

// Statements run in order and the first error ends the run with status 1. The DELETE before the
// error has already taken effect, and the error goes to stderr with the qvl: prefix and the
// database's message.
TEST_F(QvlTest, StopsAtTheFirstFailingStatementWithStatusOne) {
    auto R = Qvl({"-c", "DELETE FROM people WHERE id = 1; SELECT * FROM no_such_table; DELETE FROM people"});
    EXPECT_EQ(R.ExitCode, 1);
    EXPECT_EQ(R.Out, "1 rows affected\n");
    // rfind with position 0 only matches at the start, so this is a starts-with test.
    EXPECT_EQ(R.Err.rfind("qvl: ", 0), 0u) << R.Err;
    EXPECT_NE(R.Err.find("no_such_table"), std::string::npos) << R.Err;
    auto Count = Qvl({"--csv", "-c", "SELECT COUNT(*) AS n FROM people"});
    // 3 is the four fixture rows minus the one deleted before the failure; had the last DELETE
    // run, the count would be 0.
    EXPECT_EQ(Count.Out, "n\r\n3\r\n");  // the statement after the failure never ran
}

// Without -c, qvl reads its script from standard input. Statements may span lines, and a quoted
// string may hold both a semicolon and a newline. The third statement fails, so SELECT 1 never
// prints and the status is 1.
TEST_F(QvlTest, ReadsStatementsFromStandardInput) {
    const std::string Script = "SELECT name FROM people\n WHERE id = 1;\nSELECT name AS v FROM people WHERE id = 2 OR note = 'x;\ny';\n"
                               "SELECT nothing FROM nowhere;\nSELECT 1;\n";
    // Goes through /bin/sh so printf can pipe the script into qvl. printf %s writes its argument
    // without reading backslashes or percent signs, and every piece of the pipeline is
    // shell-quoted.
    auto R = TServerProcess::Run("/bin/sh", {"-c", "printf %s " + ShellQuote(Script) + " | " + ShellQuote(QvlBinary()) +
                                                       " --csv --database " + ShellQuote("sqlite:" + FFile)});
    EXPECT_EQ(R.ExitCode, 1);
    EXPECT_EQ(R.Out, "name\r\nAda\r\nv\r\nKurt Gödel\r\n");
    EXPECT_EQ(R.Err.rfind("qvl: ", 0), 0u) << R.Err;
}

// The same shell through a real quorvel-server serving the fixture's file.
TEST_F(QvlTest, RunsOnAServerWithTheServersCredentials) {
    // Port 0 lets the system pick a free port, and Url() reports the address actually bound. The
    // server's account password is given through its environment.
    TServerProcess Server(QuorvelTest::ServerBinary(),
                          {"--database", "sqlite:" + FFile, "--listen", "127.0.0.1:0", "--user", "alice"},
                          {{"QUORVEL_PASSWORD", "s3cret"}});
    // Puts --server with the running server's URL in front of the arguments, as Qvl puts
    // --database.
    auto Remote = [&](std::vector<std::string> Args, const std::map<std::string, std::string>& Env) {
        Args.insert(Args.begin(), {"--server", Server.Url()});
        return TServerProcess::Run(QvlBinary(), Args, Env);
    };
    // This environment passes the password to qvl through QUORVEL_PASSWORD instead of the command
    // line.
    const std::map<std::string, std::string> Alice{{"QUORVEL_PASSWORD", "s3cret"}};

    // Rows fetched over the server print exactly as a local table would.
    auto Table = Remote({"--user", "alice", "-c", "SELECT id, name FROM people WHERE id < 3 ORDER BY id"}, Alice);
    EXPECT_EQ(Table.ExitCode, 0) << Table.Err;
    EXPECT_EQ(Table.Out,
              " id | name\n"
              "----+------------\n"
              "  1 | Ada\n"
              "  2 | Kurt Gödel\n"
              "(2 rows)\n");

    // Here the password is given with --password and the environment is empty, so either source is
    // accepted. In CSV mode the UPDATE's status still goes to stderr, and the double 1 prints as
    // 1.
    auto Csv = Remote({"--user", "alice", "--password", "s3cret", "--csv", "-c",
                       "UPDATE people SET amount = 1 WHERE id <= 2; SELECT id, amount FROM people WHERE id <= 2 ORDER BY id"},
                      {});
    EXPECT_EQ(Csv.ExitCode, 0) << Csv.Err;
    EXPECT_EQ(Csv.Out, "id,amount\r\n1,1\r\n2,1\r\n");
    EXPECT_EQ(Csv.Err, "2 rows affected\n");

    // A failure on the server ends the run just as locally: the first table has printed, the third
    // statement never runs and the status is 1.
    auto Failing = Remote({"--user", "alice", "-c", "SELECT 1 AS one; SELECT * FROM no_such_table; SELECT 2"}, Alice);
    EXPECT_EQ(Failing.ExitCode, 1);
    EXPECT_EQ(Failing.Out, " one\n-----\n   1\n(1 rows)\n");
    EXPECT_EQ(Failing.Err.rfind("qvl: ", 0), 0u) << Failing.Err;
    EXPECT_NE(Failing.Err.find("no_such_table"), std::string::npos) << Failing.Err;

    // Both login attempts fail: the first sends no credentials and the second a wrong password.
    // Each must end with status 1, print nothing on stdout and keep the server's password out of
    // the error text.
    for (const auto& Args : std::vector<std::vector<std::string>>{
             {"-c", "SELECT 1"},                                            // the package defaults
             {"--user", "alice", "--password", "wrong", "-c", "SELECT 1"}}) {
        auto Refused = Remote(Args, {});
        EXPECT_EQ(Refused.ExitCode, 1);
        EXPECT_EQ(Refused.Out, "");
        EXPECT_EQ(Refused.Err.rfind("qvl: ", 0), 0u) << Refused.Err;
        EXPECT_NE(Refused.Err.find("Authentication failed."), std::string::npos) << Refused.Err;
        EXPECT_EQ(Refused.Err.find("s3cret"), std::string::npos);
    }
}

// Runs only when QUORVEL_TEST_PG holds a connection string; GTEST_SKIP leaves the test at once.
// The process id in the table name keeps concurrent runs on one database apart. $$…$$, $t$…$t$ and
// E'…\'…' strings may hold semicolons, and $$ inside a $t$ quote does not end it. WITH…INSERT
// counts as an execute and WITH…DELETE…RETURNING…SELECT as a query.
TEST(QvlPostgreSQL, DollarQuotesEscapeStringsAndWithStatements) {
    const char* Pg = std::getenv("QUORVEL_TEST_PG");
    if (!Pg || !*Pg) GTEST_SKIP() << "QUORVEL_TEST_PG is not set; PostgreSQL tests skipped";
    const std::string Table = "qvl_shell_" + std::to_string(getpid());
    auto R = TServerProcess::Run(
        QvlBinary(), {"--database", Pg, "--csv", "-c",
                      "DROP TABLE IF EXISTS " + Table + "; CREATE TABLE " + Table + " (id integer, s varchar(20));"
                      "SELECT $$a;b$$::varchar(10) AS x, $t$ $$; $t$::varchar(10) AS y;"
                      "SELECT E'it\\'s;'::varchar(10) AS z;"
                      "WITH v(id) AS (VALUES (1), (2)) INSERT INTO " + Table + " (id) SELECT id FROM v;"
                      "WITH d AS (DELETE FROM " + Table + " WHERE id = 1 RETURNING id) SELECT id FROM d;"
                      "DROP TABLE " + Table});
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    // The spaces around $$; are kept and left unquoted in CSV, and id 1 is the row that the CTE's
    // DELETE returned.
    EXPECT_EQ(R.Out, "x,y\r\na;b, $$; \r\nz\r\nit's;\r\nid\r\n1\r\n");
    // Searched rather than matched whole, because the DROP and CREATE statements print their own
    // status lines around it.
    EXPECT_NE(R.Err.find("2 rows affected\n"), std::string::npos) << R.Err;
}

// --help writes usage to stdout and exits 0, and each listed option, variable and phrase must
// appear in it.
TEST(QvlCommandLine, HelpAndBadCommandLines) {
    auto Help = TServerProcess::Run(QvlBinary(), {"--help"});
    EXPECT_EQ(Help.ExitCode, 0);
    for (const char* Word : {"--server", "--database", "--user", "--password", "--password-prompt", "--ca-file", "-c", "--csv",
                             "QUORVEL_PASSWORD", "rows affected", "Exit status"})
        EXPECT_NE(Help.Out.find(Word), std::string::npos) << Word;

    // Each line must be refused with status 2: no target at all; both --database and --server;
    // --user with a local database; --database without its value; an unknown option; both
    // --password and --password-prompt; --ca-file with a local database.
    const std::vector<std::vector<std::string>> Bad = {
        {},
        {"--database", "sqlite::memory:", "--server", "http://127.0.0.1:1/quorvel"},
        {"--database", "sqlite::memory:", "--user", "u"},
        {"--database"},
        {"--database", "sqlite::memory:", "--frobnicate"},
        {"--server", "http://127.0.0.1:1/q", "--password", "p", "--password-prompt"},
        {"--database", "sqlite::memory:", "--ca-file", "ca.pem"},
    };
    for (const auto& Args : Bad) {
        auto R = TServerProcess::Run(QvlBinary(), Args);
        // PrintToString puts the failing command line into the failure message.
        EXPECT_EQ(R.ExitCode, 2) << testing::PrintToString(Args);
        EXPECT_EQ(R.Err.rfind("qvl: ", 0), 0u) << R.Err;
    }
    // An unknown driver prefix and an unreadable CA file end with status 1, not the 2 given for a
    // bad command line, and the CA error message names the CA file.
    auto NoDriver = TServerProcess::Run(QvlBinary(), {"--database", "nosuchdriver:x", "-c", "SELECT 1"});
    EXPECT_EQ(NoDriver.ExitCode, 1);
    EXPECT_EQ(NoDriver.Err.rfind("qvl: ", 0), 0u) << NoDriver.Err;
    auto NoCA = TServerProcess::Run(QvlBinary(), {"--server", "https://127.0.0.1:1/q", "--ca-file", "/nonexistent/ca.pem",
                                                  "-c", "SELECT 1"});
    EXPECT_EQ(NoCA.ExitCode, 1);
    EXPECT_NE(NoCA.Err.find("CA file"), std::string::npos) << NoCA.Err;
}

}  // namespace
