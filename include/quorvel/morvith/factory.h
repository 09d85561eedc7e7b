// Connections by URL. The URL names the driver and the database:
//   sqlite:FILE                the SQLite database in FILE, created when missing
//   sqlite::memory:            a private in-memory SQLite database (one per connection)
//   postgresql://...           any PostgreSQL connection URI (postgres:// too)
//   postgresql:KEY=VALUE ...   a PostgreSQL key/value connection string
// An unknown or missing scheme raises EDBError naming the scheme (never the rest of the URL, which
// may hold a password).
#pragma once

#include <memory>
#include <string>

#include <quorvel/morvith/interfaces.h>

namespace Morvith {

// A factory whose connections all go to the database of URL. The URL is checked here; nothing is
// connected until a connection's Connect.
std::shared_ptr<IDBConnectionFactory> CreateConnectionFactory(const std::string& URL);

// One new, not yet connected connection to the database of URL.
std::shared_ptr<IDBConnection> CreateConnectionFromURL(const std::string& URL);

}  // namespace Morvith
