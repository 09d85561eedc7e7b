#include "core/client/rowarena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

#include <quorvel/core/client/dataset.h>

namespace Quorvel {

namespace {

constexpr std::size_t MaxChunkSize = 4 * 1024 * 1024;
constexpr std::size_t FirstChunkSize = 64 * 1024;
constexpr std::size_t HugePage = 2 * 1024 * 1024;

std::size_t RoundUp(std::size_t Value, std::size_t Unit) { return (Value + Unit - 1) / Unit * Unit; }

// Memory straight from the system, zero-filled, which spares clearing it again. Sizes of whole
// huge pages start on a huge-page boundary, so that a large cache costs few page faults: the
// mapping is made larger and its unaligned ends given back.
std::uint8_t* MapMemory(std::size_t Size)
{
    const std::size_t Extra = Size >= HugePage ? HugePage : 0;
    void* Mapping = mmap(nullptr, Size + Extra, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (Mapping == MAP_FAILED) throw std::bad_alloc();
    auto* Memory = static_cast<std::uint8_t*>(Mapping);
    if (Extra) {
        const auto Address = reinterpret_cast<std::uintptr_t>(Memory);
        const std::size_t Head = RoundUp(Address, HugePage) - Address;
        if (Head) munmap(Memory, Head);
        if (Extra - Head) munmap(Memory + Head + Size, Extra - Head);
        Memory += Head;
        madvise(Memory, Size, MADV_HUGEPAGE);
    }
    return Memory;
}

void UnmapMemory(void* Memory, std::size_t Size) noexcept
{
    munmap(Memory, Size);
}

}  // namespace

// --- TRowArena -----------------------------------------------------------------------------------

TRowArena::~TRowArena()
{
    Clear();
}

void TRowArena::FreeChunk(TChunk& Chunk) noexcept
{
    if (Chunk.Size == MaxChunkSize && !FSpare)
        FSpare = Chunk.Memory;
    else
        UnmapMemory(Chunk.Memory, Chunk.Size);
    Chunk = TChunk{};
    FFreeSlots.push_back(static_cast<std::uint32_t>(&Chunk - FChunks.data()));
}

std::uint8_t* TRowArena::Allocate(std::size_t Size)
{
    Size = RoundUp(std::max<std::size_t>(Size, 1), 8);
    if (FCurrent == UINT32_MAX || FChunks[FCurrent].Used + Size > FChunks[FCurrent].Size) {
        const std::size_t ChunkSize = Size > FNextSize ? RoundUp(Size, HugePage) : FNextSize;
        // Room for the new entry first, so that nothing can fail once the memory is taken.
        FChunks.reserve(FChunks.size() + 1);
        FFreeSlots.reserve(FChunks.size() + 1);
        std::uint8_t* Memory;
        bool Zeroed = true;
        if (ChunkSize == MaxChunkSize && FSpare) {
            Memory = FSpare;
            FSpare = nullptr;
            Zeroed = false;
        } else {
            Memory = MapMemory(ChunkSize);
        }
        std::uint32_t Index;
        if (!FFreeSlots.empty()) {
            Index = FFreeSlots.back();
            FFreeSlots.pop_back();
        } else {
            Index = static_cast<std::uint32_t>(FChunks.size());
            FChunks.emplace_back();
        }
        FChunks[Index] = TChunk{Memory, ChunkSize, 0, 0, Zeroed};
        const std::uint32_t Previous = FCurrent;
        FCurrent = Index;
        if (Previous != UINT32_MAX && FChunks[Previous].Live == 0) FreeChunk(FChunks[Previous]);
        if (ChunkSize == FNextSize && FNextSize < MaxChunkSize) FNextSize *= 2;
    }
    TChunk& Current = FChunks[FCurrent];
    std::uint8_t* Result = Current.Memory + Current.Used;
    Current.Used += Size;
    ++Current.Live;
    if (!Current.Zeroed) std::memset(Result, 0, Size);
    return Result;
}

void TRowArena::Release(const std::uint8_t* Memory) noexcept
{
    // Few chunks are live at a time (rows are large, chunks larger): a scan finds the owner.
    for (std::uint32_t Chunk = static_cast<std::uint32_t>(FChunks.size()); Chunk-- > 0;) {
        TChunk& C = FChunks[Chunk];
        if (!C.Memory || Memory < C.Memory || Memory >= C.Memory + C.Used) continue;
        if (C.Live == 0 || --C.Live > 0) return;
        if (Chunk == FCurrent) {
            C.Used = 0;  // carved again from the start
            C.Zeroed = false;
        } else {
            FreeChunk(C);
        }
        return;
    }
}

void TRowArena::Clear() noexcept
{
    for (TChunk& C : FChunks)
        if (C.Memory) UnmapMemory(C.Memory, C.Size);
    FChunks.clear();
    FFreeSlots.clear();
    FCurrent = UINT32_MAX;
    FNextSize = FirstChunkSize;
    if (FSpare) UnmapMemory(FSpare, MaxChunkSize);
    FSpare = nullptr;
}

// --- the row list ------------------------------------------------------------------------------

void* Detail::AllocateRowList(std::size_t Bytes)
{
    if (Bytes < HugePage) return ::operator new(Bytes);
    return MapMemory(RoundUp(Bytes, HugePage));
}

void Detail::FreeRowList(void* Memory, std::size_t Bytes) noexcept
{
    if (!Memory) return;
    if (Bytes < HugePage)
        ::operator delete(Memory);
    else
        UnmapMemory(Memory, RoundUp(Bytes, HugePage));
}

}  // namespace Quorvel
