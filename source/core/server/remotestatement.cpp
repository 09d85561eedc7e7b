/*
 * Serves one driver dataset statement to a remote client. Each call first checks that the owning
 * database is connected and replaces the driver's parameters with the records read from the
 * request stream. It then runs the statement, or writes rows and field definitions into the
 * response stream. WriteResult wraps every call that answers with data, so a failure is written to
 * the client as an error entity and is also rethrown to the caller. The statement keeps a plain
 * pointer back to its database, which holds the statement in its own table.
 */
#include <quorvel/core/server/remotestatement.h>

#include <quorvel/core/server/remotedatabase.h>
#include <quorvel/core/wire/paramstream.h>
#include <quorvel/core/wire/reader.h>
#include <quorvel/core/wire/resultstream.h>
#include <quorvel/core/wire/writer.h>
#include <quorvel/data/dataset.h>
#include <quorvel/data/fielddefs.h>
#include <quorvel/rtl/datetime.h>
#include <quorvel/rtl/exceptions.h>

#include "core/server/serverutils.h"

namespace Quorvel {

namespace {

// Closes the dataset when the result has been written, or when writing failed half way.
class TDatasetCloser {
public:
    explicit TDatasetCloser(Data::TDataSet& D) : FDataSet(D) {}
    ~TDatasetCloser() {
        try {
            FDataSet.Close();
        } catch (...) {
            // The failure that ended the writing is the one the client must see.
        }
    }
    TDatasetCloser(const TDatasetCloser&) = delete;
    TDatasetCloser& operator=(const TDatasetCloser&) = delete;

private:
    // A reference to the dataset owned by the driver statement, so the closer must not outlive
    // that statement.
    Data::TDataSet& FDataSet;
};

}  // namespace

TRemoteStatement::TRemoteStatement(TRemoteDatabase* DB, std::shared_ptr<Morvith::IDBDatasetStatement> AStatement)
    : FId(ServerDetail::NewId()), FStatement(std::move(AStatement)), FDB(DB), FLastAccessed(Rtl::Now()) {}

// Skips SetSql when the text equals the last one set, so the driver is called only when the text
// changes.
void TRemoteStatement::ChangeSql(const std::string& Sql) {
    if (Sql == FLastSQL) return;
    FStatement->SetSql(Sql);
    FLastSQL = Sql;
}

void TRemoteStatement::CheckDBConnected() {
    if (!FDB->GetConnected()) throw Rtl::Exception("Connect call required before Execute");
}

void TRemoteStatement::UpdateParams(Rtl::TStream& Params) {
    TWireReader Reader(Params);
    const Morvith::TDBParams List = ReadParamRecords(Reader);
    FStatement->SetParams(List);
}

Data::TDataSet& TRemoteStatement::Dataset() {
    Data::TDataSet* D = FStatement->GetDataset();
    if (!D) throw Rtl::Exception("The driver statement has no dataset");
    return *D;
}

// On failure, the error entity is written after whatever Body already wrote and before the
// exception is rethrown; Flush runs only when Body completes.
template <typename TBody>
void TRemoteStatement::WriteResult(Rtl::TStream& Stream, TBody&& Body) {
    TWireWriter Writer(Stream);
    try {
        Body(Writer);
        Writer.Flush();
    } catch (const std::exception& E) {
        SendErrorEntity(Writer, E);
        throw;
    }
}

int TRemoteStatement::Execute(Rtl::TStream& Params) {
    CheckDBConnected();
    UpdateParams(Params);
    return FStatement->Execute();
}

void TRemoteStatement::GetData(Rtl::TStream& Params, Rtl::TStream& Stream) {
    WriteResult(Stream, [&](TWireWriter& Writer) {
        CheckDBConnected();
        UpdateParams(Params);
        Data::TDataSet& D = Dataset();
        D.Open();
        // Made only after Open succeeds, so a failed Open is not followed by Close; it is
        // destroyed when the lambda returns, which is before Flush.
        TDatasetCloser Closer(D);
        TRowWriter(Writer, D).WriteRows();
    });
}

void TRemoteStatement::GetFields(Rtl::TStream& Params, Rtl::TStream& Stream) {
    WriteResult(Stream, [&](TWireWriter& Writer) {
        CheckDBConnected();
        UpdateParams(Params);
        Data::TDataSet& D = Dataset();
        // The driver describes the columns without fetching rows; definitions it already
        // knows are written as they are.
        if (D.FieldDefs().Count() == 0) D.FieldDefs().Update();
        WriteFieldDefs(Writer, D.FieldDefs());
    });
}

void TRemoteStatement::GetFieldsData(Rtl::TStream& Params, Rtl::TStream& Stream) {
    WriteResult(Stream, [&](TWireWriter& Writer) {
        CheckDBConnected();
        UpdateParams(Params);
        Data::TDataSet& D = Dataset();
        D.Open();
        TDatasetCloser Closer(D);
        WriteFieldDefs(Writer, D.FieldDefs());
        WriteEndOfFieldDefs(Writer);
        TRowWriter(Writer, D).WriteRows();
    });
}

}  // namespace Quorvel
