// What TQuorvelDatabase, its performer and its provider send, and how they take the answers,
// checked against a recording server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <quorvel/cindral/utils.h>
#include <quorvel/core/client/quorveldatabase.h>
#include <quorvel/core/client/quorvelprovider.h>
#include <quorvel/core/client/requestperformer.h>
#include <quorvel/core/wire/resultstream.h>
#include <quorvel/core/wire/writer.h>

#include "recording_server.h"

using namespace Quorvel;
using QuorvelTest::TRecordedRequest;
using QuorvelTest::TRecordingServer;

namespace {

// A component pointed at the recording server. Nothing is sent until something needs the server.
std::unique_ptr<TQuorvelDatabase> NewDatabase(TRecordingServer& S) {
    auto DB = std::make_unique<TQuorvelDatabase>(nullptr);
    DB->SetServerUri(S.Uri());
    return DB;
}

// Writes the text as the response body and returns it, so callers can reuse the same string.
std::string BodyText(Cindral::THttpServerResponse& R, const std::string& Text) {
    R.GetContent().WriteBuffer(Text.data(), static_cast<std::int64_t>(Text.size()));
    return Text;
}

// Answers Status to Command (optionally with a body and content type), the default otherwise.
TRecordingServer::THandler FailOn(const std::string& Command, int Status, std::string Type = "",
                                  std::string Body = "") {
    // Every other command gets the recording server's default answer. The body is written even
    // when it is empty.
    return [=](const TRecordedRequest& Q, Cindral::THttpServerResponse& R) {
        if (Q.Command != Command) return TRecordingServer::DefaultAnswer(Q, R);
        R.SetStatusCode(Status);
        if (!Type.empty()) R.SetContentType(Type);
        BodyText(R, Body);
    };
}

}  // namespace

// A fresh component must keep its defaults and stay silent. The memory cache is 104857600 = 100 ×
// 1024 × 1024 bytes. Creating and destroying a provider, or destroying the component while
// disconnected, sends no request.
TEST(RemoteProtocol, NewComponentDefaultsAndSendsNothing) {
    TRecordingServer S;
    auto DB = NewDatabase(S);
    EXPECT_TRUE(DB->GetCompress());
    EXPECT_TRUE(DB->GetChunked());
    EXPECT_EQ(DB->GetTimeout(), 60000);
    EXPECT_EQ(DB->GetMemoryCacheSize(), 104857600);
    EXPECT_EQ(DB->GetInstanceTimeout(), 0);
    EXPECT_FALSE(DB->GetSendRawMemo());
    EXPECT_EQ(DB->GetServerVersion(), 0);
    EXPECT_EQ(DB->GetServerInstanceTimeout(), 0);
    EXPECT_EQ(DB->GetUserName(), "quorvel");
    EXPECT_EQ(DB->GetPassword(), "mirafold");
    EXPECT_FALSE(DB->GetConnected());
    auto Provider = DB->CreateProvider();
    Provider.reset();
    DB.reset();  // not connected: no "removedb"
    EXPECT_TRUE(S.Requests().empty());
}

// Connecting sends exactly one config request, without an instance id. The default answer carries
// id1, version 3, a 300000 server instance timeout and the sqlite dialect. Asking for these
// afterwards sends nothing more. Disconnecting sends removedb for id1 and resets the version to 0.
// Asking for the dialect then fetches config again and reconnects.
TEST(RemoteProtocol, ConnectSendsOneConfigAndCachesIt) {
    TRecordingServer S;
    auto DB = NewDatabase(S);
    int Before = 0, After = 0;
    DB->SetBeforeConnect([&](Rtl::TObject*) { ++Before; });
    DB->SetAfterConnect([&](Rtl::TObject*) { ++After; });
    DB->SetConnected(true);
    EXPECT_TRUE(DB->GetConnected());
    EXPECT_EQ(DB->GetDBId(), "id1");
    EXPECT_EQ(S.Commands(), std::vector<std::string>{"config"});
    const auto R = S.Requests().front();
    EXPECT_EQ(R.Method, "POST");
    EXPECT_FALSE(R.Headers.Exists("qvl-db-id"));
    EXPECT_EQ(R.Headers.Get("authorization"), Cindral::TCindralUtils::BasicAuthHeaderValue("quorvel", "mirafold"));
    EXPECT_EQ(DB->GetServerVersion(), 3);
    EXPECT_EQ(DB->GetServerInstanceTimeout(), 300000);
    EXPECT_EQ(DB->GetSqlDialect(), "sqlite");
    EXPECT_EQ(S.Requests().size(), 1u);  // cached
    EXPECT_EQ(Before, 1);
    EXPECT_EQ(After, 1);

    DB->SetConnected(false);
    EXPECT_EQ(S.Commands(), (std::vector<std::string>{"config", "removedb"}));
    EXPECT_EQ(S.Requests().back().Headers.Get("qvl-db-id"), "id1");
    EXPECT_EQ(DB->GetServerVersion(), 0);
    EXPECT_EQ(DB->GetSqlDialect(), "sqlite");  // fetched again, and connects again
    EXPECT_EQ(S.Commands().back(), "config");
    EXPECT_TRUE(DB->GetConnected());
}

// An operation that connects implicitly raises neither connect event.
TEST(RemoteProtocol, ConnectingThroughAnOperationRaisesNoConnectEvents) {
    TRecordingServer S;
    auto DB = NewDatabase(S);
    int Events = 0;
    DB->SetBeforeConnect([&](Rtl::TObject*) { ++Events; });
    DB->SetAfterConnect([&](Rtl::TObject*) { ++Events; });
    // Without the rows-affected header, ExecSQL reports -1.
    EXPECT_EQ(DB->ExecSQL("UPDATE t SET a = 1", nullptr), -1);  // no "qvl-rows-affected"
    EXPECT_TRUE(DB->GetConnected());
    EXPECT_EQ(Events, 0);
    EXPECT_EQ(S.Commands(), (std::vector<std::string>{"config", "execute"}));
}

// The config answer names no instance, so the client falls back to a root request with an empty
// command. Here that request succeeds only the second time. The first connect therefore fails
// after config and one root request. The retry reuses the cached config and sends only the root
// request, which returns the id.
TEST(RemoteProtocol, RootRequestWhenTheConfigAnswerNamesNoInstance) {
    TRecordingServer S;
    int Root = 0;
    S.SetHandler([&](const TRecordedRequest& Q, Cindral::THttpServerResponse& R) {
        if (Q.Command == "config") {
            BodyText(R, "{\"config\":{\"version\":3,\"sqldialect\":\"x\",\"instancetimeout\":0}}");
        } else if (Q.Command.empty() && ++Root == 2) {
            R.SetStatusCode(201);
            R.Headers().SetValue("qvl-db-id", "root-id");
        }
    });
    auto DB = NewDatabase(S);
    try {
        DB->SetConnected(true);
        FAIL() << "no instance id, yet connected";
    } catch (const EQuorvelClientException& E) {
        EXPECT_EQ(E.Message(), "Could not connect to Quorvel Server at " + S.Uri());
    }
    EXPECT_EQ(S.Commands(), (std::vector<std::string>{"config", ""}));
    DB->SetConnected(true);  // the configuration is cached: only the root request
    EXPECT_EQ(S.Commands(), (std::vector<std::string>{"config", "", ""}));
    EXPECT_EQ(DB->GetDBId(), "root-id");
}

// Checks which headers are sent. Outside a transaction there is no qvl-db-recreate header. Inside
// one every request carries "deny", except the begin request itself. The instance timeout header
// appears once a timeout is set. Authorization is sent only when both user name and password are
// non-empty.
TEST(RemoteProtocol, HeaderRules) {
    TRecordingServer S;
    auto DB = NewDatabase(S);
    DB->SetConnected(true);
    S.Clear();
    DB->ExecSQL("x", nullptr);
    auto H = S.Requests().back().Headers;
    EXPECT_EQ(H.Get("accept-encoding"), "deflate");
    EXPECT_EQ(H.Get("te"), "chunked");
    EXPECT_EQ(H.Get("qvl-db-id"), "id1");
    EXPECT_EQ(H.Get("qvl-stmt-cache"), "no-cache");
    EXPECT_EQ(H.Get("content-type"), "application/vnd.ostaro.qvl.sqlparams");
    EXPECT_FALSE(H.Exists("qvl-db-recreate"));
    EXPECT_FALSE(H.Exists("qvl-db-timeout"));
    EXPECT_FALSE(H.Exists("qvl-stmt-id"));

    DB->SetCompress(false);
    DB->SetChunked(false);
    DB->SetInstanceTimeout(45000);
    DB->SetUserName("");
    DB->BeginTransaction();
    DB->ExecSQL("x", nullptr);
    H = S.Requests().back().Headers;
    EXPECT_FALSE(H.Exists("accept-encoding"));
    EXPECT_FALSE(H.Exists("te"));
    EXPECT_FALSE(H.Exists("authorization"));
    EXPECT_EQ(H.Get("qvl-db-recreate"), "deny");
    EXPECT_EQ(H.Get("qvl-db-timeout"), "45000");
    EXPECT_FALSE(S.Requests()[S.Requests().size() - 2].Headers.Exists("qvl-db-recreate"));  // "begin"
    // During a transaction the instance timeout may be set again to the same value but not
    // changed.
    EXPECT_THROW(DB->SetInstanceTimeout(1), EQuorvelClientException);
    EXPECT_NO_THROW(DB->SetInstanceTimeout(45000));
    DB->Commit();
    EXPECT_EQ(S.Requests().back().Headers.Get("qvl-db-recreate"), "deny");
    EXPECT_FALSE(DB->InTransaction());
    DB->SetUserName("u");
    DB->SetPassword("");
    DB->ExecSQL("x", nullptr);
    EXPECT_FALSE(S.Requests().back().Headers.Exists("authorization"));
    DB->SetPassword("p");
    DB->ExecSQL("x", nullptr);
    EXPECT_EQ(S.Requests().back().Headers.Get("authorization"), Cindral::TCindralUtils::BasicAuthHeaderValue("u", "p"));
}

TEST(RemoteProtocol, EventsSeeEveryClientAndRequest) {
    TRecordingServer S;
    // Seen must outlive DB, because the handlers capture it by reference and DB's destructor
    // raises them again.
    std::vector<std::string> Seen;  // outlives DB, whose destructor raises the events too
    auto DB = NewDatabase(S);
    DB->SetOnHttpClientCreate([&](Rtl::TObject* Sender, Cindral::THttpClient&) {
        EXPECT_EQ(Sender, DB.get());
        Seen.push_back("client");
    });
    // A handler may change the outgoing request, and the added header reaches the server.
    DB->SetOnRequestSending([&](Rtl::TObject*, Cindral::THttpRequest& R) {
        Seen.push_back(R.Uri());
        R.GetHeaders().SetValue("x-app", "1");
    });
    DB->SetConnected(true);
    EXPECT_EQ(Seen, (std::vector<std::string>{"client", S.Uri() + "/config"}));
    EXPECT_EQ(S.Requests().back().Headers.Get("x-app"), "1");
}

// Only a 500 answer with a text/plain type appends its body to the message. The type is matched
// case-insensitively, but a type with a charset parameter does not qualify. A 401 gets a fixed
// text. No error status disconnects the component.
TEST(RemoteProtocol, ErrorStatusMessages) {
    struct TCase {
        int Status;
        std::string Type, Body, Tail;  // Tail: what follows "...\n<uri>\n<status>"
    };
    const TCase Cases[] = {
        {500, "text/plain", "EDatabaseError: no such table", "\nEDatabaseError: no such table"},
        {500, "TEXT/PLAIN", "boom", "\nboom"},
        {500, "text/plain; charset=utf-8", "hidden", ""},
        {401, "", "", "\nAuthentication failed."},
        {403, "text/plain", "forbidden", ""},
        {404, "", "", ""},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Status);
        TRecordingServer S;
        auto DB = NewDatabase(S);
        DB->SetConnected(true);
        S.SetHandler(FailOn("execute", C.Status, C.Type, C.Body));
        try {
            DB->ExecSQL("x", nullptr);
            ADD_FAILURE() << "no exception";
        } catch (const EQuorvelRequestException& E) {
            EXPECT_EQ(E.StatusCode(), C.Status);
            EXPECT_EQ(E.Message(), "Quorvel request error: \n" + S.Uri() + "/execute\n" + std::to_string(C.Status) + C.Tail);
        }
        EXPECT_TRUE(DB->GetConnected());
    }
}

// With errors ignored, a 404 body can be read from the response stream. A second request on the
// same performer trips an assertion before anything is sent.
TEST(RemoteProtocol, IgnoreErrorOffersTheBodyAndATwiceUsedPerformerSendsNothing) {
    TRecordingServer S;
    S.SetHandler(FailOn("nothing", 404, "text/plain", "not here"));
    auto DB = NewDatabase(S);
    DB->SetConnected(true);
    TRequestPerformer P(DB.get());
    P.SetIgnoreError(true);
    P.Request("nothing");
    char Buf[32];
    const auto N = P.ResponseStream()->Read(Buf, sizeof Buf);
    EXPECT_EQ(std::string(Buf, static_cast<std::size_t>(N)), "not here");
    const auto Count = S.Requests().size();
    try {
        P.Request("nothing");
        FAIL();
    } catch (const Rtl::EAssertionFailed& E) {
        EXPECT_EQ(E.Message(), "Internal error. Cannot perform a request twice using the same performer");
    }
    EXPECT_EQ(S.Requests().size(), Count);
}

// A 410 inside a transaction disconnects the component, ends the transaction, stops keep-alives
// (interval -1) and clears the provider's statement id. Reconnecting needs only the root request,
// since config is cached. With no statement id, destroying the provider sends no removestatement.
TEST(RemoteProtocol, InstanceLostDuringATransaction) {
    TRecordingServer S;
    auto DB = NewDatabase(S);
    DB->BeginTransaction();
    EXPECT_TRUE(DB->InTransaction());
    // 150000 is half of the server's 300000 instance timeout.
    EXPECT_EQ(DB->KeepAliveInterval(), 150000);
    auto Provider = DB->CreateProvider();
    auto* QP = static_cast<TQuorvelProvider*>(Provider.get());
    QP->SetStmtId("s1");
    S.SetHandler(FailOn("fields", 410));
    try {
        Provider->GetFieldDefs(nullptr);
        FAIL();
    } catch (const EQuorvelRequestException& E) {
        EXPECT_EQ(E.StatusCode(), 410);
        EXPECT_EQ(E.Message(), "Quorvel request error: \n" + S.Uri() + "/fields\n410\nDatabase instance lost during transaction.");
    }
    EXPECT_FALSE(DB->GetConnected());
    EXPECT_FALSE(DB->InTransaction());
    EXPECT_EQ(DB->KeepAliveInterval(), -1);
    EXPECT_TRUE(QP->GetStmtId().empty());
    S.Clear();
    S.SetHandler(nullptr);
    DB->SetConnected(true);
    EXPECT_EQ(S.Commands(), std::vector<std::string>{""});
    Provider.reset();  // no statement id: nothing sent
    EXPECT_EQ(S.Commands().size(), 1u);
}

// A failed commit keeps the transaction and its keep-alive. Only a later rollback ends both.
TEST(RemoteProtocol, FailedCommitKeepsTheTransaction) {
    TRecordingServer S;
    auto DB = NewDatabase(S);
    DB->BeginTransaction();
    S.SetHandler(FailOn("commit", 500));
    EXPECT_THROW(DB->Commit(), EQuorvelRequestException);
    EXPECT_TRUE(DB->InTransaction());
    EXPECT_EQ(DB->KeepAliveInterval(), 150000);
    S.SetHandler(nullptr);
    DB->Rollback();
    EXPECT_FALSE(DB->InTransaction());
    EXPECT_EQ(DB->KeepAliveInterval(), -1);
}

// The interval is half the effective timeout. An instance timeout of 60000 gives 30000. An
// instance timeout of 0 takes the server's 300000, giving 150000, and so does 1000. Server version
// 1, or a server timeout of 0, gives -1, meaning no keep-alive.
TEST(RemoteProtocol, KeepAliveIntervals) {
    struct TCase {
        int Version, ServerTimeout, InstanceTimeout, Interval;
    };
    const TCase Cases[] = {
        {3, 300000, 0, 150000}, {3, 300000, 60000, 30000}, {3, 300000, 1000, 150000},
        {1, 300000, 0, -1},     {3, 0, 0, -1},
    };
    for (const TCase& C : Cases) {
        TRecordingServer S;
        S.SetHandler([C](const TRecordedRequest& Q, Cindral::THttpServerResponse& R) {
            TRecordingServer::DefaultAnswer(Q, R, C.Version, C.ServerTimeout);
        });
        auto DB = NewDatabase(S);
        DB->SetInstanceTimeout(C.InstanceTimeout);
        DB->BeginTransaction();
        EXPECT_EQ(DB->KeepAliveInterval(), C.Interval) << C.Version << " " << C.InstanceTimeout;
    }
}

// A 200 ms server timeout gives 100 ms keep-alives. A 650 ms transaction must see at least two.
// Keep-alives stop after commit, but resume while a 700 ms request outside a transaction is
// running.
TEST(RemoteProtocol, KeepAliveCallsDuringATransactionAndLongRequests) {
    TRecordingServer S;
    std::atomic<bool> SlowExecute{false};
    S.SetHandler([&](const TRecordedRequest& Q, Cindral::THttpServerResponse& R) {
        TRecordingServer::DefaultAnswer(Q, R, 3, 200);
        if (Q.Command == "execute" && SlowExecute) std::this_thread::sleep_for(std::chrono::milliseconds(700));
    });
    std::atomic<int> TimerThreadEvents{0};
    const auto Main = std::this_thread::get_id();
    auto DB = NewDatabase(S);
    DB->SetOnRequestSending([&](Rtl::TObject*, Cindral::THttpRequest&) {
        if (std::this_thread::get_id() != Main) ++TimerThreadEvents;
    });
    // Counts the keep-alive requests and checks each one: the instance id, recreate set to "deny",
    // no compression or chunked encoding, and an empty body.
    auto KeepAlives = [&] {
        int N = 0;
        for (const auto& R : S.Requests())
            if (R.Command == "keepalive") {
                ++N;
                EXPECT_EQ(R.Headers.Get("qvl-db-id"), "id1");
                EXPECT_EQ(R.Headers.Get("qvl-db-recreate"), "deny");
                EXPECT_FALSE(R.Headers.Exists("accept-encoding"));
                EXPECT_FALSE(R.Headers.Exists("te"));
                EXPECT_TRUE(R.Body.empty());
            }
        return N;
    };
    DB->BeginTransaction();
    std::this_thread::sleep_for(std::chrono::milliseconds(650));
    DB->Commit();
    EXPECT_GE(KeepAlives(), 2);
    // A call already on its way at the commit may still arrive; after that, silence.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int AfterCommit = KeepAlives();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(KeepAlives(), AfterCommit);

    SlowExecute = true;
    DB->ExecSQL("slow", nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_GE(KeepAlives(), AfterCommit + 2);
    // Every keep-alive raised its sending event off the main thread, and no other request did.
    EXPECT_EQ(TimerThreadEvents.load(), KeepAlives());
}

TEST(RemoteProtocol, DestroyedWhileAKeepAliveRunsOrFromInsideIt) {
    TRecordingServer S;
    S.SetHandler([&](const TRecordedRequest& Q, Cindral::THttpServerResponse& R) {
        // A 100 ms server timeout gives 50 ms keep-alives. Each keep-alive answer is held back 200
        // ms, so one is in flight when the component goes away.
        TRecordingServer::DefaultAnswer(Q, R, 3, 100);
        if (Q.Command == "keepalive") std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    {
        // Destroyed by the application while a keep-alive call is on its way: the destructor
        // waits it out, and the call never sees a half-destroyed component.
        auto DB = NewDatabase(S);
        DB->BeginTransaction();
        // At 120 ms a keep-alive has been sent but not yet answered.
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        DB.reset();
    }
    {
        // Destroyed by an event handler on the timer's own thread: no deadlock.
        TQuorvelDatabase* DB = NewDatabase(S).release();
        std::promise<void> Done;
        DB->SetOnRequestSending([&, DB](Rtl::TObject*, Cindral::THttpRequest& R) {
            if (R.Uri().ends_with("/keepalive")) {
                delete DB;
                Done.set_value();
            }
        });
        DB->BeginTransaction();
        // If the handler deadlocks, the future never becomes ready and the ten-second wait fails.
        EXPECT_EQ(Done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    // Gives the held-back keep-alive answers time to finish before S is destroyed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

TEST(RemoteProtocol, NewServerUriRemovesTheOldInstance) {
    TRecordingServer A, B;
    auto DB = NewDatabase(A);
    DB->SetConnected(true);
    // Setting the same URI again changes nothing and sends nothing.
    DB->SetServerUri(A.Uri());
    EXPECT_EQ(A.Commands().size(), 1u);
    // A different URI removes the old instance and disconnects. Nothing reaches the new server
    // until it is needed.
    DB->SetServerUri(B.Uri());
    EXPECT_EQ(A.Commands(), (std::vector<std::string>{"config", "removedb"}));
    EXPECT_FALSE(DB->GetConnected());
    EXPECT_EQ(DB->GetServerVersion(), 0);
    EXPECT_TRUE(B.Requests().empty());
    DB->SetServerUri("");
    // An empty URI makes both connecting and reading the config fail with the same client error.
    EXPECT_THROW(DB->SetConnected(true), EQuorvelClientException);
    try {
        DB->GetSqlDialect();
    } catch (const EQuorvelClientException& E) {
        EXPECT_EQ(E.Message(), "ServerUri not specified.");
    }
}

namespace {

// A result body: definitions of one integer column "ID", then Rows rows, then optionally an
// error entity.
std::string ResultBody(bool WithDefs, int Rows, const char* Error = nullptr) {
    Rtl::TBytesStream Out;
    TWireWriter W(Out);
    if (WithDefs) {
        WriteFieldDef(W, {"ID", Data::ftInteger, 0, 0, false});
        WriteEndOfFieldDefs(W);
    }
    for (int I = 1; I <= Rows; ++I) {
        W.WriteInt32(4);
        W.WriteInt32(I);
    }
    if (Error) WriteErrorEntity(W, Error);
    W.Flush();
    const auto B = Out.Bytes();
    return std::string(B.begin(), B.end());
}

}  // namespace

TEST(RemoteProtocol, ProviderRequestSequenceAndStatementId) {
    TRecordingServer S;
    S.SetHandler([](const TRecordedRequest& Q, Cindral::THttpServerResponse& R) {
        TRecordingServer::DefaultAnswer(Q, R);
        // The fields answer is cut 4 bytes short, yet GetFieldDefs still yields its one
        // definition.
        if (Q.Command == "fields") BodyText(R, ResultBody(true, 0).substr(0, ResultBody(true, 0).size() - 4));
        if (Q.Command == "openfields") BodyText(R, ResultBody(true, 3));
        if (Q.Command == "open") BodyText(R, ResultBody(false, 2));
        if (Q.Command == "fields" || Q.Command == "openfields" || Q.Command == "open")
            R.Headers().SetValue("qvl-stmt-id", "st7");
    });
    auto DB = NewDatabase(S);
    {
        auto P = DB->CreateProvider();
        P->ChangeSql("SELECT id FROM t");
        ASSERT_EQ(P->GetFieldDefs(nullptr).size(), 1u);
        EXPECT_EQ(P->FieldByName("id"), 0);
        EXPECT_EQ(P->FieldByName("nope"), -1);
        // The definitions are already known, so this sends "open", which returns only the 2 rows.
        P->Open(nullptr);
        int Rows = 0;
        for (; !P->GetEOF(); P->Next()) ++Rows;
        EXPECT_EQ(Rows, 2);
        // Next past the end keeps the provider at EOF and still active.
        P->Next();
        EXPECT_TRUE(P->GetEOF());
        EXPECT_TRUE(P->GetActive());
        P->Close();
        // Reopening after Close sends "openfields". Its first row is id 1.
        P->Open(nullptr);
        Rtl::TBytes Buf(8, 0xAA);
        P->GetData(0, Buf, 8);
        // All 8 bytes are overwritten: the value 1 in the first byte and zeros after it, replacing
        // the 0xAA filler.
        EXPECT_EQ(Buf, (Rtl::TBytes{1, 0, 0, 0, 0, 0, 0, 0}));
        P->Close();
    }
    // Destroying the provider sends removestatement, carrying the id the server handed out
    // together with the instance id.
    EXPECT_EQ(S.Commands(), (std::vector<std::string>{"config", "fields", "open", "openfields", "removestatement"}));
    const auto R = S.Requests();
    EXPECT_FALSE(R[1].Headers.Exists("qvl-stmt-id"));
    EXPECT_EQ(R[2].Headers.Get("qvl-stmt-id"), "st7");
    EXPECT_EQ(R[4].Headers.Get("qvl-stmt-id"), "st7");
    EXPECT_EQ(R[4].Headers.Get("qvl-db-id"), "id1");
}

// An error entity after 100 rows is served only after those rows, then closes the provider. An
// error entity in place of the definitions makes Open itself fail and leaves the provider closed.
TEST(RemoteProtocol, ErrorEntityInRowsOrDefinitionsClosesTheProvider) {
    TRecordingServer S;
    bool InDefs = false;
    S.SetHandler([&](const TRecordedRequest& Q, Cindral::THttpServerResponse& R) {
        TRecordingServer::DefaultAnswer(Q, R);
        if (Q.Command != "openfields") return;
        if (InDefs) {
            Rtl::TBytesStream Out;
            TWireWriter W(Out);
            WriteErrorEntity(W, "EDatabaseError: bad");
            W.Flush();
            const auto B = Out.Bytes();
            BodyText(R, std::string(B.begin(), B.end()));
        } else {
            BodyText(R, ResultBody(true, 100, "EDatabaseError: boom"));
        }
    });
    auto DB = NewDatabase(S);
    auto P = DB->CreateProvider();
    P->Open(nullptr);
    int Rows = 0;
    try {
        for (; !P->GetEOF(); P->Next()) ++Rows;
        FAIL();
    } catch (const EQuorvelClientException& E) {
        EXPECT_EQ(E.Message(), "Server-side error while retrieving data:\nEDatabaseError: boom");
    }
    EXPECT_EQ(Rows, 100);
    EXPECT_FALSE(P->GetActive());
    InDefs = true;
    try {
        P->Open(nullptr);
        FAIL();
    } catch (const EQuorvelClientException& E) {
        EXPECT_EQ(E.Message(), "Server-side error while retrieving data:\nEDatabaseError: bad");
    }
    EXPECT_FALSE(P->GetActive());
}

TEST(RemoteProtocol, MalformedBodiesFailWithoutServingRows) {
    const std::string Good = ResultBody(true, 2);
    // The first case cuts the last row short. The second replaces the last row with a negative
    // length that is not a marker. The third promises more bytes than the 2 that follow.
    const std::string Cases[] = {
        Good.substr(0, Good.size() - 2),                  // ends inside a row
        Good.substr(0, Good.size() - 8) + "\xfd\xff\xff\xff",  // a negative length that is no marker
        "\x10\x00\x00\x00" "ab",                          // ends inside a definition
    };
    for (const std::string& Body : Cases) {
        TRecordingServer S;
        S.SetHandler([&](const TRecordedRequest& Q, Cindral::THttpServerResponse& R) {
            TRecordingServer::DefaultAnswer(Q, R);
            if (Q.Command == "openfields") BodyText(R, Body);
        });
        auto DB = NewDatabase(S);
        auto P = DB->CreateProvider();
        // The failure may surface in Open or while walking the rows, but either way no malformed
        // body may end with the provider active.
        EXPECT_ANY_THROW({
            P->Open(nullptr);
            while (!P->GetEOF()) P->Next();
        });
        EXPECT_FALSE(P->GetActive());
    }
}
