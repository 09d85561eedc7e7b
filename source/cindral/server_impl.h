// The server's shared state: the I/O thread that accepts and reads requests, the worker pool
// that runs handlers, the mounted modules and the live connections.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <quorvel/cindral/server.h>

namespace Cindral {

namespace Detail {
class TServerConnection;
}

// Holds the server's state behind THttpServer; connections call into it to register, queue
// themselves for a worker and look up the module for a path, and each group of members below has
// its own lock, named in the comment beside it.
class THttpServer::TImpl {
public:
    explicit TImpl(THttpServerOptions AOptions) : Options(std::move(AOptions)) {}

    void Start();
    void Stop();

    // Called by connections.
    void Register(const std::shared_ptr<Detail::TServerConnection>& Connection);
    // Takes a raw pointer because FConnections is keyed by it; the map's weak_ptr never keeps a
    // connection alive.
    void Unregister(Detail::TServerConnection* Connection);
    void Enqueue(std::shared_ptr<Detail::TServerConnection> Connection);
    std::shared_ptr<THttpServerModule> FindModule(const std::string& Path) const;
    // The acquire load pairs with a release store of FStopping, so a thread that sees true also
    // sees what was written before the store.
    bool Stopping() const { return FStopping.load(std::memory_order_acquire); }

    void Mount(std::shared_ptr<THttpServerModule> Module);

    // Fixed at construction; const, so no lock is needed to read it from any thread.
    const THttpServerOptions Options;
    boost::asio::io_context Io;
    std::uint16_t BoundPort = 0;

private:
    void StopLocked();
    void RunIo();
    void Accept();
    void WorkerLoop();
    void CloseReadingConnections();

    std::optional<boost::asio::ip::tcp::acceptor> FAcceptor;
    // Constructed from Io, so it must stay declared after Io: members are initialised in
    // declaration order.
    boost::asio::steady_timer FAcceptRetry{Io};
    // While it holds a work guard, Io.run() keeps waiting even with no pending handlers; resetting
    // it lets run() return once the remaining work is done.
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> FWork;
    std::thread FIoThread;
    std::vector<std::thread> FWorkers;
    std::atomic<bool> FStopping{false};
    bool FStarted = false;
    bool FStopped = false;
    std::mutex FLifeLock;  // guards FStarted/FStopped against concurrent Start/Stop

    mutable std::shared_mutex FModulesLock;  // guards FModules
    std::vector<std::shared_ptr<THttpServerModule>> FModules;

    std::mutex FQueueLock;  // guards FQueue and FWorkersQuit
    std::condition_variable FQueueReady;
    std::deque<std::shared_ptr<Detail::TServerConnection>> FQueue;
    bool FWorkersQuit = false;

    std::mutex FConnectionsLock;  // guards FConnections
    // A weak_ptr per connection lets the server reach the connections that are still alive without
    // extending their lives; lock() yields null once one is destroyed.
    std::unordered_map<Detail::TServerConnection*, std::weak_ptr<Detail::TServerConnection>> FConnections;
};

}  // namespace Cindral
