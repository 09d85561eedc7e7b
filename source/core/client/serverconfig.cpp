/*
 * Parses the server's JSON configuration into TServerConfig, reading version, sqldialect and
 * instancetimeout from every "config" member and skipping all other members at both levels.
 */
#include "core/client/serverconfig.h"

#include <limits>

#include <quorvel/nubra/exceptions.h>
#include <quorvel/nubra/jsonreader.h>

namespace Quorvel {

namespace {

// ReadInteger yields 64 bits; a value such as 3000000000 raises instead of wrapping into a
// negative 32-bit number.
std::int32_t ReadInt32(Nubra::TJsonReader& Reader, const std::string& Name) {
    const std::int64_t V = Reader.ReadInteger();
    if (V < std::numeric_limits<std::int32_t>::min() || V > std::numeric_limits<std::int32_t>::max())
        throw Nubra::EJsonReaderException("JSON: \"" + Name + "\" is out of range");
    return static_cast<std::int32_t>(V);
}

}  // namespace

TServerConfig ReadServerConfig(Rtl::TStream& Source) {
    Nubra::TJsonReader Reader(Source);
    TServerConfig Config;
    Reader.ReadBeginObject();
    while (Reader.HasNext()) {
        // Members other than "config" are skipped whole; when several "config" objects appear,
        // later values overwrite earlier ones.
        if (Reader.ReadName() != "config") {
            Reader.SkipValue();
            continue;
        }
        Reader.ReadBeginObject();
        while (Reader.HasNext()) {
            const std::string Name = Reader.ReadName();
            if (Name == "version")
                Config.Version = ReadInt32(Reader, Name);
            else if (Name == "sqldialect")
                Config.SqlDialect = Reader.ReadString();
            else if (Name == "instancetimeout")
                Config.InstanceTimeout = ReadInt32(Reader, Name);
            else
                Reader.SkipValue();
        }
        Reader.ReadEndObject();
    }
    Reader.ReadEndObject();
    return Config;
}

}  // namespace Quorvel
