// Opening and walking a whole table through TXDataset on the local connection (TGenericDatabase)
// against walking the driver's own dataset over the same query, on SQLite and (when
// QUORVEL_TEST_PG names a database) PostgreSQL. Prints the speed ratio driver time / TXDataset
// time (1.0 = as fast as the driver's own dataset) by the wall clock and by this process's CPU
// time (steadier on a busy machine), once with the row cache and once in unidirectional mode,
// and the bytes of memory each cached row costs next to the value bytes of the row.
//
//   bench_dataset [ROWS]    (default 1000000)
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <quorvel/core/client/dataset.h>
#include <quorvel/core/client/genericdatabase.h>
#include <quorvel/data/dataset.h>
#include <quorvel/data/fields.h>
#include <quorvel/morvith/factory.h>
#include <quorvel/rtl/strings.h>

namespace {

using Clock = std::chrono::steady_clock;

// Six columns: int32, int64, double, a 30-character text, a date and a nullable int (every
// third row null).
constexpr const char* Query = "SELECT i, l, d, s, dt, n FROM bench";

struct TRun {
    double Seconds = 0;     // wall clock
    double CpuSeconds = 0;  // this process only: the database server's share is left out
    std::uint64_t Checksum = 0;
};

double CpuNow()
{
    timespec T{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
    return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_nsec) / 1e9;
}

// The best of five runs of each body, run in turns, so that a stray hiccup of the machine (or
// a busy neighbour) does not decide the ratio.
std::vector<TRun> Measure(const std::vector<std::function<std::uint64_t()>>& Bodies)
{
    std::vector<TRun> Best(Bodies.size());
    for (int Round = 0; Round < 5; ++Round)
        for (std::size_t B = 0; B < Bodies.size(); ++B) {
            const auto Start = Clock::now();
            const double CpuStart = CpuNow();
            const std::uint64_t Sum = Bodies[B]();
            const double Cpu = CpuNow() - CpuStart;
            const double Seconds = std::chrono::duration<double>(Clock::now() - Start).count();
            if (Round == 0 || Seconds < Best[B].Seconds) Best[B].Seconds = Seconds;
            if (Round == 0 || Cpu < Best[B].CpuSeconds) Best[B].CpuSeconds = Cpu;
            Best[B].Checksum = Sum;
        }
    return Best;
}

std::uint64_t Mix(std::uint64_t Sum, std::uint64_t V) { return Sum * 31 + V; }

// Every field of every row through TField::GetData, the native form applications and the
// server read.
std::uint64_t Walk(Data::TDataSet& DS)
{
    std::vector<Data::TField*> Fields;
    for (int I = 0; I < DS.FieldCount(); ++I) Fields.push_back(DS.Fields()[I]);
    alignas(8) unsigned char Buffer[256];
    std::uint64_t Sum = 0;
    for (; !DS.GetEOF(); DS.Next())
        for (Data::TField* F : Fields)
            if (F->GetData(Buffer)) Sum = Mix(Sum, Buffer[0] + Buffer[1]);
    return Sum;
}

std::uint64_t WalkDriver(Morvith::IDBConnection& Conn)
{
    auto Stmt = std::dynamic_pointer_cast<Morvith::IDBDatasetStatement>(Conn.CreateStatement());
    Stmt->SetSql(Query);
    Data::TDataSet* DS = Stmt->GetDataset();
    DS->Open();
    const std::uint64_t Sum = Walk(*DS);
    DS->Close();
    return Sum;
}

// Resident memory of the process: heap blocks and the row memory the dataset maps itself.
std::size_t ResidentBytes()
{
    std::FILE* F = std::fopen("/proc/self/statm", "r");
    if (!F) return 0;
    unsigned long Size = 0, Resident = 0;
    if (std::fscanf(F, "%lu %lu", &Size, &Resident) != 2) Resident = 0;
    std::fclose(F);
    return Resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

struct TCacheCost {
    double BytesPerRow = 0;
    int ValueBytes = 0;
};

// Walks a TXDataset and, while it still holds every row, measures the heap it took.
std::uint64_t WalkXDataset(Quorvel::TXDatabase& Db, bool Unidirectional, TCacheCost* Cost)
{
    malloc_trim(0);  // what earlier runs freed goes back first, so that the growth is this run's
    const std::size_t Before = ResidentBytes();
    Quorvel::TXDataset DS(nullptr);
    DS.SetUnidirectional(Unidirectional);
    DS.SetDatabase(&Db);
    DS.GetSQL()->SetText(Query);
    DS.Open();
    const std::uint64_t Sum = Walk(DS);
    if (Cost) {
        const int Rows = DS.RecordCount();
        Cost->BytesPerRow = Rows ? static_cast<double>(ResidentBytes() - Before) / Rows : 0;
        Cost->ValueBytes = 0;
        for (int I = 0; I < DS.FieldCount(); ++I) Cost->ValueBytes += DS.Fields()[I]->DataSize();
    }
    return Sum;
}

void Report(const char* Name, int Rows, const TRun& Driver, const TRun& Cached, const TRun& Forward,
            const TCacheCost& Cost)
{
    const double Ratio = Driver.Seconds / Cached.Seconds;
    std::printf("%-10s rows %8d  driver %7.3f s  TXDataset %7.3f s  ratio %.2f (target >= 0.5) %s\n", Name, Rows,
                Driver.Seconds, Cached.Seconds, Ratio, Ratio >= 0.5 ? "ok" : "BELOW TARGET");
    std::printf("%-10s   client cpu: driver %7.3f s  TXDataset %7.3f s  ratio %.2f\n", Name, Driver.CpuSeconds,
                Cached.CpuSeconds, Driver.CpuSeconds / Cached.CpuSeconds);
    std::printf("%-10s unidirectional TXDataset %7.3f s  ratio %.2f  (client cpu ratio %.2f)\n", Name, Forward.Seconds,
                Driver.Seconds / Forward.Seconds, Driver.CpuSeconds / Forward.CpuSeconds);
    std::printf("%-10s cached row: %.1f bytes of memory for %d value bytes (%.2fx)\n", Name, Cost.BytesPerRow,
                Cost.ValueBytes, Cost.BytesPerRow / Cost.ValueBytes);
    if (Driver.Checksum != Cached.Checksum || Driver.Checksum != Forward.Checksum)
        std::printf("%-10s CHECKSUMS DIFFER: the datasets read different values\n", Name);
}

void Bench(const char* Name, const std::shared_ptr<Morvith::IDBConnection>& Conn, int Rows)
{
    Quorvel::TGenericDatabase Db(nullptr);
    Db.SetConnection(Conn);
    const std::vector<TRun> Runs = Measure({[&] { return WalkDriver(*Conn); },
                                            [&] { return WalkXDataset(Db, false, nullptr); },
                                            [&] { return WalkXDataset(Db, true, nullptr); }});
    const TRun& Driver = Runs[0];
    const TRun& Cached = Runs[1];
    const TRun& Forward = Runs[2];
    TCacheCost Cost;
    WalkXDataset(Db, false, &Cost);
    Report(Name, Rows, Driver, Cached, Forward, Cost);
}

void Exec(Morvith::IDBConnection& Conn, const std::string& Sql)
{
    auto Stmt = Conn.CreateStatement();
    Stmt->SetSql(Sql);
    Stmt->Execute();
}

void BenchSQLite(int Rows)
{
    const std::string File =
        (std::filesystem::temp_directory_path() / ("quorvel_dataset_bench_" + std::to_string(::getpid()) + ".db")).string();
    auto Conn = Morvith::CreateConnectionFromURL("sqlite:" + File);
    Conn->Connect();
    Exec(*Conn,
         "CREATE TABLE bench (i INT NOT NULL, l BIGINT NOT NULL, d DOUBLE NOT NULL, s VARCHAR(30) NOT NULL, "
         "dt DATE NOT NULL, n INT)");
    Exec(*Conn, "WITH RECURSIVE r(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM r WHERE x < " +
                    std::to_string(Rows - 1) +
                    ") INSERT INTO bench SELECT x, x * 1000003, x * 0.25, printf('row %026d', x), "
                    "printf('%04d-%02d-%02d', 1990 + x % 30, 1 + x % 12, 1 + x % 28), "
                    "CASE WHEN x % 3 = 0 THEN NULL ELSE x END FROM r");
    Bench("SQLite", Conn, Rows);
    Conn.reset();
    std::filesystem::remove(File);
}

void BenchPostgres(const std::string& Url, int Rows)
{
    const std::string Schema = "quorvel_dataset_bench_" + std::to_string(::getpid());
    auto Conn = Morvith::CreateConnectionFromURL(Url);
    Conn->Connect();
    Exec(*Conn, "CREATE SCHEMA " + Schema);
    Exec(*Conn, "SET search_path TO " + Schema);
    Exec(*Conn,
         "CREATE TABLE bench (i int NOT NULL, l bigint NOT NULL, d double precision NOT NULL, "
         "s varchar(30) NOT NULL, dt date NOT NULL, n int)");
    Exec(*Conn, "INSERT INTO bench SELECT r, r::bigint * 1000003, r * 0.25, 'row ' || lpad(r::text, 26, '0'), "
                "make_date(1990 + r % 30, 1 + r % 12, 1 + r % 28), CASE WHEN r % 3 = 0 THEN NULL ELSE r END "
                "FROM generate_series(0, " +
                    std::to_string(Rows - 1) + ") r");
    Exec(*Conn, "ANALYZE bench");
    try {
        Bench("PostgreSQL", Conn, Rows);
    } catch (...) {
        Exec(*Conn, "DROP SCHEMA " + Schema + " CASCADE");
        throw;
    }
    Exec(*Conn, "DROP SCHEMA " + Schema + " CASCADE");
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
        BenchPostgres(Url, Rows);
    } catch (const std::exception& E) {
        std::fprintf(stderr, "failed: %s\n", E.what());
        return 1;
    }
    return 0;
}
