/*
 * Sets up client TLS over an already connected non-blocking socket. A custom BIO sends with
 * MSG_NOSIGNAL, and one SSL_CTX per CA file is built on first use and kept for the life of the
 * process. TTlsSession's constructor runs the handshake, polling the socket until a deadline. Read
 * and Write each run one SSL_read_ex or SSL_write_ex and turn the outcome into a byte count, or an
 * error code plus the poll events to wait for, so callers drive the socket as they drive a plain
 * one. OpenSSL's per-thread error queue is cleared around each call so stale entries do not colour
 * the next result.
 */
#include "tls.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>

#include <boost/asio/error.hpp>

#include <quorvel/cindral/exceptions.h>

namespace Cindral::Detail {

namespace {

using Clock = std::chrono::steady_clock;

// Error codes of OpenSSL's error queue (ERR_get_error) as boost error codes.
class TTlsErrorCategory : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "tls"; }
    std::string message(int Value) const override {
        char Text[256];
        // ERR_error_string_n truncates to the buffer and always terminates it, so long messages
        // are cut rather than overrun.
        ERR_error_string_n(static_cast<unsigned long>(Value), Text, sizeof Text);
        return Text;
    }
};

// error_code compares categories by address, so a single static instance must serve every TLS
// code; the static local is built once, even with concurrent callers.
const boost::system::error_category& TlsCategory() {
    static const TTlsErrorCategory Category;
    return Category;
}

std::string LastTlsError() {
    // Takes the oldest queued error and drops the rest so they cannot leak into a later message; 0
    // means the queue was empty.
    const unsigned long Code = ERR_get_error();
    ERR_clear_error();
    if (Code == 0) return "unknown TLS error";
    char Text[256];
    ERR_error_string_n(Code, Text, sizeof Text);
    return Text;
}

// ---- a socket BIO that never raises SIGPIPE (OpenSSL's own writes with write(2))

int SocketOf(BIO* Bio) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(Bio))); }

// Returns 1 with the count sent, or 0; on EAGAIN the retry flag makes SSL report WANT_WRITE, while
// other errors leave errno for DescribeFailure's SYSCALL case. Flags are cleared first so a retry
// from an earlier call is not reported again.
int BioWrite(BIO* Bio, const char* Data, size_t Size, size_t* Written) {
    BIO_clear_retry_flags(Bio);
    for (;;) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
        const ssize_t N = ::send(SocketOf(Bio), Data, Size, MSG_NOSIGNAL);
        if (N >= 0) {
            *Written = static_cast<size_t>(N);
            return 1;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(Bio);
        return 0;
    }
}

int BioRead(BIO* Bio, char* Data, size_t Size, size_t* Read) {
    BIO_clear_retry_flags(Bio);
    for (;;) {
        const ssize_t N = ::recv(SocketOf(Bio), Data, Size, 0);
        if (N > 0) {
            *Read = static_cast<size_t>(N);
            return 1;
        }
        // No retry flag is set here, so SSL treats a zero-byte recv as end of stream rather than
        // as a wait.
        if (N == 0) return 0;  // the peer closed
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(Bio);
        return 0;
    }
}

// Writes go straight to send, so a flush has nothing to do and reports success; every other
// control request answers 0.
long BioControl(BIO*, int Command, long, void*) { return Command == BIO_CTRL_FLUSH ? 1 : 0; }

// A BIO is unusable until marked initialised; the socket is attached later through BIO_set_data.
int BioCreate(BIO* Bio) {
    BIO_set_init(Bio, 1);
    return 1;
}

BIO_METHOD* SocketMethod() {
    // Built once on first use; BIO_get_new_index gives this BIO type its own id.
    static BIO_METHOD* Method = [] {
        BIO_METHOD* M = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "quorvel socket");
        BIO_meth_set_write_ex(M, BioWrite);
        BIO_meth_set_read_ex(M, BioRead);
        BIO_meth_set_ctrl(M, BioControl);
        BIO_meth_set_create(M, BioCreate);
        return M;
    }();
    return Method;
}

// ---- contexts, one per CA file for the life of the process

class TContexts {
public:
    static SSL_CTX* For(const std::string& CAFile) {
        static TContexts* Instance = new TContexts();  // never destroyed: sessions may outlive statics
        return Instance->Get(CAFile);
    }

private:
    SSL_CTX* Get(const std::string& CAFile) {
        std::lock_guard Guard(FLock);
        if (auto It = FContexts.find(CAFile); It != FContexts.end()) return It->second;
        SSL_CTX* Ctx = SSL_CTX_new(TLS_client_method());
        if (!Ctx) throw EHttpClientException("Cannot set up TLS: " + LastTlsError());
        // TLS 1.2 is the oldest accepted version, and with SSL_VERIFY_PEER the handshake fails
        // when the server's chain does not verify.
        SSL_CTX_set_min_proto_version(Ctx, TLS1_2_VERSION);
        SSL_CTX_set_verify(Ctx, SSL_VERIFY_PEER, nullptr);
        // Partial writes let SSL_write_ex report fewer bytes than asked on a non-blocking socket,
        // and a moving buffer allows a retried write to pass a different pointer.
        SSL_CTX_set_mode(Ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        // Bodies are framed by HTTP, so a cut-off body shows without the close notification.
        SSL_CTX_set_options(Ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
        // An empty CAFile selects OpenSSL's default trust store instead of a file.
        const int Loaded = CAFile.empty() ? SSL_CTX_set_default_verify_paths(Ctx)
                                          : SSL_CTX_load_verify_locations(Ctx, CAFile.c_str(), nullptr);
        // On failure the context is freed and not cached, so a later call with the same file tries
        // again.
        if (Loaded != 1) {
            const std::string Reason = LastTlsError();
            SSL_CTX_free(Ctx);
            throw EHttpClientException(CAFile.empty() ? "Cannot load the system's trusted certificates: " + Reason
                                                      : "Cannot load the CA file \"" + CAFile + "\": " + Reason);
        }
        // Cached only after it loaded successfully, under FLock, so concurrent first calls for one
        // file create a single context.
        FContexts.emplace(CAFile, Ctx);
        return Ctx;
    }

    std::mutex FLock;  // guards FContexts
    std::map<std::string, SSL_CTX*> FContexts;
};

bool IsIpAddress(const std::string& Host) {
    unsigned char Buf[16];
    // Buf has 16 bytes, enough for an IPv6 address; a host is an IP literal when either family
    // parses it.
    return ::inet_pton(AF_INET, Host.c_str(), Buf) == 1 || ::inet_pton(AF_INET6, Host.c_str(), Buf) == 1;
}

// Waits for Events on Fd until Deadline (forever when TimeoutMs <= 0); false on time-out.
bool WaitUntil(int Fd, short Events, int TimeoutMs, Clock::time_point Deadline) {
    pollfd P{Fd, Events, 0};
    for (;;) {
        int Left = -1;
        if (TimeoutMs > 0) {
            // The remaining time is recomputed on every pass, so restarting after EINTR does not
            // extend the wait: a 1500 ms time-out with 400 ms gone polls for 1100 ms.
            Left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now()).count());
            if (Left <= 0) return false;
        }
        const int R = ::poll(&P, 1, Left);
        if (R > 0) return true;
        if (R == 0) return false;
        // Any other poll error returns true so the next SSL call surfaces it.
        if (errno != EINTR) return true;  // the next SSL call reports the failure
    }
}

}  // namespace

TTlsSession::TTlsSession(int Fd, const std::string& Host, const std::string& CAFile, int TimeoutMs)
    : FSsl(SSL_new(TContexts::For(CAFile))) {
    if (!FSsl) throw EHttpClientException("Cannot set up TLS: " + LastTlsError());
    BIO* Bio = BIO_new(SocketMethod());
    if (!Bio) {
        // The BIO is not attached yet, so only the SSL object has to be freed.
        SSL_free(FSsl);
        throw EHttpClientException("Cannot set up TLS: " + LastTlsError());
    }
    // The descriptor is stored in the BIO's data pointer and read back by SocketOf.
    BIO_set_data(Bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(Fd)));
    // The same BIO serves reads and writes; SSL takes ownership of it, so SSL_free releases it
    // too.
    SSL_set_bio(FSsl, Bio, Bio);
    try {
        X509_VERIFY_PARAM* Param = SSL_get0_param(FSsl);
        // With no partial wildcards, a pattern such as "w*.example.com" never matches; only a
        // whole-label "*" can.
        X509_VERIFY_PARAM_set_hostflags(Param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        const bool Ip = IsIpAddress(Host);
        if (Ip ? X509_VERIFY_PARAM_set1_ip_asc(Param, Host.c_str()) != 1
               : X509_VERIFY_PARAM_set1_host(Param, Host.c_str(), Host.size()) != 1)
            throw EHttpClientException("Cannot check the certificate of " + Host + ": " + LastTlsError());
        // SNI is only sent for DNS names; the extension cannot carry IP addresses.
        if (!Ip) SSL_set_tlsext_host_name(FSsl, Host.c_str());

        // Computed even when TimeoutMs <= 0; WaitUntil then ignores it and waits indefinitely.
        const auto Deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
        for (;;) {
            // SSL_get_error reads the error queue, so it must hold only this attempt's errors.
            ERR_clear_error();
            const int R = SSL_connect(FSsl);
            if (R == 1) break;
            const int Err = SSL_get_error(FSsl, R);
            const short Events = Err == SSL_ERROR_WANT_READ ? POLLIN : Err == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
            if (Events == 0) {
                // A verification failure is reported through a generic handshake error, so the
                // verify result is checked first to give the specific reason.
                const long Verify = SSL_get_verify_result(FSsl);
                std::string Reason;
                if (Verify != X509_V_OK)
                    Reason = std::string("certificate verify failed: ") + X509_verify_cert_error_string(Verify);
                else if (Err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)
                    Reason = "the server closed the connection";
                else
                    Reason = LastTlsError();
                throw EHttpClientException("TLS handshake with " + Host + " failed: " + Reason);
            }
            if (!WaitUntil(Fd, Events, TimeoutMs, Deadline))
                throw EHttpTimeoutException("TLS handshake with " + Host + " timed out after " +
                                            std::to_string(TimeoutMs) + " ms");
        }
    } catch (...) {
        // SSL_free also frees the attached BIO; the socket itself stays open for the caller.
        ERR_clear_error();
        SSL_free(FSsl);
        throw;
    }
}

void TTlsSession::CheckSettings(const std::string& CAFile) { TContexts::For(CAFile); }

TTlsSession::~TTlsSession() {
    SSL_shutdown(FSsl);  // non-blocking socket: sends what it can, never waits for the answer
    // A close notification on a dead socket queues errors; they are dropped so the thread's next
    // TLS call does not see them.
    ERR_clear_error();
    SSL_free(FSsl);
}

// SSL_pending counts bytes already decrypted inside OpenSSL; poll on the socket cannot see them,
// so callers check this before waiting.
bool TTlsSession::HasPending() const { return SSL_pending(FSsl) > 0; }

namespace {

// What a failed SSL_read_ex/SSL_write_ex means: a wait for the socket, the peer's close, or an error.
void DescribeFailure(SSL* Ssl, short& WantEvents, boost::system::error_code& Ec) {
    WantEvents = 0;
    // Captured before the OpenSSL calls below, which may overwrite errno.
    const int SavedErrno = errno;
    // Passing 0 is valid because the _ex functions return 0 on every failure.
    switch (SSL_get_error(Ssl, 0)) {
        case SSL_ERROR_WANT_READ:
            WantEvents = POLLIN;
            Ec = boost::asio::error::would_block;
            break;
        case SSL_ERROR_WANT_WRITE:
            WantEvents = POLLOUT;
            Ec = boost::asio::error::would_block;
            break;
        case SSL_ERROR_ZERO_RETURN: Ec = boost::asio::error::eof; break;
        case SSL_ERROR_SYSCALL:
            // Transfer zeroed errno before the call, so a non-zero value came from this call's
            // socket I/O; zero means the peer went away without an error, reported as eof.
            Ec = SavedErrno != 0 ? boost::system::error_code(SavedErrno, boost::system::system_category())
                                 : boost::system::error_code(boost::asio::error::eof);
            break;
        default: {
            const unsigned long Code = ERR_get_error();
            // The OpenSSL code becomes a TlsCategory error; with an empty queue connection_aborted
            // is used.
            Ec = Code != 0 ? boost::system::error_code(static_cast<int>(Code), TlsCategory())
                           : boost::system::error_code(boost::asio::error::connection_aborted);
        }
    }
    ERR_clear_error();
}

// Runs one SSL_read_ex or SSL_write_ex (Io) and tells what came of it.
template <class TIo>
std::size_t Transfer(SSL* Ssl, TIo Io, short& WantEvents, boost::system::error_code& Ec) {
    // Both are reset so that DescribeFailure sees only what this call produced.
    ERR_clear_error();
    errno = 0;
    std::size_t Done = 0;
    if (Io(Ssl, &Done) == 1) {
        Ec = {};
        return Done;
    }
    DescribeFailure(Ssl, WantEvents, Ec);
    return 0;
}

}  // namespace

std::size_t TTlsSession::Read(void* Data, std::size_t Size, short& WantEvents, boost::system::error_code& Ec) {
    return Transfer(FSsl, [&](SSL* S, std::size_t* Done) { return SSL_read_ex(S, Data, Size, Done); }, WantEvents, Ec);
}

std::size_t TTlsSession::Write(const void* Data, std::size_t Size, short& WantEvents, boost::system::error_code& Ec) {
    return Transfer(FSsl, [&](SSL* S, std::size_t* Done) { return SSL_write_ex(S, Data, Size, Done); }, WantEvents, Ec);
}

}  // namespace Cindral::Detail
