// Streaming a large result through quorvel-server, against references measured in the same run:
//  1. rows/s reaching a reading client over loopback (chunked, no deflate) vs reading the same
//     rows through the driver in-process;
//  2. the same with deflate vs zlib compressing the same bytes at its default level here;
//  3. the server's peak memory for a small and a large result (chunked: it must not grow);
//  4. with QUORVEL_TEST_PG (or --pg URL): 16 clients running a one-row primary-key query vs
//     `pgbench -S -c 16` on the same database.
// Usage: bench_server [--rows N] [--pg URL] [--seconds S]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <quorvel/cindral/utils.h>
#include <quorvel/core/wire/resultstream.h>
#include <quorvel/core/wire/writer.h>
#include <quorvel/data/dataset.h>
#include <quorvel/data/fields.h>
#include <quorvel/morvith/factory.h>
#include <quorvel/rtl/streams.h>

namespace {

using TClock = std::chrono::steady_clock;

// Elapsed wall time since Since, on the monotonic clock, so clock adjustments during a run do not
// skew the rates.
double Seconds(TClock::time_point Since) { return std::chrono::duration<double>(TClock::now() - Since).count(); }

// ---- the server process

std::string ServerBinary() {
    // readlink does not write a terminating zero, so one byte is held back and the length N it
    // returns builds the string.
    char Self[4096];
    auto N = ::readlink("/proc/self/exe", Self, sizeof Self - 1);
    if (N <= 0) throw std::runtime_error("cannot find myself");
    std::string Path(Self, static_cast<std::size_t>(N));
    // The server binary is found relative to this executable's directory: for
    // /x/bench/bench_server this gives /x/bench/../apps/quorvel-server/quorvel-server.
    return Path.substr(0, Path.rfind('/')) + "/../apps/quorvel-server/quorvel-server";
}

// Runs quorvel-server as a child process for the lifetime of the object, learns its port and base
// path from the first line it prints, and stops it on destruction.
class TServer {
public:
    // The child's standard output is the pipe's write end, and listening on port 0 lets the system
    // pick a free port, so the printed URL is the only way the parent learns it. If execl fails
    // the child exits with 127, the parent reads an empty line and throws.
    explicit TServer(const std::string& Url) {
        int Pipe[2];
        if (::pipe(Pipe) != 0) throw std::runtime_error("pipe");
        FPid = ::fork();
        if (FPid == 0) {
            ::dup2(Pipe[1], 1);
            ::close(Pipe[0]);
            const std::string Bin = ServerBinary();
            ::execl(Bin.c_str(), Bin.c_str(), "--database", Url.c_str(), "--listen", "127.0.0.1:0", "--threads", "16",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(Pipe[1]);
        std::string Line;
        char C;
        while (::read(Pipe[0], &C, 1) == 1 && C != '\n') Line += C;
        ::close(Pipe[0]);
        if (Line.rfind("http://127.0.0.1:", 0) != 0) throw std::runtime_error("server did not start: " + Line);
        auto Rest = Line.substr(17);
        FPort = std::stoi(Rest.substr(0, Rest.find('/')));
        FPath = Rest.substr(Rest.find('/'));
    }
    // SIGTERM followed by waitpid reaps the child, so the server has exited before a second
    // TServer starts on the same database file or the file is unlinked.
    ~TServer() {
        ::kill(FPid, SIGTERM);
        int Status;
        ::waitpid(FPid, &Status, 0);
    }
    // Peak resident memory of the server so far, in KiB.
    long PeakKiB() const {
        std::ifstream In("/proc/" + std::to_string(FPid) + "/status");
        std::string Line;
        while (std::getline(In, Line))
            if (Line.rfind("VmHWM:", 0) == 0) return std::stol(Line.substr(6));
        return -1;
    }
    int Port() const { return FPort; }
    const std::string& Path() const { return FPath; }

private:
    pid_t FPid;
    int FPort = 0;
    std::string FPath;
};

// ---- a minimal keep-alive HTTP client that streams the body to a sink

class TClient {
public:
    // TCP_NODELAY stops small requests from waiting on earlier unacknowledged segments, which
    // would otherwise dominate the one-row query loop.
    explicit TClient(int Port) {
        FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in A{};
        A.sin_family = AF_INET;
        A.sin_port = htons(static_cast<std::uint16_t>(Port));
        ::inet_pton(AF_INET, "127.0.0.1", &A.sin_addr);
        if (::connect(FSocket, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0) throw std::runtime_error("connect");
        int One = 1;
        ::setsockopt(FSocket, IPPROTO_TCP, TCP_NODELAY, &One, sizeof One);
    }
    ~TClient() { ::close(FSocket); }

    // Status is the three-digit code, Id the qvl-db-id header value, and BodyBytes counts only the
    // body bytes handed to the sink, without chunk framing.
    struct TAnswer {
        int Status = 0;
        std::string Id;
        std::size_t BodyBytes = 0;
    };
    // Sends a POST and reads the answer; Sink receives the body in pieces.
    template <typename TSink>
    TAnswer Post(const std::string& Target, const std::vector<std::string>& Headers, const std::string& Body, TSink&& Sink) {
        // Every request carries the same Basic credentials and a Content-Length, even for an empty
        // body, so the connection can be kept alive across calls.
        std::string Req = "POST " + Target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " +
                          Cindral::TCindralUtils::BasicAuthHeaderValue("quorvel", "mirafold") + "\r\n";
        for (auto& H : Headers) Req += H + "\r\n";
        Req += "Content-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body;
        // send may accept only part of the request, so the loop resumes at Done; MSG_NOSIGNAL
        // turns a closed peer into an error return instead of SIGPIPE ending the process.
        for (std::size_t Done = 0; Done < Req.size();) {
            auto N = ::send(FSocket, Req.data() + Done, Req.size() - Done, MSG_NOSIGNAL);
            if (N <= 0) throw std::runtime_error("send");
            Done += static_cast<std::size_t>(N);
        }
        TAnswer A;
        std::string Status = Line();
        // In HTTP/1.1 200 OK the code occupies characters 9 to 11.
        A.Status = std::stoi(Status.substr(9, 3));
        bool Chunked = false;
        std::size_t Length = 0;
        // Headers end at the first empty line; names are matched on a lower-cased copy but values
        // are taken from the original line, and the qvl-db-id value is assumed to follow a colon
        // and one space.
        for (std::string L; !(L = Line()).empty();) {
            std::string Lower = L;
            for (auto& Ch : Lower) Ch = static_cast<char>(std::tolower(static_cast<unsigned char>(Ch)));
            if (Lower.rfind("transfer-encoding:", 0) == 0 && Lower.find("chunked") != std::string::npos) Chunked = true;
            if (Lower.rfind("content-length:", 0) == 0) Length = std::stoul(L.substr(15));
            if (Lower.rfind("qvl-db-id:", 0) == 0) A.Id = L.substr(L.find(':') + 2);
        }
        // Forwards N body bytes from the shared buffer, refilling it as needed, so the sink
        // receives pieces no larger than one recv.
        auto Take = [&](std::size_t N) {
            while (N > 0) {
                if (FPos == FLen && !Fill()) throw std::runtime_error("closed inside a body");
                std::size_t K = std::min(N, FLen - FPos);
                Sink(FBuf + FPos, K);
                A.BodyBytes += K;
                FPos += K;
                N -= K;
            }
        };
        if (Chunked) {
            for (;;) {
                // Each chunk starts with its size in hex, for example 1a for 26 bytes; the Line
                // after the data consumes the CRLF that ends the chunk.
                std::size_t Size = std::stoul(Line(), nullptr, 16);
                if (Size == 0) {
                    // Consumes the one line after the zero-size chunk, which is the blank line
                    // ending the message when no trailers are sent, leaving the stream at the next
                    // response.
                    Line();
                    break;
                }
                Take(Size);
                Line();
            }
        } else {
            // Without chunking or a Content-Length header the body is taken as empty.
            Take(Length);
        }
        return A;
    }

private:
    // Called only when the buffer is drained; false on a closed connection or an error.
    bool Fill() {
        auto N = ::recv(FSocket, FBuf, sizeof FBuf, 0);
        if (N <= 0) return false;
        FPos = 0;
        FLen = static_cast<std::size_t>(N);
        return true;
    }
    // Reads up to LF and drops every CR; it shares the buffer with Take, so body bytes that
    // arrived with the headers in one recv are not lost.
    std::string Line() {
        std::string L;
        for (;;) {
            if (FPos == FLen && !Fill()) throw std::runtime_error("closed inside a line");
            char C = FBuf[FPos++];
            if (C == '\n') break;
            if (C != '\r') L += C;
        }
        return L;
    }
    int FSocket;
    char FBuf[1 << 16];
    // Both start at zero, so the first read triggers a Fill.
    std::size_t FPos = 0, FLen = 0;
};

// Builds the binary request body: a little-endian int32 length and the SQL bytes, then optionally
// one named parameter as length, name, the bytes 0x03 and 0x00, the length 4 and the value. Put(5)
// appends 05 00 00 00; Put(-1) appends FF FF FF FF.
std::string ParamBody(const std::string& Sql, const std::string& IntName = {}, std::int32_t Value = 0) {
    std::string B;
    auto Put = [&](std::int32_t V) {
        for (int I = 0; I < 4; ++I) B += static_cast<char>((static_cast<std::uint32_t>(V) >> (8 * I)) & 0xFF);
    };
    Put(static_cast<std::int32_t>(Sql.size()));
    B += Sql;
    if (!IntName.empty()) {
        Put(static_cast<std::int32_t>(IntName.size()));
        B += IntName;
        B += '\x03';
        B += '\0';
        Put(4);
        Put(Value);
    }
    return B;
}

// ---- the references

void Exec(Morvith::IDBConnection& C, const std::string& Sql) {
    auto S = C.CreateStatement();
    S->SetSql(Sql);
    S->SetParams({});
    S->Execute();
}

// Reads every row and value through the driver, as the server's statement does.
double DriverRowsPerSecond(const std::string& Url, const std::string& Sql, long Rows, bool Encode) {
    auto C = Morvith::CreateConnectionFromURL(Url);
    C->Connect();
    auto S = std::dynamic_pointer_cast<Morvith::IDBDatasetStatement>(C->CreateStatement());
    S->SetSql(Sql);
    S->SetParams({});
    auto Start = TClock::now();
    Data::TDataSet& D = *S->GetDataset();
    D.Open();
    long N = 0;
    if (Encode) {
        // Accepts and discards every byte, so the wire writer never sees a short write and only
        // the encoding work is timed.
        struct TNull : Rtl::TStream {
            std::int64_t Read(void*, std::int64_t) override { return 0; }
            std::int64_t Write(const void*, std::int64_t C) override { return C; }
            std::int64_t Seek(std::int64_t, Rtl::TSeekOrigin) override { return 0; }
        } Null;
        Quorvel::TWireWriter W(Null);
        N = Quorvel::TRowWriter(W, D).WriteRows();
        // Flushing inside the timed span counts the bytes still buffered in the writer.
        W.Flush();
    } else {
        std::vector<std::uint8_t> Buffer(1 << 16);
        const int Count = D.Fields().Count();
        while (!D.GetEOF()) {
            for (int I = 0; I < Count; ++I) D.Fields()[I]->GetData(Buffer.data());
            D.Next();
            ++N;
        }
    }
    D.Close();
    double T = Seconds(Start);
    if (N != Rows) throw std::runtime_error("driver read " + std::to_string(N) + " rows");
    return static_cast<double>(N) / T;
}

// Compresses Data in 64 KiB pieces and discards the output; deflate is called again while it fills
// the whole output buffer, since more output may be pending, and the last piece uses Z_FINISH.
// Setup and teardown are outside the timing.
double ZlibBytesPerSecond(const std::string& Data) {
    z_stream Z{};
    deflateInit(&Z, Z_DEFAULT_COMPRESSION);
    std::vector<unsigned char> Out(1 << 16);
    auto Start = TClock::now();
    for (std::size_t Pos = 0; Pos < Data.size();) {
        std::size_t K = std::min<std::size_t>(1 << 16, Data.size() - Pos);
        Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data.data() + Pos));
        Z.avail_in = static_cast<uInt>(K);
        Pos += K;
        const int Flush = Pos == Data.size() ? Z_FINISH : Z_NO_FLUSH;
        do {
            Z.next_out = Out.data();
            Z.avail_out = static_cast<uInt>(Out.size());
            deflate(&Z, Flush);
        } while (Z.avail_out == 0);
    }
    double T = Seconds(Start);
    deflateEnd(&Z);
    return static_cast<double>(Data.size()) / T;
}

struct TStreamRun {
    double Seconds;
    std::size_t Bytes;
};

// A new connection per run; the clock starts after connecting. Capture receives the body as sent,
// so with Deflate it holds compressed bytes.
TStreamRun StreamOnce(TServer& S, const std::string& Sql, bool Deflate, std::string* Capture) {
    TClient C(S.Port());
    std::vector<std::string> H{"te: chunked"};
    if (Deflate) H.push_back("accept-encoding: deflate");
    auto Start = TClock::now();
    auto A = C.Post(S.Path() + "/openfields", H, ParamBody(Sql), [&](const char* P, std::size_t N) {
        if (Capture) Capture->append(P, N);
    });
    double T = Seconds(Start);
    if (A.Status != 200) throw std::runtime_error("status " + std::to_string(A.Status));
    return {T, A.BodyBytes};
}

void PgPart(const std::string& PgUrl, int Seconds_) {
    std::cout << "\n== 16 concurrent one-row primary-key queries on PostgreSQL\n";
    const std::string Quote = "'";
    // pgbench -i at scale 10 creates pgbench_accounts with 1,000,000 rows, the range Accounts
    // draws keys from.
    if (std::system(("pgbench -i -s 10 -q '" + PgUrl + "' >/dev/null 2>&1").c_str()) != 0) {
        std::cout << "pgbench -i failed; PostgreSQL part skipped\n";
        return;
    }
    const int Accounts = 1000000;
    TServer S(PgUrl);
    std::atomic<bool> Stop{false};
    std::atomic<long> Done{0}, Failed{0};
    std::vector<std::thread> Threads;
    for (int T = 0; T < 16; ++T)
        Threads.emplace_back([&, T] {
            try {
                TClient C(S.Port());
                auto Sink = [](const char*, std::size_t) {};
                auto Created = C.Post(S.Path(), {}, "", Sink);
                std::vector<std::string> H{"qvl-db-id: " + Created.Id};
                std::mt19937 Rng(static_cast<unsigned>(T));
                std::uniform_int_distribution<int> Aid(1, Accounts);
                while (!Stop) {
                    auto A = C.Post(S.Path() + "/openfields", H,
                                    ParamBody("SELECT abalance FROM pgbench_accounts WHERE aid = :aid", "aid", Aid(Rng)),
                                    Sink);
                    (A.Status == 200 ? Done : Failed)++;
                }
            } catch (const std::exception& E) {
                ++Failed;
            }
        });
    auto Start = TClock::now();
    std::this_thread::sleep_for(std::chrono::seconds(Seconds_));
    Stop = true;
    for (auto& T : Threads) T.join();
    // The rate includes requests finished after Stop and the time to join, over the span since the
    // threads were started.
    const double Ours = static_cast<double>(Done) / Seconds(Start);

    // -n skips vacuuming, -S runs select-only; if the output has no tps = line, Theirs stays 0 and
    // the ratio prints 0.
    std::string Cmd = "pgbench -n -S -c 16 -j 2 -T " + std::to_string(Seconds_) + " '" + PgUrl + "' 2>&1";
    FILE* P = ::popen(Cmd.c_str(), "r");
    std::string Out;
    char Buf[4096];
    while (P && std::fgets(Buf, sizeof Buf, P)) Out += Buf;
    if (P) ::pclose(P);
    double Theirs = 0;
    if (auto Pos = Out.find("tps = "); Pos != std::string::npos) Theirs = std::stod(Out.substr(Pos + 6));
    std::printf("quorvel-server: %.0f requests/s (%ld failed); pgbench -S -c 16: %.0f tps; ratio %.2f (aim >= 0.5)\n",
                Ours, Failed.load(), Theirs, Theirs > 0 ? Ours / Theirs : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    long Rows = 1000000;
    int PgSeconds = 10;
    std::string Pg = std::getenv("QUORVEL_TEST_PG") ? std::getenv("QUORVEL_TEST_PG") : "";
    // Options are read in name and value pairs; an unknown name skips its value and a trailing
    // lone argument is ignored.
    for (int I = 1; I + 1 < argc; I += 2) {
        std::string A = argv[I];
        if (A == "--rows") Rows = std::stol(argv[I + 1]);
        else if (A == "--pg") Pg = argv[I + 1];
        else if (A == "--seconds") PgSeconds = std::stoi(argv[I + 1]);
    }
    try {
        // mkstemp only reserves a unique name; the file itself is removed and the database lives
        // at that name plus .db.
        char Name[] = "/tmp/quorvel-bench-XXXXXX";
        int Fd = ::mkstemp(Name);
        ::close(Fd);
        const std::string File = std::string(Name) + ".db";
        ::unlink(Name);
        const std::string Url = "sqlite:" + File;
        {
            auto C = Morvith::CreateConnectionFromURL(Url);
            C->Connect();
            Exec(*C,
                 "CREATE TABLE b (id INTEGER PRIMARY KEY, qty INTEGER NOT NULL, price REAL, code VARCHAR(12), "
                 "label VARCHAR(16), flag INTEGER)");
            // A recursive CTE numbers rows 1 to Rows; for x = 7 the row is qty 7, price 1.75, code
            // C0000000007, label item 7, flag 1.
            Exec(*C, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " + std::to_string(Rows) +
                         ") INSERT INTO b SELECT x, x % 1000, x * 0.25, printf('C%010d', x), printf('item %d', x % 9973), "
                         "x % 2 FROM c");
        }
        const std::string Sql = "SELECT id, qty, price, code, label, flag FROM b";
        std::cout << "== " << Rows << " rows, 6 columns, SQLite\n";

        const double Driver = DriverRowsPerSecond(Url, Sql, Rows, false);
        const double DriverEncode = DriverRowsPerSecond(Url, Sql, Rows, true);
        std::printf("driver in-process: %.2f M rows/s (with the wire encoding: %.2f M rows/s)\n", Driver / 1e6,
                    DriverEncode / 1e6);

        std::string Body;
        long SmallPeak, LargePeak;
        double Plain, Deflated, DeflatedBytes;
        {
            TServer S(Url);
            // About 90 bytes per row is reserved for the captured body to avoid regrowing it.
            Body.reserve(static_cast<std::size_t>(Rows) * 90);
            StreamOnce(S, Sql + " LIMIT 1000", false, nullptr);  // warm up
            // The captured plain body is what zlib later compresses, so both sides of the deflate
            // ratio work on the same bytes.
            StreamOnce(S, Sql, false, &Body);  // the bytes for the zlib reference
            auto P = StreamOnce(S, Sql, false, nullptr);
            Plain = static_cast<double>(Rows) / P.Seconds;
            std::printf("over loopback, chunked: %.2f M rows/s, %.1f bytes/row; ratio to the driver %.2f (aim >= 0.5)\n",
                        Plain / 1e6, static_cast<double>(P.Bytes) / static_cast<double>(Rows), Plain / Driver);
            auto D = StreamOnce(S, Sql, true, nullptr);
            Deflated = static_cast<double>(Rows) / D.Seconds;
            // Uses the uncompressed body size, making this the rate at which input is compressed,
            // comparable to the zlib figure.
            DeflatedBytes = static_cast<double>(Body.size()) / D.Seconds;
            LargePeak = S.PeakKiB();
        }
        const double Zlib = ZlibBytesPerSecond(Body);
        std::printf("deflate, chunked: %.3f M rows/s (%.1f MB/s of body); zlib default level here: %.1f MB/s; ratio %.2f "
                    "(aim >= 0.8)\n",
                    Deflated / 1e6, DeflatedBytes / 1e6, Zlib / 1e6, DeflatedBytes / Zlib);
        {
            // A fresh server, so its peak is not raised by the large runs; a ratio near 1 between
            // the two peaks means memory does not grow with the result size.
            TServer S(Url);
            StreamOnce(S, Sql + " LIMIT " + std::to_string(Rows / 10), false, nullptr);
            StreamOnce(S, Sql + " LIMIT " + std::to_string(Rows / 10), true, nullptr);
            SmallPeak = S.PeakKiB();
        }
        std::printf("server peak memory: %ld KiB after %ld rows, %ld KiB after %ld rows; ratio %.2f (aim ~1)\n",
                    SmallPeak, Rows / 10, LargePeak, Rows, static_cast<double>(LargePeak) / static_cast<double>(SmallPeak));
        ::unlink(File.c_str());

        if (!Pg.empty()) PgPart(Pg, PgSeconds);
        else std::cout << "\nQUORVEL_TEST_PG not set: PostgreSQL part skipped\n";
    } catch (const std::exception& E) {
        std::cerr << "bench_server: " << E.what() << "\n";
        return 1;
    }
    return 0;
}
