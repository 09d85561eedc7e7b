// qvl: the SQL shell of Quorvel (see --help).
#include <unistd.h>

#include <exception>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "connect.h"
#include "options.h"
#include "output.h"
#include "prompt.h"
#include "runner.h"
#include "terminal.h"

extern char** environ;

namespace {

// Copies the process environment into a map so that ParseOptions receives it as plain data.
// Entries without '=' are skipped, and for a repeated name the first entry wins, because emplace
// does not overwrite.
std::map<std::string, std::string> Environment() {
    std::map<std::string, std::string> Env;
    for (char** E = environ; E && *E; ++E) {
        std::string Entry(*E);
        auto Eq = Entry.find('=');
        if (Eq != std::string::npos) Env.emplace(Entry.substr(0, Eq), Entry.substr(Eq + 1));
    }
    return Env;
}

// Asks for the password when the command line says so, or when a user was named without one and
// someone is at the terminal to answer.
void AskPassword(Qvl::TOptions& O) {
    // A --database URL carries its own credentials, and a password already set by --password or
    // QUORVEL_PASSWORD is never asked for again.
    if (!O.DatabaseUrl.empty() || O.Password) return;
    if (!O.PromptPassword && !(O.UserName && Qvl::IsTerminal(STDIN_FILENO))) return;
    auto Password = Qvl::ReadPassword("Password: ");
    if (!Password) throw std::runtime_error("cannot ask for the password: there is no terminal");
    O.Password = std::move(*Password);
}

int Run(Qvl::TOptions& O) {
    AskPassword(O);
    // With --csv, status lines go to standard error so that standard output holds only CSV.
    auto Writer = O.Csv ? Qvl::CreateCsvWriter(std::cout, std::cerr) : Qvl::CreateTableWriter(std::cout);
    Qvl::TRunner Runner(Qvl::Connect(O), *Writer, Qvl::IsTerminal(STDERR_FILENO));
    if (!O.Commands.empty()) {
        // The -c texts run in order, and the first failing one ends the run with status 1.
        for (const auto& Text : O.Commands)
            if (!Qvl::RunText(Runner, Text)) return 1;
        return 0;
    }
    if (Qvl::IsTerminal(STDIN_FILENO)) return Qvl::RunInteractive(Runner);
    return Qvl::RunScript(Runner, std::cin);
}

}  // namespace

int main(int argc, char** argv) {
    Qvl::TOptions Options;
    try {
        Options = Qvl::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), Environment());
    } catch (const std::invalid_argument& E) {
        std::cerr << "qvl: " << E.what() << std::endl;
        return 2;
    }
    if (Options.Help) {
        std::cout << Qvl::UsageText;
        return 0;
    }
    try {
        return Run(Options);
    } catch (const std::exception& E) {
        // Flushing standard output first keeps results already printed ahead of the error message
        // when both streams go to the same terminal or file.
        std::cout.flush();
        std::cerr << "qvl: " << E.what() << std::endl;
        return 1;
    }
}
