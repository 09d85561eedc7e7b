// The contract between the dataset engine and the connections it runs on. A TXDatabase is the
// connection component an application assigns to a dataset; it creates one TXDatasetProvider per
// dataset, a forward-only cursor over one SQL statement; the provider reports its columns as
// TXFieldDef objects. The remote and the local connection implement it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <quorvel/data/fieldtypes.h>
#include <quorvel/rtl/component.h>
#include <quorvel/rtl/object.h>
#include <quorvel/rtl/streams.h>
#include <quorvel/rtl/types.h>

namespace Data {
class TParams;
}

namespace Quorvel {

// One column as a provider reports it.
class TXFieldDef : public Rtl::TObject {
public:
    TXFieldDef() = default;
    std::string ClassName() const override { return "TXFieldDef"; }

    const std::string& GetName() const { return FName; }
    void SetName(const std::string& Value) { FName = Value; }
    std::int32_t GetPrecision() const { return FPrecision; }
    void SetPrecision(std::int32_t Value) { FPrecision = Value; }
    bool GetRequired() const { return FRequired; }
    void SetRequired(bool Value) { FRequired = Value; }
    Data::TFieldType GetDataType() const { return FDataType; }
    void SetDataType(Data::TFieldType Value) { FDataType = Value; }
    std::int32_t GetSize() const { return FSize; }
    void SetSize(std::int32_t Value) { FSize = Value; }

private:
    std::string FName;                          // column name as the result set reports it
    std::int32_t FPrecision = 0;                // numeric precision, as TFieldDef.Precision
    bool FRequired = false;                     // the column takes no null
    Data::TFieldType FDataType = Data::ftUnknown;
    std::int32_t FSize = 0;                     // field size, as TFieldDef.Size
};

// The definitions a provider returns; the provider owns them and may return the same list again.
using TXFieldDefList = std::vector<std::unique_ptr<TXFieldDef>>;

// A forward-only cursor over one SQL statement of one dataset, owned by that dataset. Column
// positions (Field) are the 0-based answers of FieldByName. The operations the base leaves
// abstract raise Rtl::EAbstractError; every concrete provider overrides them all.
class TXDatasetProvider : public Rtl::TObject {
public:
    std::string ClassName() const override { return "TXDatasetProvider"; }

    // The read-only properties Active and EOF.
    virtual bool GetActive();
    virtual bool GetEOF();

protected:
    // True when Execute runs the statement; the dataset otherwise uses the database's ExecSQL.
    virtual bool CanExecute();

public:
    // Called right after Close with the new statement text; forgets what belonged to the old one.
    virtual void ChangeSql(const std::string& ASql);
    virtual void Next();
    // Closes the cursor; does nothing on a provider that is not open.
    virtual void Close();
    // Asked only for non-blob columns while not at EOF.
    virtual bool IsNull(int Field);
    // Writes the current value of column Field into the first Size bytes of Buffer, in the
    // record-buffer format of its type. Buffer holds Size bytes; it is never resized, and bytes
    // not written keep their content.
    virtual void GetData(int Field, Rtl::TBytes& Buffer, int Size);
    // Writes the whole blob value of the current row into Stream; a null blob writes nothing.
    virtual void BlobToStream(int Field, Rtl::TStream& Stream);
    // The columns of the current statement, whether the cursor is open or not. Params (owned by
    // the dataset) may be nullptr. The list stays owned by the provider.
    virtual const TXFieldDefList& GetFieldDefs(Data::TParams* Params);
    // Runs the statement with Params (owned by the caller) and opens the cursor.
    virtual void Open(Data::TParams* Params);
    // Runs the statement without a result set; the number of rows affected.
    virtual int Execute(Data::TParams* Params);
    // The 0-based column of that name (case-insensitive), -1 when there is none.
    virtual int FieldByName(const std::string& Name);

private:
    // The dataset engine asks CanExecute, which is otherwise only for overriding.
    friend class TBaseXDataset;
};

// The abstract connection component. Connected set to True while a form is read is remembered in
// FStreamedConnected and carried out by Loaded.
class TXDatabase : public Rtl::TComponent {
public:
    explicit TXDatabase(Rtl::TComponent* AOwner) : Rtl::TComponent(AOwner) {}
    std::string ClassName() const override { return "TXDatabase"; }

    void Loaded() override;

    virtual bool GetConnected();
    virtual void SetConnected(bool Value);

protected:
    virtual void DoConnect();
    virtual void DoDisconnect();

public:
    // A new provider for one dataset; the caller owns it.
    virtual std::unique_ptr<TXDatasetProvider> CreateProvider();
    virtual std::string GetSqlDialect();
    virtual void BeginTransaction();
    virtual void Commit();
    virtual void Rollback();
    virtual bool InTransaction();
    // Runs one statement without a result set; the number of rows affected. Params may be nullptr.
    virtual int ExecSQL(const std::string& SQL, Data::TParams* Params);

    const Rtl::TNotifyEvent& GetBeforeConnect() const { return FBeforeConnect; }
    void SetBeforeConnect(Rtl::TNotifyEvent Value) { FBeforeConnect = std::move(Value); }
    const Rtl::TNotifyEvent& GetAfterConnect() const { return FAfterConnect; }
    void SetAfterConnect(Rtl::TNotifyEvent Value) { FAfterConnect = std::move(Value); }

protected:
    bool FStreamedConnected = false;  // True read from a form and not yet carried out
    Rtl::TNotifyEvent FBeforeConnect;
    Rtl::TNotifyEvent FAfterConnect;
};

}  // namespace Quorvel
