// Shared pieces of the dataset tests: a table of people in a memory dataset, and a data link
// that records what the dataset tells it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <quorvel/data/datalink.h>
#include <quorvel/data/dataset.h>
#include <quorvel/data/fields.h>

#include "support/memory_dataset.h"

namespace DataSetTest {

// ID (integer), NAME (string 20), CITY (string 20), NOTES (memo); row i has ID i and NAME
// "Name i", for i = 1..Rows.
inline void FillPeople(QuorvelTest::TMemoryDataSet& DataSet, int Rows)
{
    DataSet.AddColumn("ID", Data::ftInteger);
    DataSet.AddColumn("NAME", Data::ftString, 20);
    DataSet.AddColumn("CITY", Data::ftString, 20);
    DataSet.AddColumn("NOTES", Data::ftMemo);
    for (int I = 1; I <= Rows; ++I)
        DataSet.AddRow({I, "Name " + std::to_string(I), I % 2 ? "Odd" : "Even", Rtl::Variant::Null()});
}

inline int Id(Data::TDataSet& DataSet) { return DataSet.FieldByName("ID")->GetAsInteger(); }

// Records the notifications it receives as short words.
class TRecordingLink : public Data::TDataLink {
public:
    std::vector<std::string> Log;
    std::vector<int> Scrolls;

    // The ID of every record in the link's window, read as a grid does (moving the active
    // record through the window and back).
    std::vector<int> WindowIds()
    {
        std::vector<int> Result;
        const int Saved = GetActiveRecord();
        for (int I = 0; I < GetRecordCount(); ++I) {
            SetActiveRecord(I);
            Result.push_back(Id(*GetDataSet()));
        }
        SetActiveRecord(Saved);
        return Result;
    }

protected:
    void ActiveChanged() override { Log.push_back(GetActive() ? "active" : "inactive"); }
    void EditingChanged() override { Log.push_back(GetEditing() ? "editing" : "browsing"); }
    void DataSetChanged() override { Log.push_back("changed"); }
    void DataSetScrolled(int Distance) override
    {
        Scrolls.push_back(Distance);
        Log.push_back("scrolled");
    }
    void RecordChanged(Data::TField* Field) override
    {
        Log.push_back(Field ? "field " + Field->GetFieldName() : "record");
    }
    void CheckBrowseMode() override { Log.push_back("checkbrowse"); }
    void UpdateData() override { Log.push_back("updatedata"); }
};

// A named dataset of people with a data source, owned by one owner component.
struct TPeople {
    Rtl::TComponent Owner{nullptr};
    QuorvelTest::TMemoryDataSet* DataSet = new QuorvelTest::TMemoryDataSet(&Owner);
    Data::TDataSource* Source = new Data::TDataSource(&Owner);

    explicit TPeople(int Rows = 12)
    {
        DataSet->SetName("People");
        FillPeople(*DataSet, Rows);
        Source->SetDataSet(DataSet);
    }
};

}  // namespace DataSetTest
