// RAII over the libpq handles.
#pragma once

#include <memory>

#include <libpq-fe.h>

namespace Morvith::Postgres {

struct TConnFinisher {
    void operator()(PGconn* Conn) const noexcept { PQfinish(Conn); }
};
struct TResultClearer {
    void operator()(PGresult* Result) const noexcept { PQclear(Result); }
};
using TConnPtr = std::unique_ptr<PGconn, TConnFinisher>;
using TResultPtr = std::unique_ptr<PGresult, TResultClearer>;

// Type OIDs of the built-in types the driver maps (pg_type.oid, fixed since forever).
enum : Oid {
    OidBool = 16, OidBytea = 17, OidChar = 18, OidName = 19, OidInt8 = 20, OidInt2 = 21, OidInt4 = 23,
    OidText = 25, OidOid = 26, OidJson = 114, OidXml = 142, OidFloat4 = 700, OidFloat8 = 701, OidMoney = 790,
    OidBpchar = 1042, OidVarchar = 1043, OidDate = 1082, OidTime = 1083, OidTimestamp = 1114,
    OidTimestampTz = 1184, OidNumeric = 1700, OidUuid = 2950, OidJsonb = 3802,
};

}  // namespace Morvith::Postgres
