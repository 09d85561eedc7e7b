/*
 * Buffers a TStream and decodes the body's primitives from it: 32-bit integers, single bytes, raw
 * byte runs and int32-length-prefixed texts. Every read goes through Fill, which hands out bytes
 * already buffered and asks the source for more only once the buffer is used up. FConsumed keeps
 * the total of earlier buffers so that errors can report a byte position. A read that runs out of
 * data part way throws EWireFormatError through Malformed, while TryReadInt32 and AtEnd return
 * false when the data ends cleanly before an item starts.
 */
#include <quorvel/core/wire/reader.h>

#include <algorithm>
#include <cstring>

#include <quorvel/core/wire/errors.h>
#include <quorvel/core/wire/writer.h>

namespace Quorvel {

// A requested size under 64 is raised to 64, so a size of 10 gives a 64-byte buffer.
TWireReader::TWireReader(Rtl::TStream& Source, bool ReadAhead, std::size_t BufferSize)
    : FSource(Source), FBuffer(BufferSize < 64 ? 64 : BufferSize), FReadAhead(ReadAhead) {}

void TWireReader::Malformed(const std::string& Detail) const {
    throw EWireFormatError("Malformed body: " + Detail + " (at byte " + std::to_string(BytesRead()) + ")");
}

// Returns true while unread bytes remain. Once the source has returned nothing, FEnded stays set
// and later calls return false without reading again.
bool TWireReader::Fill(std::size_t Want) {
    if (FPos < FLen) return true;
    if (FEnded) return false;
    FConsumed += static_cast<std::int64_t>(FLen);
    FPos = FLen = 0;
    // Without read-ahead only the bytes still needed are asked for, clamped to the buffer: with a
    // 64-byte buffer, Want 4 asks for 4 and Want 1000 asks for 64. The source may still return
    // fewer.
    const std::size_t Ask = FReadAhead ? FBuffer.size() : std::clamp<std::size_t>(Want, 1, FBuffer.size());
    const std::int64_t N = FSource.Read(FBuffer.data(), static_cast<std::int64_t>(Ask));
    if (N <= 0) {
        FEnded = true;
        return false;
    }
    FLen = static_cast<std::size_t>(N);
    return true;
}

bool TWireReader::AtEnd() { return !Fill(1); }

bool TWireReader::TryReadInt32(std::int32_t& Value, const char* What) {
    // False only when not a single byte is left; one to three trailing bytes make ReadBytes throw
    // instead.
    if (!Fill(4)) return false;
    std::uint8_t Bytes[4];
    ReadBytes(Bytes, 4, What);
    Value = LoadInt32(Bytes);
    return true;
}

std::int32_t TWireReader::ReadInt32(const char* What) {
    std::int32_t Value = 0;
    if (!TryReadInt32(Value, What)) Malformed(std::string("the data ends inside ") + What);
    return Value;
}

std::uint8_t TWireReader::ReadUInt8(const char* What) {
    std::uint8_t Value = 0;
    ReadBytes(&Value, 1, What);
    return Value;
}

// Copies across as many refills as needed and throws if the data ends before Count bytes have
// arrived.
void TWireReader::ReadBytes(void* Dest, std::size_t Count, const char* What) {
    auto* P = static_cast<std::uint8_t*>(Dest);
    while (Count > 0) {
        if (!Fill(Count)) Malformed(std::string("the data ends inside ") + What);
        const std::size_t N = std::min(Count, FLen - FPos);
        std::memcpy(P, FBuffer.data() + FPos, N);
        FPos += N;
        P += N;
        Count -= N;
    }
}

template <typename TContainer>
void TWireReader::Append(TContainer& Dest, std::size_t Count, const char* What) {
    // Grow by what has arrived at each step, never by the claimed Count at once.
    while (Count > 0) {
        if (!Fill(Count)) Malformed(std::string("the data ends inside ") + What);
        const std::size_t N = std::min(Count, FLen - FPos);
        const auto* Src = FBuffer.data() + FPos;
        Dest.insert(Dest.end(), Src, Src + N);
        FPos += N;
        Count -= N;
    }
}

void TWireReader::AppendBytes(Rtl::TBytes& Dest, std::size_t Count, const char* What) {
    Append(Dest, Count, What);
}

void TWireReader::AppendBytes(std::string& Dest, std::size_t Count, const char* What) {
    Append(Dest, Count, What);
}

void TWireReader::Skip(std::size_t Count, const char* What) {
    while (Count > 0) {
        if (!Fill(Count)) Malformed(std::string("the data ends inside ") + What);
        const std::size_t N = std::min(Count, FLen - FPos);
        FPos += N;
        Count -= N;
    }
}

std::string TWireReader::ReadText(const char* What) {
    // A length of 0 gives an empty string.
    const std::int32_t Length = ReadInt32(What);
    if (Length < 0) Malformed(std::string("negative length in ") + What);
    std::string Text;
    AppendBytes(Text, static_cast<std::size_t>(Length), What);
    return Text;
}

std::int64_t TWireReader::CopyRestTo(Rtl::TStream& Dest) {
    std::int64_t Copied = 0;
    // Asks for a whole buffer each time, so even without read-ahead the copy goes in buffer-sized
    // reads; bytes already buffered are copied first.
    while (Fill(FBuffer.size())) {
        const std::size_t N = FLen - FPos;
        Dest.WriteBuffer(FBuffer.data() + FPos, static_cast<std::int64_t>(N));
        FPos = FLen;
        Copied += static_cast<std::int64_t>(N);
    }
    return Copied;
}

}  // namespace Quorvel
