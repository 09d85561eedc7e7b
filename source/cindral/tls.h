// TLS for client connections: a session over a connected non-blocking socket that verifies the
// server's certificate and name, and reads and writes with the same time-outs as plain sockets.
#pragma once

#include <cstddef>
#include <string>

#include <boost/system/error_code.hpp>

typedef struct ssl_st SSL;

namespace Cindral::Detail {

class TTlsSession {
public:
    // Runs the handshake on Fd. The certificate must chain to CAFile (the system's trusted
    // certificates when empty) and name Host (a DNS name or an IP address). Raises
    // EHttpClientException, or EHttpTimeoutException when TimeoutMs (> 0) passes first.
    TTlsSession(int Fd, const std::string& Host, const std::string& CAFile, int TimeoutMs);
    // Sends a close notification when the socket takes it at once; never waits.
    ~TTlsSession();
    TTlsSession(const TTlsSession&) = delete;
    TTlsSession& operator=(const TTlsSession&) = delete;

    // Loads the trusted certificates of CAFile (once per process and file) without connecting,
    // so that a wrong setting fails before any connection; raises EHttpClientException.
    static void CheckSettings(const std::string& CAFile);

    // Decrypted bytes that arrived and were not read yet.
    bool HasPending() const;

    // As recv/send on a non-blocking socket: the byte count, or 0 with Ec set. WantEvents is set
    // to POLLIN or POLLOUT when the call must wait for the socket (Ec is then would_block).
    // The peer's close reads as asio::error::eof.
    std::size_t Read(void* Data, std::size_t Size, short& WantEvents, boost::system::error_code& Ec);
    std::size_t Write(const void* Data, std::size_t Size, short& WantEvents, boost::system::error_code& Ec);

private:
    SSL* FSsl;
};

}  // namespace Cindral::Detail
