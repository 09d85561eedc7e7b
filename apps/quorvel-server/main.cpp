// quorvel-server: serves one database to Quorvel clients over HTTP (see --help).
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <quorvel/cindral/server.h>
#include <quorvel/core/defaults.h>
#include <quorvel/core/server/module.h>
#include <quorvel/morvith/factory.h>
#include <quorvel/rtl/exceptions.h>

#include "options.h"

extern char** environ;

namespace {

std::map<std::string, std::string> Environment() {
    std::map<std::string, std::string> Env;
    for (char** E = environ; E && *E; ++E) {
        std::string Entry(*E);
        auto Eq = Entry.find('=');
        if (Eq != std::string::npos) Env.emplace(Entry.substr(0, Eq), Entry.substr(Eq + 1));
    }
    return Env;
}

std::string Describe(const std::exception& E) { return Rtl::ExceptionClassName(E) + ": " + E.what(); }

// Fails early, with the driver's message, when the database cannot be reached at all, rather than
// answering every client with the same error later.
void ProbeDatabase(Morvith::IDBConnectionFactory& Factory) {
    auto Connection = Factory.CreateConnection();
    Connection->Connect();
    Connection->Disconnect();
}

int Serve(const QuorvelServer::TOptions& O) {
    // Every thread started from here on inherits the blocked signals; only sigwait sees them.
    sigset_t Signals;
    sigemptyset(&Signals);
    sigaddset(&Signals, SIGINT);
    sigaddset(&Signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &Signals, nullptr);

    std::shared_ptr<Morvith::IDBConnectionFactory> Factory = Morvith::CreateConnectionFactory(O.Database);
    ProbeDatabase(*Factory);

    auto Module = std::make_shared<Quorvel::TQuorvelModule>(O.BaseUri.empty() ? "/" : O.BaseUri, Factory);
    if (O.UserName) Module->SetUserName(*O.UserName);
    if (O.Password) Module->SetPassword(*O.Password);
    if (O.InstanceTimeout) Module->SetDefaultInstanceTimeout(*O.InstanceTimeout);

    Cindral::THttpServerOptions ServerOptions;
    ServerOptions.Host = O.Host;
    ServerOptions.Port = O.Port;
    if (O.Threads) ServerOptions.ThreadCount = *O.Threads;
    Cindral::THttpServer Server(ServerOptions);
    Server.Mount(Module);
    Server.Start();

    if (!QuorvelServer::IsLoopback(O.Host)) {
        if (Module->GetUserName().empty() || Module->GetPassword().empty())
            std::cerr << "quorvel-server: warning: listening on " << O.Host
                      << " (not loopback) with an empty user name or password: any credentials are accepted."
                      << std::endl;
        else if (Module->GetPassword() == Quorvel::DefaultPassword)
            std::cerr << "quorvel-server: warning: the default password is in use on " << O.Host
                      << ", which is not a loopback address; anyone who knows the package can log in. "
                         "Set --password-file or QUORVEL_PASSWORD."
                      << std::endl;
    }
    std::cout << Server.Url() << O.BaseUri << std::endl;  // endl flushes: a parent waits for this line

    int Received = 0;
    sigwait(&Signals, &Received);
    Server.Stop();                 // no new connections; requests in flight finish and answer
    Module->RemoveAllDatabases();  // ends every session; open transactions roll back
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QuorvelServer::TOptions Options;
    try {
        Options = QuorvelServer::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), Environment());
    } catch (const std::invalid_argument& E) {
        std::cerr << "quorvel-server: " << E.what() << std::endl;
        return 2;
    }
    if (Options.Help) {
        std::cout << QuorvelServer::UsageText;
        return 0;
    }
    try {
        return Serve(Options);
    } catch (const std::exception& E) {
        std::cerr << "quorvel-server: " << Describe(E) << std::endl;
        return 1;
    }
}
