// Client connections: opening one with a time-out (and TLS over it), and the process-wide pool
// of idle keep-alive connections by key (scheme, host, port and the TLS settings).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <boost/beast/core/flat_buffer.hpp>

#include "fdstream.h"
#include "tls.h"

namespace Cindral::Detail {

class TClientConnection {
public:
    // Beast reads no more than the buffer's free capacity (at least 512 bytes) at a time, so the
    // buffer starts large enough for bodies to arrive in 64 KiB reads.
    TClientConnection(int Fd, std::string Key) : FFd(Fd), FKey(std::move(Key)) { FBuffer.reserve(64 * 1024); }
    ~TClientConnection();
    TClientConnection(const TClientConnection&) = delete;
    TClientConnection& operator=(const TClientConnection&) = delete;

    int Fd() const { return FFd; }
    const std::string& Key() const { return FKey; }
    // Runs the TLS handshake (see TTlsSession); later reads and writes are encrypted.
    void StartTls(const std::string& Host, const std::string& CAFile, int TimeoutMs);
    // A stream over this connection (through TLS when started).
    TFdStream Stream(int TimeoutMs) { return TFdStream(FFd, TimeoutMs, FTls.get()); }
    boost::beast::flat_buffer& Buffer() { return FBuffer; }
    bool Reused() const { return FReused; }
    void MarkReused() { FReused = true; }
    std::chrono::steady_clock::time_point IdleSince() const { return FIdleSince; }
    void MarkIdle() { FIdleSince = std::chrono::steady_clock::now(); }
    // False when the peer closed it or sent something unasked while it was idle.
    bool LooksUsable() const;

private:
    int FFd;
    std::string FKey;
    std::unique_ptr<TTlsSession> FTls;  // closed before the socket
    boost::beast::flat_buffer FBuffer;  // bytes read from the socket and not parsed yet
    bool FReused = false;
    std::chrono::steady_clock::time_point FIdleSince;
};

// Opens a TCP connection to Host:Port, trying each address, to be pooled under Key; raises
// EHttpClientException, or EHttpTimeoutException when TimeoutMs (> 0) passes first.
std::unique_ptr<TClientConnection> ConnectTo(const std::string& Host, int Port, int TimeoutMs, std::string Key);

// Takes an idle connection for Key, or nullptr.
std::unique_ptr<TClientConnection> AcquireIdle(const std::string& Key);
// Keeps a connection whose last response was read to its end, for the next request to Key.
void ReleaseIdle(std::unique_ptr<TClientConnection> Connection);

}  // namespace Cindral::Detail
