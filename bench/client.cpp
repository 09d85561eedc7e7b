// Opening and walking a 1,000,000-row table through TXDataset over TQuorvelDatabase (quorvel-server
// as a separate process on loopback, SQLite behind it) against the same on TGenericDatabase
// in this process, and the deflated answer against zlib's default level on the same bytes.
// Prints the ratios (aims: >= 0.4 without compression, >= 0.8 of zlib with it) and the client's
// peak memory with a 16 MiB MemoryCacheSize next to the size of the result.
//
//   bench_client [ROWS]    (default 1000000)
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <quorvel/core/client/dataset.h>
#include <quorvel/core/client/genericdatabase.h>
#include <quorvel/core/client/quorveldatabase.h>
#include <quorvel/core/client/quorvelprovider.h>
#include <quorvel/data/fields.h>
#include <quorvel/morvith/factory.h>
#include <quorvel/rtl/strings.h>

// The server is spawned with this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Walk and AnswerBytes both use this text, so the bytes zlib compresses are the same result the
// walks fetch.
constexpr const char* Query = "SELECT i, l, d, s, dt, n FROM bench";

double Since(Clock::time_point T) { return std::chrono::duration<double>(Clock::now() - T).count(); }

// The best of three runs, so that a hiccup of a shared machine does not decide a ratio.
double Best(const std::function<void()>& Body) {
    // The start value is larger than any run, so the first run always replaces it.
    double B = 1e30;
    for (int I = 0; I < 3; ++I) {
        const auto T = Clock::now();
        Body();
        B = std::min(B, Since(T));
    }
    return B;
}

// quorvel-server over Url, started beside this program's build tree.
class TServer {
public:
    explicit TServer(const std::string& DbUrl) {
        char Self[4096];
        // readlink writes no terminating zero; N is used as the length instead.
        const auto N = ::readlink("/proc/self/exe", Self, sizeof Self - 1);
        if (N <= 0) throw std::runtime_error("cannot find myself");
        std::string Bin(Self, static_cast<std::size_t>(N));
        // The server is looked for relative to this binary: /b/bench/bench_client gives
        // /b/bench/../apps/quorvel-server/quorvel-server.
        Bin = Bin.substr(0, Bin.rfind('/')) + "/../apps/quorvel-server/quorvel-server";
        int Pipe[2];
        if (::pipe(Pipe) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t Actions;
        posix_spawn_file_actions_init(&Actions);
        // The server's standard output becomes the pipe's write end, and the child closes the read
        // end it inherited.
        posix_spawn_file_actions_adddup2(&Actions, Pipe[1], 1);
        posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
        // Port 0 lets the system pick a free port, which is why the URL has to be read back from
        // the server's output.
        std::vector<std::string> Args{Bin, "--database", DbUrl, "--listen", "127.0.0.1:0"};
        std::vector<char*> Argv;
        for (auto& A : Args) Argv.push_back(A.data());
        Argv.push_back(nullptr);
        if (posix_spawn(&FPid, Bin.c_str(), &Actions, nullptr, Argv.data(), environ) != 0)
            throw std::runtime_error("cannot start " + Bin);
        posix_spawn_file_actions_destroy(&Actions);
        ::close(Pipe[1]);
        char C;
        while (::read(Pipe[0], &C, 1) == 1 && C != '\n') FUrl += C;
        FOut = Pipe[0];
        // A first line that does not start with "http" is taken as a failed start.
        if (FUrl.rfind("http", 0) != 0) throw std::runtime_error("the server printed no URL: " + FUrl);
    }
    ~TServer() {
        ::kill(FPid, SIGTERM);
        ::waitpid(FPid, nullptr, 0);
        ::close(FOut);
    }
    const std::string& Url() const { return FUrl; }

private:
    pid_t FPid = -1;
    int FOut = -1;
    std::string FUrl;
};

// Every field of every row, read as applications read it.
std::uint64_t Walk(Quorvel::TXDatabase& Db) {
    Quorvel::TXDataset DS(nullptr);
    DS.SetUnidirectional(true);
    DS.SetDatabase(&Db);
    DS.GetSQL()->SetText(Query);
    DS.Open();
    std::vector<Data::TField*> Fields;
    for (int I = 0; I < DS.FieldCount(); ++I) Fields.push_back(DS.Fields()[I]);
    alignas(8) unsigned char Buffer[256];
    std::uint64_t Sum = 0;
    for (; !DS.GetEOF(); DS.Next())
        for (Data::TField* F : Fields)
            if (F->GetData(Buffer)) Sum = Sum * 31 + Buffer[0] + Buffer[1];
    return Sum;
}

long StatusKiB(const char* Key) {
    std::ifstream F("/proc/self/status");
    std::string Line;
    while (std::getline(F, Line))
        if (Line.rfind(Key, 0) == 0) return std::atol(Line.c_str() + std::strlen(Key));
    return 0;
}

// The row stream of the answer, as the client buffers it.
std::vector<std::uint8_t> AnswerBytes(Quorvel::TQuorvelDatabase& Db) {
    auto P = Db.CreateProvider();
    P->ChangeSql(Query);
    P->Open(nullptr);
    // The cast relies on the provider of a TQuorvelDatabase being a TQuorvelProvider.
    auto* T = static_cast<Quorvel::TQuorvelProvider*>(P.get())->TableData();
    // Reset rewinds the buffered table data, so the reads return the whole row stream from its
    // start.
    T->Reset();
    std::vector<std::uint8_t> All;
    std::uint8_t Chunk[65536];
    for (int N; (N = T->Read(Chunk, sizeof Chunk)) > 0;) All.insert(All.end(), Chunk, Chunk + N);
    return All;
}

// zlib's time for the bytes at its default level, and the size it makes of them.
double ZlibSeconds(const std::vector<std::uint8_t>& Bytes, std::size_t& Compressed) {
    // compressBound is the worst-case output size, so compress2 always has room whatever the data.
    std::vector<std::uint8_t> Out(compressBound(static_cast<uLong>(Bytes.size())));
    return Best([&] {
        uLongf Len = static_cast<uLongf>(Out.size());
        compress2(Out.data(), &Len, Bytes.data(), static_cast<uLong>(Bytes.size()), Z_DEFAULT_COMPRESSION);
        // Every run compresses the same bytes, so the size kept from the last run holds for all
        // three.
        Compressed = Len;
    });
}

}  // namespace

int main(int argc, char** argv) {
    const long Rows = argc > 1 ? std::atol(argv[1]) : 1000000;
    // The process id in the file name keeps two runs at the same time from sharing a database
    // file.
    const std::string File = (std::filesystem::temp_directory_path() / ("quorvel-bench-client-" + std::to_string(::getpid()) + ".db")).string();
    const std::string Url = "sqlite:" + File;
    try {
        Quorvel::TGenericDatabase Local(nullptr);
        Local.SetConnection(Morvith::CreateConnectionFromURL(Url));
        Local.SetConnected(true);
        Local.ExecSQL("CREATE TABLE bench (i INTEGER, l BIGINT, d DOUBLE PRECISION, s VARCHAR(30), dt DATE, n INTEGER)", nullptr);
        // The recursive CTE yields x = 1 up to Rows and inserts one row for each x; n is NULL on
        // every third row, for example x = 3, 6 and 9.
        Local.ExecSQL("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " + std::to_string(Rows) +
                          ") INSERT INTO bench SELECT x, x * 1000003, x * 0.25, printf('text %025d', x), "
                          "date('2000-01-01', '+' || (x % 9000) || ' days'), CASE WHEN x % 3 = 0 THEN NULL ELSE x END FROM c",
                      nullptr);

        // The server starts only after the table is filled and committed, and it opens the same
        // SQLite file.
        TServer Server(Url);
        Quorvel::TQuorvelDatabase Remote(nullptr);
        Remote.SetServerUri(Server.Url());
        Remote.SetConnected(true);

        std::uint64_t LocalSum = 0, RemoteSum = 0;
        const double LocalTime = Best([&] { LocalSum = Walk(Local); });
        Remote.SetCompress(false);
        const double PlainTime = Best([&] { RemoteSum = Walk(Remote); });
        // The sums come from the last of the three runs on each side, and a mismatch is reported
        // without ending the run.
        if (LocalSum != RemoteSum) std::printf("CHECKSUMS DIFFER: local %llu, remote %llu\n",
                                               static_cast<unsigned long long>(LocalSum), static_cast<unsigned long long>(RemoteSum));
        Remote.SetCompress(true);
        const double DeflateTime = Best([&] { Walk(Remote); });

        // Compression is turned off so that AnswerBytes gets the uncompressed stream, the input
        // zlib is timed on.
        Remote.SetCompress(false);
        const std::vector<std::uint8_t> Body = AnswerBytes(Remote);
        std::size_t Compressed = 0;
        const double ZlibTime = ZlibSeconds(Body, Compressed);

        // Peak memory with a 16 MiB buffer: reset the high-water mark, then one open and walk.
        Remote.SetMemoryCacheSize(16 * 1024 * 1024);
        { std::ofstream("/proc/self/clear_refs") << "5"; }
        const long Base = StatusKiB("VmRSS:");
        Walk(Remote);
        const long Peak = StatusKiB("VmHWM:");

        // Both ratios are greater the faster Quorvel is. With 2.0 s locally and 4.0 s remote,
        // Plain is 0.5, which meets the 0.4 aim; Deflate divides zlib's time by the remote deflate
        // time.
        const double Plain = LocalTime / PlainTime, Deflate = ZlibTime / DeflateTime;
        std::printf("%ld rows, 6 columns, SQLite behind quorvel-server on loopback; result body %.1f MiB "
                    "(%.1f MiB deflated)\n", Rows, static_cast<double>(Body.size()) / 1048576.0,
                    static_cast<double>(Compressed) / 1048576.0);
        std::printf("local TGenericDatabase        %7.3f s\n", LocalTime);
        std::printf("remote, Compress off          %7.3f s  ratio to local %.2f (aim >= 0.4) %s\n", PlainTime, Plain,
                    Plain >= 0.4 ? "ok" : "BELOW AIM");
        std::printf("remote, Compress on (deflate) %7.3f s  ratio to local %.2f\n", DeflateTime, LocalTime / DeflateTime);
        std::printf("zlib default level, same bytes %6.3f s  remote deflate speed / zlib speed %.2f (aim >= 0.8) %s\n",
                    ZlibTime, Deflate, Deflate >= 0.8 ? "ok" : "BELOW AIM");
        std::printf("client peak memory, MemoryCacheSize 16 MiB: %.1f MiB above the %.1f MiB before the open, "
                    "for a %.1f MiB result\n",
                    static_cast<double>(Peak - Base) / 1024.0, static_cast<double>(Base) / 1024.0,
                    static_cast<double>(Body.size()) / 1048576.0);
    } catch (const std::exception& E) {
        std::fprintf(stderr, "bench_client: %s\n", E.what());
        // The database file is removed on the failure path too, after TServer's destructor has
        // stopped the server.
        std::filesystem::remove(File);
        return 1;
    }
    std::filesystem::remove(File);
    return 0;
}
