/*
 * Decides from a statement's bare words whether to read it as a query or execute it, then runs it
 * on a fresh unidirectional TXDataset made for that statement alone. Query opens the dataset and
 * turns its fields into columns, each a name and whether its type is numeric. It then fetches
 * every row into text cells (NULL as an empty optional, binary as \x hex, the rest as the field's
 * string) and hands them to the writer between BeginResult and EndResult. Execute passes the count
 * of rows affected to StatementDone. The only state shared between runs is the connection the
 * runner owns.
 */
#include "runner.h"

#include <cstdio>
#include <set>

#include <quorvel/core/client/dataset.h>
#include <quorvel/data/fields.h>
#include <quorvel/rtl/strings.h>

#include "splitter.h"

namespace Qvl {

namespace {

// Rows between two progress reports.
constexpr std::int64_t ProgressStep = 10000;

// The flag goes into the TColumn handed to the writer; any type not listed, text and dates
// included, counts as not numeric.
bool IsNumeric(Data::TFieldType T) {
    switch (T) {
        case Data::ftSmallint: case Data::ftInteger: case Data::ftWord: case Data::ftFloat:
        case Data::ftCurrency: case Data::ftBCD: case Data::ftAutoInc: case Data::ftLargeint:
        case Data::ftFMTBcd: case Data::ftLongWord: case Data::ftShortint: case Data::ftByte:
        case Data::ftExtended: case Data::ftSingle:
            return true;
        default:
            return false;
    }
}

bool IsBinary(Data::TFieldType T) {
    switch (T) {
        case Data::ftBytes: case Data::ftVarBytes: case Data::ftBlob: case Data::ftGraphic:
        case Data::ftParadoxOle: case Data::ftDBaseOle: case Data::ftTypedBinary: case Data::ftOraBlob:
            return true;
        default:
            return false;
    }
}

// Binary values print as PostgreSQL writes bytea, so that they never reach a terminal raw.
std::string HexText(const Rtl::TBytes& Bytes) {
    // Each byte gives two lower-case digits, high nibble first: the bytes 0xAB, 0x01 give
    // "\xab01", and an empty value gives just "\x".
    static const char Digits[] = "0123456789abcdef";
    std::string Text = "\\x";
    Text.reserve(2 + Bytes.size() * 2);
    for (auto B : Bytes) {
        // The cast to an unsigned byte keeps a byte above 0x7F from shifting as a negative number
        // when the element type is signed.
        Text += Digits[static_cast<std::uint8_t>(B) >> 4];
        Text += Digits[static_cast<std::uint8_t>(B) & 0xF];
    }
    return Text;
}

TCell CellText(Data::TField& Field) {
    // NULL is tested before the type, so a NULL binary field prints as NULL and not as an empty
    // "\x".
    if (Field.IsNull()) return std::nullopt;
    if (IsBinary(Field.GetDataType())) return HexText(Field.GetAsBytes());
    return Field.GetAsString();
}

// Shows "\rN rows" on standard error while rows come in, and clears the line when done.
class TProgress {
public:
    explicit TProgress(bool Enabled) : FEnabled(Enabled) {}
    ~TProgress() {
        // Thirty spaces overwrite the last "N rows" report, and the second '\r' puts the cursor
        // back at the line start; nothing is written when no report was ever shown.
        if (FShown) std::fprintf(stderr, "\r%*s\r", 30, "");
    }
    void Row(std::int64_t Count) {
        // Only every 10000th row is reported (10000, 20000, ...), so a result of fewer than 10000
        // rows shows no progress at all.
        if (!FEnabled || Count % ProgressStep != 0) return;
        std::fprintf(stderr, "\r%lld rows", static_cast<long long>(Count));
        std::fflush(stderr);
        FShown = true;
    }

private:
    bool FEnabled;
    bool FShown = false;
};

std::unique_ptr<Quorvel::TXDataset> MakeDataset(Quorvel::TXDatabase* Database, const std::string& Statement) {
    auto DataSet = std::make_unique<Quorvel::TXDataset>(nullptr);
    DataSet->SetDatabase(Database);
    // Rows go straight to the writer: the dataset need not keep the ones already printed.
    DataSet->SetUnidirectional(true);
    DataSet->GetSQL()->SetText(Statement);
    return DataSet;
}

}  // namespace

bool IsQuery(const std::string& Statement) {
    static const std::set<std::string> QueryWords = {"SELECT", "VALUES", "TABLE", "SHOW", "EXPLAIN", "PRAGMA"};
    static const std::set<std::string> MainWords = {"SELECT", "VALUES", "TABLE", "INSERT", "UPDATE", "DELETE", "MERGE"};
    const std::vector<TWord> Words = StatementWords(Statement);
    if (Words.empty()) return false;
    // RETURNING anywhere, even inside parentheses, makes the statement a query, so INSERT ...
    // RETURNING id prints its rows.
    for (const auto& W : Words)
        if (W.Text == "RETURNING") return true;
    if (Words.front().Text != "WITH") return QueryWords.count(Words.front().Text) > 0;
    // The main statement of a WITH is its first statement word outside the parenthesised parts.
    const int Base = Words.front().Depth;
    for (std::size_t I = 1; I < Words.size(); ++I)
        if (Words[I].Depth == Base && MainWords.count(Words[I].Text)) return QueryWords.count(Words[I].Text) > 0;
    // A WITH in which no main word at its own depth is found is opened as a query.
    return true;
}

TRunner::TRunner(std::unique_ptr<Quorvel::TXDatabase> Database, TResultWriter& Writer, bool Progress)
    : FDatabase(std::move(Database)), FWriter(Writer), FProgress(Progress) {}

TRunner::~TRunner() = default;

void TRunner::Run(const std::string& Statement) {
    if (IsQuery(Statement)) Query(Statement);
    else Execute(Statement);
}

void TRunner::Query(const std::string& Statement) {
    auto DataSet = MakeDataset(FDatabase.get(), Statement);
    DataSet->Open();
    Data::TFields& Fields = DataSet->Fields();
    if (Fields.Count() == 0) {
        // Some statements that read like queries have no result set (PRAGMA name = value).
        FWriter.StatementDone(-1);
        return;
    }
    std::vector<TColumn> Columns;
    for (int I = 0; I < Fields.Count(); ++I)
        Columns.push_back({Fields[I]->GetFieldName(), IsNumeric(Fields[I]->GetDataType())});
    FWriter.BeginResult(Columns);
    // Progress is destroyed when Query leaves, also through an exception from Next, so the
    // progress line is cleared either way.
    TProgress Progress(FProgress);
    std::int64_t Count = 0;
    // One vector is reused for every row; each row overwrites all its slots before the writer sees
    // it.
    std::vector<TCell> Cells(Columns.size());
    for (; !DataSet->GetEOF(); DataSet->Next()) {
        for (int I = 0; I < Fields.Count(); ++I) Cells[static_cast<std::size_t>(I)] = CellText(*Fields[I]);
        FWriter.Row(Cells);
        Progress.Row(++Count);
    }
    FWriter.EndResult(Count);
    DataSet->Close();
}

void TRunner::Execute(const std::string& Statement) {
    auto DataSet = MakeDataset(FDatabase.get(), Statement);
    // The count of rows affected goes to the writer as is; Query uses -1 for a statement that
    // opened without a result set.
    FWriter.StatementDone(DataSet->Execute());
}

}  // namespace Qvl
