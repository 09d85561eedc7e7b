// The quorvel-server command line: help, bad options, where the password comes from, warnings,
// and what it never prints.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>

#include "bb_fixture.h"

using namespace QuorvelTest;

namespace {

// Runs the binary once with --help and requires exit code 0. Every listed option, environment
// variable, signal name, URL scheme and default value must appear somewhere on standard output.
// The word is streamed on failure so the missing one is named.
TEST(Cli, HelpDocumentsEveryOption) {
    auto R = TServerProcess::Run(ServerBinary(), {"--help"});
    EXPECT_EQ(R.ExitCode, 0);
    for (const char* Word : {"--database", "--listen", "--base-uri", "--user", "--password", "--password-file",
                             "--instance-timeout", "--threads", "QUORVEL_PASSWORD", "SIGTERM", "sqlite:",
                             "postgresql://", "127.0.0.1:2001", "/quorvel"})
        EXPECT_NE(R.Out.find(Word), std::string::npos) << Word;
}

// Each argument list must be refused with exit code 2, a message on standard error and nothing on
// standard output. The cases cover no database, a missing option value, an unknown option, an
// unparsable or out-of-range listen address, a negative timeout, zero threads, two password
// sources at once and an unreadable password file.
TEST(Cli, BadCommandLines) {
    const std::vector<std::vector<std::string>> Cases{
        {},
        {"--listen", "127.0.0.1:0"},
        {"--database"},
        {"--database", "sqlite::memory:", "--bogus"},
        {"--database", "sqlite::memory:", "--listen", "nohost"},
        {"--database", "sqlite::memory:", "--listen", "127.0.0.1:70000"},
        {"--database", "sqlite::memory:", "--instance-timeout", "-1"},
        {"--database", "sqlite::memory:", "--threads", "0"},
        {"--database", "sqlite::memory:", "--password", "a", "--password-file", "/dev/null"},
        {"--database", "sqlite::memory:", "--password-file", "/no/such/file"},
    };
    for (auto& Args : Cases) {
        auto R = TServerProcess::Run(ServerBinary(), Args);
        EXPECT_EQ(R.ExitCode, 2) << testing::PrintToString(Args);
        EXPECT_NE(R.Err, "");
        EXPECT_EQ(R.Out, "");
    }
}

// These arguments parse but cannot be used: an unsupported database scheme, a SQLite file in a
// directory that does not exist, and an address the host cannot bind. They must end with exit code
// 1 rather than 2. The password embedded in the first URL must not be echoed in the error text.
TEST(Cli, UnusableDatabaseOrAddressFailsAtStart) {
    for (std::vector<std::string> Args :
         {std::vector<std::string>{"--database", "mysql://u:topsecret@h/db", "--listen", "127.0.0.1:0"},
          std::vector<std::string>{"--database", "sqlite:/no/such/dir/x.db", "--listen", "127.0.0.1:0"},
          std::vector<std::string>{"--database", "sqlite::memory:", "--listen", "203.0.113.1:0"}}) {
        auto R = TServerProcess::Run(ServerBinary(), Args);
        EXPECT_EQ(R.ExitCode, 1) << R.Err;
        EXPECT_EQ(R.Out, "");
        EXPECT_EQ(R.Err.find("topsecret"), std::string::npos) << R.Err;
    }
}

TEST(Cli, PasswordSourcesAndNeverPrinted) {
    TTestDatabase Db(TDbKind::SQLite);
    // The process id in the name keeps test processes that run at the same time from sharing one
    // file.
    const std::string File = "/tmp/quorvel-bb-password-" + std::to_string(::getpid());
    {
        std::ofstream Out(File);
        Out << "from-file-pw\nsecond line is ignored\n";
    }
    struct TCase {
        std::vector<std::string> Args;
        std::map<std::string, std::string> Env;
        std::string Expected;
    };
    // Each case expects one password source to win. --password beats the environment, a password
    // file beats the environment, and the environment is used when nothing else is given. Only the
    // file's first line is taken.
    const TCase Cases[] = {
        {{"--password", "from-arg-pw"}, {{"QUORVEL_PASSWORD", "from-env-pw"}}, "from-arg-pw"},
        {{"--password-file", File}, {{"QUORVEL_PASSWORD", "from-env-pw"}}, "from-file-pw"},
        {{}, {{"QUORVEL_PASSWORD", "from-env-pw"}}, "from-env-pw"},
    };
    for (auto& C : Cases) {
        TServer Server(Db.Url(), C.Args, C.Env);
        EXPECT_EQ(Server.Post("", {{"authorization", BasicAuth("quorvel", C.Expected)}}).Status, 201) << C.Expected;
        // Post sends the default credentials; because each case sets its own password, a 401 shows
        // the default pair no longer works.
        EXPECT_EQ(Server.Post("").Status, 401);
        EXPECT_EQ(Server.Process().Stop(SIGTERM), 0);
        // The output is read only after Stop, so it holds everything the process printed. The
        // "-pw" suffix shared by all three candidate passwords catches any of them.
        const std::string Printed = Server.Process().Url() + Server.Process().Stdout() + Server.Process().Stderr();
        EXPECT_EQ(Printed.find("-pw"), std::string::npos) << Printed;
    }
    std::remove(File.c_str());
}

TEST(Cli, PrintsOneUrlLineAndWarnsAboutTheDefaultPasswordAwayFromLoopback) {
    TTestDatabase Db(TDbKind::SQLite);
    {
        TServer Local(Db.Url());
        // Url() is parsed from the line the server prints. With no --listen it binds loopback on a
        // port of its own choosing and uses the default base path.
        EXPECT_EQ(Local.Url().Host, "127.0.0.1");
        EXPECT_EQ(Local.Url().Path, "/quorvel");
        EXPECT_NE(Local.Url().Port, 0);
        EXPECT_EQ(Local.Process().Stop(SIGTERM), 0);
        EXPECT_EQ(Local.Process().Stdout(), "");  // exactly one line
        EXPECT_EQ(Local.Process().Stderr().find("warning"), std::string::npos);
    }
    {
        // Listening on all interfaces with the default password must print a warning without
        // spelling the password out. The next block shows that an explicit --password silences the
        // warning.
        TServerProcess Wide(ServerBinary(), {"--database", Db.Url(), "--listen", "0.0.0.0:0"});
        EXPECT_NE(Wide.Stderr().find("warning"), std::string::npos);
        EXPECT_EQ(Wide.Stderr().find("mirafold"), std::string::npos);
        EXPECT_EQ(Wide.Stop(SIGTERM), 0);
    }
    {
        TServerProcess Own(ServerBinary(), {"--database", Db.Url(), "--listen", "0.0.0.0:0", "--password", "x-pw"});
        EXPECT_EQ(Own.Stderr().find("warning"), std::string::npos);
        EXPECT_EQ(Own.Stop(SIGTERM), 0);
    }
}

}  // namespace
