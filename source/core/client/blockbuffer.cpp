/*
 * Keeps bytes that are appended once and then read once as a list of blocks. Space hands out room
 * after the content and takes a new block when the last one is full. Commit turns the bytes
 * written there into content, and Append loops over the two to copy a caller's bytes. Block sizes
 * follow FNextCapacity, which doubles from 64 KiB up to MaxBlock, but a block is never larger than
 * the request rounded up to 64 KiB. Rewind and Read walk the blocks with a block index and an
 * offset into that block.
 */
#include "core/client/blockbuffer.h"

#include <algorithm>
#include <cstring>

#include "rtl/pages.h"

namespace Quorvel {

namespace {

constexpr std::size_t MaxBlock = 4 * 1024 * 1024;
constexpr std::size_t MinBlock = 64 * 1024;

}  // namespace

TBlockBuffer::~TBlockBuffer() {
    for (const TBlock& B : FBlocks) Free(B);
}

// The huge-page threshold must match the one Space used to allocate, so that mapped memory is
// unmapped and new[] memory is deleted.
void TBlockBuffer::Free(const TBlock& Block) noexcept {
    if (Block.Capacity >= Rtl::Pages::HugePage)
        Rtl::Pages::Unmap(Block.Memory, Block.Capacity);
    else
        delete[] Block.Memory;
}

TBlockBuffer::TSpace TBlockBuffer::Space(std::size_t Max) {
    // A new block is taken only when there is none yet or the last one is completely used. A
    // partly used block is always filled first.
    if (FBlocks.empty() || FBlocks.back().Used == FBlocks.back().Capacity) {
        // A block no larger than asked for (in whole 64 KiB), so that a caller that knows its
        // limit never gets room, or resident huge pages, beyond it.
        const std::size_t Capacity = std::min(FNextCapacity, Rtl::Pages::RoundUp(Max, MinBlock));
        // Reserving before allocating means the push_back below cannot throw once the memory is
        // held, so a failure never strands a block outside FBlocks.
        FBlocks.reserve(FBlocks.size() + 1);
        std::uint8_t* Memory = Capacity >= Rtl::Pages::HugePage ? Rtl::Pages::Map(Capacity) : new std::uint8_t[Capacity];
        FBlocks.push_back(TBlock{Memory, Capacity, 0});
        // The next capacity doubles even when this block was cut to the request, and it stops at
        // MaxBlock.
        FNextCapacity = std::min(FNextCapacity * 2, MaxBlock);
    }
    TBlock& Last = FBlocks.back();
    // The room offered is the smaller of Max and what is left in the last block, so it is at least
    // 1 byte when Max is above 0.
    return TSpace{Last.Memory + Last.Used, std::min(Max, Last.Capacity - Last.Used)};
}

void TBlockBuffer::Commit(std::size_t Count) {
    // Count must not exceed the Size that the last Space returned; nothing here checks it.
    FBlocks.back().Used += Count;
    FSize += static_cast<std::int64_t>(Count);
}

void TBlockBuffer::Append(const void* Data, std::size_t Count) {
    const auto* P = static_cast<const std::uint8_t*>(Data);
    // Each pass fills whatever room Space offers, so a large Count spreads over the current block
    // and as many new ones as needed.
    while (Count > 0) {
        const TSpace S = Space(Count);
        std::memcpy(S.Data, P, S.Size);
        Commit(S.Size);
        P += S.Size;
        Count -= S.Size;
    }
}

void TBlockBuffer::Rewind() {
    FReadBlock = 0;
    FReadOffset = 0;
}

std::size_t TBlockBuffer::Read(void* Buffer, std::size_t Count) {
    auto* P = static_cast<std::uint8_t*>(Buffer);
    std::size_t Done = 0;
    // Reading stops when Count is met or the blocks run out. When the blocks run out it returns
    // fewer bytes, or 0.
    while (Done < Count && FReadBlock < FBlocks.size()) {
        const TBlock& B = FBlocks[FReadBlock];
        const std::size_t N = std::min(Count - Done, B.Used - FReadOffset);
        std::memcpy(P + Done, B.Memory + FReadOffset, N);
        Done += N;
        FReadOffset += N;
        // A block that is read to its end, or one with no used bytes at all, moves reading on to
        // the start of the next block.
        if (FReadOffset == B.Used) {
            ++FReadBlock;
            FReadOffset = 0;
        }
    }
    return Done;
}

}  // namespace Quorvel
