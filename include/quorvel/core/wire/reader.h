// Buffered little-endian reader of binary bodies from an Rtl::TStream. It pulls the body piece by
// piece (the stream may be a decompression stream that cannot tell its size) and never asks for
// more memory than the bytes that actually arrived: a length read from the wire is a claim, not
// a size to allocate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <quorvel/rtl/streams.h>
#include <quorvel/rtl/types.h>

namespace Quorvel {

class TWireReader {
public:
    static constexpr std::size_t DefaultBufferSize = 64 * 1024;

    // Source must outlive the reader. With ReadAhead the reader pulls whole buffers from Source,
    // and the rest of the body must then be read through it (CopyRestTo hands it on); without,
    // it takes from Source exactly the bytes it returns, leaving Source at the next record.
    explicit TWireReader(Rtl::TStream& Source, bool ReadAhead = true,
                         std::size_t BufferSize = DefaultBufferSize);
    TWireReader(const TWireReader&) = delete;
    TWireReader& operator=(const TWireReader&) = delete;

    // True when the body has no more bytes.
    bool AtEnd();

    // Reads an int32; false when the body ended exactly before it. A body ending inside it
    // raises EWireFormatError naming What ("a field definition", "a row", ...).
    bool TryReadInt32(std::int32_t& Value, const char* What);
    // The following raise EWireFormatError naming What when the body ends first.
    std::int32_t ReadInt32(const char* What);
    std::uint8_t ReadUInt8(const char* What);
    void ReadBytes(void* Dest, std::size_t Count, const char* What);
    // Appends Count bytes to Dest, growing it only by what has arrived.
    void AppendBytes(Rtl::TBytes& Dest, std::size_t Count, const char* What);
    void AppendBytes(std::string& Dest, std::size_t Count, const char* What);
    // Passes over Count bytes without keeping them.
    void Skip(std::size_t Count, const char* What);
    // A non-negative int32 count followed by that many bytes of text.
    std::string ReadText(const char* What);

    // Writes every byte not yet read, buffered or still in Source, to Dest; returns the count.
    std::int64_t CopyRestTo(Rtl::TStream& Dest);

    // Bytes consumed so far (for messages and tests).
    std::int64_t BytesRead() const { return FConsumed + static_cast<std::int64_t>(FPos); }

    // Raises EWireFormatError "Malformed body: <Detail>" (at byte N).
    [[noreturn]] void Malformed(const std::string& Detail) const;

private:
    // Makes at least one unread byte available, taking at most Want bytes from Source when
    // not reading ahead; false at the end of the body.
    bool Fill(std::size_t Want);
    template <typename TContainer>
    void Append(TContainer& Dest, std::size_t Count, const char* What);

    Rtl::TStream& FSource;
    Rtl::TBytes FBuffer;
    std::size_t FPos = 0;        // next unread byte in FBuffer
    std::size_t FLen = 0;        // bytes of FBuffer holding data
    std::int64_t FConsumed = 0;  // bytes dropped from the front of the buffer by refills
    bool FEnded = false;         // the source reported its end
    bool FReadAhead;
};

}  // namespace Quorvel
