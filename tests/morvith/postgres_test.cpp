// PostgreSQL only: its own types, streaming, and a server that goes away. Long results come from
// generate_series in the select list, which PostgreSQL streams (in FROM it would be collected first).
#include <chrono>
#include <functional>
#include <thread>

#include <quorvel/data/fielddefs.h>
#include <quorvel/morvith/postgres.h>
#include <quorvel/rtl/bcd.h>

#include "driverfixture.h"

using namespace Morvith;
using namespace Data;

namespace {

// PostgresTest adds nothing to DriverTest; as a separate fixture it can be instantiated at the end
// of the file with the "postgres" driver alone.
class PostgresTest : public MorvithTest::DriverTest {};

// Runs Action and returns the class name of the Rtl::Exception it throws, or "no exception" if it
// returns normally, so a test can check the exact exception class with EXPECT_EQ; any other
// exception type propagates unchanged.
std::string RunAndRead(const std::function<void()>& Action)
{
    try {
        Action();
    } catch (const Rtl::Exception& E) {
        return E.ClassName();
    }
    return "no exception";
}

}  // namespace

TEST_P(PostgresTest, OwnTypesMapAsDocumented)
{
    // With the session zone at UTC, the timestamptz literal given at +00 is expected back as
    // 07:08:09 and not shifted to the server's local zone.
    Exec("SET TimeZone = 'UTC'");
    auto Stmt = Query(
        "SELECT 1.5::float4 AS f4, 123456789012345678901234567890.123456789::numeric AS n, "
        "1.5::numeric(70,2) AS wide, '{\"a\": [1, \"\u00e9\"]}'::jsonb AS j, 42::oid AS o, 'ab'::char(3) AS c, "
        "'x'::name AS nm, interval '1 day 02:00' AS iv, ARRAY[1,2] AS arr, '-12.34'::money AS m, "
        "timestamptz '2024-05-06 07:08:09.123456+00' AS ts, "
        "'12:00:00.9999'::time AS t");
    TDataSet* DS = Stmt->GetDataset();
    auto F = [&](const char* Name) { return DS->FieldByName(Name); };
    EXPECT_EQ(F("f4")->GetDataType(), ftSingle);
    EXPECT_EQ(F("f4")->GetAsFloat(), 1.5);
    EXPECT_EQ(F("n")->GetDataType(), ftFMTBcd);
    // This numeric has 39 significant digits and still maps to ftFMTBcd, reading back digit for
    // digit through BcdToStr.
    EXPECT_EQ(Rtl::BcdToStr(F("n")->GetAsBCD()), "123456789012345678901234567890.123456789");
    // A numeric declared with precision 70 is expected as ftMemo, not BCD, and its text "1.50"
    // keeps the declared scale of 2.
    EXPECT_EQ(F("wide")->GetDataType(), ftMemo);
    EXPECT_EQ(F("wide")->GetAsString(), "1.50");
    EXPECT_EQ(F("j")->GetDataType(), ftMemo);
    EXPECT_EQ(F("j")->GetAsString(), "{\"a\": [1, \"\u00e9\"]}");
    EXPECT_EQ(F("o")->GetDataType(), ftLongWord);
    EXPECT_EQ(F("c")->GetDataType(), ftFixedChar);
    // char(3) pads 'ab' with one space to the declared length of 3.
    EXPECT_EQ(F("c")->GetAsString(), "ab ");
    EXPECT_EQ(F("nm")->GetDataType(), ftString);
    EXPECT_EQ(F("iv")->GetAsString(), "1 day 02:00:00");
    EXPECT_EQ(F("arr")->GetAsString(), "{1,2}");
    EXPECT_EQ(F("m")->GetDataType(), ftCurrency);
    EXPECT_EQ(F("m")->GetAsFloat(), -12.34);
    EXPECT_EQ(F("ts")->GetDataType(), ftDateTime);
    // The microseconds .123456 are expected as 123 ms, and at the next line .9999 s as 999 ms, so
    // sub-millisecond digits are truncated: rounding would turn 12:00:00.9999 into 12:00:01.000.
    EXPECT_EQ(F("ts")->GetAsDateTime(), Rtl::EncodeDate(2024, 5, 6) + Rtl::EncodeTime(7, 8, 9, 123));
    EXPECT_EQ(F("t")->GetAsDateTime(), Rtl::EncodeTime(12, 0, 0, 999));
}

TEST_P(PostgresTest, ValuesOutsideTheFieldTypeRaise)
{
    // Each literal is valid in PostgreSQL but has no value in its mapped field type: an infinite
    // date, a BC date, 24:00, NaN, and a numeric of 70 nines.
    for (const char* Sql : {"SELECT 'infinity'::date", "SELECT '0044-03-15 BC'::date", "SELECT '24:00'::time",
                            "SELECT 'NaN'::numeric", "SELECT repeat('9', 70)::numeric"}) {
        SCOPED_TRACE(Sql);
        // The comparison is on the exception class name, so raising any other class fails the
        // test.
        EXPECT_EQ(RunAndRead([&] { Query(Sql); }), "EDBConversionError");
    }
    // After five failed conversions the same connection still answers a query.
    EXPECT_EQ(Scalar("SELECT 1"), "1");
}

TEST_P(PostgresTest, TypedParametersKeepTheirTypes)
{
    // :i is bound as ftInteger, so :i + 1 is integer arithmetic and 41 gives 42 typed ftInteger.
    // :n is FromUnits(12345), which reads as 1.2345 at four decimal places, so doubling it gives
    // "2.4690".
    auto Stmt = Query("SELECT :i + 1 AS i, :b AS b, :d AS d, :g AS g, :n * 2 AS n, :t AS t",
                      {TDBParam("i", ftInteger, 41), TDBParam("b", ftBoolean, true),
                       TDBParam("d", ftDate, Rtl::Variant::FromDateTime(Rtl::EncodeDate(2020, 1, 2))),
                       TDBParam("g", ftGuid, "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"),
                       TDBParam("n", ftCurrency, Rtl::Currency::FromUnits(12345)), TDBParam("t", ftString, "x")});
    TDataSet* DS = Stmt->GetDataset();
    EXPECT_EQ(DS->FieldByName("i")->GetDataType(), ftInteger);
    EXPECT_EQ(DS->FieldByName("i")->GetAsInteger(), 42);
    EXPECT_EQ(DS->FieldByName("b")->GetDataType(), ftBoolean);
    EXPECT_EQ(DS->FieldByName("d")->GetDataType(), ftDate);
    EXPECT_EQ(DS->FieldByName("g")->GetDataType(), ftGuid);
    EXPECT_EQ(Rtl::BcdToStr(DS->FieldByName("n")->GetAsBCD()), "2.4690");
    EXPECT_EQ(DS->FieldByName("t")->GetAsString(), "x");
}

TEST_P(PostgresTest, CommitOfAFailedTransactionRaises)
{
    Exec("CREATE TABLE t (a INT)");
    auto T = FConn->BeginTransaction();
    Exec("INSERT INTO t VALUES (1)");
    // After this error PostgreSQL treats the transaction as aborted and answers a later COMMIT
    // with a rollback; the driver must report that commit as EPostgresError rather than as
    // success.
    EXPECT_THROW(Exec("SELECT * FROM nope"), EPostgresError);
    EXPECT_EQ(RunAndRead([&] { T->Commit(); }), "EPostgresError");
    // A count of 0 shows the insert made inside the failed transaction was rolled back.
    EXPECT_EQ(Scalar("SELECT count(*) FROM t"), "0");
}

TEST_P(PostgresTest, StreamingDatasetSurvivesOtherCommands)
{
    auto Big = Query("SELECT g FROM generate_series(1, 20000) g");
    TDataSet* DS = Big->GetDataset();
    long Sum = 0;
    // Only the first 100 rows are read here, so the rest of the result is still pending when the
    // next command runs.
    for (int I = 0; I < 100; ++I, DS->Next()) Sum += DS->Fields()[0]->GetAsInteger();
    // The connection is needed while rows still stream: they are taken in and reading goes on.
    EXPECT_EQ(Scalar("SELECT 7"), "7");
    for (; !DS->GetEOF(); DS->Next()) Sum += DS->Fields()[0]->GetAsInteger();
    // 1 + 2 + ... + 20000 = 20000 * 20001 / 2 = 200010000, so any row lost or read twice around
    // the interleaved Scalar changes the sum.
    EXPECT_EQ(Sum, 20000L * 20001 / 2);

    // Closing early, outside a transaction and inside one, leaves the connection usable.
    auto Huge = Query("SELECT generate_series(1, 50000000)");
    // The 50-million-row stream is closed before any row is read, and the connection must then
    // accept a BEGIN.
    Huge->GetDataset()->Close();
    auto T = FConn->BeginTransaction();
    auto Some = Query("SELECT g FROM generate_series(1, 20000) g");
    Some->GetDataset()->Close();
    Exec("CREATE TABLE inside (a INT)");
    T->Commit();
    // The count succeeds only if the table created after the closed stream was committed; 0 is its
    // row count.
    EXPECT_EQ(Scalar("SELECT count(*) FROM inside"), "0");
}

TEST_P(PostgresTest, DescriptionsAreReusedUntilTheSchemaChanges)
{
    // The columns of a text are described once per connection; a schema change made on the same
    // connection (directly or undone by a rollback) is seen at once.
    Exec("CREATE TABLE shape (a INT)");
    // The field count follows the table: 1, then 2 after ADD b, 3 inside the transaction, and back
    // to 2 once the rollback undoes ADD c.
    EXPECT_EQ(Query("SELECT * FROM shape")->GetDataset()->FieldCount(), 1);
    Exec("ALTER TABLE shape ADD b TEXT");
    EXPECT_EQ(Query("SELECT * FROM shape")->GetDataset()->FieldCount(), 2);
    {
        auto T = FConn->BeginTransaction();
        Exec("ALTER TABLE shape ADD c INT");
        EXPECT_EQ(Query("SELECT * FROM shape")->GetDataset()->FieldCount(), 3);
        T->Rollback();
    }
    Exec("INSERT INTO shape VALUES (1, 'x')");
    EXPECT_EQ(Query("SELECT * FROM shape")->GetDataset()->FieldCount(), 2);

    // Changed on another connection: the first run fails clearly instead of reading the rows
    // with the old columns, and the next one describes afresh.
    auto Other = NewConnection();
    // On another connection, b changes from text to integer and every existing value becomes 7.
    Exec(*Other, "ALTER TABLE shape ALTER b TYPE INT USING 7");
    // The first run after the foreign change must raise EDBError with "columns of the result
    // changed" in its message. The catch checks the message and rethrows so EXPECT_THROW still
    // sees the exception.
    EXPECT_THROW(
        try {
            Query("SELECT * FROM shape");
        } catch (const EDBError& E) {
            EXPECT_NE(E.Message().find("columns of the result changed"), std::string::npos) << E.Message();
            throw;
        },
        EDBError);
    auto Again = Query("SELECT * FROM shape");
    // The second run describes afresh: b is now an integer and holds 7 for the row inserted
    // earlier with 'x'.
    EXPECT_EQ(Again->GetDataset()->Fields()[1]->GetAsInteger(), 7);
    EXPECT_EQ(Scalar("SELECT 1"), "1");  // the connection is in order

    // Runs of one text share one prepared statement; a schema change drops it.
    for (int I = 0; I < 3; ++I) Query("SELECT a FROM shape WHERE a = :a", {TDBParam("a", ftInteger, I)});
    const std::string Prepared = "SELECT count(*) FROM pg_prepared_statements WHERE statement LIKE 'SELECT a FROM%'";
    // pg_prepared_statements lists this session's prepared statements; exactly one matches, so the
    // three runs shared it.
    EXPECT_EQ(Scalar(Prepared), "1");
    Exec("CREATE INDEX shape_a ON shape (a)");
    // CREATE INDEX counts as a schema change: afterwards no prepared statement for that text
    // remains.
    EXPECT_EQ(Scalar(Prepared), "0");
}

TEST_P(PostgresTest, KilledBackendGivesClearErrorsAndReconnects)
{
    const std::string Pid = Scalar("SELECT pg_backend_pid()");
    // The stream is started before the kill, so the failure arrives while rows are being read.
    auto Reading = Query("SELECT generate_series(1, 10000000)");
    auto Killer = NewConnection();
    Exec(*Killer, "SELECT pg_terminate_backend(" + Pid + ")");
    TDataSet* DS = Reading->GetDataset();
    const std::string Failure = RunAndRead([&] {
        // The loop ends only through an exception: it calls Next until the lost connection
        // surfaces.
        for (;;) DS->Next();
    });
    EXPECT_EQ(Failure, "EPostgresError");
    DS->Close();
    // After the loss the connection reports itself disconnected and refuses further commands with
    // EDBNotConnected instead of a server error.
    EXPECT_FALSE(FConn->IsConnected());
    EXPECT_EQ(RunAndRead([&] { Exec("SELECT 1"); }), "EDBNotConnected");
    EXPECT_EQ(RunAndRead([&] { FConn->BeginTransaction(); }), "EDBNotConnected");

    // Killed while idle: noticed without a command.
    FConn->Connect();
    // The reconnect starts a new server session, so the search_path set for the fixture schema
    // must be set again.
    Exec("SET search_path TO " + FSchema);
    const std::string Pid2 = Scalar("SELECT pg_backend_pid()");
    Exec(*Killer, "SELECT pg_terminate_backend(" + Pid2 + ")");
    bool Lost = false;
    // Polls IsConnected up to 500 times at 10 ms intervals, about 5 seconds, without sending any
    // command; the loss must be detected on the idle connection.
    for (int I = 0; I < 500 && !Lost; ++I) {
        Lost = !FConn->IsConnected();
        if (!Lost) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(Lost);
    FConn->Connect();
    // The same connection object can connect again after the loss.
    EXPECT_TRUE(FConn->IsConnected());
    EXPECT_EQ(Scalar("SELECT 1"), "1");
}

TEST(PostgresConnection, ConnectFailureIsClear)
{
    // libpq reads a host starting with / as a Unix socket directory; this one does not exist, and
    // connect_timeout=2 bounds the wait.
    auto Conn = CreatePostgresConnection("host=/nonexistent-morvith-dir port=1 connect_timeout=2");
    EXPECT_THROW(Conn->Connect(), EPostgresError);
    EXPECT_FALSE(Conn->IsConnected());
    // A statement on a connection that never connected fails with EDBError.
    EXPECT_THROW(Conn->CreateStatement()->Execute(), EDBError);
}

// Instantiated only with "postgres"; MorvithTest::DriverName supplies the test name suffix.
INSTANTIATE_TEST_SUITE_P(Drivers, PostgresTest, ::testing::Values("postgres"), MorvithTest::DriverName);
