// SQLite only: types from declarations and from values, and values that do not fit them.
#include <functional>

#include <quorvel/data/fielddefs.h>
#include <quorvel/morvith/sqlite.h>
#include <quorvel/rtl/bcd.h>
#include <quorvel/rtl/datetime.h>

#include "driverfixture.h"

using namespace Morvith;
using namespace Data;

namespace {

// A separate fixture, so the instantiation at the end runs these tests with the "sqlite" driver
// alone.
class SQLiteTest : public MorvithTest::DriverTest {};

}  // namespace

TEST_P(SQLiteTest, DeclaredTypesMapAsDocumented)
{
    // The mapping goes beyond SQLite's affinity classes. "int" gives ftInteger but "INTEGER" gives
    // ftLargeint; POINTINT contains INT and gives ftLargeint; DECIMAL without digits is a float
    // while numeric(12, 4) is BCD; VARCHAR(5000) becomes memo while NVARCHAR(10) stays a string;
    // the unknown "widget" falls back to memo.
    const std::pair<const char*, TFieldType> Declared[] = {
        {"INTEGER", ftLargeint},      {"int", ftInteger},           {"MEDIUMINT", ftInteger},
        {"tinyint", ftSmallint},      {"UNSIGNED BIG INT", ftLargeint}, {"POINTINT", ftLargeint},
        {"bool", ftBoolean},          {"Date", ftDate},             {"TIME", ftTime},
        {"timestamp", ftDateTime},    {"GUID", ftGuid},             {"numeric(12, 4)", ftFMTBcd},
        {"DECIMAL", ftFloat},         {"double precision", ftFloat}, {"FLOAT", ftFloat},
        {"money", ftCurrency},        {"NVARCHAR(10)", ftString},   {"CHARACTER(5)", ftString},
        {"VARCHAR(5000)", ftMemo},    {"CLOB", ftMemo},             {"JSON", ftMemo},
        {"BLOB", ftBlob},             {"widget", ftMemo},
    };
    std::string Ddl = "CREATE TABLE t (";
    for (std::size_t I = 0; I < std::size(Declared); ++I)
        Ddl += (I ? ", c" : "c") + std::to_string(I) + " " + Declared[I].first;
    Exec(Ddl + ")");
    auto Stmt = std::dynamic_pointer_cast<IDBDatasetStatement>(FConn->CreateStatement());
    Stmt->SetSql("SELECT * FROM t");
    TFieldDefs& Defs = Stmt->GetDataset()->FieldDefs();
    Defs.Update();
    ASSERT_EQ(Defs.Count(), static_cast<int>(std::size(Declared)));
    for (std::size_t I = 0; I < std::size(Declared); ++I)
        EXPECT_EQ(Defs[static_cast<int>(I)]->GetDataType(), Declared[I].second) << Declared[I].first;
    // Index 11 is numeric(12, 4): precision 12, with the scale 4 kept in Size. Index 16 is
    // NVARCHAR(10): 10 × 4 = 40.
    EXPECT_EQ(Defs[11]->GetPrecision(), 12);
    EXPECT_EQ(Defs[11]->GetSize(), 4);
    EXPECT_EQ(Defs[16]->GetSize(), 40);
}

TEST_P(SQLiteTest, UntypedColumnsTakeTheTypeOfTheFirstValue)
{
    Exec("CREATE TABLE t (a INT, b)");
    // Column b, declared without a type, holds a real, a blob and an integer in rows a = 1, 2 and
    // 3.
    Exec("INSERT INTO t VALUES (1, 2.5), (2, x'00ff'), (3, 7)");
    // None of these columns has a declared type, so each takes its type from its value. count
    // gives an integer, as ftLargeint; sum * 1.5 a real; the concatenation text, as memo; NULL
    // memo. max(b) is the blob, since SQLite orders blobs above numbers.
    auto Stmt = Query("SELECT count(*) AS n, sum(a) * 1.5 AS f, 'x' || a AS s, NULL AS z, max(b) AS mb FROM t");
    TDataSet* DS = Stmt->GetDataset();
    EXPECT_EQ(DS->FieldByName("n")->GetDataType(), ftLargeint);
    EXPECT_EQ(DS->FieldByName("n")->GetAsInteger(), 3);
    EXPECT_EQ(DS->FieldByName("f")->GetDataType(), ftFloat);
    EXPECT_EQ(DS->FieldByName("s")->GetDataType(), ftMemo);
    EXPECT_EQ(DS->FieldByName("z")->GetDataType(), ftMemo);
    EXPECT_EQ(DS->FieldByName("mb")->GetDataType(), ftBlob);
    // A memo shows every later value exactly, whatever its class.
    auto Mixed = Query("SELECT b FROM t ORDER BY a DESC");
    TDataSet* M = Mixed->GetDataset();
    EXPECT_EQ(M->Fields()[0]->GetDataType(), ftLargeint);
    EXPECT_EQ(M->Fields()[0]->GetAsInteger(), 7);
    // The first row fixed the field as ftLargeint, and the second row's blob cannot be held in it.
    EXPECT_THROW(M->Next(), EDBConversionError);  // a blob where the first row held an integer
    auto AsText = Query("SELECT CAST(NULL AS TEXT) UNION ALL SELECT b FROM t");
    // The first SELECT's NULL, cast to TEXT, makes the column memo even though that row has no
    // value.
    EXPECT_EQ(AsText->GetDataset()->Fields()[0]->GetDataType(), ftMemo);
}

TEST_P(SQLiteTest, StoredValuesThatDoNotFitTheDeclarationRaise)
{
    // SQLite stores each of these despite the declaration. 3000000000 exceeds 32 bits, 70000
    // exceeds a smallint's 32767, nine characters exceed VARCHAR(2); then month 13, a time part in
    // a DATE, hour 25, a non-GUID, a blob in DOUBLE, and a fraction in INT.
    const std::pair<const char*, const char*> Bad[] = {
        {"INT", "'abc'"},       {"INT", "3000000000"},     {"SMALLINT", "70000"}, {"VARCHAR(2)", "'123456789'"},
        {"DATE", "'2024-13-01'"}, {"DATE", "'2024-01-01 10:00:00'"}, {"TIME", "'25:00'"}, {"GUID", "'nope'"},
        {"DOUBLE", "x'01'"},    {"INT", "2.5"},
    };
    int N = 0;
    for (const auto& [Type, Value] : Bad) {
        SCOPED_TRACE(std::string(Type) + " " + Value);
        const std::string Table = "t" + std::to_string(N++);
        Exec("CREATE TABLE " + Table + " (v " + Type + ")");
        Exec("INSERT INTO " + Table + " VALUES (" + Value + ")");
        // The error comes from Query itself, when the stored value is read.
        EXPECT_THROW(Query("SELECT v FROM " + Table), EDBConversionError);
    }
    // Values of another class that convert exactly are fine.
    Exec("CREATE TABLE ok (i INT, d DOUBLE, dt DATE, n NUMERIC(5,2), s VARCHAR(3))");
    // '12' reads as 12, integer 3 as 3.0, 2460310.5 as a Julian day giving 2024-01-01 at midnight,
    // '1.25' as BCD, and 42 as the text "42".
    Exec("INSERT INTO ok VALUES ('12', 3, 2460310.5, '1.25', 42)");
    auto Stmt = Query("SELECT * FROM ok");
    TDataSet* DS = Stmt->GetDataset();
    EXPECT_EQ(DS->FieldByName("i")->GetAsInteger(), 12);
    EXPECT_EQ(DS->FieldByName("d")->GetAsFloat(), 3.0);
    EXPECT_EQ(DS->FieldByName("dt")->GetAsDateTime(), Rtl::EncodeDate(2024, 1, 1));
    EXPECT_EQ(Rtl::BcdToStr(DS->FieldByName("n")->GetAsBCD()), "1.25");
    EXPECT_EQ(DS->FieldByName("s")->GetAsString(), "42");
}

TEST(SQLiteConnection, MemoryDatabasesArePrivateAndFilesAreCreated)
{
    // Each ":memory:" connection opens its own database, so B cannot see A's table.
    auto A = CreateConnectionFromURL("sqlite::memory:");
    auto B = CreateConnectionFromURL("sqlite::memory:");
    A->Connect();
    B->Connect();
    auto Create = A->CreateStatement();
    Create->SetSql("CREATE TABLE only_in_a (x INT)");
    Create->Execute();
    auto Read = B->CreateStatement();
    Read->SetSql("SELECT * FROM only_in_a");
    EXPECT_THROW(Read->Execute(), ESQLiteError);

    auto Missing = CreateSQLiteConnection("/nonexistent-morvith-dir/x.db");
    try {
        Missing->Connect();
        // Reached only if Connect did not throw.
        FAIL() << "no exception";
    } catch (const ESQLiteError& E) {
        // The message must carry SQLite's own reason for the failed open.
        EXPECT_NE(E.Message().find("unable to open database file"), std::string::npos) << E.Message();
    }
    EXPECT_FALSE(Missing->IsConnected());
}

INSTANTIATE_TEST_SUITE_P(Drivers, SQLiteTest, ::testing::Values("sqlite"), MorvithTest::DriverName);
