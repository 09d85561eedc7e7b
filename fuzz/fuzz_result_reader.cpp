// Feeds arbitrary bodies to the result-stream reader: field definitions and rows as the client
// reads an "openfields" answer, or rows alone as for "open". The first byte picks how: bit 0 =
// rows only, bit 1 = no read-ahead, bits 2-7 = the size of the pieces the stream hands out;
// the second byte is the column count for rows only. Only the codec's own two failures may
// leave the reader.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <quorvel/core/wire/errors.h>
#include <quorvel/core/wire/resultstream.h>

namespace {

// A stream over the fuzzer's bytes that hands them out in pieces.
class TPieceStream : public Rtl::TStream {
public:
    TPieceStream(const std::uint8_t* Data, std::size_t Size, std::size_t Piece)
        : FData(Data), FSize(Size), FPiece(Piece) {}
    std::int64_t Read(void* Buffer, std::int64_t Count) override {
        std::size_t N = std::min({static_cast<std::size_t>(Count), FPiece, FSize - FPos});
        if (N > 0) std::memcpy(Buffer, FData + FPos, N);
        FPos += N;
        return static_cast<std::int64_t>(N);
    }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t, Rtl::TSeekOrigin) override { throw Rtl::EStreamError("not seekable"); }

private:
    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FPiece;
    std::size_t FPos = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size < 2) return 0;
    const bool RowsOnly = Data[0] & 1;
    const bool ReadAhead = !(Data[0] & 2);
    const std::size_t Piece = (Data[0] >> 2) + 1;
    std::size_t Columns = Data[1] % 16;
    TPieceStream In(Data + 2, Size - 2, Piece);
    Quorvel::TResultReader R(In, ReadAhead);
    try {
        if (!RowsOnly) {
            std::vector<Quorvel::TWireFieldDef> Defs;
            R.ReadFieldDefs(Defs);
            Columns = Defs.size();
        }
        std::uint8_t Sink[64];
        while (R.ReadRow(Columns)) {
            for (std::size_t I = 0; I < R.ColumnCount(); ++I) {
                if (!R.IsNull(I)) R.CopyValue(I, Sink, sizeof Sink);
            }
        }
    } catch (const Quorvel::EWireFormatError&) {
    } catch (const Quorvel::EWireServerError&) {
    }
    return 0;
}
