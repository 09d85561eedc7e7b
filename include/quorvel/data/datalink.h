// Data sources and data links: how controls, grids and detail datasets watch a dataset. A
// TDataSource connects one dataset to any number of TDataLinks; each link sees a window of
// BufferCount records of the dataset and is told of record, scroll, layout and state changes.
// TMasterDataLink is the link through which a detail dataset follows its master.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <quorvel/data/fieldtypes.h>
#include <quorvel/rtl/component.h>
#include <quorvel/rtl/properties.h>

namespace Data {

class TDataSet;
class TDataLink;
class TField;

// Field is the changed field for a field change, nullptr for a record or scroll change.
using TDataChangeEvent = std::function<void(Rtl::TObject* Sender, TField* Field)>;

// Connects a dataset to its data links and reports its state and data changes. A data source
// detaches itself from its dataset and its links when destroyed, and the dataset does the same.
class TDataSource : public Rtl::TComponent {
public:
    explicit TDataSource(Rtl::TComponent* AOwner);
    ~TDataSource() override;
    std::string ClassName() const override { return "TDataSource"; }

    TDataSet* GetDataSet() const { return FDataSet; }
    // Raises SCircularDataLink when ADataSet is, through its masters, linked to this source.
    void SetDataSet(TDataSet* ADataSet);
    // A disabled source reports the state dsInactive to its links.
    bool GetEnabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    // Whether Edit starts an edit of the dataset.
    bool GetAutoEdit() const { return FAutoEdit; }
    void SetAutoEdit(bool Value) { FAutoEdit = Value; }
    // The dataset's state as the links see it.
    TDataSetState GetState() const { return FState; }
    // Starts editing when AutoEdit and the dataset is browsing.
    void Edit();
    // True when this source is met following ADataSet's master data sources upwards (so
    // that linking ADataSet here would make a circle).
    bool IsLinkedTo(TDataSet* ADataSet) const;
    const std::vector<TDataLink*>& DataLinks() const { return FDataLinks; }

    // DataSet, AutoEdit and Enabled; the class is registered for forms as "TDataSource".
    static Rtl::TPropertyList PublishedProperties();

    void SetOnDataChange(TDataChangeEvent Value) { FOnDataChange = std::move(Value); }
    void SetOnStateChange(Rtl::TNotifyEvent Value) { FOnStateChange = std::move(Value); }
    void SetOnUpdateData(Rtl::TNotifyEvent Value) { FOnUpdateData = std::move(Value); }
    const TDataChangeEvent& GetOnDataChange() const { return FOnDataChange; }
    const Rtl::TNotifyEvent& GetOnStateChange() const { return FOnStateChange; }
    const Rtl::TNotifyEvent& GetOnUpdateData() const { return FOnUpdateData; }

private:
    friend class TDataSet;
    friend class TDataLink;

    void AddDataLink(TDataLink* DataLink);
    void RemoveDataLink(TDataLink* DataLink);
    void DataEvent(TDataEvent Event, std::intptr_t Info);
    void NotifyDataLinks(TDataEvent Event, std::intptr_t Info);
    void SetState(TDataSetState Value);
    void UpdateState();

    TDataSet* FDataSet = nullptr;
    std::vector<TDataLink*> FDataLinks;   // not owned
    bool FEnabled = true;
    bool FAutoEdit = true;
    TDataSetState FState = dsInactive;
    TDataChangeEvent FOnDataChange;
    Rtl::TNotifyEvent FOnStateChange;
    Rtl::TNotifyEvent FOnUpdateData;
};

// A view of a data source's dataset: BufferCount records from FirstRecord on, one of which is
// the active record. Descendants override the virtual notifications. A link detaches itself
// from its data source when destroyed.
class TDataLink : public Rtl::TObject {
public:
    TDataLink();
    ~TDataLink() override;
    std::string ClassName() const override { return "TDataLink"; }

    TDataSource* GetDataSource() const { return FDataSource; }
    void SetDataSource(TDataSource* ADataSource);
    TDataSet* GetDataSet() const;
    // Active while the data source reports an open dataset.
    bool GetActive() const { return FActive; }
    bool GetEditing() const { return FEditing; }
    bool GetReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value);
    // How many records the link shows; the dataset keeps at least as many buffers.
    int GetBufferCount() const { return FBufferCount; }
    void SetBufferCount(int Value);
    // Index of the dataset's active record within the link's window.
    int GetActiveRecord() const;
    void SetActiveRecord(int Value);
    // Records in the link's window (at most BufferCount).
    int GetRecordCount() const;
    // Starts editing through the data source; answers whether the link is editing.
    bool Edit();
    // Asks the link to write pending changes (UpdateData) with RecordChanged suppressed.
    void UpdateRecord();
    // Receives the dataset's events through the data source.
    virtual void DataEvent(TDataEvent Event, std::intptr_t Info);

protected:
    virtual void ActiveChanged() {}
    virtual void CheckBrowseMode() {}
    virtual void DataSetChanged() { RecordChanged(nullptr); }
    virtual void DataSetScrolled(int Distance);
    virtual void EditingChanged() {}
    virtual void FocusControl(TField* Field) { (void)Field; }
    virtual void LayoutChanged() { DataSetChanged(); }
    virtual void RecordChanged(TField* Field) { (void)Field; }
    virtual void UpdateData() {}
    virtual void DisabledStateChanged(bool Enabled) { (void)Enabled; }
    int GetFirstRecord() const { return FFirstRecord; }

private:
    friend class TDataSet;
    friend class TDataSource;

    void UpdateState();
    void SetActive(bool Value);
    void SetEditing(bool Value);
    void UpdateRange();

    TDataSource* FDataSource = nullptr;
    int FBufferCount = 1;
    int FFirstRecord = 0;
    bool FActive = false;
    bool FEditing = false;
    bool FReadOnly = false;
    bool FUpdating = false;
};

// The link of a detail dataset to its master's data source. It watches the master fields named
// in FieldNames and raises OnMasterChange when the master moves or one of them changes, and
// OnMasterDisable when the link stops delivering master values.
class TMasterDataLink : public TDataLink {
public:
    // ADataSet is the detail dataset.
    explicit TMasterDataLink(TDataSet* ADataSet);
    std::string ClassName() const override { return "TMasterDataLink"; }

    TDataSet* GetDetailDataSet() const { return FDataSet; }
    const std::string& GetFieldNames() const { return FFieldNames; }
    // Master field names separated by ';'. Unknown names raise SFieldNotFound while active.
    void SetFieldNames(const std::string& Value);
    const std::vector<TField*>& Fields() const { return FFields; }
    void SetOnMasterChange(Rtl::TNotifyEvent Value) { FOnMasterChange = std::move(Value); }
    void SetOnMasterDisable(Rtl::TNotifyEvent Value) { FOnMasterDisable = std::move(Value); }
    const Rtl::TNotifyEvent& GetOnMasterChange() const { return FOnMasterChange; }
    const Rtl::TNotifyEvent& GetOnMasterDisable() const { return FOnMasterDisable; }

protected:
    void ActiveChanged() override;
    void CheckBrowseMode() override;
    void LayoutChanged() override;
    void RecordChanged(TField* Field) override;

private:
    TDataSet* FDataSet;
    std::string FFieldNames;
    std::vector<TField*> FFields;
    Rtl::TNotifyEvent FOnMasterChange;
    Rtl::TNotifyEvent FOnMasterDisable;
};

}  // namespace Data
