/*
 * Adapts a driver connection to the dataset layer. TGenericDatabase owns the connection link and a
 * stack of open transactions, and hands out TGenericProvider objects that each run one statement.
 * A provider keeps new SQL text pending until its statement is next needed; it creates that
 * statement from the connection on first use and reuses it afterwards. Open and Execute push the
 * parameter values first, and rows are then read field by field through GetData, IsNull and
 * BlobToStream. Field definitions are built once and cached until Close.
 */
#include <quorvel/core/client/genericdatabase.h>

#include <algorithm>
#include <cstring>

#include <quorvel/data/dataset.h>
#include <quorvel/data/fielddefs.h>
#include <quorvel/data/fields.h>
#include <quorvel/data/params.h>

namespace Quorvel {

// ---- TGenericDatabase

TGenericDatabase::TGenericDatabase(Rtl::TComponent* AOwner) : TXDatabase(AOwner) {}

TGenericDatabase::~TGenericDatabase() {
    // Latest first, so that a nested transaction goes before the one that encloses it.
    while (!FTransactions.empty()) FTransactions.pop_back();
}

void TGenericDatabase::CheckConnection() {
    if (!FConnection) throw EGenericDatabaseException(SConnectionNotSet);
}

bool TGenericDatabase::GetConnected() { return FConnection && FConnection->IsConnected(); }

// Connecting needs a connection link and throws without one; disconnecting without a link does
// nothing.
void TGenericDatabase::SetConnected(bool Value) {
    if (Value) {
        CheckConnection();
        FConnection->Connect();
    } else if (FConnection) {
        FConnection->Disconnect();
    }
}

std::unique_ptr<TXDatasetProvider> TGenericDatabase::CreateProvider() {
    return std::make_unique<TGenericProvider>(this);
}

std::string TGenericDatabase::GetSqlDialect() { return FConnection ? FConnection->SqlDialect() : std::string(); }

void TGenericDatabase::BeginTransaction() {
    CheckConnection();
    // Each call pushes one more level, and Commit and Rollback act on the most recent one.
    FTransactions.push_back(FConnection->BeginTransaction());
}

void TGenericDatabase::Commit() {
    if (!InTransaction()) throw Rtl::Exception(SCannotCommit);
    // Off the stack before the driver is called: a Commit that fails still ends this level.
    std::shared_ptr<Morvith::IDBTransaction> T = std::move(FTransactions.back());
    FTransactions.pop_back();
    T->Commit();
}

void TGenericDatabase::Rollback() {
    if (!InTransaction()) throw Rtl::Exception(SCannotRollback);
    // Same order as Commit: the level is removed even if the driver's rollback throws.
    std::shared_ptr<Morvith::IDBTransaction> T = std::move(FTransactions.back());
    FTransactions.pop_back();
    T->Rollback();
}

bool TGenericDatabase::InTransaction() { return !FTransactions.empty(); }

int TGenericDatabase::ExecSQL(const std::string& SQL, Data::TParams* Params) {
    // The provider lives only for this call. The check rejects an override of CreateProvider that
    // answers another provider class, which has no statement to run directly.
    std::unique_ptr<TXDatasetProvider> Provider = CreateProvider();
    auto* Generic = dynamic_cast<TGenericProvider*>(Provider.get());
    if (!Generic) throw EGenericDatabaseException(ClassName() + ".CreateProvider did not answer a TGenericProvider");
    Generic->ChangeSql(SQL);
    if (Params) Generic->AssignParamValues(Params);
    return Generic->GetStatement().Execute();
}

// ---- TGenericProvider

TGenericProvider::TGenericProvider(TGenericDatabase* ADatabase) : FDatabase(ADatabase) { Close(); }

TGenericProvider::~TGenericProvider() = default;

// Creates the driver statement on first use, which needs a connection and a statement that also
// exposes a dataset, then hands over any text left by ChangeSql.
void TGenericProvider::CheckStatement() {
    if (!FIntStatement) {
        FDatabase->CheckConnection();
        auto Statement = std::dynamic_pointer_cast<Morvith::IDBDatasetStatement>(
            FDatabase->GetConnection()->CreateStatement());
        if (!Statement) throw Rtl::Exception(SNoDatasetStatement);
        FIntStatement = std::move(Statement);
    }
    // An empty text never reaches the driver: the statement keeps its previous one.
    if (!FTempSql.empty()) {
        FIntStatement->SetSql(FTempSql);
        FTempSql.clear();
    }
}

Morvith::IDBDatasetStatement& TGenericProvider::GetStatement() {
    CheckStatement();
    return *FIntStatement;
}

void TGenericProvider::AssignParamValues(Data::TParams* Params) {
    Morvith::TDBParams List;
    if (Params) {
        List.reserve(static_cast<std::size_t>(Params->Count()));
        for (const auto& P : *Params) List.emplace_back(P->GetName(), P->GetDataType(), P->GetValue());
    }
    GetStatement().SetParams(List);
}

void TGenericProvider::CheckNotActive() {
    if (StatementDataset().GetActive()) Rtl::AssertionFailed(SQueryIsActive);
}

// Unlike the other readers, this never creates a statement; with none yet, the provider is not
// active.
bool TGenericProvider::GetActive() { return FIntStatement && FIntStatement->GetDataset()->GetActive(); }

bool TGenericProvider::GetEOF() { return StatementDataset().GetEOF(); }

// Only stores the text; it reaches the driver on the next GetStatement, for example from Open,
// Execute or AssignParamValues.
void TGenericProvider::ChangeSql(const std::string& ASql) {
    Close();
    FTempSql = ASql;
}

void TGenericProvider::Next() { StatementDataset().Next(); }

// Keeps the statement itself, so the next Open reuses it; the cached field definitions and scratch
// buffers are dropped.
void TGenericProvider::Close() {
    FGenDefs.clear();
    if (FIntStatement) FIntStatement->GetDataset()->Close();
    FBuffers.clear();
}

bool TGenericProvider::IsNull(int Field) { return StatementDataset().Fields()[Field]->IsNull(); }

void TGenericProvider::GetData(int Field, Rtl::TBytes& Buffer, int Size) {
    Data::TField* F = StatementDataset().Fields()[Field];
    const auto DataSize = static_cast<std::size_t>(std::max(F->DataSize(), 0));
    // Never past the array the dataset handed in, whatever Size claims.
    const std::size_t Want = std::min(static_cast<std::size_t>(std::max(Size, 0)), Buffer.size());
    // With DataSize 8: Size 8 and a 10-byte Buffer take the direct path. Size 12 with a 10-byte
    // Buffer gives Want 10, copies 8 bytes through scratch and zeroes the last 2. Size 4 copies
    // only the first 4 bytes. A negative Size counts as 0.
    if (static_cast<std::size_t>(std::max(Size, 0)) == DataSize && Want == DataSize) {
        F->GetData(Buffer.data());  // the common case: no copy, no allocation
        return;
    }
    // Grows the scratch list when GetData runs before Open sized it, or for a field index beyond
    // it.
    if (static_cast<std::size_t>(Field) >= FBuffers.size()) FBuffers.resize(static_cast<std::size_t>(Field) + 1);
    Rtl::TBytes& Scratch = FBuffers[static_cast<std::size_t>(Field)];
    if (Scratch.size() != DataSize) Scratch.assign(DataSize, 0);
    if (DataSize > 0) F->GetData(Scratch.data());
    const std::size_t N = std::min(Want, DataSize);
    if (N > 0) std::memcpy(Buffer.data(), Scratch.data(), N);
    if (Want > N) std::memset(Buffer.data() + N, 0, Want - N);
}

void TGenericProvider::BlobToStream(int Field, Rtl::TStream& Stream) {
    Data::TField* F = StatementDataset().Fields()[Field];
    auto* Blob = dynamic_cast<Data::TBlobField*>(F);
    if (!Blob) throw EGenericDatabaseException("Field '" + F->GetFieldName() + "' is not a blob field");
    Blob->SaveToStream(Stream);
}

// When the statement dataset is closed and has no definitions yet, parameters are pushed and the
// definitions fetched without opening it. Unknown-typed and hidden columns are skipped, so a
// position in the returned list need not match the field's index in the dataset.
const TXFieldDefList& TGenericProvider::GetFieldDefs(Data::TParams* Params) {
    if (!FGenDefs.empty()) return FGenDefs;
    Data::TDataSet& DS = StatementDataset();
    if (!DS.GetActive() && DS.FieldDefs().Count() == 0) {
        AssignParamValues(Params);
        DS.FieldDefs().Update();
    }
    Data::TFieldDefs& Defs = DS.FieldDefs();
    for (int I = 0; I < Defs.Count(); ++I) {
        const Data::TFieldDef& D = *Defs[I];
        if (D.GetDataType() == Data::ftUnknown || D.GetAttributes().Contains(Data::faHiddenCol)) continue;
        auto X = std::make_unique<TXFieldDef>();
        X->SetName(D.GetName());
        X->SetDataType(D.GetDataType());
        X->SetSize(D.GetSize());
        X->SetPrecision(D.GetPrecision());
        X->SetRequired(D.GetRequired());
        FGenDefs.push_back(std::move(X));
    }
    return FGenDefs;
}

void TGenericProvider::Open(Data::TParams* Params) {
    // An active statement fails the assertion instead of being reopened.
    CheckNotActive();
    AssignParamValues(Params);
    Data::TDataSet& DS = StatementDataset();
    DS.Open();
    // Scratch buffers are sized once per Open and reused for every row.
    FBuffers.assign(static_cast<std::size_t>(DS.FieldCount()), Rtl::TBytes());
    for (std::size_t I = 0; I < FBuffers.size(); ++I)
        FBuffers[I].assign(static_cast<std::size_t>(std::max(DS.Fields()[static_cast<int>(I)]->DataSize(), 0)), 0);
}

int TGenericProvider::Execute(Data::TParams* Params) {
    CheckNotActive();
    AssignParamValues(Params);
    return GetStatement().Execute();
}

// Answers -1 when the name is not among the statement's fields.
int TGenericProvider::FieldByName(const std::string& Name) {
    Data::TField* F = StatementDataset().FindField(Name);
    return F ? F->Index() : -1;
}

}  // namespace Quorvel
