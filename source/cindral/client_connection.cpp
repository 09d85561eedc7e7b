/*
 * Opens client TCP connections within a deadline and keeps idle ones in a process-wide pool keyed
 * by a caller-supplied string. ConnectTo resolves the host, tries each address in turn with a
 * non-blocking connect, and returns a TClientConnection that owns the socket. AcquireIdle and
 * ReleaseIdle both go through the single TPool, which keeps a deque of connections per key under
 * one mutex. A released connection is marked reused and stamped idle. On acquire, the newest
 * connection is tried first and is discarded unless it is younger than MaxIdleAge and LooksUsable
 * passes.
 */
#include "client_connection.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>

#include <quorvel/cindral/exceptions.h>

#include "tls.h"

namespace Cindral::Detail {

namespace {

using Clock = std::chrono::steady_clock;

// Once a key's list grows past this, Release drops the oldest entry, which is the front of the
// deque.
constexpr std::size_t MaxIdlePerKey = 32;
// Shorter than the servers' usual idle time-out, so that a pooled connection is rarely one
// the server is closing just then.
constexpr auto MaxIdleAge = std::chrono::seconds(20);

struct TAddrInfoDeleter {
    void operator()(addrinfo* A) const { ::freeaddrinfo(A); }
};

// Owns a descriptor until Release hands it on, so every failed attempt in ConnectTo closes its
// socket when Fd leaves scope.
class TFd {
public:
    explicit TFd(int Fd) : FFd(Fd) {}
    ~TFd() {
        if (FFd >= 0) ::close(FFd);
    }
    int Get() const { return FFd; }
    int Release() { return std::exchange(FFd, -1); }

private:
    int FFd;
};

// Connects Fd to Addr; 0 on success, else the errno (ETIMEDOUT after the deadline).
int ConnectOne(int Fd, const addrinfo& Addr, int TimeoutMs) {
    // On a non-blocking socket connect usually fails with EINPROGRESS, and the outcome is learned
    // by waiting for writability.
    if (::connect(Fd, Addr.ai_addr, Addr.ai_addrlen) == 0) return 0;
    if (errno != EINPROGRESS && errno != EINTR) return errno;
    pollfd P{Fd, POLLOUT, 0};
    for (;;) {
        // A TimeoutMs of 0 or less waits without limit; a poll interrupted by a signal restarts
        // with the full TimeoutMs.
        const int R = ::poll(&P, 1, TimeoutMs > 0 ? TimeoutMs : -1);
        if (R == 0) return ETIMEDOUT;
        if (R > 0) break;
        if (errno != EINTR) return errno;
    }
    int Err = 0;
    socklen_t Len = sizeof Err;
    // Writability alone does not mean success; SO_ERROR holds the connect result, which is 0 when
    // it succeeded.
    if (::getsockopt(Fd, SOL_SOCKET, SO_ERROR, &Err, &Len) != 0) return errno;
    return Err;
}

class TPool {
public:
    static TPool& Instance() {
        static TPool* Pool = new TPool();  // never destroyed: idle sockets close with the process
        return *Pool;
    }

    std::unique_ptr<TClientConnection> Acquire(const std::string& Key) {
        std::unique_lock Lock(FLock);
        auto It = FIdle.find(Key);
        // Takes from the back, so the most recently released connection is tried first; stale or
        // unusable ones are discarded and the next one is tried.
        while (It != FIdle.end() && !It->second.empty()) {
            auto Connection = std::move(It->second.back());
            It->second.pop_back();
            if (Clock::now() - Connection->IdleSince() < MaxIdleAge && Connection->LooksUsable()) return Connection;
            // The mutex is dropped while the rejected connection is destroyed, because that closes
            // TLS and the socket. The lookup is then redone, since another thread may have changed
            // FIdle in the meantime.
            Lock.unlock();
            Connection.reset();
            Lock.lock();
            It = FIdle.find(Key);
        }
        return nullptr;
    }

    void Release(std::unique_ptr<TClientConnection> Connection) {
        // Stamped before the lock is taken, so the age check in Acquire counts from here.
        Connection->MarkReused();
        Connection->MarkIdle();
        // Declared before Guard, so it is destroyed after the mutex is released and an evicted
        // connection closes outside the lock.
        std::unique_ptr<TClientConnection> Dropped;
        std::lock_guard Guard(FLock);
        // operator[] creates an empty list the first time a key is released.
        auto& List = FIdle[Connection->Key()];
        List.push_back(std::move(Connection));
        if (List.size() > MaxIdlePerKey) {
            Dropped = std::move(List.front());
            List.pop_front();
        }
    }

private:
    std::mutex FLock;  // guards FIdle
    std::unordered_map<std::string, std::deque<std::unique_ptr<TClientConnection>>> FIdle;
};

}  // namespace

// The TLS session runs over FFd, so it is closed before the descriptor.
TClientConnection::~TClientConnection() {
    FTls.reset();
    if (FFd >= 0) ::close(FFd);
}

void TClientConnection::StartTls(const std::string& Host, const std::string& CAFile, int TimeoutMs) {
    FTls = std::make_unique<TTlsSession>(FFd, Host, CAFile, TimeoutMs);
}

bool TClientConnection::LooksUsable() const {
    // Bytes already buffered, or held by TLS, mean data arrived while idle, so the connection is
    // refused.
    if (FBuffer.size() != 0 || (FTls && FTls->HasPending())) return false;
    pollfd P{FFd, POLLIN, 0};
    // A zero-timeout poll: only "nothing ready" passes, so readable data, a peer close, an error
    // or a failed poll all count as unusable.
    return ::poll(&P, 1, 0) == 0;
}

std::unique_ptr<TClientConnection> ConnectTo(const std::string& Host, int Port, int TimeoutMs, std::string Key) {
    const std::string Where = Host + ':' + std::to_string(Port);
    addrinfo Hints{};
    Hints.ai_family = AF_UNSPEC;
    Hints.ai_socktype = SOCK_STREAM;
    addrinfo* Raw = nullptr;
    const std::string Service = std::to_string(Port);
    if (const int Rc = ::getaddrinfo(Host.c_str(), Service.c_str(), &Hints, &Raw); Rc != 0)
        throw EHttpClientException("Cannot resolve host \"" + Host + "\": " + ::gai_strerror(Rc));
    std::unique_ptr<addrinfo, TAddrInfoDeleter> List(Raw);
    // One deadline covers all addresses; it is ignored when TimeoutMs <= 0.
    const auto Deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
    int LastError = ECONNREFUSED;
    for (const addrinfo* A = List.get(); A; A = A->ai_next) {
        int Left = 0;
        if (TimeoutMs > 0) {
            // Each attempt gets only what remains; e.g. TimeoutMs 5000 with 3200 ms spent on a
            // first address leaves 1800 ms for the next.
            Left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now()).count());
            if (Left <= 0) {
                LastError = ETIMEDOUT;
                break;
            }
        }
        // Non-blocking so that ConnectOne can bound the wait; the socket keeps this mode, as
        // TFdStream requires.
        TFd Fd(::socket(A->ai_family, A->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, A->ai_protocol));
        if (Fd.Get() < 0) {
            LastError = errno;
            continue;
        }
        LastError = ConnectOne(Fd.Get(), *A, Left);
        if (LastError != 0) continue;
        const int One = 1;
        ::setsockopt(Fd.Get(), IPPROTO_TCP, TCP_NODELAY, &One, sizeof One);
        // Release passes ownership to the connection, so TFd does not close the socket.
        return std::make_unique<TClientConnection>(Fd.Release(), std::move(Key));
    }
    // The last attempt's error picks the exception, so it is a time-out only when the final
    // failure was ETIMEDOUT.
    if (LastError == ETIMEDOUT)
        throw EHttpTimeoutException("Connecting to " + Where + " timed out after " + std::to_string(TimeoutMs) + " ms");
    throw EHttpClientException("Cannot connect to " + Where + ": " + std::strerror(LastError));
}

std::unique_ptr<TClientConnection> AcquireIdle(const std::string& Key) { return TPool::Instance().Acquire(Key); }

void ReleaseIdle(std::unique_ptr<TClientConnection> Connection) { TPool::Instance().Release(std::move(Connection)); }

}  // namespace Cindral::Detail
