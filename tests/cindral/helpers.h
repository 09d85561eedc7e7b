// Helpers of the HTTP layer tests: a gate to hold a handler or a callback at a point, a
// module that dispatches on its first path segment, a running server, and a raw socket.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <quorvel/cindral/client.h>
#include <quorvel/cindral/server.h>

namespace CindralTest {

constexpr auto LongWait = std::chrono::seconds(20);  // a bound only a hang can reach

// Opens once; waiting on a closed gate blocks up to LongWait.
class TGate {
public:
    void Open();
    bool Wait(std::chrono::milliseconds Limit = LongWait);
    bool IsOpen();

private:
    std::mutex FLock;
    std::condition_variable FOpened;
    bool FOpen = false;
};

// Waits until Condition holds, up to LongWait; returns whether it did.
bool WaitUntil(const std::function<bool()>& Condition);

class TTestModule : public Cindral::THttpServerModule {
public:
    using THandler = std::function<void(Cindral::THttpServerContext&)>;
    using THttpServerModule::THttpServerModule;
    // Handler for requests whose first relative segment is Name ("" for the base itself).
    void On(const std::string& Name, THandler Handler) { FHandlers[Name] = std::move(Handler); }
    void ProcessRequest(Cindral::THttpServerContext& Context) override;

private:
    std::map<std::string, THandler> FHandlers;
};

// A server on 127.0.0.1:0 with a TTestModule at "/t".
class TTestServer {
public:
    explicit TTestServer(Cindral::THttpServerOptions Options = {});
    ~TTestServer();
    TTestModule& Module() { return *FModule; }
    Cindral::THttpServer& Server() { return FServer; }
    int Port() const { return FServer.Port(); }
    // "http://127.0.0.1:PORT/t/Path"
    std::string Url(const std::string& Path) const;

    std::unique_ptr<Cindral::THttpResponse> Send(const std::string& Method, const std::string& Path,
                                                 const std::string& Body = {},
                                                 const std::map<std::string, std::string>& Headers = {},
                                                 int Timeout = 20000);

private:
    Cindral::THttpServer FServer;
    std::shared_ptr<TTestModule> FModule;
};

std::string AsString(const Rtl::TBytes& Bytes);
// Reads Stream to its end.
std::string ReadAll(Rtl::TStream& Stream, std::size_t Piece = 8192);

// A plain TCP connection for sending bytes no client library would send.
class TRawSocket {
public:
    explicit TRawSocket(int Port);
    ~TRawSocket();
    void Send(const std::string& Bytes);
    // What arrives until the peer closes, or up to Limit.
    std::string ReceiveUntilClosed(std::chrono::milliseconds Limit = LongWait);
    // What arrives until Text was seen (or the peer closed, or Limit passed).
    std::string ReceiveUntil(const std::string& Text, std::chrono::milliseconds Limit = LongWait);
    // True when the peer closed (or reset) the connection within Limit.
    bool ClosedByPeer(std::chrono::milliseconds Limit = LongWait);

private:
    int FFd = -1;
};

// The status code of the first response in Raw ("HTTP/1.1 400 ..."), 0 when there is none.
int StatusOf(const std::string& Raw);

}  // namespace CindralTest
