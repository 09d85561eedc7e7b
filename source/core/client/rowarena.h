// The memory of a dataset's cached rows. Rows are carved one after the other out of large
// chunks, so that a million cached rows cost a million small carvings rather than a million
// heap blocks (their headers, their rounding, and the time to make and free each). A chunk goes
// back to the system once every row carved from it has been released, which keeps the
// unidirectional mode, whose rows are released in fetch order, in a few chunks of memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Quorvel {

class TRowArena {
public:
    TRowArena() = default;
    TRowArena(const TRowArena&) = delete;
    TRowArena& operator=(const TRowArena&) = delete;
    ~TRowArena();

    // Size zero-filled bytes, 8-byte aligned, valid until released or until Clear. Raises
    // std::bad_alloc when memory runs out.
    std::uint8_t* Allocate(std::size_t Size);
    // Gives back one allocation (anything else is ignored).
    void Release(const std::uint8_t* Memory) noexcept;
    // Gives back every allocation at once.
    void Clear() noexcept;
    // Memory taken from the system and not given back (chunks in use and the spare one).
    std::size_t MappedBytes() const noexcept;

private:
    struct TChunk {
        std::uint8_t* Memory = nullptr;  // nullptr once given back
        std::size_t Size = 0;
        std::size_t Used = 0;
        std::size_t Live = 0;            // allocations not yet released
        std::size_t Carved = 0;          // allocations made
        bool Zeroed = false;             // the bytes past Used are still zero
    };

    void FreeChunk(TChunk& Chunk) noexcept;

    std::vector<TChunk> FChunks;             // FChunks.back() is the one being carved
    std::vector<std::uint32_t> FFreeSlots;   // indexes of given-back chunks, reused first
    std::uint32_t FCurrent = UINT32_MAX;     // the chunk being carved
    std::size_t FNextSize = 64 * 1024;
    std::uint8_t* FSpare = nullptr;          // one emptied chunk of the current size, kept for reuse
    std::size_t FSpareSize = 0;
};

}  // namespace Quorvel
