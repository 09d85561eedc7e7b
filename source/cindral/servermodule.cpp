/*
 * Turns raw method names into the method enum, builds request objects, and gives each module a
 * normalised base path from which it decides which request paths it serves and which decoded
 * segments follow its base.
 */
#include <quorvel/cindral/servermodule.h>

#include <quorvel/cindral/exceptions.h>

namespace Cindral {

THttpMethodType MethodTypeOf(const std::string& RawMethod) {
    // Methods are case-sensitive tokens (RFC 9110); "post" is not POST.
    static const std::pair<const char*, THttpMethodType> Known[] = {
        {"GET", mtGet},       {"PUT", mtPut},     {"POST", mtPost},       {"HEAD", mtHead},
        {"DELETE", mtDelete}, {"PATCH", mtPatch}, {"OPTIONS", mtOptions},
    };
    for (const auto& [Name, Type] : Known)
        if (RawMethod == Name) return Type;
    return mtOther;
}

THttpServerRequest::THttpServerRequest(std::string RawMethod, TUri Uri, THttpHeaders Headers, Rtl::TBytes Content)
    : FRawMethod(std::move(RawMethod)),
      FMethodType(MethodTypeOf(FRawMethod)),
      FUri(std::move(Uri)),
      FHeaders(std::move(Headers)),
      FContent(std::move(Content)) {}

THttpServerModule::THttpServerModule(const std::string& ABaseUri) {
    std::string Path = ABaseUri;
    if (!Path.empty() && Path.front() != '/') Path = TUri(ABaseUri).GetPath();
    while (!Path.empty() && Path.back() == '/') Path.pop_back();
    FBasePath = Path;
}

bool THttpServerModule::Serves(const std::string& Path) const {
    // Matches whole segments only: with base "/api", "/api" and "/api/x" match but "/apix" does
    // not.
    if (Path.compare(0, FBasePath.size(), FBasePath) != 0) return false;
    return Path.size() == FBasePath.size() || Path[FBasePath.size()] == '/';
}

std::vector<std::string> THttpServerModule::GetRelativeSegments(const TUri& Uri) const {
    const std::string& Path = Uri.GetPath();
    // A path outside the base gives no segments rather than an error.
    if (!Serves(Path)) return {};
    TUri Rest;
    Rest.SetPath(Path.substr(FBasePath.size()));
    return Rest.GetSegments();
}

}  // namespace Cindral
