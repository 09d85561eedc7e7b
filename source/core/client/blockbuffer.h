// Bytes that are appended once and then read once, kept in blocks that never move: growing
// copies nothing and clears nothing, as a single contiguous buffer would on every growth.
// Blocks double from 64 KiB to 4 MiB; those of huge-page size come straight from the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Quorvel {

class TBlockBuffer {
public:
    TBlockBuffer() = default;
    ~TBlockBuffer();
    TBlockBuffer(const TBlockBuffer&) = delete;
    TBlockBuffer& operator=(const TBlockBuffer&) = delete;

    std::int64_t Size() const { return FSize; }

    // Room for 1 to Max (> 0) bytes after the content, taking a new block when the last one is
    // full; Commit then makes the bytes written there content. Raises std::bad_alloc.
    struct TSpace {
        std::uint8_t* Data;
        std::size_t Size;
    };
    TSpace Space(std::size_t Max);
    void Commit(std::size_t Count);
    void Append(const void* Data, std::size_t Count);

    // Reading starts at the first byte; Read returns up to Count bytes, 0 at the end.
    void Rewind();
    std::size_t Read(void* Buffer, std::size_t Count);

private:
    struct TBlock {
        std::uint8_t* Memory;
        std::size_t Capacity;
        std::size_t Used;
    };
    static void Free(const TBlock& Block) noexcept;

    std::vector<TBlock> FBlocks;
    std::int64_t FSize = 0;
    std::size_t FNextCapacity = 64 * 1024;
    std::size_t FReadBlock = 0;   // the block being read
    std::size_t FReadOffset = 0;  // in it
};

}  // namespace Quorvel
