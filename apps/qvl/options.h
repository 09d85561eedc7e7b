// Command line of qvl.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Qvl {

struct TOptions {
    std::string ServerUrl;                 // --server: a Quorvel server module's URL
    std::string DatabaseUrl;               // --database: a driver URL for the local connection
    std::optional<std::string> UserName;   // unset: the package default
    std::optional<std::string> Password;   // --password or QUORVEL_PASSWORD; unset: see PromptPassword
    bool PromptPassword = false;           // --password-prompt
    std::string CAFile;                    // --ca-file: trusted certificates for https://
    std::vector<std::string> Commands;     // every -c, in order; empty: prompt or standard input
    bool Csv = false;
    bool Help = false;
};

// Parses Args (without the program name); Env supplies QUORVEL_PASSWORD when --password is not
// given. Raises std::invalid_argument with a message for the user on a bad command line.
TOptions ParseOptions(const std::vector<std::string>& Args, const std::map<std::string, std::string>& Env);

extern const char* const UsageText;

}  // namespace Qvl
