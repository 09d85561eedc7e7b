// The server's configuration document ({"config": {"version", "sqldialect", "instancetimeout"}})
// as the remote connection reads it.
#pragma once

#include <cstdint>
#include <string>

#include <quorvel/rtl/streams.h>

namespace Quorvel {

struct TServerConfig {
    std::int32_t Version = 0;
    std::string SqlDialect;
    std::int32_t InstanceTimeout = 0;  // seconds
};

// Reads the document from Source; members it does not know are skipped, missing ones stay 0
// or empty. Raises Nubra::EJsonReaderException for malformed text, a value of the wrong type,
// or an integer that does not fit 32 bits.
TServerConfig ReadServerConfig(Rtl::TStream& Source);

}  // namespace Quorvel
