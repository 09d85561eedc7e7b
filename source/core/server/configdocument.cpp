#include "core/server/configdocument.h"

#if __has_include(<quorvel/nubra/json.h>)
#include <quorvel/nubra/json.h>
#define QUORVEL_HAVE_NUBRA 1
#endif
#include <quorvel/rtl/streams.h>

namespace Quorvel::ServerDetail {

#ifndef QUORVEL_HAVE_NUBRA
// TODO(server): stand-in until the JSON writer lands; dialect names are plain ASCII words.
std::string ConfigDocument(int Version, const std::string& SqlDialect, std::int32_t InstanceTimeout) {
    std::string Dialect;
    for (char C : SqlDialect)
        if (C != '"' && C != '\\' && static_cast<unsigned char>(C) >= 0x20) Dialect += C;
    return "{\"config\":{\"version\":" + std::to_string(Version) + ",\"sqldialect\":\"" + Dialect +
           "\",\"instancetimeout\":" + std::to_string(InstanceTimeout) + "}}";
}
#else
std::string ConfigDocument(int Version, const std::string& SqlDialect, std::int32_t InstanceTimeout) {
    Rtl::TBytesStream Out;
    {
        Nubra::TJsonWriter Writer(Out);
        Writer.WriteBeginObject();
        Writer.WriteName("config");
        Writer.WriteBeginObject();
        Writer.WriteName("version");
        Writer.WriteInteger(Version);
        Writer.WriteName("sqldialect");
        Writer.WriteString(SqlDialect);
        Writer.WriteName("instancetimeout");
        Writer.WriteInteger(InstanceTimeout);
        Writer.WriteEndObject();
        Writer.WriteEndObject();
    }
    const Rtl::TBytes Bytes = Out.Bytes();
    return std::string(Bytes.begin(), Bytes.end());
}
#endif

}  // namespace Quorvel::ServerDetail
