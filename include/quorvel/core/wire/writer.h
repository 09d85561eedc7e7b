// Buffered little-endian writer of binary bodies over an Rtl::TStream. It collects bytes in a
// buffer of its own and hands them to the stream in large pieces, so writing a million rows
// costs a few thousand stream writes and no allocation per value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <quorvel/rtl/streams.h>
#include <quorvel/rtl/types.h>

namespace Quorvel {

class TWireWriter {
public:
    static constexpr std::size_t DefaultBufferSize = 64 * 1024;

    // Dest must outlive the writer. Nothing reaches Dest before Flush() or a full buffer.
    explicit TWireWriter(Rtl::TStream& Dest, std::size_t BufferSize = DefaultBufferSize);
    TWireWriter(const TWireWriter&) = delete;
    TWireWriter& operator=(const TWireWriter&) = delete;
    // Does not flush (a destructor must not throw); bytes not flushed are dropped.
    ~TWireWriter() = default;

    void WriteInt32(std::int32_t Value);
    void WriteUInt8(std::uint8_t Value);
    void WriteBytes(const void* Data, std::size_t Count);
    // An int32 byte count followed by the bytes; raises EWireFormatError past 2^31-1 bytes.
    void WriteText(std::string_view Text);

    // Room for Count bytes at the end of the buffer, valid until the next call on the writer.
    // The bytes become part of the body only with Commit(Count); a reservation that is not
    // committed (the value failed half way) leaves no trace in the body.
    std::uint8_t* Reserve(std::size_t Count);
    void Commit(std::size_t Count);

    // Hands everything buffered to the stream. Raises what the stream raises.
    void Flush();
    // Bytes written so far, flushed or not.
    std::int64_t BytesWritten() const { return FFlushed + static_cast<std::int64_t>(FUsed); }

private:
    Rtl::TStream& FDest;
    Rtl::TBytes FBuffer;    // capacity grows only for a single value larger than it
    std::size_t FUsed = 0;  // committed bytes at the front of FBuffer
    std::int64_t FFlushed = 0;
};

// Stores a little-endian int32 at P (no alignment needed).
inline void StoreInt32(std::uint8_t* P, std::int32_t Value) {
    const auto U = static_cast<std::uint32_t>(Value);
    P[0] = static_cast<std::uint8_t>(U);
    P[1] = static_cast<std::uint8_t>(U >> 8);
    P[2] = static_cast<std::uint8_t>(U >> 16);
    P[3] = static_cast<std::uint8_t>(U >> 24);
}

// Loads a little-endian int32 from P (no alignment needed).
inline std::int32_t LoadInt32(const std::uint8_t* P) {
    const std::uint32_t U = std::uint32_t{P[0]} | (std::uint32_t{P[1]} << 8) |
                            (std::uint32_t{P[2]} << 16) | (std::uint32_t{P[3]} << 24);
    return static_cast<std::int32_t>(U);
}

}  // namespace Quorvel
