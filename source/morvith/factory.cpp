#include <quorvel/morvith/errors.h>
#include <quorvel/morvith/factory.h>
#include <quorvel/morvith/postgres.h>
#include <quorvel/morvith/sqlite.h>
#include <quorvel/rtl/sysutils.h>

namespace Morvith {

namespace {

enum TDriverKind { dkSQLite, dkPostgres };

struct TTarget {
    TDriverKind Kind;
    std::string Location;  // file name, or libpq connection string
};

bool StartsWithText(const std::string& S, std::string_view Prefix)
{
    return S.size() >= Prefix.size() && Rtl::SameText(std::string_view(S).substr(0, Prefix.size()), Prefix);
}

TTarget ParseURL(const std::string& URL)
{
    if (StartsWithText(URL, "sqlite:")) {
        std::string File = URL.substr(7);
        if (File.empty()) throw EDBError("The sqlite: URL names no database file");
        return {dkSQLite, File};
    }
    // libpq reads the URI forms itself; the key=value form follows "postgresql:".
    if (StartsWithText(URL, "postgresql://") || StartsWithText(URL, "postgres://")) return {dkPostgres, URL};
    if (StartsWithText(URL, "postgresql:")) return {dkPostgres, URL.substr(11)};
    const std::size_t Colon = URL.find(':');
    if (Colon == std::string::npos || Colon == 0)
        throw EDBError("The database URL has no scheme; use sqlite:FILE or postgresql://...");
    // Only the scheme is shown: the rest may hold a password.
    throw EDBError("Unknown database URL scheme '" + URL.substr(0, Colon) + "'; use sqlite: or postgresql:");
}

std::shared_ptr<IDBConnection> Create(const TTarget& T)
{
    return T.Kind == dkSQLite ? CreateSQLiteConnection(T.Location) : CreatePostgresConnection(T.Location);
}

// Every connection goes to the one database the URL named.
class TURLConnectionFactory final : public IDBConnectionFactory {
public:
    explicit TURLConnectionFactory(TTarget Target) : FTarget(std::move(Target)) {}
    std::shared_ptr<IDBConnection> CreateConnection() override { return Create(FTarget); }

private:
    const TTarget FTarget;
};

}  // namespace

std::shared_ptr<IDBConnectionFactory> CreateConnectionFactory(const std::string& URL)
{
    return std::make_shared<TURLConnectionFactory>(ParseURL(URL));
}

std::shared_ptr<IDBConnection> CreateConnectionFromURL(const std::string& URL) { return Create(ParseURL(URL)); }

}  // namespace Morvith
