// The cursor of TQuorvelDatabase: runs one statement of one dataset on the server, copies the
// whole answer into a TTableData before the HTTP exchange ends, then serves rows from it. The
// server statement it names stays with the provider and is removed when the provider goes.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <quorvel/core/client/connection.h>
#include <quorvel/core/client/tabledata.h>

namespace Quorvel {

class TQuorvelDatabase;
class TResultReader;

// Its database must outlive it.
class TQuorvelProvider : public TXDatasetProvider {
public:
    explicit TQuorvelProvider(TQuorvelDatabase* ADB);
    // Closes, then sends "removestatement" when the server named a statement (errors ignored).
    ~TQuorvelProvider() override;
    std::string ClassName() const override { return "TQuorvelProvider"; }

    bool GetActive() override;
    bool GetEOF() override;
    void ChangeSql(const std::string& ASql) override;
    void Next() override;
    void Close() override;
    bool IsNull(int Field) override;
    // Copies up to Size bytes of the value; the rest of the Size bytes become zero.
    void GetData(int Field, Rtl::TBytes& Buffer, int Size) override;
    void BlobToStream(int Field, Rtl::TStream& Stream) override;
    // Sends "fields" unless the definitions are known.
    const TXFieldDefList& GetFieldDefs(Data::TParams* Params) override;
    // Sends "openfields" (or "open" when the definitions are known) and buffers the answer.
    void Open(Data::TParams* Params) override;
    int FieldByName(const std::string& Name) override;

    void CheckConnect();
    // Forgets the statement id, telling the server with "removestatement" when Notify. Never
    // throws when Notify.
    void DestroyStmtInstance(bool Notify);
    TQuorvelDatabase* Database() const { return FDB; }
    const std::string& GetStmtId() const { return FStmtId; }
    void SetStmtId(const std::string& Value) { FStmtId = Value; }
    // The response buffer of the open cursor (nullptr while closed), for tests and tools.
    TTableData* TableData() const { return FTableData.get(); }

private:
    // Reads definitions from Stream up to the marker -1 or the end of the body.
    void ReadFieldDefs(Rtl::TStream& Stream);
    void LoadRowData();
    // Closes, then raises the server's error entity text as EQuorvelClientException.
    [[noreturn]] void RaiseErrorInEntity(const std::string& Text);
    void CheckField(int Field) const;

    TQuorvelDatabase* FDB;
    std::string FStmtId;
    std::unique_ptr<TTableData> FTableData;
    std::string FSQL;
    TXFieldDefList FGenDefs;
    bool FDefsRetrieved = false;
    bool FEOF = true;
    // The rows of FTableData as a stream and the reader over it; the current row lives in the
    // reader (one value per column, an empty one being null).
    std::unique_ptr<TTableDataStream> FTableStream;
    std::unique_ptr<TResultReader> FRowReader;
};

}  // namespace Quorvel
