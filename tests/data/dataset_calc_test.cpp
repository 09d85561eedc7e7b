// Calculated and lookup fields, filtering through OnFilterRecord, bookmarks, and field access
// by name.
#include <gtest/gtest.h>

#include "dataset_fixture.h"

using namespace Data;
using namespace DataSetTest;

namespace {

// Orders (ORDER_ID, CUSTOMER_ID, AMOUNT) with a calculated LABEL and a lookup CUSTOMER_NAME
// from a customers table.
struct TOrders : ::testing::Test {
    // Every dataset and field below is created with &Owner as its owner, and none is deleted in
    // the fixture.
    Rtl::TComponent Owner{nullptr};
    QuorvelTest::TMemoryDataSet* Customers = new QuorvelTest::TMemoryDataSet(&Owner);
    QuorvelTest::TMemoryDataSet* Orders = new QuorvelTest::TMemoryDataSet(&Owner);
    TField* Label = nullptr;
    TField* CustomerName = nullptr;
    // Counts OnCalcFields calls so a test can tell whether a change recomputed the record.
    int CalcCalls = 0;

    void SetUp() override
    {
        Customers->AddColumn("ID", ftInteger);
        Customers->AddColumn("NAME", ftString, 30);
        Customers->AddRow({1, "Smith"});
        Customers->AddRow({2, "Jones"});
        Orders->SetName("Orders");
        Orders->AddColumn("ORDER_ID", ftInteger);
        Orders->AddColumn("CUSTOMER_ID", ftInteger);
        Orders->AddColumn("AMOUNT", ftInteger);
        Orders->AddRow({10, 1, 5});
        Orders->AddRow({11, 2, 7});
        // CUSTOMER_ID 3 matches no ID in Customers, so CUSTOMER_NAME reads as Null on this row.
        Orders->AddRow({12, 3, 9});   // a customer that does not exist
        Orders->AddRow({13, 1, 4});

        Label = new TStringField(&Owner);
        Label->SetFieldName("LABEL");
        Label->SetSize(40);
        Label->SetFieldKind(fkCalculated);
        Label->SetDataSet(Orders);
        CustomerName = new TStringField(&Owner);
        CustomerName->SetFieldName("CUSTOMER_NAME");
        CustomerName->SetSize(30);
        CustomerName->SetFieldKind(fkLookup);
        CustomerName->SetLookupDataSet(Customers);
        // CUSTOMER_ID in Orders is matched to ID in Customers, and NAME is the value returned; the
        // lookup test clears the result field to show that Open refuses a partial description.
        CustomerName->SetKeyFields("CUSTOMER_ID");
        CustomerName->SetLookupKeyFields("ID");
        CustomerName->SetLookupResultField("NAME");
        CustomerName->SetDataSet(Orders);
        // LABEL is built as "#" + ORDER_ID + " x" + AMOUNT, so order 10 with amount 5 gives "#10
        // x5".
        Orders->SetOnCalcFields([this](TDataSet* DS) {
            ++CalcCalls;
            Label->SetAsString("#" + DS->FieldByName("ORDER_ID")->GetAsString() + " x" +
                               DS->FieldByName("AMOUNT")->GetAsString());
        });
        Customers->Open();
        Orders->Open();
    }
};

TEST_F(TOrders, CalculatedAndLookupFieldsFollowEveryRecord)
{
    struct TRow {
        const char* Label;
        Rtl::Variant CustomerName;
    };
    const TRow Expected[] = {
        {"#10 x5", "Smith"}, {"#11 x7", "Jones"}, {"#12 x9", Rtl::Variant::Null()}, {"#13 x4", "Smith"}};
    // The calculated LABEL has field number 0, while AMOUNT, the third data column, has 3, so
    // numbering counts data columns from 1.
    EXPECT_EQ(Label->GetFieldNo(), 0);
    EXPECT_EQ(Orders->FieldByName("AMOUNT")->GetFieldNo(), 3);
    for (const TRow& Row : Expected) {
        EXPECT_EQ(Label->GetAsString(), Row.Label);
        // Only order 12 expects Null; every other row also compares the name.
        EXPECT_EQ(CustomerName->GetAsVariant().IsNull(), Row.CustomerName.IsNull()) << Row.Label;
        if (!Row.CustomerName.IsNull()) {
            EXPECT_EQ(CustomerName->GetAsString(), Row.CustomerName.ToString());
        }
        Orders->Next();
    }
}

TEST_F(TOrders, AutoCalcFieldsRecomputesWhileEditing)
{
    Orders->Edit();
    Orders->FieldByName("AMOUNT")->SetAsInteger(50);
    // With AutoCalcFields on, each field write recomputes LABEL and the lookup at once.
    EXPECT_EQ(Label->GetAsString(), "#10 x50");
    Orders->FieldByName("CUSTOMER_ID")->SetAsInteger(2);
    EXPECT_EQ(CustomerName->GetAsString(), "Jones");
    Orders->Cancel();

    Orders->SetAutoCalcFields(false);
    Orders->Edit();
    const int Before = CalcCalls;
    Orders->FieldByName("AMOUNT")->SetAsInteger(60);
    // With it off, the write does not call OnCalcFields, and LABEL keeps the old amount.
    EXPECT_EQ(CalcCalls, Before);
    EXPECT_EQ(Label->GetAsString(), "#10 x5");
    Orders->Post();   // posting re-reads the record, which computes it
    EXPECT_EQ(Label->GetAsString(), "#10 x60");
}

TEST_F(TOrders, LookupFieldsNeedTheirWholeDescription)
{
    Orders->Close();
    CustomerName->SetLookupResultField("");
    try {
        Orders->Open();
        FAIL();
    } catch (const EDatabaseError& E) {
        // The message starts with the dataset name set in SetUp, and the failed Open leaves the
        // dataset closed.
        EXPECT_STREQ(E.what(), "Orders: Lookup information for field 'CUSTOMER_NAME' is incomplete");
    }
    EXPECT_FALSE(Orders->GetActive());
}

TEST_F(TOrders, AFilterShowsOnlyAcceptedRecords)
{
    Orders->Close();
    Orders->SetOnFilterRecord([](TDataSet* DS, bool& Accept) {
        // The filter callback runs with the dataset in dsFilter; only customer 1, that is orders
        // 10 and 13, passes.
        EXPECT_EQ(DS->GetState(), dsFilter);
        Accept = DS->FieldByName("CUSTOMER_ID")->GetAsInteger() == 1;
    });
    Orders->SetFiltered(true);
    Orders->Open();
    std::vector<int> Seen;
    for (; !Orders->GetEOF(); Orders->Next()) Seen.push_back(Orders->FieldByName("ORDER_ID")->GetAsInteger());
    EXPECT_EQ(Seen, (std::vector<int>{10, 13}));
    Orders->Last();
    // Prior from 13 skips the hidden 11 and 12 and lands on 10 without reaching BOF.
    Orders->Prior();
    EXPECT_EQ(Orders->FieldByName("ORDER_ID")->GetAsInteger(), 10);
    EXPECT_FALSE(Orders->GetBOF());

    // A new handler takes effect on the next move: First finds no accepted record, so the dataset
    // reads as empty and at EOF.
    Orders->SetOnFilterRecord([](TDataSet*, bool& Accept) { Accept = false; });
    Orders->First();
    EXPECT_TRUE(Orders->IsEmpty());
    EXPECT_TRUE(Orders->GetEOF());
}

TEST_F(TOrders, BookmarksReturnToTheirRecord)
{
    Orders->Next();
    const TBookmark Second = Orders->GetBookmark();
    Orders->Last();
    const TBookmark Last = Orders->GetBookmark();
    // CompareBookmarks returns -1 or 1 by record order; Second is order 11 and Last is order 13.
    EXPECT_EQ(Orders->CompareBookmarks(Second, Last), -1);
    EXPECT_EQ(Orders->CompareBookmarks(Last, Second), 1);
    EXPECT_TRUE(Orders->BookmarkValid(Second));
    int Scrolls = 0;
    Orders->SetAfterScroll([&](TDataSet*) { ++Scrolls; });
    Orders->GotoBookmark(Second);
    EXPECT_EQ(Orders->FieldByName("ORDER_ID")->GetAsInteger(), 11);
    // GotoBookmark scrolls once, and the empty bookmark below must not fire AfterScroll.
    EXPECT_EQ(Scrolls, 1);
    Orders->GotoBookmark({});   // an empty bookmark goes nowhere
    EXPECT_EQ(Scrolls, 1);
    // The cursor is on order 11, so deleting it leaves Second pointing at no record.
    Orders->Delete();
    EXPECT_FALSE(Orders->BookmarkValid(Second));
    EXPECT_THROW(Orders->GotoBookmark(Second), EDatabaseError);
    Orders->Insert();
    EXPECT_TRUE(Orders->GetBookmark().empty());   // a record being inserted has none yet
    Orders->Cancel();
}

TEST_F(TOrders, FieldsAreFoundByNameCaseInsensitively)
{
    EXPECT_EQ(Orders->FieldByName("order_id"), Orders->FindField("ORDER_ID"));
    EXPECT_EQ(Orders->FindField("NOPE"), nullptr);
    try {
        Orders->FieldByName("NOPE");
        FAIL();
    } catch (const EDatabaseError& E) {
        // FindField returns null for an unknown name, while FieldByName throws with the dataset
        // name as prefix.
        EXPECT_STREQ(E.what(), "Orders: Field 'NOPE' not found");
    }
    std::vector<TField*> List;
    // Names are split on semicolons, surrounding spaces are ignored, matching ignores case, and
    // the list keeps the given order.
    Orders->GetFieldList(List, "AMOUNT; order_id");
    ASSERT_EQ(List.size(), 2u);
    EXPECT_EQ(List[0]->GetFieldName(), "AMOUNT");
    const Rtl::Variant Values = Orders->GetFieldValue("ORDER_ID;AMOUNT");
    ASSERT_TRUE(Values.IsArray());
    // Several names give a variant array in that order; element 1 is the AMOUNT of order 10, which
    // is 5.
    EXPECT_EQ(Values.ToArray()[1].ToInteger(), 5);
    // One unknown name fails the whole list.
    EXPECT_THROW(Orders->GetFieldList(List, "AMOUNT;NOPE"), EDatabaseError);
}

TEST_F(TOrders, LocateAndLookupSearchTheTable)
{
    // "jon" matches "Jones" only as a case-insensitive prefix; the failed Locate below leaves the
    // cursor on ID 2.
    EXPECT_TRUE(Customers->Locate("NAME", "jon", TLocateOptions{loCaseInsensitive, loPartialKey}));
    EXPECT_EQ(Customers->FieldByName("ID")->GetAsInteger(), 2);
    EXPECT_FALSE(Customers->Locate("NAME", "jon", TLocateOptions{loCaseInsensitive}));
    EXPECT_EQ(Customers->FieldByName("ID")->GetAsInteger(), 2);
    // A key list takes an array with one value per field: customer 1 with amount 4 is order 13.
    EXPECT_TRUE(Orders->Locate("CUSTOMER_ID;AMOUNT", Rtl::VarArrayOf({1, 4}), {}));
    EXPECT_EQ(Orders->FieldByName("ORDER_ID")->GetAsInteger(), 13);
    // The string "1" finds integer ID 1, and an ID with no row gives Null.
    EXPECT_EQ(Customers->Lookup("ID", "1", "NAME").ToString(), "Smith");
    EXPECT_TRUE(Customers->Lookup("ID", 9, "NAME").IsNull());
}

}  // namespace
