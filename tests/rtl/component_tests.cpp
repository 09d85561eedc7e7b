// Ownership, names and free notifications of TComponent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <quorvel/rtl/component.h>
#include <quorvel/rtl/exceptions.h>

using namespace Rtl;

namespace {

// Records its own destruction and every notification it hears.
class TProbe : public TComponent {
public:
    // The probe keeps a reference to the test's log, so the log must outlive every probe.
    TProbe(TComponent* AOwner, std::string Id, std::vector<std::string>& Log) : TComponent(AOwner), FId(std::move(Id)), FLog(Log) {}
    ~TProbe() override
    {
        // TProbe's destructor runs before TComponent's, so this shows whether the owner marked the
        // component csDestroying before freeing it.
        FLog.push_back("delete " + FId + (ComponentState().Contains(csDestroying) ? " (destroying)" : ""));
    }
    void Notification(TComponent* AComponent, TOperation Operation) override
    {
        // The base runs first so TComponent's own opRemove handling still takes place; Watched is
        // cleared only when the removed component is the one it points at.
        TComponent::Notification(AComponent, Operation);
        if (Operation == opRemove && AComponent == Watched) {
            Watched = nullptr;
            FLog.push_back(FId + " lost watched");
        }
    }
    // Set by the tests to another component; only an opRemove notification clears it.
    TComponent* Watched = nullptr;

private:
    std::string FId;
    std::vector<std::string>& FLog;
};

// The owner logs before freeing its children and without csDestroying. The children then go in
// reverse order of creation, each already marked csDestroying.
TEST(ComponentTest, OwnerDeletesItsComponentsLastFirstWithDestroyingSet)
{
    std::vector<std::string> Log;
    auto* Owner = new TProbe(nullptr, "owner", Log);
    new TProbe(Owner, "a", Log);
    new TProbe(Owner, "b", Log);
    new TProbe(Owner, "c", Log);
    EXPECT_EQ(Owner->ComponentCount(), 3);
    delete Owner;
    EXPECT_EQ(Log, (std::vector<std::string>{"delete owner", "delete c (destroying)", "delete b (destroying)",
                                             "delete a (destroying)"}));
}

// Deleting a child takes it out of its owner's list, and the owner passes opRemove on to the
// components it still owns.
TEST(ComponentTest, DeletedComponentLeavesItsOwnerAndSiblingsHearOfIt)
{
    std::vector<std::string> Log;
    TProbe Owner(nullptr, "owner", Log);
    auto* Db = new TProbe(&Owner, "db", Log);
    auto* Ds = new TProbe(&Owner, "ds", Log);
    Ds->Watched = Db;  // same owner: the owner's notification is enough
    delete Db;
    // The count drops from 2 to 1, and the survivor moves to index 0.
    EXPECT_EQ(Owner.ComponentCount(), 1);
    EXPECT_EQ(Owner.Components(0), Ds);
    EXPECT_EQ(Ds->Watched, nullptr);
    EXPECT_EQ(Ds->Owner(), &Owner);
}

// Across owners only a FreeNotification link delivers opRemove, and RemoveFreeNotification undoes
// Other's link. Ds's link keeps csFreeNotification set. A count of exactly one lost-watched line
// shows the notice arrives once.
TEST(ComponentTest, FreeNotificationAcrossOwnersFiresOnceAndStopsWhenRemoved)
{
    std::vector<std::string> Log;
    auto Form1 = std::make_unique<TProbe>(nullptr, "form1", Log);
    auto Form2 = std::make_unique<TProbe>(nullptr, "form2", Log);
    auto* Db = new TProbe(Form1.get(), "db", Log);
    auto* Ds = new TProbe(Form2.get(), "ds", Log);
    auto* Other = new TProbe(Form2.get(), "other", Log);
    Ds->Watched = Db;
    Db->FreeNotification(Ds);
    Other->Watched = Db;  // asked for nothing: hears nothing
    Db->FreeNotification(Other);
    Db->RemoveFreeNotification(Other);
    EXPECT_TRUE(Db->ComponentState().Contains(csFreeNotification));

    delete Db;
    EXPECT_EQ(Ds->Watched, nullptr);
    EXPECT_EQ(Other->Watched, Db);
    EXPECT_EQ(std::count(Log.begin(), Log.end(), "ds lost watched"), 1);
}

// Deleting the watcher must drop it from the watched component's list, so Db.reset notifies no
// one; the log holds only the two deletions, with no lost-watched line.
TEST(ComponentTest, WatcherDeletedFirstIsForgottenByTheWatched)
{
    // Runs under AddressSanitizer: a dangling link would be a use after free.
    std::vector<std::string> Log;
    auto Db = std::make_unique<TProbe>(nullptr, "db", Log);
    auto* Ds = new TProbe(nullptr, "ds", Log);
    Ds->Watched = Db.get();
    Db->FreeNotification(Ds);
    delete Ds;
    Db.reset();
    EXPECT_EQ(Log, (std::vector<std::string>{"delete ds", "delete db"}));
}

// SetName refuses non-identifiers, such as a leading digit, a space, a dot or a non-ASCII letter,
// and quotes the name in the message. Sibling names clash ignoring case, and FindComponent also
// ignores case.
TEST(ComponentTest, NamesAreIdentifiersUniqueAmongSiblingsIgnoringCase)
{
    TComponent Owner(nullptr);
    auto* A = new TComponent(&Owner);
    auto* B = new TComponent(&Owner);
    A->SetName("Db1");
    for (const char* Bad : {"1abc", "a b", "a.b", "ä"}) {
        try {
            B->SetName(Bad);
            FAIL() << Bad;
        } catch (const EComponentError& E) {
            EXPECT_EQ(E.Message(), std::string("'") + Bad + "' is not a valid component name.");
        }
    }
    try {
        B->SetName("DB1");
        FAIL();
    } catch (const EComponentError& E) {
        EXPECT_EQ(E.Message(), "A component named DB1 already exists.");
    }
    A->SetName("DB1");  // renaming itself in another case is fine
    EXPECT_EQ(Owner.FindComponent("db1"), A);
    EXPECT_EQ(Owner.FindComponent(""), nullptr);
    TComponent Elsewhere(nullptr);
    Elsewhere.SetName("DB1");  // no owner, no clash
    B->SetName("");
    auto* C = new TComponent(&Owner);
    EXPECT_EQ(C->GetName(), "");  // empty names never clash
}

// InsertComponent checks the name against the new siblings before moving, so a clash leaves C with
// its old owner. After the move, C takes the designing flag from its new owner, just as a
// component created under it does. RemoveComponent only detaches, so the test frees C itself.
TEST(ComponentTest, InsertComponentMovesOwnershipAndPassesDesigning)
{
    TComponent Designer(nullptr);
    Designer.SetDesigning(true);
    TComponent Runtime(nullptr);
    auto* C = new TComponent(&Runtime);
    C->SetName("X");
    auto* Clash = new TComponent(&Designer);
    Clash->SetName("x");
    EXPECT_THROW(Designer.InsertComponent(C), EComponentError);
    EXPECT_EQ(C->Owner(), &Runtime);
    delete Clash;
    Designer.InsertComponent(C);
    EXPECT_EQ(C->Owner(), &Designer);
    EXPECT_EQ(Runtime.ComponentCount(), 0);
    EXPECT_TRUE(C->ComponentState().Contains(csDesigning));
    auto* Created = new TComponent(&Designer);
    EXPECT_TRUE(Created->ComponentState() & csDesigning);
    Designer.RemoveComponent(C);
    EXPECT_EQ(C->Owner(), nullptr);
    delete C;
}

TEST(ComponentTest, NotificationThatThrowsDoesNotEscapeDestruction)
{
    // TThrower throws on every opRemove it receives.
    struct TThrower : TComponent {
        using TComponent::TComponent;
        void Notification(TComponent* AComponent, TOperation Operation) override
        {
            TComponent::Notification(AComponent, Operation);
            if (Operation == opRemove) throw EComponentError("refused");
        }
    };
    auto* Owner = new TComponent(nullptr);
    new TThrower(Owner);
    new TComponent(Owner);
    auto* Outside = new TComponent(nullptr);
    auto* Watcher = new TThrower(nullptr);
    Outside->FreeNotification(Watcher);
    // A throwing child and a throwing free-notification subscriber must not let the exception
    // leave delete.
    EXPECT_NO_THROW(delete Owner);
    EXPECT_NO_THROW(delete Outside);
    delete Watcher;
}

TEST(ComponentTest, ComponentsIndexOutOfBoundsRaises)
{
    TComponent Owner(nullptr);
    new TComponent(&Owner);
    // Components checks the index on both sides and throws EListError; ComponentIndex is the
    // position in the owner's list.
    EXPECT_THROW(Owner.Components(1), EListError);
    EXPECT_THROW(Owner.Components(-1), EListError);
    EXPECT_EQ(Owner.Components(0)->ComponentIndex(), 0);
}

}  // namespace
