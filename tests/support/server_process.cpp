/*
 * Starts the server executable as a child process, with its stdout on a pipe and its stderr in a
 * temporary file, and reads the first stdout line as the server's URL. Spawn is shared by the
 * constructor and by Run, which instead sends stdout to a temporary file and blocks until the
 * child ends. Stop is the only place a started server is reaped: it resets FPid to -1, so the
 * destructor and any later Stop do not signal or wait again.
 */
#include "support/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace QuorvelTest {

namespace {

// A file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
}

// fork + exec with stdout to OutFd (or /dev/null when -1) and stderr to ErrFile.
pid_t Spawn(const std::string& Binary, const std::vector<std::string>& Args,
            const std::map<std::string, std::string>& Env, int OutFd, const std::string& ErrFile) {
    std::vector<std::string> Argv{Binary};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    pid_t Pid = ::fork();
    if (Pid < 0) throw std::runtime_error("fork failed");
    // Runs only in the child: the environment entries override inherited ones, and if the error
    // file cannot be opened, stderr stays inherited. execv does not search PATH, and _exit(127)
    // ends a child whose exec failed without running the parent's exit handlers.
    if (Pid == 0) {
        for (auto& [K, V] : Env) ::setenv(K.c_str(), V.c_str(), 1);
        int Err = ::open(ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (Err >= 0) ::dup2(Err, 2);
        if (OutFd >= 0) ::dup2(OutFd, 1);
        std::vector<char*> P;
        for (auto& A : Argv) P.push_back(const_cast<char*>(A.c_str()));
        P.push_back(nullptr);
        ::execv(Binary.c_str(), P.data());
        ::_exit(127);
    }
    return Pid;
}

int ExitCodeOf(int Status) {
    if (WIFEXITED(Status)) return WEXITSTATUS(Status);
    // Follows the shell convention: a server killed by SIGTERM (15) reports 143.
    if (WIFSIGNALED(Status)) return 128 + WTERMSIG(Status);
    return -1;
}

std::string TempName(const char* Tag) {
    char Name[] = "/tmp/quorvel-srv-XXXXXX";
    int Fd = ::mkstemp(Name);
    if (Fd >= 0) ::close(Fd);
    // The returned name is the unique name mkstemp reserved with Tag appended, so the file mkstemp
    // created keeps the name without the tag.
    return std::string(Name) + Tag;
}

}  // namespace

std::string ServerBinary() {
    if (const char* Env = std::getenv("QUORVEL_SERVER_BINARY"); Env && *Env) return Env;
    // Test programs live in BUILD/tests, the server in BUILD/apps/quorvel-server.
    char Self[4096];
    const auto N = ::readlink("/proc/self/exe", Self, sizeof Self - 1);
    if (N <= 0) return "quorvel-server";
    const std::string Path(Self, static_cast<std::size_t>(N));
    // From /build/tests/prog this yields /build/tests/../apps/quorvel-server/quorvel-server.
    return Path.substr(0, Path.rfind('/')) + "/../apps/quorvel-server/quorvel-server";
}

TServerProcess::TServerProcess(const std::string& Binary, const std::vector<std::string>& Args,
                               const std::map<std::string, std::string>& Env) {
    int Pipe[2];
    if (::pipe(Pipe) != 0) throw std::runtime_error("pipe failed");
    FErrFile = TempName(".err");
    FPid = Spawn(Binary, Args, Env, Pipe[1], FErrFile);
    ::close(Pipe[1]);
    FOut = Pipe[0];
    std::string Line;
    // One 30-second budget covers all the reads; each poll waits only for the time still left.
    auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Line.find('\n') == std::string::npos) {
        auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
        pollfd P{FOut, POLLIN, 0};
        char C[256];
        ssize_t N = 0;
        if (Left.count() > 0 && ::poll(&P, 1, static_cast<int>(Left.count())) > 0) N = ::read(FOut, C, sizeof C);
        // Covers a timeout, a poll or read error and end of stream.
        if (N <= 0) {
            Stop(SIGKILL, 1000);
            throw std::runtime_error("quorvel-server did not start: " + ReadFile(FErrFile));
        }
        Line.append(C, static_cast<std::size_t>(N));
    }
    auto Nl = Line.find('\n');
    FUrl = Line.substr(0, Nl);
    // Bytes after the newline that arrived in the same read are kept for Stdout.
    FRestOut = Line.substr(Nl + 1);
}

TServerProcess::~TServerProcess() {
    if (FPid > 0) Stop(SIGKILL, 5000);
    if (FOut >= 0) ::close(FOut);
    ::unlink(FErrFile.c_str());
}

std::string TServerProcess::Stdout() {
    if (FOut >= 0) {
        int Flags = ::fcntl(FOut, F_GETFL);
        ::fcntl(FOut, F_SETFL, Flags | O_NONBLOCK);
        char C[4096];
        ssize_t N;
        while ((N = ::read(FOut, C, sizeof C)) > 0) FRestOut.append(C, static_cast<std::size_t>(N));
        ::fcntl(FOut, F_SETFL, Flags);
    }
    return FRestOut;
}

std::string TServerProcess::Stderr() { return ReadFile(FErrFile); }

int TServerProcess::Stop(int Signal, int WaitMs) {
    if (FPid <= 0) return -1;
    ::kill(FPid, Signal);
    auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
    int Status = 0;
    // Polls every 10 ms instead of blocking, so a child that ignores Signal is killed at the
    // deadline and -1 is returned.
    for (;;) {
        pid_t R = ::waitpid(FPid, &Status, WNOHANG);
        if (R == FPid) break;
        if (std::chrono::steady_clock::now() > Deadline) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, &Status, 0);
            FPid = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FPid = -1;
    return ExitCodeOf(Status);
}

TServerProcess::TResult TServerProcess::Run(const std::string& Binary, const std::vector<std::string>& Args,
                                            const std::map<std::string, std::string>& Env) {
    auto OutFile = TempName(".out"), ErrFile = TempName(".err");
    // Stdout goes to a file rather than a pipe, so a child writing much output never blocks while
    // the parent waits.
    int Out = ::open(OutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t Pid = Spawn(Binary, Args, Env, Out, ErrFile);
    ::close(Out);
    int Status = 0;
    ::waitpid(Pid, &Status, 0);
    TResult R{ExitCodeOf(Status), ReadFile(OutFile), ReadFile(ErrFile)};
    ::unlink(OutFile.c_str());
    ::unlink(ErrFile.c_str());
    return R;
}

}  // namespace QuorvelTest
