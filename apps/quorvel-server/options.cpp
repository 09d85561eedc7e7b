/*
 * Turns quorvel-server's arguments and environment into a TOptions, or raises
 * std::invalid_argument with a message meant for the user. ParseOptions walks the arguments once,
 * splits off "--name=value" forms, and hands each value to a small parser (ParseNumber,
 * ParseListen, NormalizeBaseUri) that checks it and calls Fail on bad input. After the loop it
 * enforces the required --database and settles the password from --password, --password-file or
 * QUORVEL_PASSWORD. IsLoopback is a separate check that main uses to decide whether to warn about
 * credentials.
 */
#include "options.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace QuorvelServer {

// main prints this as is for --help, so it must list the same options that ParseOptions accepts.
const char* const UsageText =
    "Usage: quorvel-server --database URL [options]\n"
    "\n"
    "Serves a database to Quorvel clients over HTTP.\n"
    "\n"
    "  --database URL          the database to serve (required):\n"
    "                            sqlite:FILE           SQLite database in FILE, created when missing\n"
    "                            sqlite::memory:       a private in-memory database per client\n"
    "                            postgresql://...      any PostgreSQL connection URI\n"
    "  --listen HOST:PORT      address to listen on (default 127.0.0.1:2001); port 0 picks a\n"
    "                          free port; [ADDR]:PORT for IPv6\n"
    "  --base-uri /PATH        where the module is mounted (default /quorvel)\n"
    "  --user U                user name clients must send (default: the package default,\n"
    "                          \"quorvel\"); \"\" accepts any credentials\n"
    "  --password P            password clients must send (default: the package default);\n"
    "                          \"\" accepts any credentials. Visible in the process list:\n"
    "                          prefer --password-file or QUORVEL_PASSWORD\n"
    "  --password-file F       read the password from the first line of F\n"
    "  --instance-timeout MS   idle time after which a client's session ends, for clients that\n"
    "                          do not ask for their own (default 300000; 0 = never)\n"
    "  --threads N             worker threads running requests (default 16)\n"
    "  --help                  show this text\n"
    "\n"
    "Environment:\n"
    "  QUORVEL_PASSWORD        the password, when neither --password nor --password-file is given\n"
    "\n"
    "When ready, prints one line with the module's URL (http://HOST:PORT/PATH) on standard\n"
    "output. The password is never printed. Using the default password on an address other than\n"
    "loopback gives a warning on standard error, as anyone who knows the package knows it.\n"
    "SIGINT or SIGTERM: stops accepting connections, finishes the requests in flight, ends every\n"
    "client session (open transactions roll back) and exits with status 0.\n";

namespace {

[[noreturn]] void Fail(const std::string& Message) { throw std::invalid_argument(Message); }

// Accepts only a whole decimal number within [Min, Max]. from_chars rejects a sign on unsigned
// types and values that overflow T, and the end-pointer check rejects trailing text. For example,
// "8x" stops at 'x' and fails, "70000" overflows std::uint16_t and fails, and "0" for --threads is
// below Min 1 and fails.
template <typename T>
T ParseNumber(const std::string& Option, const std::string& Text, T Min, T Max) {
    T Value{};
    auto [Ptr, Ec] = std::from_chars(Text.data(), Text.data() + Text.size(), Value, 10);
    if (Text.empty() || Ec != std::errc() || Ptr != Text.data() + Text.size() || Value < Min || Value > Max)
        Fail(Option + " needs a whole number from " + std::to_string(Min) + " to " + std::to_string(Max) +
             ", not \"" + Text + "\"");
    return Value;
}

void ParseListen(const std::string& Text, TOptions& O) {
    const auto Colon = Text.rfind(':');
    if (Colon == std::string::npos || Colon == 0) Fail("--listen needs HOST:PORT, not \"" + Text + "\"");
    std::string Host = Text.substr(0, Colon);
    if (Host.size() > 2 && Host.front() == '[' && Host.back() == ']') Host = Host.substr(1, Host.size() - 2);
    O.Host = Host;
    O.Port = ParseNumber<std::uint16_t>("--listen", Text.substr(Colon + 1), 0, 65535);
}

// Gives the mount path with one leading slash and no trailing one, or an empty string for the
// root. "quorvel/" becomes "/quorvel", while "", "/" and "///" all become "", which main turns
// back into "/" when mounting.
std::string NormalizeBaseUri(std::string Path) {
    if (Path.find_first_of("?# \t\r\n") != std::string::npos) Fail("--base-uri must be a plain path");
    if (Path.empty() || Path.front() != '/') Path.insert(Path.begin(), '/');
    while (Path.size() > 1 && Path.back() == '/') Path.pop_back();
    return Path == "/" ? std::string() : Path;
}

// Returns only the first line and drops a trailing '\r', so a file ending in a newline or written
// with CRLF line ends yields just the password; an empty file yields an empty string.
std::string ReadPasswordFile(const std::string& FileName) {
    std::ifstream In(FileName, std::ios::binary);
    if (!In) Fail("cannot read the password file " + FileName);
    std::string Line;
    std::getline(In, Line);
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    return Line;
}

}  // namespace

// Repeated options overwrite earlier ones. The password file is only remembered during the loop
// and read afterwards, once it is known that --password was not also given.
TOptions ParseOptions(const std::vector<std::string>& Args, const std::map<std::string, std::string>& Env) {
    TOptions O;
    std::optional<std::string> PasswordFile;
    for (std::size_t I = 0; I < Args.size(); ++I) {
        std::string Name = Args[I], Value;
        bool HasValue = false;
        // Only "--" arguments may carry "=value", and the value is split off at the first '=', so
        // "--password=a=b" gives "a=b".
        if (auto Eq = Name.find('='); Name.rfind("--", 0) == 0 && Eq != std::string::npos) {
            Value = Name.substr(Eq + 1);
            Name = Name.substr(0, Eq);
            HasValue = true;
        }
        // --help is handled before the unknown-option test and takes no value, but parsing goes
        // on, so a later unknown option still fails.
        if (Name == "--help" || Name == "-h") {
            O.Help = true;
            continue;
        }
        static const char* const Known[] = {"--database", "--listen",   "--base-uri",         "--user",
                                            "--password", "--password-file", "--instance-timeout", "--threads"};
        bool IsKnown = false;
        for (auto* K : Known) IsKnown = IsKnown || Name == K;
        if (!IsKnown) Fail("unknown option \"" + Name + "\" (see --help)");
        // A value without '=' is the next argument, taken whatever it looks like: "--user
        // --threads" sets the user name to "--threads".
        if (!HasValue) {
            if (I + 1 >= Args.size()) Fail(Name + " needs a value");
            Value = Args[++I];
        }
        if (Name == "--database") O.Database = Value;
        else if (Name == "--listen") ParseListen(Value, O);
        else if (Name == "--base-uri") O.BaseUri = NormalizeBaseUri(Value);
        else if (Name == "--user") O.UserName = Value;
        else if (Name == "--password") O.Password = Value;
        else if (Name == "--password-file") PasswordFile = Value;
        else if (Name == "--instance-timeout")
            O.InstanceTimeout = ParseNumber<std::int32_t>(Name, Value, 0, std::numeric_limits<std::int32_t>::max());
        else if (Name == "--threads") O.Threads = ParseNumber<int>(Name, Value, 1, 1024);
    }
    // With --help none of the required checks apply, so "--help" alone succeeds.
    if (O.Help) return O;
    if (O.Database.empty()) Fail("--database URL is required (see --help)");
    if (O.Password && PasswordFile) Fail("give either --password or --password-file, not both");
    // The password comes from --password-file or --password (never both), and QUORVEL_PASSWORD is
    // used only when neither is given. With none of them set, Password stays unset and the module
    // keeps its own default.
    if (PasswordFile) O.Password = ReadPasswordFile(*PasswordFile);
    else if (!O.Password) {
        if (auto It = Env.find("QUORVEL_PASSWORD"); It != Env.end()) O.Password = It->second;
    }
    return O;
}

// Answers true only for the literal name "localhost", an IPv4 address whose first byte is 127, and
// the IPv6 address ::1. Any other host name answers false, because nothing is resolved.
bool IsLoopback(const std::string& Host) {
    if (Host == "localhost") return true;
    in_addr V4{};
    if (::inet_pton(AF_INET, Host.c_str(), &V4) == 1) return (ntohl(V4.s_addr) >> 24) == 127;
    in6_addr V6{};
    if (::inet_pton(AF_INET6, Host.c_str(), &V6) == 1) return IN6_IS_ADDR_LOOPBACK(&V6);
    return false;
}

}  // namespace QuorvelServer
