#include "core/client/rowarena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace Quorvel {

namespace {

constexpr std::size_t MaxChunkSize = 4 * 1024 * 1024;
constexpr std::size_t FirstChunkSize = 64 * 1024;
constexpr std::size_t HugePage = 2 * 1024 * 1024;

std::size_t RoundUp(std::size_t Value, std::size_t Unit) { return (Value + Unit - 1) / Unit * Unit; }

}  // namespace

TRowArena::~TRowArena()
{
    Clear();
}

std::uint8_t* TRowArena::NewChunkMemory(std::size_t Size)
{
    // Chunks of whole huge pages start on a huge-page boundary, so that a cache of many rows
    // costs few page faults: the mapping is made larger and the unaligned ends given back.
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

void TRowArena::FreeChunkMemory(std::uint8_t* Memory, std::size_t Size) noexcept
{
    munmap(Memory, Size);
}

void TRowArena::FreeChunk(TChunk& Chunk) noexcept
{
    if (Chunk.Size == MaxChunkSize && !FSpare)
        FSpare = Chunk.Memory;
    else
        FreeChunkMemory(Chunk.Memory, Chunk.Size);
    Chunk = TChunk{};
    FFreeSlots.push_back(static_cast<std::uint32_t>(&Chunk - FChunks.data()));
}

std::uint8_t* TRowArena::Allocate(std::size_t Size, std::uint32_t& Chunk)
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
            Memory = NewChunkMemory(ChunkSize);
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
    Chunk = FCurrent;
    return Result;
}

void TRowArena::Release(std::uint32_t Chunk) noexcept
{
    if (Chunk >= FChunks.size() || FChunks[Chunk].Live == 0) return;
    TChunk& C = FChunks[Chunk];
    if (--C.Live > 0) return;
    if (Chunk == FCurrent) {
        C.Used = 0;  // carved again from the start
        C.Zeroed = false;
    } else
        FreeChunk(C);
}

void TRowArena::Clear() noexcept
{
    for (TChunk& C : FChunks)
        if (C.Memory) FreeChunkMemory(C.Memory, C.Size);
    FChunks.clear();
    FFreeSlots.clear();
    FCurrent = UINT32_MAX;
    FNextSize = FirstChunkSize;
    if (FSpare) FreeChunkMemory(FSpare, MaxChunkSize);
    FSpare = nullptr;
}

}  // namespace Quorvel
