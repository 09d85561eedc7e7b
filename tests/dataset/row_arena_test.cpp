// The memory of cached rows: what it hands out is zero, aligned and stays put until released,
// whichever chunk it came from and however often chunks are given back and reused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/client/rowarena.h"

namespace {

struct TRow {
    std::uint8_t* Bytes;
    std::uint32_t Chunk;
};

bool AllAre(const std::uint8_t* Bytes, std::size_t Size, std::uint8_t Value)
{
    return std::all_of(Bytes, Bytes + Size, [Value](std::uint8_t B) { return B == Value; });
}

std::vector<TRow> Carve(Quorvel::TRowArena& Arena, int Count, std::size_t Size)
{
    std::vector<TRow> Rows;
    for (int I = 0; I < Count; ++I) {
        TRow R{};
        R.Bytes = Arena.Allocate(Size, R.Chunk);
        Rows.push_back(R);
    }
    return Rows;
}

TEST(RowArena, HandsOutZeroedAlignedRowsThatStayPutWhileOthersGo)
{
    Quorvel::TRowArena Arena;
    const std::size_t Size = 155;
    for (int Round = 0; Round < 3; ++Round) {  // later rounds run on given-back and reused chunks
        std::vector<TRow> Rows = Carve(Arena, 100000, Size);  // about 16 MiB: many chunks
        for (std::size_t I = 0; I < Rows.size(); ++I) {
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(Rows[I].Bytes) % 8, 0u);
            ASSERT_TRUE(AllAre(Rows[I].Bytes, Size, 0)) << "row " << I << " of round " << Round;
            std::memset(Rows[I].Bytes, static_cast<int>(I % 251) + 1, Size);
        }
        // Released in fetch order, as the unidirectional mode does, but for the last two.
        for (std::size_t I = 0; I + 2 < Rows.size(); ++I) Arena.Release(Rows[I].Chunk);
        for (std::size_t I = Rows.size() - 2; I < Rows.size(); ++I)
            EXPECT_TRUE(AllAre(Rows[I].Bytes, Size, static_cast<std::uint8_t>(I % 251 + 1)));
        for (std::size_t I = Rows.size() - 2; I < Rows.size(); ++I) Arena.Release(Rows[I].Chunk);
    }
}

TEST(RowArena, ARowLargerThanAChunkGetsOneOfItsOwn)
{
    Quorvel::TRowArena Arena;
    TRow Small{}, Large{};
    Small.Bytes = Arena.Allocate(100, Small.Chunk);
    std::memset(Small.Bytes, 7, 100);
    const std::size_t LargeSize = 9 * 1024 * 1024;
    Large.Bytes = Arena.Allocate(LargeSize, Large.Chunk);
    EXPECT_TRUE(AllAre(Large.Bytes, LargeSize, 0));
    std::memset(Large.Bytes, 9, LargeSize);
    EXPECT_TRUE(AllAre(Small.Bytes, 100, 7));
    Arena.Release(Small.Chunk);
    Arena.Release(Large.Chunk);
    TRow Again{};
    Again.Bytes = Arena.Allocate(LargeSize, Again.Chunk);
    EXPECT_TRUE(AllAre(Again.Bytes, LargeSize, 0));
}

TEST(RowArena, ClearGivesEverythingBackAndStartsOver)
{
    Quorvel::TRowArena Arena;
    std::vector<TRow> Rows = Carve(Arena, 50000, 64);
    for (const TRow& R : Rows) std::memset(R.Bytes, 3, 64);
    Arena.Clear();
    Rows = Carve(Arena, 50000, 64);
    for (const TRow& R : Rows) ASSERT_TRUE(AllAre(R.Bytes, 64, 0));
    Arena.Release(12345);  // an unknown chunk is ignored
}

}  // namespace
