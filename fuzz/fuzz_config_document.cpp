// Feeds arbitrary answers to the client's reading of the server's configuration document. Only
// the JSON reader's failure may leave it.
#include <cstddef>
#include <cstdint>

#include <quorvel/nubra/exceptions.h>

#include "core/client/serverconfig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    Rtl::TBytesStream In(Rtl::TBytes(Data, Data + Size));
    try {
        const Quorvel::TServerConfig Config = Quorvel::ReadServerConfig(In);
        (void)Config.SqlDialect.size();
    } catch (const Nubra::EJsonReaderException&) {
    }
    return 0;
}
