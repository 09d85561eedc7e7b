// A Cindral server with one module that records every request and answers as the test says:
// for checking what the remote connection sends, in which order, and how it takes answers that
// a real server gives only in rare situations.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <quorvel/cindral/server.h>
#include <quorvel/cindral/servermodule.h>

namespace QuorvelTest {

struct TRecordedRequest {
    std::string Command;  // the path segment after the base ("" for the root request)
    std::string Method;
    Cindral::THttpHeaders Headers;
    Rtl::TBytes Body;
};

class TRecordingServer {
public:
    // Answers a request; the default one is DefaultAnswer.
    using THandler = std::function<void(const TRecordedRequest& Request, Cindral::THttpServerResponse& Response)>;

    TRecordingServer();
    ~TRecordingServer();

    // The base URI to give to ServerUri.
    std::string Uri() const;
    void SetHandler(THandler Handler);
    std::vector<TRecordedRequest> Requests();
    std::vector<std::string> Commands();
    void Clear();

    // "config" answers version 3, dialect "sqlite", instance timeout 300000 ms; every request
    // without "qvl-db-id" gets "id1" in the answer; anything else answers 200 without a body.
    static void DefaultAnswer(const TRecordedRequest& Request, Cindral::THttpServerResponse& Response,
                              int Version = 3, int InstanceTimeout = 300000);

private:
    class TModule;
    std::shared_ptr<TModule> FModule;
    Cindral::THttpServer FServer;
};

}  // namespace QuorvelTest
