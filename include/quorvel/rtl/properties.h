// Published properties and the class registry: what a form reader may create by class name and
// which properties it may set, and what a form writer stores.
//
// A component class lists its published properties in a static function, base class first:
//
//     static Rtl::TPropertyList PublishedProperties()
//     {
//         return Rtl::Inherit(TComponent::PublishedProperties(), {
//             Rtl::StringProperty("ServerUri", &TMyDatabase::GetServerUri, &TMyDatabase::SetServerUri),
//             Rtl::BooleanProperty("Connected", &TMyDatabase::GetConnected, &TMyDatabase::SetConnected, false),
//             Rtl::EnumProperty("Kind", &TMyDatabase::GetKind, &TMyDatabase::SetKind, {"dkLocal", "dkRemote"}, dkLocal),
//             Rtl::StringsProperty("Lines", &TMyDatabase::GetLines),
//             Rtl::ComponentProperty("Master", &TMyDatabase::GetMaster, &TMyDatabase::SetMaster),
//         });
//     }
//
// and is registered once, by the code that makes it available to forms:
//
//     Rtl::RegisterClass<TMyDatabase>("TMyDatabase");
//
// Getters and setters are member function pointers (of the class or of a base). A property
// whose value equals its declared default is not written; Rtl::NoDefault makes it always written.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include <quorvel/rtl/component.h>
#include <quorvel/rtl/exceptions.h>
#include <quorvel/rtl/strings.h>

namespace Rtl {

enum TPropertyKind {
    pkString,       // text, quoted in a form
    pkInteger,      // 64-bit signed; MinValue/MaxValue give the setter's range
    pkBoolean,      // True / False
    pkEnumeration,  // an identifier of EnumNames, passed as its ordinal
    pkFloat,        // double
    pkStrings,      // a string list, written "Name.Strings = ( ... )"
    pkComponent,    // a reference to another component of the form, written by name
};

// A property value; the alternative follows the kind: pkString std::string, pkInteger and
// pkEnumeration std::int64_t, pkBoolean bool, pkFloat double, pkStrings a vector of lines,
// pkComponent TComponent* (nullptr for none).
using TPropertyValue = std::variant<std::string, std::int64_t, bool, double, std::vector<std::string>, TComponent*>;

// One published property: how to read and write it on an instance of its class.
struct TPropertyInfo {
    std::string Name;
    TPropertyKind Kind = pkString;
    std::vector<std::string> EnumNames;                      // pkEnumeration: name of each ordinal
    std::int64_t MinValue = std::numeric_limits<std::int64_t>::min();  // pkInteger
    std::int64_t MaxValue = std::numeric_limits<std::int64_t>::max();
    std::optional<TPropertyValue> Default;                  // nullopt: always written
    std::function<TPropertyValue(const TComponent&)> Get;
    std::function<void(TComponent&, const TPropertyValue&)> Set;
    std::function<bool(const TComponent*)> Accepts;         // pkComponent: may it refer to this one?

    // True when the property of Instance holds its declared default (the writer skips it).
    bool IsDefault(const TComponent& Instance) const;
};

// Marks a property without default: the writer always stores it.
inline constexpr std::nullopt_t NoDefault = std::nullopt;

// Base's properties followed by Own; an entry of Own with the name of a base property replaces
// it in place (a descendant that declares another default).
TPropertyList Inherit(TPropertyList Base, TPropertyList Own);

// The property of that name (case-insensitive) in List, or nullptr.
const TPropertyInfo* FindProperty(const TPropertyList& List, const std::string& Name);

namespace Detail {

template <class M> struct TGetterTraits;
template <class R, class C> struct TGetterTraits<R (C::*)() const> { using Class = C; using Result = R; };
template <class R, class C> struct TGetterTraits<R (C::*)() const noexcept> { using Class = C; using Result = R; };
template <class R, class C> struct TGetterTraits<R (C::*)()> { using Class = C; using Result = R; };
template <class R, class C> struct TGetterTraits<R (C::*)() noexcept> { using Class = C; using Result = R; };

template <class M> struct TSetterTraits;
template <class R, class C, class A> struct TSetterTraits<R (C::*)(A)> { using Class = C; using Arg = std::remove_cvref_t<A>; };
template <class R, class C, class A> struct TSetterTraits<R (C::*)(A) noexcept> { using Class = C; using Arg = std::remove_cvref_t<A>; };

// The instance as the class that declares the accessor; a table registered for the wrong class
// is a programming error reported as EPropertyError rather than undefined behaviour.
template <class C>
C& As(const TComponent& Instance)
{
    auto* P = dynamic_cast<const C*>(&Instance);
    if (!P) throw EPropertyError("Property accessor applied to an instance of " + Instance.ClassName());
    return const_cast<C&>(*P);
}

template <class G>
auto Getter(G Get)
{
    using C = typename TGetterTraits<G>::Class;
    return [Get](const TComponent& Instance) -> decltype(auto) { return (As<C>(Instance).*Get)(); };
}

template <class S, class V>
void CallSetter(S Set, TComponent& Instance, V&& Value)
{
    using C = typename TSetterTraits<S>::Class;
    (As<C>(Instance).*Set)(std::forward<V>(Value));
}

template <class T>
TStrings& Deref(T* P) { return *P; }
template <class T>
TStrings& Deref(T& R) { return R; }

}  // namespace Detail

template <class G, class S>
TPropertyInfo StringProperty(std::string Name, G Get, S Set, std::optional<std::string> Default = std::string())
{
    TPropertyInfo P;
    P.Name = std::move(Name);
    P.Kind = pkString;
    if (Default) P.Default = TPropertyValue(*Default);
    P.Get = [G1 = Detail::Getter(Get)](const TComponent& I) { return TPropertyValue(std::string(G1(I))); };
    P.Set = [Set](TComponent& I, const TPropertyValue& V) { Detail::CallSetter(Set, I, std::get<std::string>(V)); };
    return P;
}

template <class G, class S>
TPropertyInfo IntegerProperty(std::string Name, G Get, S Set, std::optional<std::int64_t> Default = 0)
{
    using A = typename Detail::TSetterTraits<S>::Arg;
    static_assert(std::is_integral_v<A>, "IntegerProperty needs a setter taking an integer");
    TPropertyInfo P;
    P.Name = std::move(Name);
    P.Kind = pkInteger;
    P.MinValue = static_cast<std::int64_t>(std::numeric_limits<A>::min());
    P.MaxValue = std::cmp_greater(std::numeric_limits<A>::max(), std::numeric_limits<std::int64_t>::max())
                     ? std::numeric_limits<std::int64_t>::max()
                     : static_cast<std::int64_t>(std::numeric_limits<A>::max());
    if (Default) P.Default = TPropertyValue(*Default);
    P.Get = [G1 = Detail::Getter(Get)](const TComponent& I) { return TPropertyValue(static_cast<std::int64_t>(G1(I))); };
    P.Set = [Set](TComponent& I, const TPropertyValue& V) {
        Detail::CallSetter(Set, I, static_cast<A>(std::get<std::int64_t>(V)));
    };
    return P;
}

template <class G, class S>
TPropertyInfo BooleanProperty(std::string Name, G Get, S Set, std::optional<bool> Default = false)
{
    TPropertyInfo P;
    P.Name = std::move(Name);
    P.Kind = pkBoolean;
    if (Default) P.Default = TPropertyValue(*Default);
    P.Get = [G1 = Detail::Getter(Get)](const TComponent& I) { return TPropertyValue(static_cast<bool>(G1(I))); };
    P.Set = [Set](TComponent& I, const TPropertyValue& V) { Detail::CallSetter(Set, I, std::get<bool>(V)); };
    return P;
}

template <class G, class S>
TPropertyInfo FloatProperty(std::string Name, G Get, S Set, std::optional<double> Default = 0.0)
{
    using A = typename Detail::TSetterTraits<S>::Arg;
    TPropertyInfo P;
    P.Name = std::move(Name);
    P.Kind = pkFloat;
    if (Default) P.Default = TPropertyValue(*Default);
    P.Get = [G1 = Detail::Getter(Get)](const TComponent& I) { return TPropertyValue(static_cast<double>(G1(I))); };
    P.Set = [Set](TComponent& I, const TPropertyValue& V) { Detail::CallSetter(Set, I, static_cast<A>(std::get<double>(V))); };
    return P;
}

// Names[i] is the identifier of ordinal i of the setter's enumeration.
template <class G, class S>
TPropertyInfo EnumProperty(std::string Name, G Get, S Set, std::vector<std::string> Names,
                           std::optional<std::int64_t> Default = 0)
{
    using A = typename Detail::TSetterTraits<S>::Arg;
    TPropertyInfo P;
    P.Name = std::move(Name);
    P.Kind = pkEnumeration;
    P.EnumNames = std::move(Names);
    P.MinValue = 0;
    P.MaxValue = static_cast<std::int64_t>(P.EnumNames.size()) - 1;
    if (Default) P.Default = TPropertyValue(*Default);
    P.Get = [G1 = Detail::Getter(Get)](const TComponent& I) { return TPropertyValue(static_cast<std::int64_t>(G1(I))); };
    P.Set = [Set](TComponent& I, const TPropertyValue& V) { Detail::CallSetter(Set, I, static_cast<A>(std::get<std::int64_t>(V))); };
    return P;
}

// A string list owned by the component: the getter returns it (pointer or reference); reading
// assigns the lines to it (one change notification). Not written while empty.
template <class G>
TPropertyInfo StringsProperty(std::string Name, G Get)
{
    TPropertyInfo P;
    P.Name = std::move(Name);
    P.Kind = pkStrings;
    P.Default = TPropertyValue(std::vector<std::string>());
    auto G1 = Detail::Getter(Get);
    P.Get = [G1](const TComponent& I) { return TPropertyValue(Detail::Deref(G1(I)).ToVector()); };
    P.Set = [G1](TComponent& I, const TPropertyValue& V) {
        Detail::Deref(G1(I)).Assign(std::get<std::vector<std::string>>(V));
    };
    return P;
}

// A string list written through the component's setter, which takes a const TStrings&.
template <class G, class S>
TPropertyInfo StringsProperty(std::string Name, G Get, S Set)
{
    TPropertyInfo P = StringsProperty(std::move(Name), Get);
    P.Set = [Set](TComponent& I, const TPropertyValue& V) {
        TStringList Lines(std::get<std::vector<std::string>>(V));
        Detail::CallSetter(Set, I, static_cast<const TStrings&>(Lines));
    };
    return P;
}

// A reference to another component, of the setter's pointer type, resolved by name after the
// whole form is read. Not written while nullptr.
template <class G, class S>
TPropertyInfo ComponentProperty(std::string Name, G Get, S Set)
{
    using A = typename Detail::TSetterTraits<S>::Arg;
    static_assert(std::is_pointer_v<A>, "ComponentProperty needs a setter taking a component pointer");
    using Target = std::remove_cv_t<std::remove_pointer_t<A>>;
    TPropertyInfo P;
    P.Name = std::move(Name);
    P.Kind = pkComponent;
    P.Default = TPropertyValue(static_cast<TComponent*>(nullptr));
    P.Get = [G1 = Detail::Getter(Get)](const TComponent& I) {
        return TPropertyValue(static_cast<TComponent*>(G1(I)));
    };
    P.Accepts = [](const TComponent* C) { return !C || dynamic_cast<const Target*>(C) != nullptr; };
    P.Set = [Set](TComponent& I, const TPropertyValue& V) {
        auto* C = std::get<TComponent*>(V);
        auto* T = dynamic_cast<Target*>(C);
        if (C && !T) throw EPropertyError("Invalid property value");
        Detail::CallSetter(Set, I, T);
    };
    return P;
}

// ---- Class registry ---------------------------------------------------------------------------

using TComponentFactory = TComponent* (*)(TComponent* AOwner);

// A class a form may name: how to create it and what it publishes.
struct TComponentClass {
    std::string ClassName;
    std::type_index Type = typeid(TComponent);
    TComponentFactory Factory = nullptr;  // nullptr for an abstract class: never created by a reader
    TPropertyList Properties;
};

// Registers (or replaces) a class by name; thread-safe. TComponent itself is always registered.
void RegisterClass(TComponentClass Class);

// Registers T under ClassName with T::PublishedProperties() (inherited from the nearest base
// that declares one) and a factory calling T(AOwner).
template <class T>
void RegisterClass(const std::string& ClassName)
{
    static_assert(std::is_base_of_v<TComponent, T>, "only components can be registered");
    TComponentFactory Factory = nullptr;
    if constexpr (!std::is_abstract_v<T>) Factory = [](TComponent* AOwner) -> TComponent* { return new T(AOwner); };
    RegisterClass(TComponentClass{ClassName, typeid(T), Factory, T::PublishedProperties()});
}

void UnRegisterClass(const std::string& ClassName);

// The registered class of that name (case-insensitive), or nullptr.
std::shared_ptr<const TComponentClass> GetClass(const std::string& ClassName);
// The class registered for exactly this C++ type, or nullptr.
std::shared_ptr<const TComponentClass> GetClass(const std::type_info& Type);
// As GetClass by name, but raises EClassNotFound "Class X not found".
std::shared_ptr<const TComponentClass> FindClass(const std::string& ClassName);

}  // namespace Rtl
