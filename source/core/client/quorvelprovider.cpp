/*
 * Runs one SQL statement on the remote server for a dataset and hands out its result row by row.
 * Open sends the SQL and parameters through TRequestPerformer and reads the field definitions
 * first when they are not yet known. It then copies the rest of the answer into TTableData and
 * reads rows from it through TTableDataStream and TResultReader. Definitions stay cached in
 * FGenDefs until Close, which ChangeSql calls, and any failure while reading closes the provider.
 */
#include <quorvel/core/client/quorvelprovider.h>

#include <algorithm>
#include <cstring>

#include <quorvel/cindral/utils.h>
#include <quorvel/core/client/quorveldatabase.h>
#include <quorvel/core/client/requestperformer.h>
#include <quorvel/core/wire/errors.h>
#include <quorvel/core/wire/resultstream.h>

namespace Quorvel {

// Close sets the starting state: no data, EOF true, no field definitions.
TQuorvelProvider::TQuorvelProvider(TQuorvelDatabase* ADB) : FDB(ADB) { Close(); }

TQuorvelProvider::~TQuorvelProvider() {
    Close();
    // Close runs first; then, if the server gave this provider a statement, it is asked to drop
    // it, and any failure there is swallowed.
    DestroyStmtInstance(true);
}

void TQuorvelProvider::CheckConnect() { FDB->CheckConnect(); }

bool TQuorvelProvider::GetActive() { return FTableData != nullptr; }

// EOF is also reported while nothing is open, so a loop over rows ends at once on a closed
// provider.
bool TQuorvelProvider::GetEOF() { return !FTableData || FEOF; }

// Closing first drops the cached definitions, so the next GetFieldDefs or Open fetches those of
// the new SQL.
void TQuorvelProvider::ChangeSql(const std::string& ASql) {
    Close();
    FSQL = ASql;
}

void TQuorvelProvider::Next() { LoadRowData(); }

void TQuorvelProvider::Close() {
    FEOF = true;
    FRowReader.reset();
    FTableStream.reset();
    FTableData.reset();  // deletes its temporary file
    FGenDefs.clear();
    FDefsRetrieved = false;
}

void TQuorvelProvider::CheckField(int Field) const {
    if (!FRowReader || Field < 0 || static_cast<std::size_t>(Field) >= FRowReader->ColumnCount())
        throw EQuorvelClientException("Column " + std::to_string(Field) + " is not in the current row");
}

bool TQuorvelProvider::IsNull(int Field) {
    CheckField(Field);
    return FRowReader->IsNull(static_cast<std::size_t>(Field));
}

void TQuorvelProvider::GetData(int Field, Rtl::TBytes& Buffer, int Size) {
    CheckField(Field);
    // Size is clamped to 0..Buffer.size(): with an 8-byte buffer a Size of 20 asks for 8, and a
    // Size of -1 asks for nothing.
    const auto Want = static_cast<std::size_t>(std::clamp<std::int64_t>(Size, 0, static_cast<std::int64_t>(Buffer.size())));
    const std::size_t Copied = FRowReader->CopyValue(static_cast<std::size_t>(Field), Buffer.data(), Want);
    // Bytes between the copied length and Want are zeroed, so a 3-byte value with Want 8 leaves
    // bytes 3 to 7 at zero.
    std::memset(Buffer.data() + Copied, 0, Want - Copied);
}

void TQuorvelProvider::BlobToStream(int Field, Rtl::TStream& Stream) {
    CheckField(Field);
    const auto Value = FRowReader->Value(static_cast<std::size_t>(Field));
    if (!Value.empty()) Stream.WriteBuffer(Value.data(), static_cast<std::int64_t>(Value.size()));
}

// Searches only the cached definitions with SameText; the first match wins, and it returns -1
// until GetFieldDefs or Open has loaded them.
int TQuorvelProvider::FieldByName(const std::string& Name) {
    for (std::size_t I = 0; I < FGenDefs.size(); ++I)
        if (Cindral::TCindralUtils::SameText(FGenDefs[I]->GetName(), Name)) return static_cast<int>(I);
    return -1;
}

const TXFieldDefList& TQuorvelProvider::GetFieldDefs(Data::TParams* Params) {
    if (!FDefsRetrieved) {
        CheckConnect();
        TRequestPerformer Performer(this);
        Performer.SetStatementBody(FSQL, Params);
        Performer.Request("fields");
        ReadFieldDefs(*Performer.ResponseStream());
    }
    return FGenDefs;
}

void TQuorvelProvider::Open(Data::TParams* Params) {
    CheckConnect();
    TRequestPerformer Performer(this);
    Performer.SetStatementBody(FSQL, Params);
    // Without cached definitions, a single "openfields" request returns them ahead of the rows in
    // the same body, with no separate "fields" round trip.
    const bool NeedDefs = !FDefsRetrieved;
    Performer.Request(NeedDefs ? "openfields" : "open");
    Rtl::TStream& Body = *Performer.ResponseStream();
    // Reading the definitions leaves Body at the first row, which the copy below starts from.
    if (NeedDefs) ReadFieldDefs(Body);
    try {
        FTableData = std::make_unique<TTableData>(FDB->GetMemoryCacheSize());
        // The answer's stream may return short reads before its end, so only a read of 0 ends it.
        FTableData->WriteFrom(Body);
        FTableData->Reset();
        FTableStream = std::make_unique<TTableDataStream>(*FTableData);
        FRowReader = std::make_unique<TResultReader>(*FTableStream);
        FEOF = false;
    } catch (...) {
        // A partly copied answer (broken compression, a full disk, a dropped connection) must
        // never be served as if it were the whole result.
        Close();
        throw;
    }
    LoadRowData();
}

void TQuorvelProvider::ReadFieldDefs(Rtl::TStream& Stream) {
    std::vector<TWireFieldDef> Defs;
    try {
        // No read-ahead: the rows that follow the marker stay in Stream for the copy.
        TResultReader Reader(Stream, false);
        Reader.ReadFieldDefs(Defs);
    } catch (const EWireServerError& E) {
        RaiseErrorInEntity(E.Message());
    } catch (...) {
        Close();
        throw;
    }
    // The list is replaced only after every definition was read, so a failed read never leaves a
    // partial one.
    FGenDefs.clear();
    for (const TWireFieldDef& W : Defs) {
        auto Def = std::make_unique<TXFieldDef>();
        Def->SetName(W.Name);
        Def->SetDataType(W.DataType);
        Def->SetPrecision(W.Precision);
        Def->SetSize(W.Size);
        Def->SetRequired(W.Required);
        FGenDefs.push_back(std::move(Def));
    }
    FDefsRetrieved = true;
}

void TQuorvelProvider::LoadRowData() {
    // Calls after Close, or before Open, only report EOF.
    if (!FTableData || FGenDefs.empty() || !FRowReader) {
        FEOF = true;
        return;
    }
    try {
        // One row is read with as many columns as there are definitions; false marks the end of
        // the data.
        if (!FRowReader->ReadRow(FGenDefs.size())) FEOF = true;
    } catch (const EWireServerError& E) {
        RaiseErrorInEntity(E.Message());
    } catch (...) {
        Close();
        throw;
    }
}

void TQuorvelProvider::RaiseErrorInEntity(const std::string& Text) {
    Close();
    throw EQuorvelClientException("Server-side error while retrieving data:\n" + Text);
}

void TQuorvelProvider::DestroyStmtInstance(bool Notify) {
    if (FStmtId.empty()) return;
    if (Notify) {
        try {
            TRequestPerformer Performer(this);
            // Server errors are ignored here, but a 410 answer still makes the performer clear the
            // local ids.
            Performer.SetIgnoreError(true);
            Performer.Request("removestatement");
        } catch (...) {
            // The server drops the statement with its instance anyway.
        }
    }
    // Cleared even when the request failed, so the id is never sent again.
    FStmtId.clear();
}

}  // namespace Quorvel
