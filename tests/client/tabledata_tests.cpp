// The response buffer: where bytes go (memory or file), reading across the seam, the temporary
// file's name, mode and removal, and failures to create or fill it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <numeric>
#include <regex>
#include <vector>

#include <quorvel/core/client/tabledata.h>
#include <quorvel/rtl/exceptions.h>
#include <quorvel/rtl/path.h>
#include <quorvel/rtl/streams.h>

using Quorvel::TTableData;

namespace {

std::vector<std::uint8_t> Bytes(int Count, int Start = 0) {
    std::vector<std::uint8_t> V(static_cast<std::size_t>(Count));
    std::iota(V.begin(), V.end(), static_cast<std::uint8_t>(Start));
    return V;
}

std::vector<std::uint8_t> ReadAll(TTableData& T, int Chunk) {
    std::vector<std::uint8_t> All, Part(static_cast<std::size_t>(Chunk));
    for (;;) {
        const int N = T.Read(Part.data(), Chunk);
        if (N == 0) break;
        All.insert(All.end(), Part.begin(), Part.begin() + N);
    }
    return All;
}

struct TSpillCase {
    int Limit;
    std::vector<int> Writes;
    std::int64_t MemoryBytes;  // bytes that must stay in memory
    bool File;
};

}  // namespace

TEST(TableData, WritesGoWholeToMemoryOrFile) {
    const TSpillCase Cases[] = {
        {100, {60, 40, 1}, 60, true},   // 60 + 40 is not below the limit: the 40 go to the file
        {100, {60, 39}, 99, false},
        {0, {1, 5}, 0, true},           // no memory at all
        {-5, {3}, 0, true},
        {100, {}, 0, false},
    };
    for (const TSpillCase& C : Cases) {
        SCOPED_TRACE(C.Limit);
        std::string Name;
        std::vector<std::uint8_t> Expected;
        {
            TTableData T(C.Limit);
            int Start = 0;
            for (int W : C.Writes) {
                const auto B = Bytes(W, Start);
                Start += W;
                EXPECT_EQ(T.Write(B.data(), W), W);
                Expected.insert(Expected.end(), B.begin(), B.end());
            }
            EXPECT_EQ(T.MemorySize(), C.MemoryBytes);
            EXPECT_EQ(!T.FileName().empty(), C.File);
            Name = T.FileName();
            T.Reset();
            EXPECT_EQ(ReadAll(T, 7), Expected);
            std::uint8_t X;
            EXPECT_EQ(T.Read(&X, 1), 0);  // past the end, also for an empty body
        }
        if (!Name.empty()) {
            EXPECT_FALSE(Rtl::TFile::Exists(Name));
        }
    }
}

TEST(TableData, WriteFromAStreamKeepsTheMemoryBelowTheLimit) {
    // Several MiB through pieces of every size: blocks fill and follow each other in memory,
    // and the rest goes to the file, in order.
    std::vector<std::uint8_t> Body(5 * 1024 * 1024 + 12345);
    for (std::size_t I = 0; I < Body.size(); ++I) Body[I] = static_cast<std::uint8_t>(I * 7 + I / 251);
    for (const int Limit : {0, 1000, 200000, 3 * 1024 * 1024, 64 * 1024 * 1024}) {
        SCOPED_TRACE(Limit);
        Rtl::TBytesStream Source(Body);
        TTableData T(Limit);
        T.WriteFrom(Source);
        EXPECT_LT(T.MemorySize(), std::max(Limit, 1));
        EXPECT_EQ(T.FileName().empty(), Limit == 64 * 1024 * 1024);
        if (Limit == 64 * 1024 * 1024) {
            EXPECT_EQ(T.MemorySize(), static_cast<std::int64_t>(Body.size()));
        }
        T.Reset();
        EXPECT_EQ(ReadAll(T, 100003), Body);
    }
}

TEST(TableData, ReadSpansMemoryAndFileAndTheFileIsPrivate) {
    std::string Name;
    {
        TTableData T(50);
        const auto A = Bytes(30), B = Bytes(70, 30);
        T.Write(A.data(), 30);
        T.Write(B.data(), 70);
        Name = T.FileName();
        ASSERT_FALSE(Name.empty());
        EXPECT_TRUE(std::regex_match(Rtl::TPath::GetFileName(Name), std::regex("[0-9A-F]{32}\\.qvx", std::regex::icase)))
            << Name;
        EXPECT_EQ(Rtl::TPath::GetDirectoryName(Name) + "/", Rtl::TPath::Combine(Rtl::TPath::GetTempPath(), ""));
        struct stat St {};
        ASSERT_EQ(::stat(Name.c_str(), &St), 0);
        EXPECT_EQ(St.st_mode & 0777, 0600u);
        T.Reset();
        std::uint8_t Out[50];
        ASSERT_EQ(T.Read(Out, 50), 50);
        for (int I = 0; I < 50; ++I) EXPECT_EQ(Out[I], I);
        ASSERT_EQ(T.Read(Out, 50), 50);
        EXPECT_EQ(Out[0], 50);
        EXPECT_EQ(T.Read(Out, 50), 0);
    }
    EXPECT_FALSE(Rtl::TFile::Exists(Name));
}

TEST(TableData, AFileThatCannotBeCreatedFailsTheWrite) {
    const char* Old = std::getenv("TMPDIR");
    const std::string Saved = Old ? Old : "";
    ::setenv("TMPDIR", "/nonexistent-quorvel-dir", 1);
    TTableData T(10);
    const auto B = Bytes(20);
    EXPECT_THROW(T.Write(B.data(), 20), Rtl::EFCreateError);
    if (Old) ::setenv("TMPDIR", Saved.c_str(), 1); else ::unsetenv("TMPDIR");
}

TEST(TableData, AFullDiskFailsTheWriteInsteadOfTruncating) {
    // A file size limit makes the file system take fewer bytes than asked, as a full disk does.
    rlimit Saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &Saved), 0);
    auto OldHandler = ::signal(SIGXFSZ, SIG_IGN);
    std::string Name;
    {
        TTableData T(0);
        const auto B = Bytes(250);
        rlimit Small = Saved;
        Small.rlim_cur = 1000;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &Small), 0);
        bool Failed = false;
        try {
            for (int I = 0; I < 8; ++I) T.Write(B.data(), 250);
        } catch (const Rtl::EWriteError&) {
            Failed = true;
        }
        ::setrlimit(RLIMIT_FSIZE, &Saved);
        EXPECT_TRUE(Failed);
        Name = T.FileName();
    }
    ::signal(SIGXFSZ, OldHandler);
    EXPECT_FALSE(Rtl::TFile::Exists(Name));
}
