// Carries out exactly one request of the Quorvel protocol for a TQuorvelDatabase, optionally on
// behalf of one of its providers: builds the request from the connection's settings, raises the
// connection's events, sends it, turns an error status into EQuorvelRequestException, offers the
// (decompressed) body and carries the ids the server names back into connection and provider.
#pragma once

#include <memory>
#include <string>

#include <quorvel/cindral/client.h>
#include <quorvel/rtl/object.h>
#include <quorvel/rtl/streams.h>
#include <quorvel/rtl/types.h>

namespace Data {
class TParams;
}

namespace Quorvel {

class TQuorvelDatabase;
class TQuorvelProvider;

inline constexpr const char* SqlParamsContentType = "application/vnd.ostaro.qvl.sqlparams";

// Made, used once and freed by the thread that runs the connection's operation.
class TRequestPerformer : public Rtl::TObject {
public:
    // For connection-level requests. Raises what OnHttpClientCreate raises.
    explicit TRequestPerformer(TQuorvelDatabase* ADB);
    // For statement-level requests of AProvider (and its connection).
    explicit TRequestPerformer(TQuorvelProvider* AProvider);
    ~TRequestPerformer() override;
    std::string ClassName() const override { return "TRequestPerformer"; }

    // The parameter body for SQL and Params (nullptr: the SQL part only), memo coding chosen by
    // the connection's SendRawMemo and ServerVersion.
    Rtl::TBytes BuildStatementBody(const std::string& SQL, const Data::TParams* Params);
    // Sets the body and its content type.
    void SetStatementBody(const std::string& SQL, const Data::TParams* Params);

    // Sends the command Path ("" for the root request) and processes the answer. Raises
    // EQuorvelRequestException for a status of 400 or above unless IgnoreError, the HTTP
    // layer's exception for a transport failure, and EAssertionFailed on a second call.
    void Request(const std::string& Path);
    bool ShouldDoAutoKeepAlive(const std::string& Path);

    // The answer's body; valid while the performer lives, nullptr before Request.
    Rtl::TStream* ResponseStream() const { return FResponseStream; }
    Cindral::THttpRequest& Req() const { return *FReq; }
    Cindral::THttpResponse* Resp() const { return FResp.get(); }
    bool GetIgnoreError() const { return FIgnoreError; }
    void SetIgnoreError(bool Value) { FIgnoreError = Value; }

private:
    void Init();
    void SetRequestHeaders();
    [[noreturn]] void RaiseStatus(int Status);

    std::unique_ptr<Cindral::THttpClient> FClient;
    std::unique_ptr<Cindral::THttpRequest> FReq;
    std::unique_ptr<Cindral::THttpResponse> FResp;
    TQuorvelDatabase* FDB;
    TQuorvelProvider* FProvider = nullptr;
    bool FIgnoreError = false;
    Rtl::TStream* FResponseStream = nullptr;
    std::unique_ptr<Rtl::TStream> FOwnedStream;  // the decompression stream, when made here
};

}  // namespace Quorvel
