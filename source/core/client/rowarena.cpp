#include "core/client/rowarena.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <quorvel/core/client/dataset.h>

#include "rtl/pages.h"

namespace Quorvel {

namespace {

constexpr std::size_t MaxChunkSize = 4 * 1024 * 1024;
constexpr std::size_t FirstChunkSize = 64 * 1024;
using Rtl::Pages::HugePage;
using Rtl::Pages::RoundUp;

}  // namespace

// --- TRowArena -----------------------------------------------------------------------------------

TRowArena::~TRowArena()
{
    Clear();
}

void TRowArena::FreeChunk(TChunk& Chunk) noexcept
{
    // One emptied chunk of the current size is kept for the next; a kept one of an outgrown
    // size makes way for it.
    if (Chunk.Size == FNextSize && (!FSpare || FSpareSize != FNextSize)) {
        if (FSpare) Rtl::Pages::Unmap(FSpare, FSpareSize);
        FSpare = Chunk.Memory;
        FSpareSize = Chunk.Size;
    } else {
        Rtl::Pages::Unmap(Chunk.Memory, Chunk.Size);
    }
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
        if (FSpare && ChunkSize == FSpareSize) {
            Memory = FSpare;
            FSpare = nullptr;
            Zeroed = false;
        } else {
            Memory = Rtl::Pages::Map(ChunkSize);
        }
        std::uint32_t Index;
        if (!FFreeSlots.empty()) {
            Index = FFreeSlots.back();
            FFreeSlots.pop_back();
        } else {
            Index = static_cast<std::uint32_t>(FChunks.size());
            FChunks.emplace_back();
        }
        FChunks[Index] = TChunk{Memory, ChunkSize, 0, 0, 0, Zeroed};
        const std::uint32_t Previous = FCurrent;
        FCurrent = Index;
        // Chunks grow while rows stay; when most rows of the chunk just filled are gone already
        // (a forward-only walk), two chunks of this size taking turns are enough.
        const bool Streaming = Previous != UINT32_MAX && FChunks[Previous].Live * 2 < FChunks[Previous].Carved;
        if (ChunkSize == FNextSize && FNextSize < MaxChunkSize && !Streaming) FNextSize *= 2;
        if (Previous != UINT32_MAX && FChunks[Previous].Live == 0) FreeChunk(FChunks[Previous]);
    }
    TChunk& Current = FChunks[FCurrent];
    std::uint8_t* Result = Current.Memory + Current.Used;
    Current.Used += Size;
    ++Current.Live;
    ++Current.Carved;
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
            C.Carved = 0;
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
        if (C.Memory) Rtl::Pages::Unmap(C.Memory, C.Size);
    FChunks.clear();
    FFreeSlots.clear();
    FCurrent = UINT32_MAX;
    FNextSize = FirstChunkSize;
    if (FSpare) Rtl::Pages::Unmap(FSpare, FSpareSize);
    FSpare = nullptr;
}

std::size_t TRowArena::MappedBytes() const noexcept
{
    std::size_t Total = FSpare ? FSpareSize : 0;
    for (const TChunk& C : FChunks) Total += C.Memory ? C.Size : 0;
    return Total;
}

// --- the row list ------------------------------------------------------------------------------

void* Detail::AllocateRowList(std::size_t Bytes)
{
    if (Bytes < HugePage) return ::operator new(Bytes);
    return Rtl::Pages::Map(RoundUp(Bytes, HugePage));
}

void Detail::FreeRowList(void* Memory, std::size_t Bytes) noexcept
{
    if (!Memory) return;
    if (Bytes < HugePage)
        ::operator delete(Memory);
    else
        Rtl::Pages::Unmap(Memory, RoundUp(Bytes, HugePage));
}

}  // namespace Quorvel
