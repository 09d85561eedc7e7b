// TField's behaviour beyond formats: validation and change events, old and new values through
// the dataset's temporary states, binding to a dataset's field list, field definitions.
#include <memory>

#include <gtest/gtest.h>

#include <quorvel/data/dberrors.h>
#include <quorvel/data/fielddefs.h>
#include <quorvel/data/fields.h>
#include <quorvel/rtl/exceptions.h>

#include "fields_store.h"

using namespace Data;
using FieldsTest::TStoreDataSet;

namespace {

// The dataset's field list owns the field once it is bound; until then the test does.
TField* MakeInteger(TStoreDataSet& DataSet, const std::string& Name) {
    // The unique_ptr frees the field if binding throws, as it does for a duplicate name, and is
    // released only once the dataset's list owns it.
    auto Field = std::make_unique<TIntegerField>(nullptr);
    Field->SetFieldName(Name);
    Field->SetDataSet(&DataSet);
    return Field.release();
}

// The validator sees 5, null and -3 in turn. Throwing for -3 leaves the cleared value in place, so
// only 5 and the clear count as changes.
TEST(FieldsBehaviour, OnValidateSeesTheNewValueAndCanRejectIt) {
    TStoreDataSet DataSet;
    TField* Field = MakeInteger(DataSet, "Qty");
    Field->SetAsInteger(1);
    std::vector<std::string> Seen;
    Field->SetOnValidate([&](TField* Sender) {
        Seen.push_back(Sender->IsNull() ? "null" : Sender->GetAsString());
        if (!Sender->IsNull() && Sender->GetAsInteger() < 0) throw EDatabaseError("negative");
    });
    int Changes = 0;
    Field->SetOnChange([&](TField*) { ++Changes; });

    Field->SetAsInteger(5);
    Field->Clear();
    EXPECT_THROW(Field->SetAsInteger(-3), EDatabaseError);
    EXPECT_EQ(Seen, (std::vector<std::string>{"5", "null", "-3"}));
    // The rejected value was never stored nor reported as a change.
    EXPECT_TRUE(Field->IsNull());
    EXPECT_EQ(Changes, 2);
    // After validation the field reads the dataset again.
    Field->SetOnValidate(nullptr);
    Field->SetAsInteger(8);
    EXPECT_EQ(Field->GetAsInteger(), 8);
}

TEST(FieldsBehaviour, OldAndNewValueUseTheDatasetsTemporaryStates) {
    TStoreDataSet DataSet;
    TField* Field = MakeInteger(DataSet, "Id");
    Field->SetAsInteger(1);
    // The old value is saved as 1 before the field becomes 2.
    DataSet.SaveOldValues();
    Field->SetAsInteger(2);
    EXPECT_EQ(Field->GetOldValue().ToInteger(), 1);
    EXPECT_EQ(Field->GetNewValue().ToInteger(), 2);
    EXPECT_EQ(Field->GetValue().ToInteger(), 2);
    // Reading old and new values leaves the dataset in its own state afterwards.
    EXPECT_EQ(DataSet.GetState(), dsInactive);
    // Setting the new value changes the current value too.
    Field->SetNewValue(Rtl::Variant(3));
    EXPECT_EQ(Field->GetAsInteger(), 3);
}

TEST(FieldsBehaviour, FieldWithoutDatasetReportsIt) {
    TIntegerField Field(nullptr);
    Field.SetFieldName("Lone");
    try {
        Field.GetAsInteger();
        FAIL() << "no error";
    } catch (const EDatabaseError& E) {
        EXPECT_STREQ(E.what(), "Field 'Lone' has no dataset");
    }
}

// Names are matched without regard to case: "b" finds B and "a" clashes with A. A rename to a name
// in use is also refused.
TEST(FieldsBehaviour, FieldListBindingNamesAndIndexes) {
    TStoreDataSet DataSet;
    DataSet.SetName("Orders");
    TField* A = MakeInteger(DataSet, "A");
    TField* B = MakeInteger(DataSet, "B");
    TField* C = MakeInteger(DataSet, "C");
    TFields& Fields = DataSet.GetFields();
    EXPECT_EQ(Fields.Count(), 3);
    EXPECT_EQ(C->Index(), 2);
    EXPECT_EQ(Fields.FieldByName("b"), B);
    EXPECT_EQ(Fields.FindField("missing"), nullptr);
    try {
        Fields.FieldByName("missing");
        FAIL() << "no error";
    } catch (const EDatabaseError& E) {
        EXPECT_STREQ(E.what(), "Orders: Field 'missing' not found");
    }
    try {
        MakeInteger(DataSet, "a");
        FAIL() << "no error";
    } catch (const EDatabaseError& E) {
        EXPECT_STREQ(E.what(), "Orders: Duplicate field name 'a'");
    }
    EXPECT_THROW(B->SetFieldName("C"), EDatabaseError);

    // Moving C to index 0 pushes A to 1. Deleting A then leaves C and B, so B is at 1.
    C->SetIndex(0);
    EXPECT_EQ(Fields[0], C);
    EXPECT_EQ(A->Index(), 1);
    // A field deleted by its owner leaves the list.
    delete A;
    EXPECT_EQ(Fields.Count(), 2);
    EXPECT_EQ(Fields.IndexOf(B), 1);
    // Moving a field to another dataset.
    TStoreDataSet Other;
    // Rebinding moves the field out of this list and into the other dataset's list.
    B->SetDataSet(&Other);
    EXPECT_EQ(Fields.Count(), 1);
    EXPECT_EQ(B->GetDataSet(), &Other);
    EXPECT_EQ(Other.GetFields().Count(), 1);
    // An index past the end throws a list error.
    EXPECT_THROW(Fields.GetField(5), Rtl::EListError);
}

TEST(FieldsBehaviour, OwnedFieldsAndListAgreeOnDeletion) {
    // Fields owned by a component outlive nothing: whoever deletes first, nothing is deleted twice.
    Rtl::TComponent Owner(nullptr);
    {
        TStoreDataSet DataSet;
        auto* Field = new TStringField(&Owner);
        Field->SetFieldName("S");
        Field->SetDataSet(&DataSet);
        EXPECT_EQ(Owner.ComponentCount(), 1);
    }
    EXPECT_EQ(Owner.ComponentCount(), 0);
    auto* DataSet = new TStoreDataSet(&Owner);
    auto* Field = new TStringField(&Owner);
    Field->SetFieldName("S");
    Field->SetDataSet(DataSet);
    // Deleting the field first takes it out of the dataset's list.
    delete Field;
    EXPECT_EQ(DataSet->GetFields().Count(), 0);
}

TEST(FieldsBehaviour, LookupDataSetIsForgottenWhenDestroyed) {
    TStoreDataSet DataSet;
    TField* Field = MakeInteger(DataSet, "CustName");
    auto Lookup = std::make_unique<TStoreDataSet>();
    // Once it is a lookup field, the field is of kind fkLookup and cannot be modified.
    Field->SetLookup(true);
    Field->SetLookupDataSet(Lookup.get());
    Field->SetKeyFields("CustId");
    EXPECT_EQ(Field->GetFieldKind(), fkLookup);
    EXPECT_FALSE(Field->CanModify());
    // Destroying the lookup dataset clears the field's pointer to it.
    Lookup.reset();
    EXPECT_EQ(Field->GetLookupDataSet(), nullptr);
}

TEST(FieldsBehaviour, SizeAndKindNeedAClosedDataset) {
    TStoreDataSet DataSet;
    DataSet.Columns = {{"S", ftString}};
    auto* Field = new TStringField(nullptr);
    Field->SetFieldName("S");
    Field->SetDataSet(&DataSet);
    // A negative size is refused, and so is any size for an integer field.
    EXPECT_THROW(Field->SetSize(-1), EDatabaseError);
    TIntegerField Int(nullptr);
    EXPECT_THROW(Int.SetSize(4), EDatabaseError);
    // While the dataset is open, neither size nor kind can change.
    DataSet.Open();
    try {
        Field->SetSize(30);
        FAIL() << "no error";
    } catch (const EDatabaseError& E) {
        EXPECT_STREQ(E.what(), "Cannot perform this operation on an open dataset");
    }
    EXPECT_THROW(Field->SetFieldKind(fkCalculated), EDatabaseError);
    DataSet.Close();
}

TEST(FieldDefs, AddFindAndCreateFields) {
    TStoreDataSet DataSet;
    TFieldDefs& Defs = DataSet.GetFieldDefs();
    // Fields are numbered from 1 in the order they are added, so Code is 3. Names are found
    // without regard to case, and both a repeated name in another case and an empty name are
    // refused.
    TFieldDef* Name = Defs.Add("Name", ftString, 25, true);
    TFieldDef* Price = Defs.Add("Price", ftFMTBcd, 2);
    Price->SetPrecision(10);
    TFieldDef* Code = Defs.Add("Code", ftInteger);
    Code->SetAttributes(TFieldAttributes{faReadonly});
    EXPECT_EQ(Code->GetFieldNo(), 3);
    EXPECT_EQ(Defs.IndexOf("PRICE"), 1);
    EXPECT_THROW(Defs.Add("name", ftInteger), EDatabaseError);
    EXPECT_THROW(Defs.Add("", ftInteger), EDatabaseError);
    EXPECT_THROW(Defs.Find("Nope"), EDatabaseError);

    // Each definition makes a field of the matching class. The field takes the size, required
    // flag, precision and read-only attribute, and is bound to the dataset.
    TField* NameField = Name->CreateField(nullptr);
    TField* PriceField = Price->CreateField(nullptr);
    TField* CodeField = Code->CreateField(nullptr);
    EXPECT_EQ(NameField->ClassName(), "TStringField");
    EXPECT_EQ(NameField->GetSize(), 25);
    EXPECT_TRUE(NameField->GetRequired());
    EXPECT_EQ(NameField->FieldNo(), 1);
    EXPECT_EQ(NameField->GetDataSet(), &DataSet);
    EXPECT_EQ(dynamic_cast<TFMTBCDField*>(PriceField)->GetPrecision(), 10);
    EXPECT_TRUE(CodeField->GetReadOnly());
    EXPECT_EQ(DataSet.GetFields().Count(), 3);

    // The field rounds to its column's scale and refuses what does not fit.
    PriceField->SetAsString("12.345");
    EXPECT_EQ(PriceField->GetAsString(), "12.34");
    // Precision 10 with scale 2 leaves eight digits before the point, and 123456789 has nine.
    EXPECT_THROW(PriceField->SetAsString("123456789"), EDatabaseError);
}

TEST(FieldDefs, UpdateDescribesTheDatasetOnceUntilChanged) {
    TStoreDataSet DataSet;
    DataSet.Columns = {{"Id", ftInteger}, {"Name", ftString}};
    TFieldDefs& Defs = DataSet.GetFieldDefs();
    // Update describes the dataset without opening it. A string column given no size gets 10.
    Defs.Update();
    EXPECT_EQ(DataSet.DescribeCount, 1);
    EXPECT_TRUE(Defs.GetUpdated());
    EXPECT_EQ(Defs.Count(), 2);
    EXPECT_EQ(Defs[1]->GetSize(), 10);
    EXPECT_FALSE(DataSet.GetActive());
    // A second Update skips the description while the definitions are marked updated. After Clear,
    // the next Update describes the dataset again.
    Defs.Update();
    EXPECT_EQ(DataSet.DescribeCount, 1);
    Defs.Clear();
    EXPECT_FALSE(Defs.GetUpdated());
    Defs.Update();
    EXPECT_EQ(DataSet.DescribeCount, 2);
    EXPECT_EQ(Defs.Count(), 2);
}

}  // namespace
