/*
 * Builds the JSON text the server sends in answer to "config"; its member names are the ones
 * ReadServerConfig on the client looks for.
 */
#include "core/server/configdocument.h"

#include <quorvel/nubra/jsonwriter.h>

namespace Quorvel::ServerDetail {

std::string ConfigDocument(int Version, const std::string& SqlDialect, std::int32_t InstanceTimeout) {
    Nubra::TJsonWriter Writer;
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
    return Writer.GetText();
}

}  // namespace Quorvel::ServerDetail
