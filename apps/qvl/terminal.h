// The few terminal facilities qvl needs beyond the streams.
#pragma once

#include <optional>
#include <string>

namespace Qvl {

bool IsTerminal(int Fd);

// Asks for a password on the controlling terminal without echoing it; nullopt when there is no
// terminal to ask on.
std::optional<std::string> ReadPassword(const std::string& Prompt);

}  // namespace Qvl
