/*
 * Terminates TLS for client tests. An acceptor thread takes loopback connections; each one gets
 * its own relay thread that completes the handshake, opens a plain TCP connection to the backend
 * port and copies bytes both ways until either side closes. FOpen holds every live socket, so the
 * destructor can shut them down and unblock the relays before joining them, and FStopping ends
 * every loop.
 */
#include "support/tls_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace QuorvelTest {

void MakeSelfSignedCertificate(const std::string& Dir, const std::string& Name, const std::string& SubjectAltNames) {
    const std::string Base = Dir + "/" + Name;
    // The command runs through the shell with its output discarded, so a failure shows only as a
    // nonzero exit status.
    const std::string Command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                                " -subj /CN=" + Name + " -addext subjectAltName=" + SubjectAltNames +
                                " -keyout '" + Base + ".key' -out '" + Base + ".pem' >/dev/null 2>&1";
    if (std::system(Command.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate: " + Command);
}

namespace {

bool SendAll(int Fd, const char* Data, std::size_t Size) {
    while (Size > 0) {
        // MSG_NOSIGNAL turns a closed backend into an error return instead of SIGPIPE; a zero or
        // negative result ends the send with false.
        const ssize_t N = ::send(Fd, Data, Size, MSG_NOSIGNAL);
        if (N <= 0) return false;
        Data += N;
        Size -= static_cast<std::size_t>(N);
    }
    return true;
}

bool SslWriteAll(SSL* Ssl, const char* Data, std::size_t Size) {
    while (Size > 0) {
        std::size_t N = 0;
        if (SSL_write_ex(Ssl, Data, Size, &N) != 1) return false;
        Data += N;
        Size -= N;
    }
    return true;
}

}  // namespace

TTlsProxy::TTlsProxy(const std::string& CertFile, const std::string& KeyFile, int BackendPort)
    : FCtx(SSL_CTX_new(TLS_server_method())), FBackendPort(BackendPort) {
    std::signal(SIGPIPE, SIG_IGN);  // OpenSSL writes to the sockets with write(2)
    if (!FCtx || SSL_CTX_use_certificate_chain_file(FCtx, CertFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(FCtx, KeyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        if (FCtx) SSL_CTX_free(FCtx);
        throw std::runtime_error("cannot load the proxy's certificate " + CertFile);
    }
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0 from value-initialisation, so the kernel picks a free port, and getsockname
    // reads it back into FPort.
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Len = sizeof A;
    if (::bind(FListener, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0 || ::listen(FListener, 16) != 0 ||
        ::getsockname(FListener, reinterpret_cast<sockaddr*>(&A), &Len) != 0) {
        ::close(FListener);
        SSL_CTX_free(FCtx);
        throw std::runtime_error("the proxy cannot listen");
    }
    FPort = ntohs(A.sin_port);
    FAcceptor = std::thread([this] { AcceptLoop(); });
}

TTlsProxy::~TTlsProxy() {
    // Shutting down the listener wakes accept4. The acceptor is joined before FRelays is taken, so
    // no relay thread can be added afterwards. Relays are joined outside the lock because each one
    // calls Track, which takes FLock.
    FStopping = true;
    ::shutdown(FListener, SHUT_RDWR);
    FAcceptor.join();
    std::vector<std::thread> Relays;
    {
        std::lock_guard Guard(FLock);
        for (int Fd : FOpen) ::shutdown(Fd, SHUT_RDWR);
        Relays.swap(FRelays);
    }
    for (auto& T : Relays) T.join();
    ::close(FListener);
    SSL_CTX_free(FCtx);
}

void TTlsProxy::Track(int Fd, bool Add) {
    std::lock_guard Guard(FLock);
    // A socket registered after the destructor's sweep is shut down at once, so a relay that
    // starts late still ends.
    if (Add && FStopping) ::shutdown(Fd, SHUT_RDWR);
    if (Add)
        FOpen.insert(Fd);
    else
        FOpen.erase(Fd);
}

void TTlsProxy::AcceptLoop() {
    while (!FStopping) {
        const int Client = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (Client < 0) {
            // An accept error while still running is retried.
            if (FStopping) return;
            continue;
        }
        ++FAccepted;
        std::lock_guard Guard(FLock);
        FRelays.emplace_back([this, Client] { Relay(Client); });
    }
}

void TTlsProxy::Relay(int Client) {
    Track(Client, true);
    const int Backend = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    Track(Backend, true);
    SSL* Ssl = SSL_new(FCtx);
    SSL_set_fd(Ssl, Client);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    A.sin_port = htons(static_cast<std::uint16_t>(FBackendPort));
    if (SSL_accept(Ssl) == 1 && ::connect(Backend, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0) {
        char Buf[16384];
        for (bool Open = true; Open && !FStopping;) {
            pollfd P[2] = {{Client, POLLIN, 0}, {Backend, POLLIN, 0}};
            // Decrypted bytes already buffered inside the SSL object do not make the socket
            // readable, so poll alone would miss them. The 1-second timeout makes the loop recheck
            // FStopping.
            if (SSL_pending(Ssl) == 0 && ::poll(P, 2, 1000) <= 0) continue;
            if (SSL_pending(Ssl) > 0 || (P[0].revents & (POLLIN | POLLHUP | POLLERR))) {
                std::size_t N = 0;
                Open = SSL_read_ex(Ssl, Buf, sizeof Buf, &N) == 1 && SendAll(Backend, Buf, N);
            }
            if (Open && (P[1].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t N = ::recv(Backend, Buf, sizeof Buf, 0);
                // A recv of 0 means the backend closed, which ends the relay.
                Open = N > 0 && SslWriteAll(Ssl, Buf, static_cast<std::size_t>(N));
            }
        }
        // close_notify is sent only after a successful handshake and connect.
        SSL_shutdown(Ssl);
    }
    ERR_clear_error();
    SSL_free(Ssl);
    // Sockets are untracked before they are closed, so the destructor never shuts down a
    // descriptor number that has been reused.
    Track(Backend, false);
    Track(Client, false);
    ::close(Backend);
    ::close(Client);
}

}  // namespace QuorvelTest
