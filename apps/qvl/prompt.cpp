/*
 * Feeds SQL to a TRunner one complete statement at a time, from -c texts, an interactive readline
 * prompt or a script stream. Each source appends its text to a Pending buffer, and RunComplete
 * runs the statements ended by a semicolon and leaves the unfinished rest in Pending for the next
 * line. Whatever remains when input ends runs as a last statement. The -c and script paths stop at
 * the first failure, while the prompt reports each error and keeps going.
 */
#include "prompt.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <readline/history.h>
#include <readline/readline.h>

#include "splitter.h"

namespace Qvl {

namespace {

constexpr int HistoryLimit = 1000;

const char* const PromptHelp =
    "Type SQL statements ending with a semicolon; a statement may span several lines.\n"
    "  \\q, quit, exit   leave (Ctrl-D too)\n"
    "  \\?               this text\n";

std::string HistoryFile() {
    // QVL_HISTORY wins over HOME; with neither set, the history lives in memory only and nothing
    // is saved.
    if (const char* File = std::getenv("QVL_HISTORY"); File && *File) return File;
    if (const char* Home = std::getenv("HOME"); Home && *Home) return std::string(Home) + "/.qvl_history";
    return {};
}

std::string Trimmed(const std::string& S) {
    const auto B = S.find_first_not_of(" \t\r\n");
    if (B == std::string::npos) return {};
    // Trailing semicolons are dropped too, so "\q;" and "quit;" still count as commands.
    const auto E = S.find_last_not_of(" \t\r\n;");
    return E == std::string::npos || E < B ? S.substr(B, 1) : S.substr(B, E - B + 1);
}

// Runs the complete statements of Pending and keeps what follows the last ';'. With StopOnError
// the first failure ends the run (false) and the rest is dropped.
bool RunComplete(TRunner& Runner, std::string& Pending, bool StopOnError) {
    TSplitResult Split = SplitStatements(Pending);
    // A blank remainder is dropped so that it is never run as a statement of its own when input
    // ends.
    Pending = Split.RestIsBlank ? std::string() : Split.Rest;
    bool Ok = true;
    for (const auto& Statement : Split.Statements) {
        if (RunReported(Runner, Statement)) continue;
        Ok = false;
        if (StopOnError) {
            Pending.clear();
            break;
        }
    }
    return Ok;
}

// Readline's history, loaded from and saved to the history file; the file is private to its
// owner, as statements may hold secrets.
class THistory {
public:
    THistory() : FFile(HistoryFile()) {
        using_history();
        stifle_history(HistoryLimit);
        if (!FFile.empty()) read_history(FFile.c_str());
    }
    ~THistory() {
        if (FFile.empty()) return;
        // umask 077 makes a newly created file owner-only, and chmod narrows a file that already
        // existed with wider permissions.
        const mode_t Old = umask(077);
        if (write_history(FFile.c_str()) == 0) chmod(FFile.c_str(), 0600);
        umask(Old);
    }
    THistory(const THistory&) = delete;
    THistory& operator=(const THistory&) = delete;

private:
    std::string FFile;
};

}  // namespace

bool RunReported(TRunner& Runner, const std::string& Statement) {
    try {
        Runner.Run(Statement);
        return true;
    } catch (const std::exception& E) {
        // Flushing standard output first keeps the results printed so far ahead of the message.
        std::cout.flush();
        std::cerr << "qvl: " << E.what() << std::endl;
        return false;
    }
}

bool RunText(TRunner& Runner, const std::string& Text) {
    std::string Pending = Text;
    if (!RunComplete(Runner, Pending, true)) return false;
    // Text after the last semicolon still runs, so a -c text needs no final semicolon.
    return Pending.empty() || RunReported(Runner, Pending);
}

int RunInteractive(TRunner& Runner) {
    THistory History;
    std::string Pending;
    while (true) {
        char* Raw = readline(Pending.empty() ? "qvl> " : "qvl-> ");
        if (!Raw) {
            std::cout << '\n';
            break;
        }
        std::string Line(Raw);
        std::free(Raw);
        // Commands are recognized only at the start of a statement; inside a multi-line statement,
        // "quit" is just SQL text.
        if (Pending.empty()) {
            const std::string Command = Trimmed(Line);
            if (Command == "\\q" || Command == "quit" || Command == "exit") break;
            if (Command == "\\?" || Command == "help") {
                std::cout << PromptHelp;
                continue;
            }
        }
        if (Line.find_first_not_of(" \t") != std::string::npos) add_history(Line.c_str());
        Pending += Line + "\n";
        RunComplete(Runner, Pending, false);
    }
    // On leaving, an unfinished statement still runs, and the prompt exits with 0 whether or not
    // it succeeds.
    RunText(Runner, Pending);
    return 0;
}

int RunScript(TRunner& Runner, std::istream& In) {
    std::string Pending;
    for (std::string Line; std::getline(In, Line);) {
        Pending += Line + "\n";
        if (Line.find(';') == std::string::npos) continue;  // nothing can have ended on this line
        if (!RunComplete(Runner, Pending, true)) return 1;
    }
    return RunText(Runner, Pending) ? 0 : 1;
}

}  // namespace Qvl
