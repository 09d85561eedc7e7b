// Feeds arbitrary text to the URI parser, which reads every request target the server gets and
// every server URI the client is given. Only its refusal may leave it.
#include <cstddef>
#include <cstdint>
#include <string>

#include <quorvel/cindral/exceptions.h>
#include <quorvel/cindral/uri.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    try {
        const Cindral::TUri Uri(std::string(reinterpret_cast<const char*>(Data), Size));
        (void)Uri.ToString();
        for (const std::string& Segment : Uri.GetSegments()) (void)Segment.size();
    } catch (const Cindral::EInvalidUri&) {
    }
    return 0;
}
