// The memory of cached rows: what it hands out is zero, aligned and stays put until released,
// whichever chunk it came from and however often chunks are given back and reused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/client/rowarena.h"

namespace {


bool AllAre(const std::uint8_t* Bytes, std::size_t Size, std::uint8_t Value)
{
    return std::all_of(Bytes, Bytes + Size, [Value](std::uint8_t B) { return B == Value; });
}

std::vector<std::uint8_t*> Carve(Quorvel::TRowArena& Arena, int Count, std::size_t Size)
{
    std::vector<std::uint8_t*> Rows;
    for (int I = 0; I < Count; ++I) Rows.push_back(Arena.Allocate(Size));
    return Rows;
}

TEST(RowArena, HandsOutZeroedAlignedRowsThatStayPutWhileOthersGo)
{
    Quorvel::TRowArena Arena;
    const std::size_t Size = 155;
    for (int Round = 0; Round < 3; ++Round) {  // later rounds run on given-back and reused chunks
        std::vector<std::uint8_t*> Rows = Carve(Arena, 100000, Size);  // about 16 MiB: many chunks
        for (std::size_t I = 0; I < Rows.size(); ++I) {
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(Rows[I]) % 8, 0u);
            ASSERT_TRUE(AllAre(Rows[I], Size, 0)) << "row " << I << " of round " << Round;
            std::memset(Rows[I], static_cast<int>(I % 251) + 1, Size);
        }
        // Released in fetch order, as the unidirectional mode does, but for the last two.
        for (std::size_t I = 0; I + 2 < Rows.size(); ++I) Arena.Release(Rows[I]);
        for (std::size_t I = Rows.size() - 2; I < Rows.size(); ++I)
            EXPECT_TRUE(AllAre(Rows[I], Size, static_cast<std::uint8_t>(I % 251 + 1)));
        for (std::size_t I = Rows.size() - 2; I < Rows.size(); ++I) Arena.Release(Rows[I]);
    }
}

TEST(RowArena, ARowLargerThanAChunkGetsOneOfItsOwn)
{
    Quorvel::TRowArena Arena;
    std::uint8_t* Small = Arena.Allocate(100);
    std::memset(Small, 7, 100);
    const std::size_t LargeSize = 9 * 1024 * 1024;
    std::uint8_t* Large = Arena.Allocate(LargeSize);
    EXPECT_TRUE(AllAre(Large, LargeSize, 0));
    std::memset(Large, 9, LargeSize);
    EXPECT_TRUE(AllAre(Small, 100, 7));
    Arena.Release(Small);
    Arena.Release(Large);
    std::uint8_t* Again = Arena.Allocate(LargeSize);
    EXPECT_TRUE(AllAre(Again, LargeSize, 0));
    Arena.Release(Again + LargeSize);  // not an allocation: ignored
}

TEST(RowArena, ClearGivesEverythingBackAndStartsOver)
{
    Quorvel::TRowArena Arena;
    std::vector<std::uint8_t*> Rows = Carve(Arena, 50000, 64);
    for (std::uint8_t* R : Rows) std::memset(R, 3, 64);
    Arena.Clear();
    Rows = Carve(Arena, 50000, 64);
    for (std::uint8_t* R : Rows) ASSERT_TRUE(AllAre(R, 64, 0));
    std::uint8_t Elsewhere = 0;
    Arena.Release(&Elsewhere);  // not an allocation: ignored
}

TEST(RowArena, AForwardOnlyWalkStaysInTwoSmallChunksWhileACacheGrows)
{
    // Rows given back in the order they came, a few behind the newest: memory stays flat.
    Quorvel::TRowArena Walk;
    std::vector<std::uint8_t*> Window;
    for (int I = 0; I < 200000; ++I) {
        Window.push_back(Walk.Allocate(200));
        std::memset(Window.back(), 5, 200);
        if (Window.size() > 3) {
            Walk.Release(Window.front());
            Window.erase(Window.begin());
        }
        ASSERT_LE(Walk.MappedBytes(), 512u * 1024) << "row " << I;
    }
    // Rows that stay: chunks grow, and hold at least the rows.
    Quorvel::TRowArena Cache;
    Carve(Cache, 200000, 200);
    EXPECT_GE(Cache.MappedBytes(), 200000u * 200);
    EXPECT_LE(Cache.MappedBytes(), 200000u * 200 * 2);
}

}  // namespace
