// An HTTP/1.1 server: listens on one address, reads requests without tying up a worker, and
// runs each complete request on a pool of worker threads in the module mounted at the longest
// matching base path.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <quorvel/cindral/servermodule.h>

namespace Cindral {

struct THttpServerOptions {
    std::string Host = "127.0.0.1";
    std::uint16_t Port = 0;                           // 0: the system picks a free port
    int ThreadCount = 16;                             // workers running handlers
    std::size_t MaxHeaderSize = 16 * 1024;            // request line and fields; 431 past it
    std::uint64_t MaxBodySize = 64ull * 1024 * 1024;  // request body; 413 past it
    std::size_t MaxConnections = 1024;                // further connections are closed at once
    int IdleTimeout = 60000;     // ms a kept-alive connection may wait for its next request
    int ReadTimeout = 30000;     // ms without a byte while a request is being read
    int HeaderTimeout = 30000;   // ms for a whole request head, from its first byte
    int BodyTimeout = 300000;    // ms for a whole request body
    int WriteTimeout = 60000;    // ms without progress while a response is being written
};

class THttpServer {
public:
    explicit THttpServer(THttpServerOptions Options = {});
    ~THttpServer();  // Stop()
    THttpServer(const THttpServer&) = delete;
    THttpServer& operator=(const THttpServer&) = delete;

    // Mounts Module at its base path; one mounted later at the same path replaces it. May be
    // called while serving.
    void Mount(std::shared_ptr<THttpServerModule> Module);
    // Binds, listens and starts the threads; raises EHttpServerException when the address
    // cannot be used.
    void Start();
    // Stops accepting, drops connections that wait for or are sending a request, lets the
    // requests already handed to workers finish and answer, and returns when all threads are
    // done. Idempotent.
    void Stop();

    std::uint16_t Port() const;  // the bound port (after Start)
    const std::string& Host() const;
    // "http://host:port" (after Start).
    std::string Url() const;

    class TImpl;

private:
    std::unique_ptr<TImpl> FImpl;
};

}  // namespace Cindral
