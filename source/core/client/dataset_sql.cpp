// TBaseXDataset: what the provider runs — the statement text and its parameter markers, the
// binding to a database and its provider, the paged rewrite and its window parameters, and
// Execute for statements without a result set.
#include <quorvel/core/client/dataset.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include <quorvel/data/params.h>
#include <quorvel/rtl/strings.h>
#include <quorvel/rtl/sysutils.h>

namespace Quorvel {

using namespace Data;

namespace {

// The character after a colon cannot start a parameter name (Pos may be past the end).
bool InvalidParamStart(const std::string& Text, std::size_t Pos)
{
    if (Pos >= Text.size()) return true;
    const char C = Text[Pos];
    return C == '\t' || C == '\n' || C == '\r' || C == ' ' || C == ':' || C == '=';
}

// The character ends a parameter name (when met outside a literal).
bool NameDelimiter(char C)
{
    return C == '\n' || C == '\r' || C == ' ' || C == ')' || C == ',' || C == ';';
}

// Whether the scan is inside a literal and which quote opened it: inside '...' a double quote
// is plain text and the other way round.
class TQuoteState {
public:
    bool InLiteral() const { return FQuote != 0; }
    char Quote() const { return FQuote; }
    // C opens or closes a literal in the current state.
    bool IsLiteral(char C) const { return InLiteral() ? C == FQuote : (C == '\'' || C == '"'); }
    void SwitchLiteral(char C) { FQuote = InLiteral() ? 0 : C; }

private:
    char FQuote = 0;
};

// Removes one leading and one trailing C.
std::string StripChar(std::string Value, char C)
{
    if (!Value.empty() && Value.front() == C) Value.erase(0, 1);
    if (!Value.empty() && Value.back() == C) Value.pop_back();
    return Value;
}

std::string StripLiterals(std::string Value)
{
    return StripChar(StripChar(std::move(Value), '\''), '"');
}

std::int32_t ClampToInt32(std::int64_t Value)
{
    return static_cast<std::int32_t>(std::min<std::int64_t>(Value, INT_MAX));
}

}  // namespace

// --- statement text and parameters ---------------------------------------------------------------

std::string TBaseXDataset::SQLText() const
{
    return FSQL->GetText();
}

Rtl::TStrings* TBaseXDataset::GetSQL() const
{
    return FSQL.get();
}

void TBaseXDataset::SetSQL(const Rtl::TStrings& Value)
{
    if (Value.GetText() != FSQL->GetText()) FSQL->Assign(Value);
}

void TBaseXDataset::SetParams(const TParams& Value)
{
    if (&Value != FParams.get()) FParams->Assign(Value);
}

TParam* TBaseXDataset::ParamByName(const std::string& Value) const
{
    return FParams->ParamByName(Value);
}

void TBaseXDataset::QueryChanged(Rtl::TObject*)
{
    // Closing only an open dataset: while a form is read, closing would also forget an Active
    // read before the text.
    if (GetActive()) Close();
    TParams List;
    CreateParams(&List, SQLText());
    List.AssignValues(*FParams);
    FParams->Assign(List);
    DataEvent(dePropertyChange, 0);
    UpdateProvider();
}

void TBaseXDataset::CreateParams(TParams* List, const std::string& Text)
{
    TQuoteState State;
    const std::size_t Length = Text.size();
    std::size_t I = 0;
    while (I < Length) {
        const char C = Text[I];
        if (C == ':' && !State.InLiteral()) {
            if (I + 1 < Length && Text[I + 1] == ':') {
                I += 2;
                continue;
            }
            if (!InvalidParamStart(Text, I + 1)) {
                const std::size_t Start = I + 1;
                const bool Quoted = Text[Start] == '\'' || Text[Start] == '"';
                std::size_t End = Start;
                while (End < Length && (State.InLiteral() || !NameDelimiter(Text[End]))) {
                    if (State.IsLiteral(Text[End])) State.SwitchLiteral(Text[End]);
                    ++End;
                }
                std::string Name = Text.substr(Start, End - Start);
                if (Quoted) Name = State.InLiteral() ? StripChar(std::move(Name), State.Quote()) : StripLiterals(std::move(Name));
                if (List) List->CreateParam(ftUnknown, Name, ptInput);
                I = End;
                continue;
            }
        } else if (State.IsLiteral(C)) {
            State.SwitchLiteral(C);
        }
        ++I;
    }
}

// --- the database and its provider --------------------------------------------------------------

void TBaseXDataset::SetDatabase(TXDatabase* Value)
{
    if (Value == FDatabase) return;
    if (GetActive()) Close();
    if (FDatabase) FDatabase->RemoveFreeNotification(this);
    FDatabase = Value;
    if (FDatabase) FDatabase->FreeNotification(this);
    RecreateProvider();
}

void TBaseXDataset::RecreateProvider()
{
    CheckInactive();
    FProvider.reset();
    UpdateProvider();
}

void TBaseXDataset::UpdateProvider()
{
    CheckInactive();
    if (FProvider) FProvider->Close();
    if (!FDatabase) return;
    const std::string Text = IsPaged() ? BuildPagedSQL() : SQLText();
    if (!FProvider) FProvider = FDatabase->CreateProvider();
    FProvider->ChangeSql(Text);
}

std::unique_ptr<TXDatasetProvider> TBaseXDataset::CreateProvider()
{
    return nullptr;
}

int TBaseXDataset::Execute()
{
    CheckDatabase();
    if (FProvider && FProvider->CanExecute()) return FProvider->Execute(FParams.get());
    return FDatabase->ExecSQL(SQLText(), FParams.get());
}

// --- paging ------------------------------------------------------------------------------------

void TBaseXDataset::SetPageSize(int Value)
{
    if (Value == FPageSize) return;
    CheckInactive();
    FPageSize = Value;
    UpdateProvider();
}

std::string TBaseXDataset::BuildPagedSQL() const
{
    return BuildPagedSQL(SQLText());
}

std::string TBaseXDataset::BuildPagedSQL(const std::string& SQLText)
{
    std::string S = Rtl::Trim(SQLText);
    if (S.empty()) return {};
    // The first ORDER BY and the first WHERE anywhere in the text, subqueries included: the
    // rewrite does not parse SQL.
    std::string OrderClause = "ORDER BY CURRENT_TIMESTAMP";
    std::size_t At = Rtl::UpperCase(S).find("ORDER BY");
    if (At != std::string::npos) {
        OrderClause = S.substr(At);
        S.erase(At);
    }
    std::string WhereClause;
    At = Rtl::UpperCase(S).find("WHERE");
    if (At != std::string::npos) {
        WhereClause = S.substr(At);
        S.erase(At);
    }
    const std::string Head = "SELECT ROW_NUMBER() OVER(" + OrderClause + ") AS " + SRowNumColumn + ", \r\n";
    std::string Body = S + "\r\n" + WhereClause;
    Body.erase(0, std::min<std::size_t>(6, Body.size()));  // the leading SELECT
    const std::string Window =
        std::string(SRowNumColumn) + " BETWEEN :" + SStartRowParam + " AND :" + SFinishRowParam;
    return "SELECT * FROM ( \r\n" + Head + Body + ") as tempset \r\n" + "WHERE " + Window;
}

TParams* TBaseXDataset::ProviderParams(int PageSize, int FirstRow)
{
    FProviderParams->Clear();
    FProviderParams->Assign(*FParams);
    if (IsPaged()) {
        // BETWEEN is inclusive: one request covers PageSize + 1 row numbers.
        const std::int64_t StartRow = std::int64_t{FirstRow} + 1;
        const std::int64_t FinishRow = StartRow + PageSize;
        FProviderParams->CreateParam(ftInteger, SStartRowParam, ptInput)->SetAsInteger(ClampToInt32(StartRow));
        FProviderParams->CreateParam(ftInteger, SFinishRowParam, ptInput)->SetAsInteger(ClampToInt32(FinishRow));
    }
    return FProviderParams.get();
}

void TBaseXDataset::OpenProvider(int PageSize, int FirstRow)
{
    FProvider->Open(ProviderParams(PageSize, FirstRow));
}

void TBaseXDataset::OpenPagedProvider()
{
    OpenProvider(FPageSize > 0 ? FPageSize : 0, FCurrentFirstRow);
}

}  // namespace Quorvel
