// A connection whose providers serve a small in-memory table and write down every call the
// dataset makes, for tests where the exact sequence of provider calls is the point. Paged
// requests are answered from the "startrow"/"finishrow" parameters, as a database answers the
// paged rewrite.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <quorvel/core/client/connection.h>
#include <quorvel/core/client/dataset.h>
#include <quorvel/data/fieldtypes.h>
#include <quorvel/data/params.h>
#include <quorvel/rtl/exceptions.h>
#include <quorvel/rtl/sysutils.h>
#include <quorvel/rtl/variant.h>

namespace DatasetTest {

// One column as GetFieldDefs reports it: Name, DataType and Size are copied into a TXFieldDef, and
// Size stays 0 unless given, as for ID and NOTES in People.
struct TColumn {
    std::string Name;
    Data::TFieldType DataType;
    int Size = 0;
};

// The table every provider of a TRecordingDatabase serves, whatever its SQL text.
struct TTable {
    // The position of a column here is the field index that GetData, IsNull, BlobToStream and
    // FieldByName use.
    std::vector<TColumn> Columns;
    // Indexed as [row][field]. Value reads it with at(), so a row shorter than Columns throws
    // std::out_of_range instead of reading past its end.
    std::vector<std::vector<Rtl::Variant>> Rows;  // Null or unassigned: a null value

    // ID integer, NAME string(20), NOTES memo; row i (1-based) has ID i, NAME "Name i" and
    // NOTES "Note i" for odd i, none for even i.
    static TTable People(int Count)
    {
        TTable T;
        // Only NAME gets a size (20); ID and NOTES keep Size 0.
        T.Columns = {{"ID", Data::ftInteger}, {"NAME", Data::ftString, 20}, {"NOTES", Data::ftMemo}};
        // With Count 3 the rows are (1, "Name 1", "Note 1"), (2, "Name 2", null) and (3, "Name 3",
        // "Note 3"). A Count of 0 or less gives no rows.
        for (int I = 1; I <= Count; ++I)
            T.Rows.push_back({I, "Name " + std::to_string(I),
                              I % 2 ? Rtl::Variant("Note " + std::to_string(I)) : Rtl::Variant::Null()});
        return T;
    }
};

// Declared ahead because the provider holds a reference to the database, and its out-of-line
// methods below need the complete type.
class TRecordingDatabase;

// Keeps a cursor over Table.Rows, the half-open range [FPos, FEnd) set by Open. Most calls log
// their name through Log before they answer, so FailOn can make any of those logged calls throw.
class TRecordingProvider : public Quorvel::TXDatasetProvider {
public:
    // The flag is shared with the database, so the provider can outlive it and still learn that it
    // is gone.
    TRecordingProvider(TRecordingDatabase& Database, std::shared_ptr<bool> DatabaseAlive)
        : FDatabase(Database), FDatabaseAlive(std::move(DatabaseAlive))
    {
    }
    ~TRecordingProvider() override;

    bool GetActive() override
    {
        Log("GetActive");
        return FActive;
    }
    bool GetEOF() override
    {
        Log("GetEOF");
        // Example: 3 rows opened with startrow 2 gives FPos 1 and FEnd 3, so EOF turns true after
        // two Next calls.
        return !FActive || FPos >= FEnd;
    }
    void ChangeSql(const std::string& ASql) override
    {
        Log("ChangeSql");
        FSql = ASql;
    }
    void Next() override
    {
        Log("Next");
        // Not bounded: FPos can pass FEnd, and a later read then throws from at() in Value.
        ++FPos;
    }
    void Close() override
    {
        Log("Close");
        // Only FActive changes; FPos and FEnd stay as they are until the next Open.
        FActive = false;
    }
    bool IsNull(int Field) override
    {
        Log("IsNull(" + std::to_string(Field) + ")");
        // Reads the row at FPos, so it needs an Open and a row left. Log runs first, so FailOn
        // "IsNull(2)" throws before any read.
        return Value(Field).IsClear();
    }
    void GetData(int Field, Rtl::TBytes& Buffer, int Size) override;
    void BlobToStream(int Field, Rtl::TStream& Stream) override
    {
        Log("BlobToStream(" + std::to_string(Field) + ")");
        const Rtl::Variant& V = Value(Field);
        // A null value leaves the stream untouched. Otherwise the text form is written without a
        // terminator, e.g. "Note 1" writes 6 bytes.
        if (V.IsClear()) return;
        const std::string S = V.ToString();
        Stream.WriteBuffer(S.data(), static_cast<std::int64_t>(S.size()));
    }
    const Quorvel::TXFieldDefList& GetFieldDefs(Data::TParams* Params) override;
    void Open(Data::TParams* Params) override;
    int Execute(Data::TParams* Params) override;
    int FieldByName(const std::string& Name) override;

    // The last text given to ChangeSql, empty until then, so tests can check what the dataset
    // sent.
    const std::string& Sql() const { return FSql; }

protected:
    bool CanExecute() override;

private:
    void Log(const std::string& Call);
    const Rtl::Variant& Value(int Field) const;

    // Log and the destructor check FDatabaseAlive before they touch this reference.
    TRecordingDatabase& FDatabase;
    // A database tells its datasets of its end from the TComponent destructor, when its own
    // members are gone: the provider then records nothing.
    std::shared_ptr<bool> FDatabaseAlive;
    std::string FSql;
    bool FActive = false;
    std::size_t FPos = 0;
    // One past the last row served. Open keeps it at or above FPos, so an empty range has FPos ==
    // FEnd.
    std::size_t FEnd = 0;
    // Rebuilt by each GetFieldDefs and returned by reference, so the list the caller holds changes
    // on the next call.
    Quorvel::TXFieldDefList FDefs;
};

class TRecordingDatabase : public Quorvel::TXDatabase {
public:
    // Every provider of one database serves this same Table and appends to the same Calls log.
    explicit TRecordingDatabase(Rtl::TComponent* AOwner = nullptr, TTable ATable = TTable::People(3))
        : TXDatabase(AOwner), Table(std::move(ATable))
    {
    }
    // Turns the shared flag false, so providers still alive stop logging and leave LastProvider
    // alone.
    ~TRecordingDatabase() override { *FAlive = false; }
    std::string ClassName() const override { return "TRecordingDatabase"; }

    std::unique_ptr<Quorvel::TXDatasetProvider> CreateProvider() override
    {
        Calls.push_back("CreateProvider");
        // The caller owns the provider; LastProvider is only a view, which the provider's
        // destructor clears.
        auto Provider = std::make_unique<TRecordingProvider>(*this, FAlive);
        LastProvider = Provider.get();
        return Provider;
    }
    std::string GetSqlDialect() override { return "Recording"; }
    void BeginTransaction() override {}
    void Commit() override {}
    void Rollback() override {}
    bool InTransaction() override { return false; }
    int ExecSQL(const std::string& SQL, Data::TParams* Params) override
    {
        Calls.push_back("ExecSQL");
        ExecutedSql = SQL;
        ExecutedParams = Params;
        // Keeps the Params pointer, not a copy. The fixed 7 differs from the provider's Execute
        // result, so tests can tell which path ran.
        return 7;
    }

    // The calls whose name is one of Names, in order ("Open(12..22)" counts as "Open").
    std::vector<std::string> CallsOf(std::initializer_list<const char*> Names) const
    {
        std::vector<std::string> Result;
        for (const std::string& Call : Calls)
            for (const char* Name : Names)
                if (Call.rfind(Name, 0) == 0 && (Call.size() == std::strlen(Name) || Call[std::strlen(Name)] == '('))
                    Result.push_back(Call);
        return Result;
    }

    TTable Table;
    std::vector<std::string> Calls;
    // What every provider's CanExecute answers; that answer is not logged.
    bool ProviderCanExecute = false;
    std::string ExecutedSql;
    // Set by both ExecSQL and the provider's Execute, whichever ran last.
    Data::TParams* ExecutedParams = nullptr;
    // Compared with the whole logged string after it is recorded, so the failing call is still the
    // last entry in Calls.
    std::string FailOn;  // a call that raises instead of answering ("GetData(1)")
    TRecordingProvider* LastProvider = nullptr;

private:
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

inline TRecordingProvider::~TRecordingProvider()
{
    // Cleared only while it still points here, so the pointer to a newer provider is kept.
    if (*FDatabaseAlive && FDatabase.LastProvider == this) FDatabase.LastProvider = nullptr;
}

inline void TRecordingProvider::Log(const std::string& Call)
{
    if (!*FDatabaseAlive) return;
    FDatabase.Calls.push_back(Call);
    // The call is recorded first and the throw comes after, so a test sees exactly where the
    // failure happened.
    if (Call == FDatabase.FailOn) throw Rtl::Exception("provider failed at " + Call);
}

inline const Rtl::Variant& TRecordingProvider::Value(int Field) const
{
    return FDatabase.Table.Rows.at(FPos).at(static_cast<std::size_t>(Field));
}

inline void TRecordingProvider::GetData(int Field, Rtl::TBytes& Buffer, int Size)
{
    Log("GetData(" + std::to_string(Field) + ")");
    // Checked before the value is read, so a mismatch throws even on a null value.
    if (static_cast<int>(Buffer.size()) != Size) throw Rtl::Exception("buffer and size disagree");
    const Rtl::Variant& V = Value(Field);
    switch (FDatabase.Table.Columns.at(static_cast<std::size_t>(Field)).DataType) {
    case Data::ftInteger: {
        const std::int32_t I = V.ToInteger();
        // Copies the 32-bit value in host byte order.
        std::memcpy(Buffer.data(), &I, sizeof I);
        break;
    }
    case Data::ftString: {
        // Writes as many characters as fit and no terminator when they fill the buffer.
        const std::string S = V.ToString();
        // Example: "Name 7" (6 bytes) into the 20-byte NAME buffer writes 6 bytes plus a 0 at
        // index 6. Into a 4-byte buffer it writes "Name" and no terminator.
        const std::size_t N = std::min(S.size(), Buffer.size());
        std::memcpy(Buffer.data(), S.data(), N);
        if (N < Buffer.size()) Buffer[N] = 0;
        break;
    }
    default:
        // Memo values such as NOTES come only through BlobToStream.
        throw Rtl::Exception("type not served by the recording provider");
    }
}

inline const Quorvel::TXFieldDefList& TRecordingProvider::GetFieldDefs(Data::TParams* Params)
{
    std::string Call = "GetFieldDefs";
    // A paged request shows its range in the log, e.g. "GetFieldDefs(1..10)". Only startrow is
    // looked up first; finishrow is then read by name.
    if (Params && Params->FindParam("startrow"))
        Call += "(" + Params->ParamByName("startrow")->GetAsString() + ".." +
                Params->ParamByName("finishrow")->GetAsString() + ")";
    Log(Call);
    // Cleared first, so repeated calls do not pile up duplicate definitions.
    FDefs.clear();
    for (const TColumn& C : FDatabase.Table.Columns) {
        auto Def = std::make_unique<Quorvel::TXFieldDef>();
        Def->SetName(C.Name);
        Def->SetDataType(C.DataType);
        Def->SetSize(C.Size);
        FDefs.push_back(std::move(Def));
    }
    return FDefs;
}

inline void TRecordingProvider::Open(Data::TParams* Params)
{
    const std::size_t Count = FDatabase.Table.Rows.size();
    FPos = 0;
    FEnd = Count;
    std::string Call = "Open";
    if (Params && Params->FindParam("startrow")) {
        const std::int64_t Start = Params->ParamByName("startrow")->GetAsLargeInt();
        const std::int64_t Finish = Params->ParamByName("finishrow")->GetAsLargeInt();
        Call += "(" + std::to_string(Start) + ".." + std::to_string(Finish) + ")";
        // startrow and finishrow are a 1-based inclusive range, clamped to the table. With 3 rows,
        // 2..5 gives FPos 1 and FEnd 3 (rows 2 and 3); 5..9 gives 3..3, which is empty.
        FPos = static_cast<std::size_t>(std::clamp<std::int64_t>(Start - 1, 0, static_cast<std::int64_t>(Count)));
        FEnd = static_cast<std::size_t>(std::clamp<std::int64_t>(Finish, 0, static_cast<std::int64_t>(Count)));
        // An inverted range is served as empty: 3..1 gives FPos 2 and FEnd 1, raised here to 2.
        FEnd = std::max(FEnd, FPos);
    }
    // Logged after the range is set but before FActive, so FailOn "Open" leaves the provider
    // inactive with the new range.
    Log(Call);
    FActive = true;
}

inline int TRecordingProvider::Execute(Data::TParams* Params)
{
    Log("Execute");
    FDatabase.ExecutedParams = Params;
    // Keeps only the Params pointer. The fixed 3 marks that the provider path ran rather than
    // ExecSQL.
    return 3;
}

inline bool TRecordingProvider::CanExecute()
{
    return FDatabase.ProviderCanExecute;
}

inline int TRecordingProvider::FieldByName(const std::string& Name)
{
    Log("FieldByName(" + Name + ")");
    const auto& Columns = FDatabase.Table.Columns;
    for (std::size_t I = 0; I < Columns.size(); ++I)
        if (Rtl::SameText(Columns[I].Name, Name)) return static_cast<int>(I);
    return -1;
}

// TXDataset with the members that descendants reach made public for tests.
class TTestDataset : public Quorvel::TXDataset {
public:
    explicit TTestDataset(Rtl::TComponent* AOwner = nullptr) : TXDataset(AOwner) {}

    using TBaseXDataset::FetchingRecords;
    using TBaseXDataset::GetActiveRecBuf;
    using TBaseXDataset::GetBlobCount;
    using TBaseXDataset::GetCurrent;
    using TBaseXDataset::GetCurrentFirstRow;
    using TBaseXDataset::GetLastPurged;
    using TBaseXDataset::GetPageSize;
    using TBaseXDataset::GetProvider;
    using TBaseXDataset::GetRecBufSize;
    using TBaseXDataset::GetRecord;
    using TBaseXDataset::GetRecordBlobsSize;
    using TBaseXDataset::GetRecordDataSize;
    using TBaseXDataset::GetRecordNullsSize;
    using TBaseXDataset::GetRecordSize;
    using TBaseXDataset::IsPaged;
    using TBaseXDataset::ListCount;
    using TBaseXDataset::ProviderParams;
    using TBaseXDataset::SetLazyBlob;
    using TBaseXDataset::SetOnPageRequested;
    using TBaseXDataset::SetPageSize;
};

// The SQL list of a dataset set to Text.
inline void SetSQLText(Quorvel::TBaseXDataset& DataSet, const std::string& Text)
{
    // Replaces the whole statement text.
    DataSet.GetSQL()->SetText(Text);
}

}  // namespace DatasetTest
