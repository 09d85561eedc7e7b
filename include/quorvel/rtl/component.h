// The component model: components that own other components, know their names, tell each other
// when they go away, and learn when a form reader has finished filling them (Loaded).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <quorvel/rtl/object.h>

namespace Rtl {

// A small set of the members of an unscoped enumeration with at most 64 members, as the platform
// writes "csLoading in ComponentState". A member converts to a one-element set, so
// `if (ComponentState() & csReading)` and `ComponentState().Contains(csReading)` both read well.
template <typename E>
class TSet {
public:
    constexpr TSet() = default;
    constexpr TSet(E Member) : FBits(Bit(Member)) {}
    constexpr TSet(std::initializer_list<E> Members)
    {
        for (E M : Members) FBits |= Bit(M);
    }

    constexpr bool Contains(E Member) const { return (FBits & Bit(Member)) != 0; }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr TSet& Include(E Member)
    {
        FBits |= Bit(Member);
        return *this;
    }
    constexpr TSet& Exclude(E Member)
    {
        FBits &= ~Bit(Member);
        return *this;
    }
    constexpr explicit operator bool() const { return FBits != 0; }
    constexpr std::uint64_t Bits() const { return FBits; }

    // Intersection (also written A * B, as the platform does), union, difference.
    friend constexpr TSet operator&(TSet A, TSet B) { return FromBits(A.FBits & B.FBits); }
    friend constexpr TSet operator*(TSet A, TSet B) { return FromBits(A.FBits & B.FBits); }
    friend constexpr TSet operator|(TSet A, TSet B) { return FromBits(A.FBits | B.FBits); }
    friend constexpr TSet operator+(TSet A, TSet B) { return FromBits(A.FBits | B.FBits); }
    friend constexpr TSet operator-(TSet A, TSet B) { return FromBits(A.FBits & ~B.FBits); }
    friend constexpr bool operator==(TSet A, TSet B) { return A.FBits == B.FBits; }

private:
    static constexpr std::uint64_t Bit(E Member) { return std::uint64_t{1} << static_cast<unsigned>(Member); }
    static constexpr TSet FromBits(std::uint64_t Bits)
    {
        TSet S;
        S.FBits = Bits;
        return S;
    }
    std::uint64_t FBits = 0;
};

enum TComponentStateItem {
    csLoading,           // read from a form; cleared by Loaded
    csReading,           // its properties are being assigned by a form reader
    csWriting,           // being written to a form
    csDestroying,        // its destructor has begun
    csDesigning,         // lives in a designer, not in a running application
    csAncestor,
    csUpdating,
    csFixups,
    csFreeNotification,  // some component asked to hear of its destruction
};
using TComponentState = TSet<TComponentStateItem>;

enum TOperation { opInsert, opRemove };

class TComponent;
class TFormReader;  // source/rtl: the form reader sets csLoading/csReading

// A class's published properties (properties.h declares the descriptor).
struct TPropertyInfo;
using TPropertyList = std::vector<TPropertyInfo>;

// A named object with an owner. The owner deletes the components it owns when it is destroyed;
// components that hold pointers to components of another owner ask for FreeNotification so that
// they hear of their destruction through Notification. Single-threaded, like every component.
class TComponent : public TObject {
public:
    // Inserts the new component into AOwner (when given), which then owns and deletes it. A
    // component created by a designing owner is designing too.
    explicit TComponent(TComponent* AOwner);
    // Sets csDestroying (on owned components too), sends opRemove to every component that asked
    // for FreeNotification, deletes the owned components in reverse order of insertion, and
    // leaves its owner. Never throws. A component deleted by its owner already has csDestroying
    // in its own (derived) destructor; one deleted directly has it only from here on, unless
    // its destructor calls Destroying() first.
    ~TComponent() override;

    std::string ClassName() const override { return "TComponent"; }

    // The properties a form stores for this class (Tag). Each component class that publishes
    // properties declares its own, extending its base's with Rtl::Inherit (properties.h).
    static TPropertyList PublishedProperties();

    TComponent* Owner() const { return FOwner; }
    TComponent* GetOwner() const { return FOwner; }

    // The owned components in insertion order.
    const std::vector<TComponent*>& Components() const { return FComponents; }
    // Raises EListError when Index is out of bounds.
    TComponent* Components(int Index) const;
    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    // Position in the owner's list, -1 without owner.
    int ComponentIndex() const;

    const std::string& GetName() const { return FName; }
    // Raises EComponentError "'X' is not a valid component name." for a non-identifier and
    // "A component named X already exists." when a sibling has the name (case-insensitive).
    // The empty name is allowed and never clashes.
    virtual void SetName(const std::string& NewName);

    std::int64_t GetTag() const { return FTag; }
    void SetTag(std::int64_t Value) { FTag = Value; }

    TComponentState ComponentState() const { return FComponentState; }

    // Marks this component and (when SetChildren) everything it owns as living in a designer.
    void SetDesigning(bool Value, bool SetChildren = true);

    // The owned component of that name (case-insensitive); nullptr when none or Name is empty.
    TComponent* FindComponent(const std::string& Name) const;

    // Takes AComponent from its current owner (if any) and owns it; raises EComponentError when
    // its name clashes with an owned component. Sends opInsert to this component's Notification.
    void InsertComponent(TComponent* AComponent);
    // Gives up ownership of AComponent (the caller then owns it); sends opRemove first.
    void RemoveComponent(TComponent* AComponent);

    // AComponent will receive Notification(this, opRemove) when this component is destroyed,
    // and this one hears of AComponent's destruction likewise. Between components of the same
    // owner the owner's notifications already do this.
    void FreeNotification(TComponent* AComponent);
    // Undoes FreeNotification in both directions.
    void RemoveFreeNotification(TComponent* AComponent);

    // Sets csDestroying on this component and everything it owns. Called by the destructor;
    // a derived destructor that must stop its children from using it may call it earlier.
    void Destroying();

    // Told about components inserted into or removed from this component's owner, and about
    // the destruction of components it asked to watch. On opRemove from a destructor AComponent
    // is already partly destroyed: compare the pointer, call nothing on it. Overrides must call
    // the inherited one, which forgets the free notification link and passes the news on to the
    // owned components.
    virtual void Notification(TComponent* AComponent, TOperation Operation);

    // Called once after a form reader has filled this component and every other component of
    // the form and resolved references between them. The base clears csLoading; overrides call
    // it first.
    virtual void Loaded();

protected:
    // Deletes the owned components, last inserted first. Called by the destructor; a derived
    // destructor whose children depend on its own members may call it earlier.
    void DestroyComponents();

    // Lets a form reader or a tool mark the state of a component it fills.
    void SetComponentState(TComponentStateItem Item, bool Value);

    // Throws EComponentError when NewName cannot become the name of AComponent (one of this
    // component's children, or nullptr when the component has no owner).
    virtual void ValidateRename(TComponent* AComponent, const std::string& CurName,
                                const std::string& NewName);

private:
    friend class TFormReader;

    void Insert(TComponent* AComponent);
    void Remove(TComponent* AComponent);
    void RemoveQuietly(TComponent* AComponent) noexcept;
    void RemoveNotification(TComponent* AComponent);
    void RemoveFreeNotifications() noexcept;

    TComponent* FOwner = nullptr;
    std::string FName;
    std::int64_t FTag = 0;
    TComponentState FComponentState;
    std::vector<TComponent*> FComponents;     // owned, insertion order
    std::vector<TComponent*> FFreeNotifies;   // components linked by FreeNotification (both ways)
};

// True when S is a valid identifier (letter or underscore first, then letters, digits,
// underscores; ASCII only).
bool IsValidIdent(const std::string& S);

}  // namespace Rtl
