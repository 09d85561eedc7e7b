/*
 * Sends one POST request to the remote server for a database or a provider and exposes its answer
 * as a stream. The caller sets the body with SetStatementBody and then calls Request once. Request
 * adds authentication, compression, chunking and the instance and statement ids as headers, and
 * keeps the connection alive around long commands. It turns error statuses into
 * EQuorvelRequestException and wraps a deflated answer in a decompressor. Ids the server sends
 * back are stored on the database and provider for later requests.
 */
#include <quorvel/core/client/requestperformer.h>

#include <algorithm>

#include <quorvel/cindral/utils.h>
#include <quorvel/core/client/quorveldatabase.h>
#include <quorvel/core/client/quorvelprovider.h>
#include <quorvel/core/wire/paramstream.h>
#include <quorvel/rtl/sysutils.h>
#include <quorvel/rtl/zstreams.h>

namespace Quorvel {

namespace {

// The server's text of a failure, cut at a size no message needs, so that a peer sending an
// endless body cannot exhaust the client's memory.
std::string ReadErrorText(Rtl::TStream& Body) {
    constexpr std::int64_t MaxErrorText = 1024 * 1024;
    std::string Text;
    char Chunk[8192];
    while (static_cast<std::int64_t>(Text.size()) < MaxErrorText) {
        // Each read asks for no more than the room left, so the text stops at exactly 1 MiB: with
        // 1,044,480 bytes held, the last read asks for 4,096.
        const auto N = Body.Read(Chunk, std::min<std::int64_t>(sizeof Chunk, MaxErrorText - Text.size()));
        if (N <= 0) break;
        Text.append(Chunk, static_cast<std::size_t>(N));
    }
    return Text;
}

}  // namespace

TRequestPerformer::TRequestPerformer(TQuorvelDatabase* ADB) : FDB(ADB) { Init(); }

// Remembering the provider lets Request send its statement id, store a new one and clear it on
// 410.
TRequestPerformer::TRequestPerformer(TQuorvelProvider* AProvider)
    : FDB(AProvider->Database()), FProvider(AProvider) {
    Init();
}

TRequestPerformer::~TRequestPerformer() {
    // The decompressor reads from the response's stream, so it goes first.
    FOwnedStream.reset();
    FResp.reset();
    FReq.reset();
}

void TRequestPerformer::Init() {
    FClient = std::make_unique<Cindral::THttpClient>();
    FDB->DoHttpClientCreate(*FClient);
    FReq = FClient->CreateRequest();
}

Rtl::TBytes TRequestPerformer::BuildStatementBody(const std::string& SQL, const Data::TParams* Params) {
    Rtl::TBytesStream Body;
    TWireWriter W(Body);
    TParamStreamOptions Options;
    Options.SendRawMemo = FDB->GetSendRawMemo();
    Options.ServerVersion = FDB->GetServerVersion();
    WriteParamStream(W, SQL, Params, Options);
    // Flushed so that everything the writer buffered is in Body before its bytes are taken.
    W.Flush();
    return Body.Bytes();
}

void TRequestPerformer::SetStatementBody(const std::string& SQL, const Data::TParams* Params) {
    FReq->SetContent(BuildStatementBody(SQL, Params));
    FReq->GetHeaders().SetValue("content-type", SqlParamsContentType);
}

bool TRequestPerformer::ShouldDoAutoKeepAlive(const std::string& Path) {
    // Keep-alive is used only for these four commands, and never inside a transaction.
    if (FDB->InTransaction()) return false;
    return Path == "fields" || Path == "open" || Path == "openfields" || Path == "execute";
}

void TRequestPerformer::SetRequestHeaders() {
    Cindral::THttpHeaders& H = FReq->GetHeaders();
    if (!FDB->GetBasicAuth().empty()) H.SetValue("authorization", FDB->GetBasicAuth());
    if (FDB->GetCompress()) H.SetValue("accept-encoding", "deflate");
    if (FDB->GetChunked()) H.SetValue("te", "chunked");
    if (!FDB->GetDBId().empty()) H.SetValue("qvl-db-id", FDB->GetDBId());
    if (FProvider && !FProvider->GetStmtId().empty()) H.SetValue("qvl-stmt-id", FProvider->GetStmtId());
    // Inside a transaction the server answers 410 instead of creating a fresh instance for an id
    // it no longer knows.
    if (FDB->InTransaction()) H.SetValue("qvl-db-recreate", "deny");
    // Sent only when positive; the server ignores values below 1000.
    if (FDB->GetInstanceTimeout() > 0) H.SetValue("qvl-db-timeout", std::to_string(FDB->GetInstanceTimeout()));
}

void TRequestPerformer::Request(const std::string& Path) {
    // Each performer sends only once; a second Request is an assertion failure.
    if (FResp) Rtl::AssertionFailed(SPerformTwice);
    FReq->SetUri(Cindral::TCindralUtils::CombineUrlFast(FDB->GetServerUri(), Path));
    FReq->SetRawMethod("POST");
    SetRequestHeaders();
    FReq->SetTimeout(FDB->GetTimeout());
    FDB->DoRequestSending(*FReq);

    if (ShouldDoAutoKeepAlive(Path)) {
        FDB->StartKeepAlive();
        try {
            FResp = FClient->Send(*FReq);
        } catch (...) {
            FDB->StopKeepAlive();
            throw;
        }
        // Keep-alive stops on both the failing and the succeeding path.
        FDB->StopKeepAlive();
    } else {
        FResp = FClient->Send(*FReq);
    }

    const int Status = FResp->StatusCode();
    if (Status >= 400) {
        if (Status == 410) {
            // 410 means the server has lost the instance, so the local ids are dropped without
            // notifying it, even when errors are ignored.
            FDB->DestroyDBInstance(false);
            if (FProvider) FProvider->DestroyStmtInstance(false);
        }
        // With errors ignored, the body of a failing answer is still exposed as the response
        // stream.
        if (!FIgnoreError) RaiseStatus(Status);
    }

    if (Cindral::TCindralUtils::SameText(FResp->ContentEncoding(), "deflate")) {
        FOwnedStream = std::make_unique<Rtl::TZDecompressionStream>(FResp->ContentStream());
        FResponseStream = FOwnedStream.get();
    } else {
        FResponseStream = &FResp->ContentStream();
    }
    const Cindral::THttpHeaders& H = FResp->GetHeaders();
    // The server sends this header when it creates an instance; later requests carry the stored
    // id.
    if (H.Exists("qvl-db-id")) FDB->SetDBId(H.Get("qvl-db-id"));
    if (FProvider && H.Exists("qvl-stmt-id")) FProvider->SetStmtId(H.Get("qvl-stmt-id"));
}

void TRequestPerformer::RaiseStatus(int Status) {
    std::string Msg = "Quorvel request error: \n" + FReq->Uri() + "\n" + std::to_string(Status);
    if (Status == 401) {
        Msg += "\n";
        Msg += SAuthenticationFailed;
    } else if (Status == 410) {
        Msg += "\n";
        Msg += SInstanceLost;
    } else if (Status == 500 && Cindral::TCindralUtils::SameText(FResp->ContentType(), "text/plain")) {
        Msg += "\n";
        Msg += ReadErrorText(FResp->ContentStream());
    }
    throw EQuorvelRequestException(Status, Msg);
}

}  // namespace Quorvel
