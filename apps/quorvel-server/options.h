// Command line of quorvel-server.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace QuorvelServer {

struct TOptions {
    std::string Database;                  // driver URL
    std::string Host = "127.0.0.1";
    std::uint16_t Port = 2001;
    std::string BaseUri = "/quorvel";
    std::optional<std::string> UserName;   // unset: the module's default
    std::optional<std::string> Password;   // unset: the module's default
    std::optional<std::int32_t> InstanceTimeout;
    std::optional<int> Threads;
    bool Help = false;
};

// Parses Args (without the program name). Password may also come from a file (--password-file)
// or from the environment variable QUORVEL_PASSWORD (Env), in that order after --password.
// Raises std::invalid_argument with a message for the user on a bad command line.
TOptions ParseOptions(const std::vector<std::string>& Args, const std::map<std::string, std::string>& Env);

// Whether Host names the loopback interface (127.0.0.0/8, ::1, localhost).
bool IsLoopback(const std::string& Host);

extern const char* const UsageText;

}  // namespace QuorvelServer
