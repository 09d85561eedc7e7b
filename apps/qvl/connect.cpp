#include "connect.h"

#include <quorvel/core/client/genericdatabase.h>
#include <quorvel/core/client/quorveldatabase.h>
#include <quorvel/morvith/factory.h>

namespace Qvl {

namespace {

std::unique_ptr<Quorvel::TXDatabase> ConnectLocal(const TOptions& Options) {
    auto Database = std::make_unique<Quorvel::TGenericDatabase>(nullptr);
    Database->SetConnection(Morvith::CreateConnectionFromURL(Options.DatabaseUrl));
    Database->SetConnected(true);
    return Database;
}

// Connecting up front fetches the configuration, so that a wrong URL or wrong credentials fail
// before the first statement rather than with it.
std::unique_ptr<Quorvel::TXDatabase> ConnectRemote(const TOptions& Options) {
    auto Database = std::make_unique<Quorvel::TQuorvelDatabase>(nullptr);
    Database->SetServerUri(Options.ServerUrl);
    if (Options.UserName) Database->SetUserName(*Options.UserName);
    if (Options.Password) Database->SetPassword(*Options.Password);
    Database->SetCAFile(Options.CAFile);
    Database->SetConnected(true);
    return Database;
}

}  // namespace

std::unique_ptr<Quorvel::TXDatabase> Connect(const TOptions& Options) {
    return Options.DatabaseUrl.empty() ? ConnectRemote(Options) : ConnectLocal(Options);
}

}  // namespace Qvl
