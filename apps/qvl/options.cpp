/*
 * Turns qvl's arguments and environment into a TOptions, or raises std::invalid_argument with a
 * message for the user on a bad command line. For each argument, two local helpers decide whether
 * the option's value comes from "--name=value" or from the next argument. The checks after the
 * loop reject command lines that mix the server and direct-database modes, and only then is
 * QUORVEL_PASSWORD consulted.
 */
#include "options.h"

#include <stdexcept>

namespace Qvl {

const char* const UsageText =
    "Usage: qvl --server URL [--user U] [--password P | --password-prompt] [--ca-file F]\n"
    "           [-c SQL]... [--csv]\n"
    "       qvl --database URL [-c SQL]... [--csv]\n"
    "\n"
    "Runs SQL on a Quorvel server, or on a database reached directly, and prints the results.\n"
    "\n"
    "  --server URL          the Quorvel server module to use (as quorvel-server prints it,\n"
    "                        for example http://127.0.0.1:2001/quorvel); https:// URLs are\n"
    "                        checked against the system's trusted certificates\n"
    "  --database URL        a database to use directly, without a server:\n"
    "                          sqlite:FILE           SQLite database in FILE, created when missing\n"
    "                          sqlite::memory:       a private in-memory SQLite database\n"
    "                          postgresql://...      any PostgreSQL connection URI\n"
    "  --user U              user name for the server (default: the package default, \"quorvel\")\n"
    "  --password P          password for the server. Visible in the process list: prefer\n"
    "                        QUORVEL_PASSWORD or --password-prompt\n"
    "  --password-prompt     ask for the password on the terminal, without echo; also done when\n"
    "                        --user is given without a password and standard input is a terminal\n"
    "  --ca-file F           for https://: trust the certificates in the PEM file F instead\n"
    "  -c SQL                run SQL and exit; SQL may hold several statements separated by\n"
    "                        semicolons; -c may be repeated. Stops at the first failing statement\n"
    "  --csv                 print results as CSV (RFC 4180) with a header row instead of a table\n"
    "  -h, --help            show this text\n"
    "\n"
    "Without -c, qvl reads statements from an interactive prompt (line editing, history kept in\n"
    "~/.qvl_history or the file named by QVL_HISTORY) or, when standard input is not a terminal,\n"
    "from standard input. A statement ends with a semicolon outside quotes, comments and\n"
    "$tag$ quotes; at the prompt, \\q (or quit, exit, Ctrl-D) leaves and \\? shows help.\n"
    "\n"
    "Statements that start with SELECT, WITH, VALUES, TABLE, SHOW, EXPLAIN or PRAGMA, or that hold\n"
    "RETURNING, are opened as queries and their rows are printed: as an aligned table with a\n"
    "\"(N rows)\" footer, NULL shown as NULL; or as CSV, NULL as an empty field and an empty text\n"
    "as \"\". Binary values print as \\x and hex digits. Any other statement is executed and\n"
    "prints \"N rows affected\" (on standard error with --csv, so that standard output holds only\n"
    "CSV). A long fetch shows its row count on standard error when that is a terminal.\n"
    "\n"
    "Environment:\n"
    "  QUORVEL_PASSWORD      the password, when --password is not given\n"
    "  QVL_HISTORY           the history file of the interactive prompt\n"
    "\n"
    "Exit status: 0 when every statement succeeded, 1 when a statement or the connection failed\n"
    "(the message goes to standard error, prefixed \"qvl: \"), 2 for a bad command line.\n";

namespace {

[[noreturn]] void Fail(const std::string& Message) { throw std::invalid_argument(Message); }

}  // namespace

TOptions ParseOptions(const std::vector<std::string>& Args, const std::map<std::string, std::string>& Env) {
    TOptions O;
    for (std::size_t I = 0; I < Args.size(); ++I) {
        std::string Name = Args[I];
        std::optional<std::string> Inline;  // --name=value
        // Only arguments beginning with "--" are split at '=', so "-c=SELECT 1" stays whole and
        // fails as an unknown option.
        if (Name.rfind("--", 0) == 0) {
            if (auto Eq = Name.find('='); Eq != std::string::npos) {
                Inline = Name.substr(Eq + 1);
                Name.resize(Eq);
            }
        }
        // Takes the next argument whatever it looks like and advances the loop index past it, so
        // "-c --csv" runs the text "--csv" as SQL. A missing value at the end of the arguments
        // fails.
        auto Value = [&]() -> std::string {
            if (Inline) return *Inline;
            if (I + 1 >= Args.size()) Fail(Name + " needs a value");
            return Args[++I];
        };
        // Flags reject an inline value, so "--csv=1" fails instead of being read as true.
        auto NoValue = [&] {
            if (Inline) Fail(Name + " takes no value");
        };
        if (Name == "--server") O.ServerUrl = Value();
        else if (Name == "--database") O.DatabaseUrl = Value();
        else if (Name == "--user") O.UserName = Value();
        else if (Name == "--password") O.Password = Value();
        else if (Name == "--ca-file") O.CAFile = Value();
        else if (Name == "-c" || Name == "--command") O.Commands.push_back(Value());
        else if (Name == "--csv") { NoValue(); O.Csv = true; }
        else if (Name == "--password-prompt") { NoValue(); O.PromptPassword = true; }
        else if (Name == "-h" || Name == "--help") { NoValue(); O.Help = true; }
        else Fail("unknown option \"" + Name + "\" (see --help)");
    }
    if (O.Help) return O;
    // Exactly one of the two modes is required; giving neither or both fails.
    if (O.ServerUrl.empty() == O.DatabaseUrl.empty()) Fail("give either --server URL or --database URL (see --help)");
    // These checks run before QUORVEL_PASSWORD is read, so a password left in the environment does
    // not make a --database command line fail.
    if (!O.DatabaseUrl.empty() && (O.UserName || O.Password || O.PromptPassword))
        Fail("--user and --password belong to --server; a --database URL carries its own credentials");
    if (!O.DatabaseUrl.empty() && !O.CAFile.empty()) Fail("--ca-file belongs to --server");
    if (O.Password && O.PromptPassword) Fail("give --password or --password-prompt, not both");
    // The environment fills in the password only when neither --password nor --password-prompt was
    // given, so --password-prompt still asks even when QUORVEL_PASSWORD is set.
    if (!O.Password && !O.PromptPassword) {
        if (auto It = Env.find("QUORVEL_PASSWORD"); It != Env.end()) O.Password = It->second;
    }
    return O;
}

}  // namespace Qvl
