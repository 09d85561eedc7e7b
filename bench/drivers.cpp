// Reading a whole table through the drivers' datasets against the raw C API loop over the same
// query, on SQLite and (when QUORVEL_TEST_PG names a database) PostgreSQL. Prints the speed ratio
// driver/raw (1.0 = as fast as the raw loop) and the peak resident memory of each phase.
//
//   bench_drivers [ROWS]    (default 1000000)
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <libpq-fe.h>
#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <quorvel/data/dataset.h>
#include <quorvel/data/fields.h>
#include <quorvel/morvith/factory.h>

namespace {

using Clock = std::chrono::steady_clock;

// Six columns: int32, int64, double, a 30-character text, a date and a nullable int (every
// third row null).
constexpr const char* Query = "SELECT i, l, d, s, dt, n FROM bench";

// Peak resident memory since the last reset, in MiB.
double PeakMiB()
{
    std::ifstream Status("/proc/self/status");
    std::string Line;
    while (std::getline(Status, Line))
        if (Line.rfind("VmHWM:", 0) == 0) return std::atof(Line.c_str() + 6) / 1024.0;
    return 0;
}

void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct TRun {
    double Seconds = 0;     // wall time
    double CpuSeconds = 0;  // this process's processor time (user and system)
    double PeakMiB = 0;
    std::uint64_t Checksum = 0;  // keeps the reads from being optimized away
};

double CpuNow()
{
    timespec T;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
    return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_nsec) / 1e9;
}

TRun Once(const std::function<std::uint64_t()>& Body)
{
    ResetPeak();
    const auto Start = Clock::now();
    const double CpuStart = CpuNow();
    const std::uint64_t Sum = Body();
    return TRun{std::chrono::duration<double>(Clock::now() - Start).count(), CpuNow() - CpuStart, PeakMiB(), Sum};
}

// The two loops run in turns, five times each, and the best time of each counts: the machine is
// shared, and alternating keeps a slow spell from falling on one side only.
std::pair<TRun, TRun> MeasurePair(const std::function<std::uint64_t()>& Raw,
                                  const std::function<std::uint64_t()>& Driver)
{
    std::pair<TRun, TRun> Best;
    for (int I = 0; I < 5; ++I) {
        const TRun R = Once(Raw), D = Once(Driver);
        if (I == 0 || R.Seconds < Best.first.Seconds) Best.first.Seconds = R.Seconds;
        if (I == 0 || D.Seconds < Best.second.Seconds) Best.second.Seconds = D.Seconds;
        if (I == 0 || R.CpuSeconds < Best.first.CpuSeconds) Best.first.CpuSeconds = R.CpuSeconds;
        if (I == 0 || D.CpuSeconds < Best.second.CpuSeconds) Best.second.CpuSeconds = D.CpuSeconds;
        Best.first.PeakMiB = std::max(Best.first.PeakMiB, R.PeakMiB);
        Best.second.PeakMiB = std::max(Best.second.PeakMiB, D.PeakMiB);
    }
    return Best;
}

// What a careful raw loop does with a yyyy-mm-dd text: three numbers from fixed positions.
std::uint64_t DateDigits(const char* S)
{
    auto N = [S](int From, int Count) {
        std::uint64_t V = 0;
        for (int I = From; I < From + Count; ++I) V = V * 10 + static_cast<std::uint64_t>(S[I] - '0');
        return V;
    };
    return N(0, 4) * 10000 + N(5, 2) * 100 + N(8, 2);
}

std::uint64_t Mix(std::uint64_t Sum, std::uint64_t V) { return Sum * 31 + V; }

// The driver loop: every field of every row through TField::GetData, the native form the
// server and the local connection read.
std::uint64_t ReadThroughDriver(Morvith::IDBConnection& Conn)
{
    auto Stmt = std::dynamic_pointer_cast<Morvith::IDBDatasetStatement>(Conn.CreateStatement());
    Stmt->SetSql(Query);
    Data::TDataSet* DS = Stmt->GetDataset();
    DS->Open();
    std::vector<Data::TField*> Fields;
    for (int I = 0; I < DS->FieldCount(); ++I) Fields.push_back(DS->Fields()[I]);
    alignas(8) unsigned char Buffer[256];
    std::uint64_t Sum = 0;
    for (; !DS->GetEOF(); DS->Next())
        for (Data::TField* F : Fields)
            if (F->GetData(Buffer)) Sum = Mix(Sum, Buffer[0] + Buffer[1]);
    DS->Close();
    return Sum;
}

// ---- SQLite ---------------------------------------------------------------------------------

void Check(int Rc, sqlite3* Db)
{
    if (Rc != SQLITE_OK && Rc != SQLITE_DONE && Rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(Db));
        std::exit(1);
    }
}

void FillSQLite(const std::string& File, int Rows)
{
    sqlite3* Db;
    Check(sqlite3_open(File.c_str(), &Db), Db);
    Check(sqlite3_exec(Db,
                       "CREATE TABLE bench (i INT NOT NULL, l BIGINT NOT NULL, d DOUBLE NOT NULL, "
                       "s VARCHAR(30) NOT NULL, dt DATE NOT NULL, n INT); BEGIN",
                       nullptr, nullptr, nullptr),
          Db);
    sqlite3_stmt* Ins;
    Check(sqlite3_prepare_v2(Db, "INSERT INTO bench VALUES (?, ?, ?, ?, ?, ?)", -1, &Ins, nullptr), Db);
    char Text[32], Date[16];
    for (int R = 0; R < Rows; ++R) {
        std::snprintf(Text, sizeof Text, "row %026d", R);
        std::snprintf(Date, sizeof Date, "%04d-%02d-%02d", 1990 + R % 30, 1 + R % 12, 1 + R % 28);
        sqlite3_bind_int(Ins, 1, R);
        sqlite3_bind_int64(Ins, 2, std::int64_t{R} * 1000003);
        sqlite3_bind_double(Ins, 3, R * 0.25);
        sqlite3_bind_text(Ins, 4, Text, 30, SQLITE_STATIC);
        sqlite3_bind_text(Ins, 5, Date, 10, SQLITE_STATIC);
        if (R % 3 == 0) sqlite3_bind_null(Ins, 6);
        else sqlite3_bind_int(Ins, 6, R);
        Check(sqlite3_step(Ins), Db);
        sqlite3_reset(Ins);
    }
    sqlite3_finalize(Ins);
    Check(sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr), Db);
    sqlite3_close(Db);
}

std::uint64_t ReadSQLiteRaw(const std::string& File)
{
    sqlite3* Db;
    Check(sqlite3_open(File.c_str(), &Db), Db);
    sqlite3_stmt* S;
    Check(sqlite3_prepare_v2(Db, Query, -1, &S, nullptr), Db);
    char Text[128];
    std::uint64_t Sum = 0;
    int Rc;
    while ((Rc = sqlite3_step(S)) == SQLITE_ROW) {
        Sum = Mix(Sum, static_cast<std::uint64_t>(sqlite3_column_int(S, 0)));
        Sum = Mix(Sum, static_cast<std::uint64_t>(sqlite3_column_int64(S, 1)));
        Sum = Mix(Sum, static_cast<std::uint64_t>(sqlite3_column_double(S, 2)));
        const int Len = sqlite3_column_bytes(S, 3);
        std::memcpy(Text, sqlite3_column_text(S, 3), static_cast<std::size_t>(Len));
        Sum = Mix(Sum, static_cast<std::uint64_t>(Text[Len - 1]));
        Sum = Mix(Sum, DateDigits(reinterpret_cast<const char*>(sqlite3_column_text(S, 4))));
        if (sqlite3_column_type(S, 5) != SQLITE_NULL) Sum = Mix(Sum, static_cast<std::uint64_t>(sqlite3_column_int(S, 5)));
    }
    Check(Rc, Db);
    sqlite3_finalize(S);
    sqlite3_close(Db);
    return Sum;
}

// ---- PostgreSQL -----------------------------------------------------------------------------

PGconn* ConnectPg(const std::string& Url)
{
    PGconn* C = PQconnectdb(Url.c_str());
    if (PQstatus(C) != CONNECTION_OK) {
        std::fprintf(stderr, "postgres: %s", PQerrorMessage(C));
        std::exit(1);
    }
    return C;
}

void ExecPg(PGconn* C, const std::string& Sql)
{
    PGresult* R = PQexec(C, Sql.c_str());
    if (PQresultStatus(R) != PGRES_COMMAND_OK && PQresultStatus(R) != PGRES_TUPLES_OK) {
        std::fprintf(stderr, "postgres: %s", PQerrorMessage(C));
        std::exit(1);
    }
    PQclear(R);
}

std::string PgTable(int Rows) { return "morvith_bench_" + std::to_string(::getpid()) + "_" + std::to_string(Rows); }

void FillPg(const std::string& Url, const std::string& Schema, int Rows)
{
    PGconn* C = ConnectPg(Url);
    ExecPg(C, "CREATE SCHEMA " + Schema);
    ExecPg(C, "CREATE TABLE " + Schema +
                  ".bench (i int NOT NULL, l bigint NOT NULL, d double precision NOT NULL, "
                  "s varchar(30) NOT NULL, dt date NOT NULL, n int)");
    ExecPg(C, "INSERT INTO " + Schema +
                  ".bench SELECT r, r::bigint * 1000003, r * 0.25, 'row ' || lpad(r::text, 26, '0'), "
                  "make_date(1990 + r % 30, 1 + r % 12, 1 + r % 28), CASE WHEN r % 3 = 0 THEN NULL ELSE r END "
                  "FROM generate_series(0, " + std::to_string(Rows - 1) + ") r");
    ExecPg(C, "ANALYZE " + Schema + ".bench");
    PQfinish(C);
}

template <typename T>
T ParseNumber(const char* S, int Len)
{
    T V{};
    std::from_chars(S, S + Len, V);
    return V;
}

// The raw loop streams too (single-row mode), so that it runs in the same memory as the driver.
std::uint64_t ReadPgRaw(PGconn* C)
{
    if (!PQsendQueryParams(C, Query, 0, nullptr, nullptr, nullptr, nullptr, 0) || !PQsetSingleRowMode(C)) {
        std::fprintf(stderr, "postgres: %s", PQerrorMessage(C));
        std::exit(1);
    }
    char Text[128];
    std::uint64_t Sum = 0;
    while (PGresult* R = PQgetResult(C)) {
        if (PQresultStatus(R) == PGRES_SINGLE_TUPLE) {
            Sum = Mix(Sum, static_cast<std::uint64_t>(ParseNumber<int>(PQgetvalue(R, 0, 0), PQgetlength(R, 0, 0))));
            Sum = Mix(Sum, static_cast<std::uint64_t>(ParseNumber<long>(PQgetvalue(R, 0, 1), PQgetlength(R, 0, 1))));
            Sum = Mix(Sum, static_cast<std::uint64_t>(ParseNumber<double>(PQgetvalue(R, 0, 2), PQgetlength(R, 0, 2))));
            const int Len = PQgetlength(R, 0, 3);
            std::memcpy(Text, PQgetvalue(R, 0, 3), static_cast<std::size_t>(Len));
            Sum = Mix(Sum, static_cast<std::uint64_t>(Text[Len - 1]));
            Sum = Mix(Sum, DateDigits(PQgetvalue(R, 0, 4)));
            if (!PQgetisnull(R, 0, 5))
                Sum = Mix(Sum, static_cast<std::uint64_t>(ParseNumber<int>(PQgetvalue(R, 0, 5), PQgetlength(R, 0, 5))));
        } else if (PQresultStatus(R) != PGRES_TUPLES_OK) {
            std::fprintf(stderr, "postgres: %s", PQresultErrorMessage(R));
            std::exit(1);
        }
        PQclear(R);
    }
    return Sum;
}

// Ratio = raw time / driver time. SQLite runs inside this process, so its processor time is the
// work itself and decides against the target (wall time on a shared machine mostly measures the
// other processes); for PostgreSQL the server's work belongs in the comparison, so wall time
// decides. Both are printed.
void Report(const char* Name, int Rows, const TRun& Raw, const TRun& Driver, double Target, bool ByCpu)
{
    const double WallRatio = Raw.Seconds / Driver.Seconds;
    const double CpuRatio = Raw.CpuSeconds / Driver.CpuSeconds;
    const double Ratio = ByCpu ? CpuRatio : WallRatio;
    std::printf("%-10s rows %8d  raw %6.3f s wall %6.3f s cpu %6.1f MiB peak | driver %6.3f s wall %6.3f s cpu "
                "%6.1f MiB peak | ratio wall %.2f cpu %.2f; by %s %.2f (target >= %.1f) %s\n",
                Name, Rows, Raw.Seconds, Raw.CpuSeconds, Raw.PeakMiB, Driver.Seconds, Driver.CpuSeconds,
                Driver.PeakMiB, WallRatio, CpuRatio, ByCpu ? "cpu" : "wall", Ratio, Target,
                Ratio >= Target ? "ok" : "BELOW TARGET");
}

void BenchSQLite(int Rows)
{
    const std::string File =
        (std::filesystem::temp_directory_path() / ("morvith_bench_" + std::to_string(::getpid()) + ".db")).string();
    FillSQLite(File, Rows);
    auto Conn = Morvith::CreateConnectionFromURL("sqlite:" + File);
    Conn->Connect();
    const auto [Raw, Driver] = MeasurePair([&] { return ReadSQLiteRaw(File); }, [&] { return ReadThroughDriver(*Conn); });
    Report("SQLite", Rows, Raw, Driver, 0.8, true);
    Conn.reset();
    std::filesystem::remove(File);
}

void BenchPostgres(const std::string& Url, int Rows)
{
    const std::string Schema = PgTable(Rows);
    FillPg(Url, Schema, Rows);
    auto Conn = Morvith::CreateConnectionFromURL(Url);
    Conn->Connect();
    {
        auto Set = Conn->CreateStatement();
        Set->SetSql("SET search_path TO " + Schema);
        Set->Execute();
    }
    // Both sides keep one open connection across their runs.
    PGconn* C = ConnectPg(Url);
    ExecPg(C, "SET search_path TO " + Schema + "; SET DateStyle = 'ISO, YMD'; SET extra_float_digits = 3");
    const auto [Raw, Driver] = MeasurePair([&] { return ReadPgRaw(C); }, [&] { return ReadThroughDriver(*Conn); });
    Report("PostgreSQL", Rows, Raw, Driver, 0.7, false);
    Conn.reset();
    ExecPg(C, "DROP SCHEMA " + Schema + " CASCADE");
    PQfinish(C);
}

}  // namespace

int main(int argc, char** argv)
{
    const int Rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
    try {
        BenchSQLite(Rows);
        const char* Url = std::getenv("QUORVEL_TEST_PG");
        if (!Url || !*Url) {
            std::printf("PostgreSQL skipped: QUORVEL_TEST_PG is not set\n");
            return 0;
        }
        // Peak memory of a streamed read should not depend on the number of rows.
        BenchPostgres(Url, Rows / 10);
        BenchPostgres(Url, Rows);
    } catch (const std::exception& E) {
        std::fprintf(stderr, "failed: %s\n", E.what());
        return 1;
    }
    return 0;
}
