// TBaseXDataset: construction and destruction, the component links (database, master data
// source), the virtual slots for descendants, and the published properties of TXDataset.
#include <quorvel/core/client/dataset.h>

#include <quorvel/data/datalink.h>
#include <quorvel/data/params.h>
#include <quorvel/rtl/properties.h>
#include <quorvel/rtl/strings.h>

#include "core/client/rowarena.h"

namespace Quorvel {

using namespace Data;

TBaseXDataset::TBaseXDataset(Rtl::TComponent* AOwner)
    : TDataSet(AOwner), FSQL(std::make_unique<Rtl::TStringList>()), FParams(std::make_unique<TParams>(this)),
      FProviderParams(std::make_unique<TParams>()), FDataLink(std::make_unique<TMasterDataLink>(this)),
      FRowArena(std::make_unique<TRowArena>())
{
    FSQL->SetOnChange([this](Rtl::TObject* Sender) { QueryChanged(Sender); });
    SetBookmarkSize(sizeof(std::int32_t));
    SetObjectView(true);
    FDataLink->SetOnMasterChange([this](Rtl::TObject* Sender) { MasterChanged(Sender); });
    FDataLink->SetOnMasterDisable([this](Rtl::TObject* Sender) { MasterDisabled(Sender); });
}

TBaseXDataset::~TBaseXDataset()
{
    Destroying();
    // Closing runs our overrides, which the TDataSet destructor can no longer reach.
    try {
        Close();
    } catch (...) {
        // A provider that fails to close is freed below all the same.
    }
    FDataLink.reset();
    FProvider.reset();
    ClearMemData();
}

// --- component links ---------------------------------------------------------------------------

void TBaseXDataset::Notification(Rtl::TComponent* AComponent, Rtl::TOperation Operation)
{
    TDataSet::Notification(AComponent, Operation);
    if (Operation == Rtl::opRemove && AComponent != nullptr && AComponent == FDatabase) SetDatabase(nullptr);
}

TDataSource* TBaseXDataset::GetDataSource() const
{
    return FDataLink ? FDataLink->GetDataSource() : nullptr;
}

void TBaseXDataset::SetDataSource(TDataSource* Value)
{
    if (Value == GetDataSource()) return;
    if (IsLinkedTo(Value)) throw Rtl::Exception("Recursive");
    if (GetActive()) SetState(dsBrowse);
    if (TDataSource* Old = GetDataSource()) Old->RemoveFreeNotification(this);
    FDataLink->SetDataSource(Value);
    if (Value) Value->FreeNotification(this);
}

// --- editing state -----------------------------------------------------------------------------

void TBaseXDataset::DataEvent(TDataEvent Event, std::intptr_t Info)
{
    if (Event == deUpdateState && GetState() != dsEdit && GetState() != dsInsert &&
        !ComponentState().Contains(Rtl::csDestroying))
        FModifiedFields.clear();
    TDataSet::DataEvent(Event, Info);
}

// --- slots -------------------------------------------------------------------------------------

void TBaseXDataset::LoadLazyBlob(Rtl::TStream&, TField*) {}
void TBaseXDataset::MasterChanged(Rtl::TObject*) {}
void TBaseXDataset::MasterDisabled(Rtl::TObject*) {}

bool TBaseXDataset::LocateRecord(const std::string&, const Rtl::Variant&, TLocateOptions, bool, const std::string&)
{
    return false;
}

void TBaseXDataset::DoRecordDelete(int)
{
    if (FOnRecordDelete) FOnRecordDelete(this);
}

void TBaseXDataset::DoRecordInsert(int)
{
    if (FOnRecordInsert) FOnRecordInsert(this);
}

void TBaseXDataset::DoRecordUpdate(int)
{
    if (FOnRecordUpdate) FOnRecordUpdate(this);
}

void TBaseXDataset::SetLazyBlob(bool Value)
{
    CheckInactive();
    FLazyBlob = Value;
}

// --- TXDataset ---------------------------------------------------------------------------------

Rtl::TPropertyList TXDataset::PublishedProperties()
{
    // The dataset's own properties come before the ones every dataset publishes. Params and the
    // events have no form text of their own here: parameters come back from the markers of SQL,
    // handlers are assigned in code.
    Rtl::TPropertyList Own = Rtl::Inherit(
        Rtl::TComponent::PublishedProperties(),
        {
            Rtl::ComponentProperty("Database", &TBaseXDataset::GetDatabase, &TBaseXDataset::SetDatabase),
            Rtl::ComponentProperty("DataSource", &TBaseXDataset::GetDataSource, &TBaseXDataset::SetDataSource),
            Rtl::StringsProperty("SQL", &TBaseXDataset::GetSQL, &TBaseXDataset::SetSQL),
        });
    return Rtl::Inherit(std::move(Own), TDataSet::PublishedProperties());
}

void RegisterXDatasetClasses()
{
    Rtl::RegisterClass<TXDataset>("TXDataset");
}

namespace {

// Any program that creates a TXDataset links this file, so forms can name the class at once.
const bool XDatasetRegistered = (RegisterXDatasetClasses(), true);

}  // namespace

}  // namespace Quorvel
