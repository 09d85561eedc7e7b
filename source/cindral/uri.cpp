#include <quorvel/cindral/uri.h>

#include <charconv>

#include <quorvel/cindral/exceptions.h>

namespace Cindral {

namespace {

std::string Lower(std::string S) {
    for (char& C : S)
        if (C >= 'A' && C <= 'Z') C = static_cast<char>(C + ('a' - 'A'));
    return S;
}

bool HasForbiddenChar(const std::string& S) {
    // Space, control bytes and DEL are rejected; bytes 0x80 and above pass.
    for (unsigned char C : S)
        if (C <= 0x20 || C == 0x7F) return true;
    return false;
}

int HexValue(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

[[noreturn]] void Invalid(const std::string& Text, const char* Why) {
    throw EInvalidUri("Invalid URI \"" + Text + "\": " + Why);
}

// Splits "host[:port]" (IPv6 hosts in brackets) into the URI.
void ParseAuthority(const std::string& Text, std::string Authority, TUri& Uri) {
    // Userinfo is discarded up to the last '@', so "a@b@host:8080" keeps "host:8080".
    if (const auto At = Authority.rfind('@'); At != std::string::npos) Authority.erase(0, At + 1);
    std::string Host;
    std::string Port;
    if (!Authority.empty() && Authority.front() == '[') {
        const auto Close = Authority.find(']');
        if (Close == std::string::npos) Invalid(Text, "unclosed IPv6 address");
        Host = Authority.substr(1, Close - 1);
        const std::string Rest = Authority.substr(Close + 1);
        if (!Rest.empty()) {
            if (Rest.front() != ':') Invalid(Text, "junk after IPv6 address");
            Port = Rest.substr(1);
        }
    } else {
        // Only the first colon splits: "h:80" gives host "h" and port "80", while "h:" leaves the
        // port unset.
        const auto Colon = Authority.find(':');
        Host = Authority.substr(0, Colon);
        if (Colon != std::string::npos) Port = Authority.substr(Colon + 1);
    }
    if (Host.empty()) Invalid(Text, "no host");
    Uri.SetHost(Host);
    if (!Port.empty()) {
        int Value = 0;
        const auto [End, Ec] = std::from_chars(Port.data(), Port.data() + Port.size(), Value);
        // The whole text must be digits in 1..65535: "80x", "0" and "70000" are all rejected.
        if (Ec != std::errc() || End != Port.data() + Port.size() || Value < 1 || Value > 65535)
            Invalid(Text, "bad port");
        Uri.SetPort(Value);
    }
}

}  // namespace

TUri::TUri(const std::string& Text) {
    if (Text.empty()) Invalid(Text, "empty");
    if (HasForbiddenChar(Text)) Invalid(Text, "space or control character");
    std::string Rest = Text;
    // The fragment is cut off first so that '?' or '/' inside it count for nothing.
    if (const auto Hash = Rest.find('#'); Hash != std::string::npos) {
        FFragment = Rest.substr(Hash + 1);
        Rest.erase(Hash);
    }
    if (Rest.front() != '/') {
        const auto SchemeEnd = Rest.find("://");
        // "example.com/x" (no scheme) and "://h" (empty scheme) both end here.
        if (SchemeEnd == std::string::npos || SchemeEnd == 0) Invalid(Text, "neither a path nor scheme://host");
        FScheme = Lower(Rest.substr(0, SchemeEnd));
        for (char C : FScheme)
            if (!((C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '+' || C == '-' || C == '.'))
                Invalid(Text, "bad scheme");
        Rest.erase(0, SchemeEnd + 3);
        const auto PathStart = Rest.find_first_of("/?");
        ParseAuthority(Text, Rest.substr(0, PathStart), *this);
        Rest = PathStart == std::string::npos ? std::string() : Rest.substr(PathStart);
        // ParseAuthority only sets ports in 1..65535, so 0 here means none was given; an unknown
        // scheme keeps 0.
        if (FPort == 0) FPort = DefaultPort(FScheme);
    }
    const auto Question = Rest.find('?');
    if (Question != std::string::npos) {
        FQuery = Rest.substr(Question + 1);
        Rest.erase(Question);
    }
    SetPath(Rest);
}

void TUri::SetScheme(std::string Value) { FScheme = Lower(std::move(Value)); }

void TUri::SetPath(std::string Value) {
    // An empty path becomes "/", and a missing leading slash is added: "a/b" becomes "/a/b".
    FPath = Value.empty() ? "/" : std::move(Value);
    if (FPath.front() != '/') FPath.insert(FPath.begin(), '/');
}

std::string TUri::PathAndQuery() const { return FQuery.empty() ? FPath : FPath + '?' + FQuery; }

std::string TUri::ToString() const {
    std::string Out;
    if (!FScheme.empty()) {
        Out = FScheme + "://";
        // A host containing ':' is an IPv6 address and gets its brackets back.
        Out += FHost.find(':') != std::string::npos ? '[' + FHost + ']' : FHost;
        if (FPort != 0 && FPort != DefaultPort(FScheme)) Out += ':' + std::to_string(FPort);
    }
    Out += PathAndQuery();
    if (!FFragment.empty()) Out += '#' + FFragment;
    return Out;
}

std::vector<std::string> TUri::GetSegments() const {
    std::vector<std::string> Result;
    std::size_t Start = 0;
    // Empty segments are skipped, so "/a//b/" yields ["a", "b"].
    while (Start <= FPath.size()) {
        auto End = FPath.find('/', Start);
        if (End == std::string::npos) End = FPath.size();
        // Decoding happens after splitting, so "%2F" stays inside its segment instead of splitting
        // it.
        if (End > Start) Result.push_back(PercentDecode(FPath.substr(Start, End - Start)));
        Start = End + 1;
    }
    return Result;
}

int TUri::DefaultPort(const std::string& Scheme) {
    if (Scheme == "http") return 80;
    if (Scheme == "https") return 443;
    return 0;
}

std::string TUri::PercentDecode(const std::string& Text) {
    std::string Out;
    Out.reserve(Text.size());
    for (std::size_t I = 0; I < Text.size(); ++I) {
        // Decodes only '%' followed by two hex digits; a malformed escape such as "%4G" or a
        // trailing "%4" is copied unchanged.
        if (Text[I] == '%' && I + 2 < Text.size() && HexValue(Text[I + 1]) >= 0 && HexValue(Text[I + 2]) >= 0) {
            Out += static_cast<char>(HexValue(Text[I + 1]) * 16 + HexValue(Text[I + 2]));
            I += 2;
        } else {
            Out += Text[I];
        }
    }
    return Out;
}

TUriSegmentStack::TUriSegmentStack(std::vector<std::string> Segments) : FSegments(std::move(Segments)) {}

const std::string& TUriSegmentStack::Peek() const {
    // Reading past the last segment throws rather than returning an empty string.
    if (Empty()) throw ECindralException("No URI segment left");
    return FSegments[FTop];
}

std::string TUriSegmentStack::Pop() {
    // Copied before advancing, since FTop moves past the element being returned.
    std::string Top = Peek();
    ++FTop;
    return Top;
}

}  // namespace Cindral
