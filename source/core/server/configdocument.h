// The configuration document that answers "config".
#pragma once

#include <cstdint>
#include <string>

namespace Quorvel::ServerDetail {

// {"config":{"version":Version,"sqldialect":SqlDialect,"instancetimeout":InstanceTimeout}}
std::string ConfigDocument(int Version, const std::string& SqlDialect, std::int32_t InstanceTimeout);

}  // namespace Quorvel::ServerDetail
