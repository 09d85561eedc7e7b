// URIs, headers, URL helpers and Basic credentials.
#include <gtest/gtest.h>

#include <quorvel/cindral/auth.h>
#include <quorvel/cindral/exceptions.h>
#include <quorvel/cindral/utils.h>

#include "helpers.h"

using namespace Cindral;

TEST(Uri, ParsesAbsoluteUrisAndRequestTargets) {
    struct TCase {
        std::string Text, Scheme, Host;
        int Port;
        std::string Path, Query;
    };
    // These cases show the scheme lowercased while the host keeps its case, default ports 80 and
    // 443, user info and fragment dropped, brackets removed from an IPv6 host, and "/" for an
    // empty path. A bare request target has no scheme or host and port 0.
    const std::vector<TCase> Cases = {
        {"http://127.0.0.1:2001/quorvel", "http", "127.0.0.1", 2001, "/quorvel", ""},
        {"HTTP://Host/a/b?x=1#frag", "http", "Host", 80, "/a/b", "x=1"},
        {"https://h", "https", "h", 443, "/", ""},
        {"http://user:pw@h:8080?q", "http", "h", 8080, "/", "q"},
        {"http://[::1]:9/p", "http", "::1", 9, "/p", ""},
        {"/quorvel/open?a=b", "", "", 0, "/quorvel/open", "a=b"},
    };
    for (const auto& C : Cases) {
        const TUri U(C.Text);
        EXPECT_EQ(C.Scheme, U.GetScheme()) << C.Text;
        EXPECT_EQ(C.Host, U.GetHost()) << C.Text;
        EXPECT_EQ(C.Port, U.GetPort()) << C.Text;
        EXPECT_EQ(C.Path, U.GetPath()) << C.Text;
        EXPECT_EQ(C.Query, U.GetQuery()) << C.Text;
    }
    // ToString puts back the IPv6 brackets, leaves out the default port 80 and writes an empty
    // path as "/".
    EXPECT_EQ("http://[::1]:9/p?x", TUri("http://[::1]:9/p?x").ToString());
    EXPECT_EQ("http://h/", TUri("http://h:80").ToString());
    // These inputs are rejected: empty, relative, no host, port 0, a port above 65535, a
    // non-numeric port, an unclosed bracket, a space in the path, an empty scheme and a space in
    // the scheme.
    for (const std::string Bad : {"", "relative/path", "http://", "http://h:0/", "http://h:99999/", "http://h:x/",
                                  "http://[::1/", "http://h/a b", "://h", "ht tp://h"})
        EXPECT_THROW(TUri{Bad}, EInvalidUri) << Bad;
}

TEST(Uri, SegmentsAreDecodedAndTakenRelativeToTheBasePath) {
    CindralTest::TTestModule Module("/quorvel/");
    // "/quorvel" without its slash still counts as the base. Empty segments from "//" and from a
    // trailing "/" are dropped. %2F decodes inside a segment, so "a/b c%zz" stays one segment, and
    // the invalid %zz is kept as written. "/quorvelx" is outside the base and yields no segments.
    const std::vector<std::pair<std::string, std::vector<std::string>>> Cases = {
        {"/quorvel", {}},
        {"/quorvel/", {}},
        {"/quorvel/OPEN", {"OPEN"}},
        {"/quorvel//a/b/", {"a", "b"}},
        {"/quorvel/a%2Fb%20c%zz", {"a/b c%zz"}},
        {"/quorvelx/open", {}},
    };
    for (const auto& [Path, Segments] : Cases) EXPECT_EQ(Segments, Module.GetRelativeSegments(TUri(Path))) << Path;
    EXPECT_TRUE(CindralTest::TTestModule("/").Serves("/anything"));
    // The base path is taken from the path of a full URL.
    EXPECT_EQ("/q", CindralTest::TTestModule("http://h:1/q").GetBasePath());

    // Segments pop from the front. Peek on an empty stack throws.
    TUriSegmentStack Stack({"a", "b"});
    EXPECT_EQ(2u, Stack.Count());
    EXPECT_EQ("a", Stack.Peek());
    EXPECT_EQ("a", Stack.Pop());
    EXPECT_EQ("b", Stack.Pop());
    EXPECT_EQ(0u, Stack.Count());
    EXPECT_THROW(Stack.Peek(), ECindralException);
}

TEST(HttpHeaders, NamesAreCaseInsensitiveAndValuesCannotSplitTheMessage) {
    THttpHeaders H;
    H.SetValue("QVL-DB-Id", "1");
    EXPECT_EQ("1", H.Get("qvl-db-id"));
    EXPECT_TRUE(H.Exists("Qvl-Db-Id"));
    // Names are stored lowercased, whatever case they were set with.
    EXPECT_EQ("qvl-db-id", H.Items().front().first);
    H.SetValue("qvl-db-id", "2");
    EXPECT_EQ(1u, H.Count());
    EXPECT_EQ("2", H.Get("QVL-DB-ID"));
    EXPECT_EQ("", H.Get("absent"));
    EXPECT_FALSE(H.Exists("absent"));
    H.Add("accept", "a");
    H.Add("Accept", "b");
    // Add joins repeated values with ", ". SetValue replaces them.
    EXPECT_EQ("a, b", H.Get("accept"));
    H.Remove("ACCEPT");
    EXPECT_FALSE(H.Exists("accept"));
    // CR LF, NUL, a space in a name and an empty name are all refused, so no value can start a new
    // header line.
    EXPECT_THROW(H.SetValue("x", "a\r\nInjected: yes"), EInvalidHeader);
    EXPECT_THROW(H.SetValue("x", std::string("a\0b", 3)), EInvalidHeader);
    EXPECT_THROW(H.SetValue("bad name", "v"), EInvalidHeader);
    EXPECT_THROW(H.SetValue("", "v"), EInvalidHeader);
}

TEST(CindralUtils, CombineUrlFastAddsOneSegment) {
    // Exactly one slash ends up between base and segment, whether it was on either side or
    // neither. An empty segment adds nothing.
    EXPECT_EQ("http://h/q/open", TCindralUtils::CombineUrlFast("http://h/q", "open"));
    EXPECT_EQ("http://h/q/open", TCindralUtils::CombineUrlFast("http://h/q/", "open"));
    EXPECT_EQ("http://h/q/open", TCindralUtils::CombineUrlFast("http://h/q/", "/open"));
    EXPECT_EQ("http://h/q", TCindralUtils::CombineUrlFast("http://h/q", ""));
}

TEST(CindralUtils, BasicAuthAndBase64FollowTheRfcs) {
    // RFC 7617's own example.
    EXPECT_EQ("Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==", TCindralUtils::BasicAuthHeaderValue("Aladdin", "open sesame"));
    EXPECT_EQ("Basic dGVzdDoxMjPCow==", TCindralUtils::BasicAuthHeaderValue("test", "123\xC2\xA3"));
    const std::vector<std::pair<std::string, std::string>> Vectors = {  // RFC 4648 section 10
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}};
    for (const auto& [Plain, Coded] : Vectors) {
        EXPECT_EQ(Coded, TCindralUtils::Base64Encode(Plain));
        EXPECT_EQ(Plain, TCindralUtils::Base64Decode(Coded).value_or("<fail>"));
    }
    // Missing padding, too much padding, a character outside the alphabet, a leading '=' and data
    // after the padding all fail.
    for (const std::string Bad : {"Zg=", "Zg", "Z===", "Zm9v!", "=Zm9", "Zg==Zg=="})
        EXPECT_FALSE(TCindralUtils::Base64Decode(Bad)) << Bad;
}

TEST(BasicAuthentication, CredentialsAreExtractedAndCheckedByTheGivenFunction) {
    TSimpleBasicAuthenticationProvider Provider(
        [](const std::string& U, const std::string& P) { return U == "quorvel" && P == "pa:ss"; });
    struct TCase {
        std::string Header;
        bool Present;
        std::string User, Password;
        bool Accepted;
    };
    // The scheme is matched without regard to case and the extra spaces are skipped. The password
    // is split at the first colon, so "pa:ss" stays whole. ":" gives an empty user and password
    // that are present but refused by the function. A different scheme, invalid Base64, no colon
    // and a bare "Basic" count as absent.
    const std::vector<TCase> Cases = {
        {TCindralUtils::BasicAuthHeaderValue("quorvel", "pa:ss"), true, "quorvel", "pa:ss", true},
        {"basic   " + TCindralUtils::Base64Encode("quorvel:wrong") + " ", true, "quorvel", "wrong", false},
        {"Basic " + TCindralUtils::Base64Encode(":"), true, "", "", false},
        {"", false, "", "", false},
        {"Bearer abc", false, "", "", false},
        {"Basic !!!!", false, "", "", false},
        {"Basic " + TCindralUtils::Base64Encode("no colon"), false, "", "", false},
        {"Basic", false, "", "", false},
    };
    for (const auto& C : Cases) {
        THttpHeaders Headers;
        if (!C.Header.empty()) Headers.SetValue("Authorization", C.Header);
        // The request is built by hand with no server, so the provider works on a context alone.
        THttpServerRequest Request("POST", TUri("/q"), Headers, {});
        THttpServerResponse Response;
        THttpServerContext Context(Request, Response);
        // "stale" shows that ExtractCredentials overwrites both outputs even when it reports the
        // credentials as absent.
        std::string User = "stale", Password = "stale";
        EXPECT_EQ(C.Present, TBasicAuthenticationProvider::ExtractCredentials(Context, User, Password)) << C.Header;
        EXPECT_EQ(C.User, User) << C.Header;
        EXPECT_EQ(C.Password, Password) << C.Header;
        EXPECT_EQ(C.Accepted, Provider.AuthenticateEx(Context)) << C.Header;
    }
}

TEST(ServerResponse, ADetachedResponseKeepsItsBodyAndGuardsItsStatus) {
    THttpServerResponse Response;
    Response.SetChunked(true);
    Response.GetContent().WriteBuffer("abc", 3);
    EXPECT_EQ(3, Response.GetContent().GetPosition());
    // The response has no connection, so Flush sends nothing, the headers stay unsent and the
    // written bytes remain available.
    Response.Flush();
    EXPECT_FALSE(Response.HeadersSent());
    EXPECT_EQ(CindralTest::AsString(Response.GetContentBytes()), "abc");
    // 99 is outside the range the status setter accepts.
    EXPECT_THROW(Response.SetStatusCode(99), Rtl::EArgumentOutOfRangeException);
    // Reading from the body stream throws, since a response body is only written.
    EXPECT_THROW(Response.GetContent().Read(nullptr, 1), Rtl::EStreamError);
}
