// Feeds arbitrary bodies to the parameter-stream reader as the server reads a request: the SQL
// text, then the parameter records into driver parameters. Only the codec's malformed-body
// failure may leave the reader.
#include <cstddef>
#include <cstdint>

#include <quorvel/core/wire/errors.h>
#include <quorvel/core/wire/paramstream.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    Rtl::TBytesStream In(Rtl::TBytes(Data, Data + Size));
    Quorvel::TWireReader R(In);
    try {
        Quorvel::ReadParamStreamSql(R);
        const Morvith::TDBParams Params = Quorvel::ReadParamRecords(R);
        for (const auto& P : Params) {
            // Use every value, as a driver would bind it.
            if (!P.Value().IsClear()) (void)P.Value().VarType();
        }
    } catch (const Quorvel::EWireFormatError&) {
    }
    return 0;
}
