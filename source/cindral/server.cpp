/*
 * Runs the listening side of the server. Start binds the acceptor and starts one I/O thread, which
 * accepts connections and reads requests, plus worker threads, which take complete requests from a
 * queue and answer them. Connections are tracked in a map so that Stop can close those not being
 * served. Stop keeps a fixed order: stop accepting and close reading connections on the I/O
 * thread, let the workers drain the queue and end, then close what they handed back and let the
 * I/O thread run out.
 */
#include <quorvel/cindral/server.h>

#include <algorithm>
#include <future>

#include <boost/asio/post.hpp>

#include <quorvel/cindral/exceptions.h>

#include "server_connection.h"
#include "server_impl.h"

namespace Cindral {

namespace net = boost::asio;
using boost::system::error_code;
using Detail::TServerConnection;

// ---- TImpl

void THttpServer::TImpl::Start() {
    std::lock_guard Guard(FLifeLock);
    if (FStarted) throw EHttpServerException("The HTTP server is already started");
    error_code Ec;
    // Host must be an IP literal; no name is resolved.
    const auto Address = net::ip::make_address(Options.Host, Ec);
    if (Ec) throw EHttpServerException("Cannot listen on \"" + Options.Host + "\": not an IP address");
    const net::ip::tcp::endpoint Endpoint(Address, Options.Port);
    const auto Where = Options.Host + ':' + std::to_string(Options.Port);
    FAcceptor.emplace(Io);
    if (FAcceptor->open(Endpoint.protocol(), Ec); !Ec) {
        // Failing to set address reuse is not fatal, so its error is cleared before binding.
        FAcceptor->set_option(net::socket_base::reuse_address(true), Ec);
        Ec = {};
        if (FAcceptor->bind(Endpoint, Ec); !Ec) FAcceptor->listen(net::socket_base::max_listen_connections, Ec);
    }
    if (Ec) {
        // The acceptor is dropped and FStarted stays false, so Start may be called again.
        FAcceptor.reset();
        throw EHttpServerException("Cannot listen on " + Where + ": " + Ec.message());
    }
    // Read back from the socket, so when Options.Port is 0 this is the port the system chose.
    BoundPort = FAcceptor->local_endpoint().port();
    // Keeps Io.run from returning while no operation is pending; Stop resets it.
    FWork.emplace(Io.get_executor());
    try {
        FIoThread = std::thread([this] { RunIo(); });
        for (int I = 0; I < std::max(1, Options.ThreadCount); ++I) FWorkers.emplace_back([this] { WorkerLoop(); });
    } catch (const std::system_error& E) {
        // Set first because StopLocked does nothing on a server that is not started; it then joins
        // whichever threads were created.
        FStarted = true;
        StopLocked();
        throw EHttpServerException(std::string("Cannot start the HTTP server threads: ") + E.what());
    }
    FStarted = true;
    net::post(Io, [this] { Accept(); });
}

void THttpServer::TImpl::RunIo() {
    // An exception from a handler ends Io.run and the loop runs it again; only a normal return,
    // once Stop has removed all work, ends the thread.
    for (;;) {
        try {
            Io.run();
            return;
        } catch (...) {
            // A handler that failed (out of memory, say) loses its connection, not the server.
        }
    }
}

void THttpServer::TImpl::Accept() {
    FAcceptor->async_accept([this](const error_code& Ec, net::ip::tcp::socket Socket) {
        if (Ec == net::error::operation_aborted || Stopping() || !FAcceptor->is_open()) return;
        if (Ec) {
            // Out of descriptors and the like: try again shortly rather than spin.
            FAcceptRetry.expires_after(std::chrono::milliseconds(50));
            FAcceptRetry.async_wait([this](const error_code& WaitEc) {
                if (!WaitEc && !Stopping()) Accept();
            });
            return;
        }
        {
            bool Full;
            {
                std::lock_guard Guard(FConnectionsLock);
                Full = FConnections.size() >= Options.MaxConnections;
            }
            if (Full) {
                error_code Ignored;
                // Over the limit, the socket is closed without any answer.
                Socket.close(Ignored);
            } else {
                auto Connection = std::make_shared<TServerConnection>(*this, std::move(Socket));
                Register(Connection);
                Connection->StartRead();
            }
        }
        Accept();
    });
}

void THttpServer::TImpl::WorkerLoop() {
    for (;;) {
        std::shared_ptr<TServerConnection> Connection;
        {
            std::unique_lock Lock(FQueueLock);
            FQueueReady.wait(Lock, [this] { return !FQueue.empty() || FWorkersQuit; });
            // A worker leaves only once the queue is empty, so requests queued before Stop are
            // still answered.
            if (FQueue.empty()) return;
            Connection = std::move(FQueue.front());
            FQueue.pop_front();
        }
        Connection->Process();
    }
}

void THttpServer::TImpl::Enqueue(std::shared_ptr<TServerConnection> Connection) {
    {
        std::lock_guard Guard(FQueueLock);
        FQueue.push_back(std::move(Connection));
    }
    FQueueReady.notify_one();
}

void THttpServer::TImpl::Register(const std::shared_ptr<TServerConnection>& Connection) {
    std::lock_guard Guard(FConnectionsLock);
    // Keyed by the raw pointer, which the connection's destructor passes to Unregister.
    FConnections.emplace(Connection.get(), Connection);
}

void THttpServer::TImpl::Unregister(TServerConnection* Connection) {
    std::lock_guard Guard(FConnectionsLock);
    FConnections.erase(Connection);
}

void THttpServer::TImpl::CloseReadingConnections() {
    // Entries are copied under the lock and closed after it is released. A connection whose last
    // reference drops here runs its destructor, which calls Unregister and takes FConnectionsLock
    // again; one already being destroyed fails lock() and is skipped.
    std::vector<std::weak_ptr<TServerConnection>> All;
    {
        std::lock_guard Guard(FConnectionsLock);
        for (const auto& [Ptr, Weak] : FConnections) All.push_back(Weak);
    }
    for (const auto& Weak : All)
        if (auto Connection = Weak.lock()) Connection->CloseIfReading();
}

void THttpServer::TImpl::Stop() {
    std::lock_guard Guard(FLifeLock);
    StopLocked();
}

void THttpServer::TImpl::StopLocked() {
    if (!FStarted || FStopped) return;
    FStopped = true;
    // Accept, StartRead and Dispatch check this flag and refuse new work.
    FStopping.store(true, std::memory_order_release);
    // On the I/O thread: no new connection, and none that waits for or sends a request.
    if (FIoThread.joinable()) {
        std::promise<void> Closed;
        // The acceptor and reading connections are touched only on the I/O thread. Waiting on the
        // future keeps the local Closed alive until the posted handler has set it.
        net::post(Io, [this, &Closed] {
            error_code Ec;
            if (FAcceptor) FAcceptor->close(Ec);
            FAcceptRetry.cancel();
            CloseReadingConnections();
            Closed.set_value();
        });
        Closed.get_future().wait();
    }
    // Requests already handed over are answered; then the workers end.
    {
        std::lock_guard QueueGuard(FQueueLock);
        FWorkersQuit = true;
    }
    FQueueReady.notify_all();
    for (auto& Worker : FWorkers) Worker.join();
    FWorkers.clear();
    // The workers handed their connections back to be closed; close what is left and let the
    // I/O thread run out of work.
    net::post(Io, [this] { CloseReadingConnections(); });
    FWork.reset();
    if (FIoThread.joinable()) FIoThread.join();
}

void THttpServer::TImpl::Mount(std::shared_ptr<THttpServerModule> Module) {
    if (!Module) throw EHttpServerException("Cannot mount a null module");
    std::unique_lock Guard(FModulesLock);
    // Mounting a module with an existing base path replaces the earlier module.
    std::erase_if(FModules, [&](const auto& M) { return M->GetBasePath() == Module->GetBasePath(); });
    FModules.push_back(std::move(Module));
}

std::shared_ptr<THttpServerModule> THttpServer::TImpl::FindModule(const std::string& Path) const {
    std::shared_lock Guard(FModulesLock);
    std::shared_ptr<THttpServerModule> Best;
    for (const auto& M : FModules)
        if (M->Serves(Path) && (!Best || M->GetBasePath().size() > Best->GetBasePath().size())) Best = M;
    return Best;
}

// ---- THttpServer

THttpServer::THttpServer(THttpServerOptions Options) : FImpl(std::make_unique<TImpl>(std::move(Options))) {}

THttpServer::~THttpServer() {
    try {
        Stop();
    } catch (...) {
        // Destructors never throw; Stop only fails when the system is out of resources.
    }
}

void THttpServer::Mount(std::shared_ptr<THttpServerModule> Module) { FImpl->Mount(std::move(Module)); }
void THttpServer::Start() { FImpl->Start(); }
void THttpServer::Stop() { FImpl->Stop(); }
std::uint16_t THttpServer::Port() const { return FImpl->BoundPort; }
const std::string& THttpServer::Host() const { return FImpl->Options.Host; }

std::string THttpServer::Url() const {
    const std::string& H = FImpl->Options.Host;
    const std::string HostPart = H.find(':') != std::string::npos ? '[' + H + ']' : H;
    return "http://" + HostPart + ':' + std::to_string(FImpl->BoundPort);
}

}  // namespace Cindral
