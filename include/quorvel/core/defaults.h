// The package's default credentials: the initial UserName and Password of both the server module
// and the remote connection component, so that an unconfigured client and an unconfigured server
// accept each other. They are public knowledge; every deployment reachable by others must set its
// own pair. Kept in this one place so that both ends can never drift apart.
#pragma once

#include <string_view>

namespace Quorvel {

inline constexpr std::string_view DefaultUserName = "quorvel";
inline constexpr std::string_view DefaultPassword = "mirafold";

}  // namespace Quorvel
