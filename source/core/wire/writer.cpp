#include <quorvel/core/wire/writer.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include <quorvel/core/wire/errors.h>

namespace Quorvel {

TWireWriter::TWireWriter(Rtl::TStream& Dest, std::size_t BufferSize)
    : FDest(Dest), FBuffer(BufferSize < 64 ? 64 : BufferSize) {}

void TWireWriter::WriteInt32(std::int32_t Value) {
    StoreInt32(Reserve(4), Value);
    Commit(4);
}

void TWireWriter::WriteUInt8(std::uint8_t Value) {
    *Reserve(1) = Value;
    Commit(1);
}

void TWireWriter::WriteBytes(const void* Data, std::size_t Count) {
    const auto* P = static_cast<const std::uint8_t*>(Data);
    // Large pieces go through the buffer in buffer-sized steps rather than growing it.
    while (Count > 0) {
        if (FUsed == FBuffer.size()) Flush();
        const std::size_t N = std::min(Count, FBuffer.size() - FUsed);
        std::memcpy(FBuffer.data() + FUsed, P, N);
        FUsed += N;
        P += N;
        Count -= N;
    }
}

void TWireWriter::WriteText(std::string_view Text) {
    if (Text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw EWireFormatError("Text of " + std::to_string(Text.size()) +
                               " bytes is too long for a binary body");
    WriteInt32(static_cast<std::int32_t>(Text.size()));
    WriteBytes(Text.data(), Text.size());
}

std::uint8_t* TWireWriter::Reserve(std::size_t Count) {
    if (FBuffer.size() - FUsed < Count) {
        Flush();
        if (FBuffer.size() < Count) FBuffer.resize(Count);
    }
    return FBuffer.data() + FUsed;
}

void TWireWriter::Commit(std::size_t Count) { FUsed += Count; }

void TWireWriter::Flush() {
    if (FUsed == 0) return;
    // Count the bytes as gone before writing: a stream that fails leaves the body broken anyway,
    // and a retry must not send the same bytes twice.
    const std::size_t N = FUsed;
    FUsed = 0;
    FFlushed += static_cast<std::int64_t>(N);
    FDest.WriteBuffer(FBuffer.data(), static_cast<std::int64_t>(N));
}

}  // namespace Quorvel
