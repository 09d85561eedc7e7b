// A TLS endpoint for client tests: accepts TLS connections on 127.0.0.1 with a given
// certificate and key, and relays each one in the clear to a plain HTTP server. Also makes
// self-signed certificates with the openssl command.
#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace QuorvelTest {

// Writes Dir/NAME.key and Dir/NAME.pem: a self-signed certificate for the DNS and IP names in
// SubjectAltNames (as "DNS:localhost,IP:127.0.0.1"). Throws std::runtime_error on failure.
void MakeSelfSignedCertificate(const std::string& Dir, const std::string& Name, const std::string& SubjectAltNames);

class TTlsProxy {
public:
    // Listens on 127.0.0.1 at a free port; relays to BackendPort on 127.0.0.1.
    TTlsProxy(const std::string& CertFile, const std::string& KeyFile, int BackendPort);
    ~TTlsProxy();
    TTlsProxy(const TTlsProxy&) = delete;
    TTlsProxy& operator=(const TTlsProxy&) = delete;

    int Port() const { return FPort; }
    // TCP connections accepted so far (handshakes that failed included).
    int Accepted() const { return FAccepted; }

private:
    void AcceptLoop();
    void Relay(int Client);
    void Track(int Fd, bool Add);

    SSL_CTX* FCtx;
    int FListener = -1;
    int FPort = 0;
    int FBackendPort;
    std::atomic<int> FAccepted{0};
    std::atomic<bool> FStopping{false};
    std::mutex FLock;  // guards FOpen and FRelays
    std::set<int> FOpen;
    std::vector<std::thread> FRelays;
    std::thread FAcceptor;
};

}  // namespace QuorvelTest
