// The remote connection over https://: a real quorvel-server behind a TLS endpoint with
// self-signed certificates, reached through TQuorvelDatabase.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include <quorvel/cindral/exceptions.h>
#include <quorvel/core/client/dataset.h>
#include <quorvel/core/client/quorveldatabase.h>
#include <quorvel/data/fields.h>
#include <quorvel/rtl/path.h>

#include "support/raw_http.h"
#include "support/server_process.h"
#include "support/tls_proxy.h"

using namespace Quorvel;

namespace {

// Certificates are made once per suite in a temporary directory. Each test gets its own plain-HTTP
// server backed by a fresh SQLite file, with TLS proxies placed in front of it as needed.
class Https : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Dir is created here on the heap and deleted in TearDownTestSuite. Tests run between the
        // two, so it is never null while they use it.
        Dir = new std::string(Rtl::TPath::Combine(Rtl::TPath::GetTempPath(), "quorvel-tls-" + Rtl::TPath::GetGUIDFileName()));
        std::filesystem::create_directory(*Dir);
        // "local" covers localhost and 127.0.0.1. "other" covers neither, so connecting to either
        // address with it fails the name check.
        QuorvelTest::MakeSelfSignedCertificate(*Dir, "local", "DNS:localhost,IP:127.0.0.1");
        QuorvelTest::MakeSelfSignedCertificate(*Dir, "other", "DNS:other.example,IP:10.1.2.3");
    }
    static void TearDownTestSuite() {
        std::filesystem::remove_all(*Dir);
        delete Dir;
    }

    void SetUp() override {
        FFile = Rtl::TPath::Combine(Rtl::TPath::GetTempPath(), "quorvel-https-" + Rtl::TPath::GetGUIDFileName() + ".db");
        FServer = std::make_unique<QuorvelTest::TServerProcess>(
            QuorvelTest::ServerBinary(), std::vector<std::string>{"--database", "sqlite:" + FFile, "--listen", "127.0.0.1:0"});
        // The backend's port and path prefix are reused to build the https URIs.
        FBackend = QuorvelTest::TUrl::Parse(FServer->Url());
    }
    void TearDown() override {
        FServer.reset();
        std::filesystem::remove(FFile);
    }

    // A TLS endpoint in front of the server, presenting certificate Name.
    std::unique_ptr<QuorvelTest::TTlsProxy> Proxy(const std::string& Name) {
        // The key file sits next to the certificate under the same name, and the proxy forwards to
        // the backend port.
        return std::make_unique<QuorvelTest::TTlsProxy>(Cert(Name), *Dir + "/" + Name + ".key", FBackend.Port);
    }
    static std::string Cert(const std::string& Name) { return *Dir + "/" + Name + ".pem"; }
    std::string HttpsUri(const std::string& Host, int Port) const {
        // The path keeps the server's prefix, so the proxy passes the request through unchanged.
        return "https://" + Host + ":" + std::to_string(Port) + FBackend.Path + "/";
    }
    std::unique_ptr<TQuorvelDatabase> Connect(const std::string& Uri, const std::string& CAFile) {
        auto Db = std::make_unique<TQuorvelDatabase>(nullptr);
        Db->SetServerUri(Uri);
        Db->SetCAFile(CAFile);
        // A 10-second timeout, so a hung handshake fails the test rather than stalling it.
        Db->SetTimeout(10000);
        return Db;
    }

    static inline std::string* Dir = nullptr;
    std::string FFile;
    std::unique_ptr<QuorvelTest::TServerProcess> FServer;
    QuorvelTest::TUrl FBackend;
};

TEST_F(Https, QueriesRunOverOneVerifiedConnection) {
    auto P = Proxy("local");
    // Both hosts use the one proxy and the same SQLite file. The table is therefore created only
    // if missing and emptied at the end of each pass.
    for (const std::string Host : {"127.0.0.1", "localhost"}) {
        auto Db = Connect(HttpsUri(Host, P->Port()), Cert("local"));
        Db->ExecSQL("CREATE TABLE IF NOT EXISTS t (id INTEGER, name VARCHAR(20))", nullptr);
        Db->ExecSQL("INSERT INTO t VALUES (1, 'one'), (2, 'two')", nullptr);
        TXDataset DS(nullptr);
        DS.SetDatabase(Db.get());
        DS.GetSQL()->SetText("SELECT id, name FROM t ORDER BY id");
        DS.Open();
        EXPECT_EQ(DS.FieldByName("name")->GetAsString(), "one");
        DS.Last();
        EXPECT_EQ(DS.FieldByName("id")->GetAsInteger(), 2);
        DS.Close();
        Db->ExecSQL("DELETE FROM t", nullptr);
    }
    // Every request of both connections went over the kept-alive TLS connection of its host.
    EXPECT_EQ(P->Accepted(), 2);
}

// 50000 rows make an answer large enough to need many reads.
TEST_F(Https, ALargeAnswerArrivesWholeWithAndWithoutCompression) {
    auto P = Proxy("local");
    auto Db = Connect(HttpsUri("localhost", P->Port()), Cert("local"));
    for (const bool Compress : {true, false}) {
        SCOPED_TRACE(Compress);
        Db->SetCompress(Compress);
        TXDataset DS(nullptr);
        DS.SetDatabase(Db.get());
        DS.GetSQL()->SetText("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 50000) "
                             "SELECT x, printf('row %08d of the answer', x) AS t FROM c");
        DS.Open();
        long long Sum = 0;
        int Rows = 0;
        for (; !DS.GetEOF(); DS.Next(), ++Rows) {
            Sum += DS.Fields()[0]->GetAsInteger();
            // Rows counts from zero, so 49999 is the last row, x = 50000.
            if (Rows == 49999) {
                EXPECT_EQ(DS.Fields()[1]->GetAsString(), "row 00050000 of the answer");
            }
        }
        EXPECT_EQ(Rows, 50000);
        // The sum of 1..50000 is 50000 × 50001 / 2 = 1250025000. A lost or repeated row would
        // change it.
        EXPECT_EQ(Sum, 50000LL * 50001 / 2);
    }
}

// Each case names a URI and a CA file, plus a fragment that must appear in the error message.
TEST_F(Https, CertificatesThatDoNotProveTheServerAreRefused) {
    auto Local = Proxy("local");
    auto Other = Proxy("other");
    struct TCase {
        std::string Uri;
        std::string CAFile;
        std::string Error;
    } Cases[] = {
        // Not signed by anything the system trusts.
        {HttpsUri("127.0.0.1", Local->Port()), "", "certificate verify failed"},
        // Trusted, but made for other names.
        {HttpsUri("127.0.0.1", Other->Port()), Cert("other"), "IP address mismatch"},
        {HttpsUri("localhost", Other->Port()), Cert("other"), "hostname mismatch"},
        // Trusting one certificate does not trust another.
        {HttpsUri("127.0.0.1", Local->Port()), Cert("other"), "certificate verify failed"},
        {HttpsUri("127.0.0.1", Local->Port()), *Dir + "/missing.pem", "Cannot load the CA file"},
        // A plain HTTP server does not speak TLS.
        {HttpsUri("127.0.0.1", FBackend.Port), Cert("local"), "TLS handshake with 127.0.0.1 failed"},
    };
    for (const TCase& C : Cases) {
        auto Db = Connect(C.Uri, C.CAFile);
        try {
            Db->ExecSQL("SELECT 1", nullptr);
            ADD_FAILURE() << C.Uri << " with " << C.CAFile << " was accepted";
        } catch (const Cindral::EHttpClientException& E) {
            EXPECT_NE(E.Message().find(C.Error), std::string::npos) << C.Uri << ": " << E.Message();
        }
        // A refused handshake must not leave the component marked as connected.
        EXPECT_FALSE(Db->GetConnected());
    }
}

TEST_F(Https, ASilentServerTimesOutTheHandshake) {
    // Listening but never answering: the kernel completes the TCP handshake, nothing more comes.
    const int Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Binds to port 0 on loopback and reads the chosen port back with getsockname. A backlog of 4
    // is enough for the one connection.
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Len = sizeof A;
    ASSERT_EQ(::bind(Listener, reinterpret_cast<sockaddr*>(&A), sizeof A), 0);
    ASSERT_EQ(::listen(Listener, 4), 0);
    ASSERT_EQ(::getsockname(Listener, reinterpret_cast<sockaddr*>(&A), &Len), 0);
    auto Db = Connect(HttpsUri("127.0.0.1", ntohs(A.sin_port)), Cert("local"));
    // 300 ms replaces the 10 s from Connect, so the handshake timeout comes quickly.
    Db->SetTimeout(300);
    try {
        Db->ExecSQL("SELECT 1", nullptr);
        ADD_FAILURE() << "a silent server was accepted";
    } catch (const Cindral::EHttpTimeoutException& E) {
        EXPECT_NE(E.Message().find("TLS handshake with 127.0.0.1 timed out"), std::string::npos) << E.Message();
    }
    ::close(Listener);
}

}  // namespace
