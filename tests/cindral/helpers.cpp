/*
 * Helpers for tests of the HTTP server: a gate and a polling wait for coordinating threads, a test
 * server on loopback whose module under "/t" dispatches on the first path segment, a one-call
 * request sender, and a raw TCP socket for sending hand-written bytes and reading replies under
 * deadlines. StatusOf pulls the status code out of a raw response.
 */
#include "helpers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

namespace CindralTest {

using namespace Cindral;

void TGate::Open() {
    // Notified under the lock: a waiter may destroy the gate as soon as it sees it open.
    std::lock_guard Guard(FLock);
    FOpen = true;
    FOpened.notify_all();
}

// True if the gate opens within Limit, at once if already open; false on timeout.
bool TGate::Wait(std::chrono::milliseconds Limit) {
    std::unique_lock Lock(FLock);
    return FOpened.wait_for(Lock, Limit, [this] { return FOpen; });
}

bool TGate::IsOpen() {
    std::lock_guard Guard(FLock);
    return FOpen;
}

// Polls every 2 ms; false only when the deadline has passed and Condition is still false.
bool WaitUntil(const std::function<bool()>& Condition) {
    const auto Deadline = std::chrono::steady_clock::now() + LongWait;
    while (!Condition()) {
        if (std::chrono::steady_clock::now() > Deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The first segment after the module path selects the handler; a request for the module root looks
// up the empty string. Unknown names get a bare 404.
void TTestModule::ProcessRequest(THttpServerContext& Context) {
    const auto Segments = GetRelativeSegments(Context.Request().GetUri());
    const auto It = FHandlers.find(Segments.empty() ? std::string() : Segments.front());
    if (It == FHandlers.end()) {
        Context.Response().SetStatusCode(404);
        return;
    }
    It->second(Context);
}

// The caller's options are copied with host forced to loopback and port 0, so the system assigns a
// free port; the server starts here and stops in the destructor.
TTestServer::TTestServer(THttpServerOptions Options)
    : FServer([&] {
          Options.Host = "127.0.0.1";
          Options.Port = 0;
          return Options;
      }()),
      FModule(std::make_shared<TTestModule>("/t")) {
    FServer.Mount(FModule);
    FServer.Start();
}

TTestServer::~TTestServer() { FServer.Stop(); }

// Path "echo" gives the server URL plus "/t/echo"; an empty path gives "/t".
std::string TTestServer::Url(const std::string& Path) const {
    return FServer.Url() + "/t" + (Path.empty() ? "" : "/" + Path);
}

// Uses a fresh client per call; the raw method lets any method string be sent, and the body is set
// even when empty.
std::unique_ptr<THttpResponse> TTestServer::Send(const std::string& Method, const std::string& Path,
                                                 const std::string& Body,
                                                 const std::map<std::string, std::string>& Headers, int Timeout) {
    THttpClient Client;
    auto Request = Client.CreateRequest();
    Request->SetUri(Url(Path));
    Request->SetRawMethod(Method);
    Request->SetContent(Rtl::TBytes(Body.begin(), Body.end()));
    Request->SetTimeout(Timeout);
    for (const auto& [Name, Value] : Headers) Request->GetHeaders().SetValue(Name, Value);
    return Client.Send(*Request);
}

std::string AsString(const Rtl::TBytes& Bytes) { return std::string(Bytes.begin(), Bytes.end()); }

// Reads Piece bytes at a time until Read returns zero or less.
std::string ReadAll(Rtl::TStream& Stream, std::size_t Piece) {
    std::string Out;
    std::string Buf(Piece, '\0');
    for (;;) {
        const auto N = Stream.Read(Buf.data(), static_cast<std::int64_t>(Buf.size()));
        if (N <= 0) return Out;
        Out.append(Buf.data(), static_cast<std::size_t>(N));
    }
}

TRawSocket::TRawSocket(int Port) {
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Addr{};
    Addr.sin_family = AF_INET;
    Addr.sin_port = htons(static_cast<std::uint16_t>(Port));
    Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (FFd < 0 || ::connect(FFd, reinterpret_cast<sockaddr*>(&Addr), sizeof Addr) != 0)
        throw std::runtime_error(std::string("raw connect failed: ") + std::strerror(errno));
}

TRawSocket::~TRawSocket() {
    if (FFd >= 0) ::close(FFd);
}

void TRawSocket::Send(const std::string& Bytes) {
    std::size_t Done = 0;
    while (Done < Bytes.size()) {
        // MSG_NOSIGNAL makes sending to a closed peer return an error instead of raising SIGPIPE.
        const auto N = ::send(FFd, Bytes.data() + Done, Bytes.size() - Done, MSG_NOSIGNAL);
        if (N <= 0) return;  // the server may close on bad input; the test looks at the answer
        Done += static_cast<std::size_t>(N);
    }
}

// Gathers data until Text appears, the deadline passes, poll times out or fails, or the peer
// closes; an empty Text reads until close or deadline. The caller gets whatever arrived.
std::string TRawSocket::ReceiveUntil(const std::string& Text, std::chrono::milliseconds Limit) {
    std::string Out;
    const auto Deadline = std::chrono::steady_clock::now() + Limit;
    while (Text.empty() || Out.find(Text) == std::string::npos) {
        const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
        if (Left.count() <= 0) break;
        pollfd P{FFd, POLLIN, 0};
        if (::poll(&P, 1, static_cast<int>(Left.count())) <= 0) break;
        char Buf[65536];
        const auto N = ::recv(FFd, Buf, sizeof Buf, 0);
        if (N <= 0) break;
        Out.append(Buf, static_cast<std::size_t>(N));
    }
    return Out;
}

std::string TRawSocket::ReceiveUntilClosed(std::chrono::milliseconds Limit) { return ReceiveUntil({}, Limit); }

// Discards incoming data; true once recv reports close or error, false if the deadline passes
// first.
bool TRawSocket::ClosedByPeer(std::chrono::milliseconds Limit) {
    const auto Deadline = std::chrono::steady_clock::now() + Limit;
    for (;;) {
        const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
        if (Left.count() <= 0) return false;
        pollfd P{FFd, POLLIN, 0};
        if (::poll(&P, 1, static_cast<int>(Left.count())) <= 0) return false;
        char Buf[4096];
        const auto N = ::recv(FFd, Buf, sizeof Buf, 0);
        if (N <= 0) return true;
    }
}

// Needs a leading "HTTP/1." and at least 12 characters; characters 9 to 11 hold the code, so
// "HTTP/1.1 404 Not Found" gives 404. Anything else yields 0.
int StatusOf(const std::string& Raw) {
    if (Raw.rfind("HTTP/1.", 0) != 0 || Raw.size() < 12) return 0;
    return std::atoi(Raw.substr(9, 3).c_str());
}

}  // namespace CindralTest
