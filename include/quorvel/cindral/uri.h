// URIs as the HTTP layer uses them: an absolute "http://host:port/path?query" or a bare
// "/path?query" (a server request's target), plus the stack of path segments a module walks.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Cindral {

class TUri {
public:
    TUri() = default;
    // Parses Text; raises EInvalidUri when it is neither "scheme://authority[/path][?query]"
    // nor a path starting with "/", or when it holds spaces or control characters.
    explicit TUri(const std::string& Text);

    const std::string& GetScheme() const { return FScheme; }  // lower case; "" for a bare path
    const std::string& GetHost() const { return FHost; }      // without brackets for IPv6
    int GetPort() const { return FPort; }                     // explicit, else the scheme's default, else 0
    const std::string& GetPath() const { return FPath; }      // raw (percent-escapes kept), "/" at least
    const std::string& GetQuery() const { return FQuery; }    // without the "?"
    const std::string& GetFragment() const { return FFragment; }

    void SetScheme(std::string Value);
    void SetHost(std::string Value) { FHost = std::move(Value); }
    void SetPort(int Value) { FPort = Value; }
    void SetPath(std::string Value);
    void SetQuery(std::string Value) { FQuery = std::move(Value); }

    // Path and query as sent in a request line ("/a/b?x=1").
    std::string PathAndQuery() const;
    // The whole URI; the port is left out when it is the scheme's default.
    std::string ToString() const;
    // The non-empty path segments, percent-decoded.
    std::vector<std::string> GetSegments() const;

    static int DefaultPort(const std::string& Scheme);  // 80, 443 or 0
    // Decodes %XX escapes; a malformed escape stays as it is.
    static std::string PercentDecode(const std::string& Text);

private:
    std::string FScheme;
    std::string FHost;
    int FPort = 0;
    std::string FPath = "/";
    std::string FQuery;
    std::string FFragment;
};

// Path segments to be consumed from the front: Peek gives the next one, Pop removes it.
class TUriSegmentStack {
public:
    TUriSegmentStack() = default;
    explicit TUriSegmentStack(std::vector<std::string> Segments);

    std::size_t Count() const { return FSegments.size() - FTop; }
    bool Empty() const { return Count() == 0; }
    // The next segment; raises ECindralException when the stack is empty.
    const std::string& Peek() const;
    std::string Pop();

private:
    std::vector<std::string> FSegments;
    std::size_t FTop = 0;  // index of the next segment
};

}  // namespace Cindral
