/*
 * Keeps a tree of components in which each one lists the components it owns and points back at its
 * owner, and deleting a component deletes everything it owns. Moves between owners go through
 * InsertComponent and RemoveComponent, which check names and send Notification, and Notification
 * fans out to every owned component. Free notifications link components that do not share an
 * owner, in both directions, so each hears opRemove when the other goes. The destructor flags the
 * subtree, tells linked watchers, deletes owned components and only then leaves its owner.
 */
#include <quorvel/rtl/component.h>

#include <algorithm>

#include <quorvel/rtl/exceptions.h>
#include <quorvel/rtl/sysutils.h>


namespace Rtl {

namespace {

void EraseOne(std::vector<TComponent*>& List, TComponent* Item)
{
    auto It = std::find(List.begin(), List.end(), Item);
    if (It != List.end()) List.erase(It);
}

bool ContainsItem(const std::vector<TComponent*>& List, const TComponent* Item)
{
    return std::find(List.begin(), List.end(), Item) != List.end();
}

}  // namespace

// A letter or underscore first, then letters, digits or underscores, ASCII only: "Edit1" and "_x"
// pass, while "1Edit", "My.Name" and the empty string fail.
bool IsValidIdent(const std::string& S)
{
    if (S.empty()) return false;
    auto IsAlpha = [](char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_'; };
    if (!IsAlpha(S[0])) return false;
    return std::all_of(S.begin() + 1, S.end(), [&](char C) { return IsAlpha(C) || (C >= '0' && C <= '9'); });
}

TComponent::TComponent(TComponent* AOwner)
{
    if (AOwner) AOwner->InsertComponent(this);
}

// Destroying runs first so the whole subtree carries csDestroying before any handler runs;
// watchers are told while owned components still exist; leaving the owner comes last and quietly,
// since nothing may throw out of a destructor.
TComponent::~TComponent()
{
    Destroying();
    RemoveFreeNotifications();
    DestroyComponents();
    if (FOwner) FOwner->RemoveQuietly(this);
}

TComponent* TComponent::Components(int Index) const
{
    if (Index < 0 || Index >= ComponentCount())
        throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
    return FComponents[static_cast<std::size_t>(Index)];
}

int TComponent::ComponentIndex() const
{
    if (!FOwner) return -1;
    const auto& L = FOwner->FComponents;
    auto It = std::find(L.begin(), L.end(), this);
    return It == L.end() ? -1 : static_cast<int>(It - L.begin());
}

// An unchanged name returns before any check, and the empty name is allowed. Duplicates are
// checked against the owner's other components; with no owner the nullptr argument makes
// ValidateRename return at once, so only the identifier rule applies.
void TComponent::SetName(const std::string& NewName)
{
    if (FName == NewName) return;
    if (!NewName.empty() && !IsValidIdent(NewName))
        throw EComponentError("'" + NewName + "' is not a valid component name.");
    if (FOwner)
        FOwner->ValidateRename(this, FName, NewName);
    else
        ValidateRename(nullptr, FName, NewName);
    FName = NewName;
}

void TComponent::ValidateRename(TComponent* AComponent, const std::string& CurName, const std::string& NewName)
{
    // Skips the check for no component, an empty name, or a new name SameText equates with the
    // current one; otherwise only another owned component with the name is a clash.
    if (!AComponent || NewName.empty() || SameText(CurName, NewName)) return;
    if (TComponent* Found = FindComponent(NewName); Found && Found != AComponent)
        throw EComponentError("A component named " + NewName + " already exists.");
}

void TComponent::SetDesigning(bool Value, bool SetChildren)
{
    SetComponentState(csDesigning, Value);
    if (SetChildren)
        for (TComponent* C : FComponents) C->SetDesigning(Value, true);
}

void TComponent::SetComponentState(TComponentStateItem Item, bool Value)
{
    if (Value)
        FComponentState.Include(Item);
    else
        FComponentState.Exclude(Item);
}

// Searches only directly owned components, in insertion order, and returns the first SameText
// match; the empty name never matches.
TComponent* TComponent::FindComponent(const std::string& Name) const
{
    if (Name.empty()) return nullptr;
    for (TComponent* C : FComponents)
        if (SameText(C->FName, Name)) return C;
    return nullptr;
}

void TComponent::InsertComponent(TComponent* AComponent)
{
    if (!AComponent || AComponent->FOwner == this) return;
    // The name is checked before the component leaves its old owner, so a clash throws and leaves
    // it where it was.
    ValidateRename(AComponent, std::string(), AComponent->FName);
    if (AComponent->FOwner) AComponent->FOwner->RemoveComponent(AComponent);
    Insert(AComponent);
    if (FComponentState.Contains(csDesigning)) AComponent->SetDesigning(true);
    Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent)
{
    if (!AComponent || AComponent->FOwner != this) return;
    // Sent before Remove so the owner and its components hear of it while it is still owned.
    Notification(AComponent, opRemove);
    Remove(AComponent);
}

void TComponent::Insert(TComponent* AComponent)
{
    FComponents.push_back(AComponent);
    AComponent->FOwner = this;
}

void TComponent::Remove(TComponent* AComponent)
{
    EraseOne(FComponents, AComponent);
    AComponent->FOwner = nullptr;
}

void TComponent::FreeNotification(TComponent* AComponent)
{
    if (!AComponent || AComponent == this) return;
    // Components with the same owner already hear of each other through the owner's Notification
    // fan-out, so only other pairs are linked, both ways and without duplicates.
    if (!FOwner || AComponent->FOwner != FOwner) {
        if (!ContainsItem(FFreeNotifies, AComponent)) FFreeNotifies.push_back(AComponent);
        if (!ContainsItem(AComponent->FFreeNotifies, this)) AComponent->FFreeNotifies.push_back(this);
        AComponent->FComponentState.Include(csFreeNotification);
    }
    FComponentState.Include(csFreeNotification);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent)
{
    if (!AComponent) return;
    RemoveNotification(AComponent);
    AComponent->RemoveNotification(this);
}

void TComponent::RemoveNotification(TComponent* AComponent)
{
    EraseOne(FFreeNotifies, AComponent);
}

void TComponent::RemoveFreeNotifications() noexcept
{
    // The link is cut before the watcher hears of it, so a Notification override that forgets
    // to call the inherited one cannot make this loop forever.
    while (!FFreeNotifies.empty()) {
        TComponent* Watcher = FFreeNotifies.back();
        FFreeNotifies.pop_back();
        Watcher->RemoveNotification(this);
        try {
            Watcher->Notification(this, opRemove);
        } catch (...) {
        }
    }
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation)
{
    // Drops any free-notification link with the removed component in both directions, so no
    // pointer to it is left behind.
    if (Operation == opRemove && AComponent) RemoveFreeNotification(AComponent);
    // Handlers may delete components; re-check the bound on every step.
    for (std::size_t I = 0; I < FComponents.size(); ++I) FComponents[I]->Notification(AComponent, Operation);
}

void TComponent::Loaded()
{
    FComponentState.Exclude(csLoading);
}

void TComponent::Destroying()
{
    // The flag stops a second pass over a subtree that is already destroying.
    if (FComponentState.Contains(csDestroying)) return;
    FComponentState.Include(csDestroying);
    for (TComponent* C : FComponents) C->Destroying();
}

void TComponent::DestroyComponents()
{
    // Takes from the back; RemoveQuietly clears the child's owner before delete, so its destructor
    // does not reach back into this list.
    while (!FComponents.empty()) {
        TComponent* Instance = FComponents.back();
        // The remaining siblings hear of it, as they may point at it.
        RemoveQuietly(Instance);
        delete Instance;
    }
}

void TComponent::RemoveQuietly(TComponent* AComponent) noexcept
{
    // Runs during destruction: a Notification override that throws must neither escape a
    // destructor nor keep the component in the list.
    try {
        Notification(AComponent, opRemove);
    } catch (...) {
    }
    Remove(AComponent);
}

}  // namespace Rtl
