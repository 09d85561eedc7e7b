// Runs the quorvel-server executable as a child process for black-box tests: starts it with the
// given arguments, waits for the one line with its URL on standard output, and stops it with a
// signal, reporting how it exited.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace QuorvelTest {

class TServerProcess {
public:
    // Starts Binary with Args (and extra environment). Throws std::runtime_error when the
    // process ends or prints nothing within the time limit; its stderr is in the message.
    TServerProcess(const std::string& Binary, const std::vector<std::string>& Args,
                   const std::map<std::string, std::string>& Env = {});
    ~TServerProcess();
    TServerProcess(const TServerProcess&) = delete;
    TServerProcess& operator=(const TServerProcess&) = delete;

    const std::string& Url() const { return FUrl; }
    pid_t Pid() const { return FPid; }
    // Everything the process wrote on stdout after the URL line and on stderr so far.
    std::string Stdout();
    std::string Stderr();
    // Sends Signal and waits for the exit; returns the exit code, or 128+signal when it was
    // killed by one, or -1 when it had to be killed after WaitMs.
    int Stop(int Signal, int WaitMs = 30000);

    // Runs Binary to its end and returns (exit code, stdout, stderr); for --help and bad options.
    struct TResult { int ExitCode; std::string Out; std::string Err; };
    static TResult Run(const std::string& Binary, const std::vector<std::string>& Args,
                       const std::map<std::string, std::string>& Env = {});

private:
    pid_t FPid = -1;
    int FOut = -1;
    std::string FErrFile;
    std::string FUrl;
    std::string FRestOut;
};

// The built quorvel-server of the build tree the test program belongs to (or the one named by
// the environment variable QUORVEL_SERVER_BINARY).
std::string ServerBinary();

}  // namespace QuorvelTest
