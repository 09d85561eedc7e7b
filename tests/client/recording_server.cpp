/*
 * Records each request under /qvl and answers it with a test's handler or with DefaultAnswer. The
 * constructor mounts one shared TModule on the embedded server and starts it, and the destructor
 * stops it. ProcessRequest stores the command, method, headers and body, then answers. Requests
 * returns a copy of the log, Commands maps that copy to command names, and Clear empties the log,
 * each under the module's lock.
 */
#include "recording_server.h"

#include <cstring>

namespace QuorvelTest {

class TRecordingServer::TModule : public Cindral::THttpServerModule {
public:
    TModule() : THttpServerModule("/qvl") {}

    void ProcessRequest(Cindral::THttpServerContext& Context) override {
        TRecordedRequest R;
        const auto Segments = GetRelativeSegments(Context.Request().GetUri());
        // A request to the base itself has no segments, so its command is recorded as an empty
        // string.
        R.Command = Segments.empty() ? "" : Segments.front();
        R.Method = Context.Request().GetRawMethod();
        R.Headers = Context.Request().Headers();
        R.Body = Context.Request().GetContent();
        // The handler is copied under the lock and called after the lock is released, so a handler
        // that calls SetHandler, Requests or Clear does not block on FLock.
        THandler Handler;
        {
            std::lock_guard Guard(FLock);
            FRequests.push_back(R);
            Handler = FHandler;
        }
        if (Handler)
            Handler(R, Context.Response());
        else
            DefaultAnswer(R, Context.Response());
    }

    std::mutex FLock;  // guards FRequests and FHandler
    std::vector<TRecordedRequest> FRequests;
    THandler FHandler;
};

// FModule is declared before FServer, so it already exists when the constructor body mounts it and
// is destroyed only after the server.
TRecordingServer::TRecordingServer() : FModule(std::make_shared<TModule>()) {
    FServer.Mount(FModule);
    FServer.Start();
}

TRecordingServer::~TRecordingServer() { FServer.Stop(); }

std::string TRecordingServer::Uri() const { return FServer.Url() + "/qvl"; }

void TRecordingServer::SetHandler(THandler Handler) {
    std::lock_guard Guard(FModule->FLock);
    FModule->FHandler = std::move(Handler);
}

std::vector<TRecordedRequest> TRecordingServer::Requests() {
    std::lock_guard Guard(FModule->FLock);
    return FModule->FRequests;
}

std::vector<std::string> TRecordingServer::Commands() {
    std::vector<std::string> C;
    for (const auto& R : Requests()) C.push_back(R.Command);
    return C;
}

void TRecordingServer::Clear() {
    std::lock_guard Guard(FModule->FLock);
    FModule->FRequests.clear();
}

void TRecordingServer::DefaultAnswer(const TRecordedRequest& Request, Cindral::THttpServerResponse& Response,
                                     int Version, int InstanceTimeout) {
    // A db id that the client already sends is not echoed back.
    if (!Request.Headers.Exists("qvl-db-id")) Response.Headers().SetValue("qvl-db-id", "id1");
    if (Request.Command == "config") {
        // With the defaults the body carries version 3 and instancetimeout 300000 inside "config",
        // next to unrelated keys.
        const std::string Doc = "{\"other\":[1,2],\"config\":{\"version\":" + std::to_string(Version) +
                                ",\"sqldialect\":\"sqlite\",\"extra\":{\"a\":1},\"instancetimeout\":" +
                                std::to_string(InstanceTimeout) + "}}";
        Response.SetContentType("application/json");
        Response.GetContent().WriteBuffer(Doc.data(), static_cast<std::int64_t>(Doc.size()));
    }
}

}  // namespace QuorvelTest
