/*
 * Builds live components from a parsed form tree and removes what it built when any step fails.
 * TFormReader::Read first puts Root and each nested component into the loading and reading states.
 * It assigns plain properties at once and queues component references as fixups, resolving them
 * only after every object exists. It then clears reading and calls Loaded in fill order.
 * ReadComponentFromText creates the outer object from its registered class, while
 * ReadComponentInto fills an existing one and reuses components Root already owns when the name
 * and exact class match.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include <quorvel/rtl/exceptions.h>
#include <quorvel/rtl/forms.h>
#include <quorvel/rtl/properties.h>
#include <quorvel/rtl/sysutils.h>

#include "rtl/forms_parser.h"

namespace Rtl {

namespace {

// Formats errors as "<What> on line N", the same shape the parser's messages use.
std::string OnLine(const std::string& What, int Line)
{
    return What + " on line " + std::to_string(Line);
}

[[noreturn]] void InvalidValue(int Line)
{
    throw EPropertyError(OnLine("Invalid property value", Line));
}

// The name must be longer than the suffix, so ".Strings" on its own never matches; case is
// ignored.
bool EndsWithStrings(const std::string& Name)
{
    static const std::string Suffix = ".Strings";
    return Name.size() > Suffix.size() && SameText(Name.substr(Name.size() - Suffix.size()), Suffix);
}

// The value of the text converted for a property of that kind; references are left to the
// fixups and never come here.
TPropertyValue Convert(const TPropertyInfo& Prop, const Forms::TFormValue& V, int Line)
{
    using Forms::TFormValue;
    switch (Prop.Kind) {
    case pkString:
        if (V.Kind != TFormValue::vkString) InvalidValue(Line);
        return V.Text;
    // Integers must lie within MinValue..MaxValue inclusive; a float literal written for an
    // integer property is refused.
    case pkInteger:
        if (V.Kind != TFormValue::vkInteger || V.Integer < Prop.MinValue || V.Integer > Prop.MaxValue)
            InvalidValue(Line);
        return V.Integer;
    // Booleans are only the identifiers True and False in any case; quoted text or 0/1 is refused.
    case pkBoolean:
        if (V.Kind == TFormValue::vkIdent && SameText(V.Text, "True")) return true;
        if (V.Kind == TFormValue::vkIdent && SameText(V.Text, "False")) return false;
        InvalidValue(Line);
    // An enumeration value becomes the index of its name in EnumNames. With names {alLeft,
    // alRight}, the identifier alright gives 1.
    case pkEnumeration:
        if (V.Kind == TFormValue::vkIdent)
            for (std::size_t I = 0; I < Prop.EnumNames.size(); ++I)
                if (SameText(Prop.EnumNames[I], V.Text)) return static_cast<std::int64_t>(I);
        InvalidValue(Line);
    // A float property also takes an integer literal, converted to double, and the identifiers INF
    // and NAN.
    case pkFloat:
        if (V.Kind == TFormValue::vkFloat) return V.Float;
        if (V.Kind == TFormValue::vkInteger) return static_cast<double>(V.Integer);
        if (V.Kind == TFormValue::vkIdent && SameText(V.Text, "INF")) return std::numeric_limits<double>::infinity();
        if (V.Kind == TFormValue::vkIdent && SameText(V.Text, "NAN")) return std::numeric_limits<double>::quiet_NaN();
        InvalidValue(Line);
    case pkStrings:
        if (V.Kind != TFormValue::vkList) InvalidValue(Line);
        return V.Items;
    // pkComponent reaches the final throw, because Fill diverts those properties to fixups before
    // calling here.
    case pkComponent:
        break;
    }
    InvalidValue(Line);
}

}  // namespace

// Turns a parsed form into components. Keeps what it created so that a failure can undo it.
class TFormReader {
public:
    explicit TFormReader(TComponent& Root) : FRoot(Root) {}

    // Fills Root (already created) from the outer object and creates the nested ones. On
    // failure deletes what this read created (never Root) and leaves Root out of the loading
    // state; the caller deletes Root when it created it.
    void Read(const Forms::TFormObject& Form, std::shared_ptr<const TComponentClass> RootClass)
    {
        try {
            // Root's components are recorded before anything is created, so Obtain can reuse them
            // and Undo can tell them from new ones.
            for (TComponent* C : FRoot.Components()) FPreexisting.push_back(C);
            Begin(FRoot);
            if (!Form.Name.empty()) SetName(FRoot, Form.Name, Form.Line);
            // Root is filled with the class the caller passes in: the registered class of the
            // created root, or whatever ClassOfRoot found.
            Fill(FRoot, *RootClass, Form);
            ReadChildren(Form);
            // References are resolved only after every object exists, so a property may name a
            // component that appears later in the text.
            ResolveReferences();
            // Reading is cleared on every filled component before any Loaded runs, so each Loaded
            // sees all the others fully set.
            for (TComponent* C : FFilled) C->SetComponentState(csReading, false);
            CallLoaded();
        } catch (...) {
            // Undo runs for any exception, including one thrown by a Loaded call, and then the
            // original exception propagates.
            Undo();
            throw;
        }
    }

private:
    // A component-valued property waiting for its target: the instance, the property, the name as
    // written, and the line for errors.
    struct TFixup {
        TComponent* Instance;
        const TPropertyInfo* Property;
        std::string Name;
        int Line;
    };

    // Marks C as loading and reading and appends it to FFilled. Root goes first because Read calls
    // Begin(FRoot) before any child.
    void Begin(TComponent& C)
    {
        C.SetComponentState(csLoading, true);
        C.SetComponentState(csReading, true);
        FFilled.push_back(&C);
    }

    static void SetName(TComponent& C, const std::string& Name, int Line)
    {
        try {
            // An EComponentError from SetName gets the line number added and keeps its type.
            C.SetName(Name);
        } catch (EComponentError& E) {
            E.SetMessage(OnLine(E.Message(), Line));
            throw;
        }
    }

    // Every nested object, depth first in text order, becomes a component owned by Root.
    void ReadChildren(const Forms::TFormObject& Parent)
    {
        // Every child, at any depth, is created with Root as its owner; nesting only decides the
        // order of creation and filling.
        for (const Forms::TFormObject& Child : Parent.Children) {
            auto Class = GetClass(Child.ClassName);
            // An unregistered class name stops the read, and Read then undoes the components
            // created so far.
            if (!Class) throw EClassNotFound(OnLine("Class " + Child.ClassName + " not found", Child.Line));
            TComponent& Instance = Obtain(*Class, Child);
            Fill(Instance, *Class, Child);
            ReadChildren(Child);
        }
    }

    TComponent& Obtain(const TComponentClass& Class, const Forms::TFormObject& Object)
    {
        // A preexisting component is reused only once. Because of the FFilled check, a second
        // object with the same name is not matched to it again and falls through to creation.
        if (TComponent* Existing = FRoot.FindComponent(Object.Name);
            Existing && std::find(FPreexisting.begin(), FPreexisting.end(), Existing) != FPreexisting.end() &&
            std::find(FFilled.begin(), FFilled.end(), Existing) == FFilled.end()) {
            // The class must match the exact dynamic type; an instance of a subclass of the named
            // class is refused.
            if (std::type_index(typeid(*Existing)) != Class.Type)
                throw EClassNotFound(OnLine("Component " + Object.Name + " is not of class " + Class.ClassName, Object.Line));
            Begin(*Existing);
            return *Existing;
        }
        if (!Class.Factory)
            throw EClassNotFound(OnLine("Cannot create an instance of abstract class " + Class.ClassName, Object.Line));
        // The instance is created with Root as its owner and recorded in FCreated before anything
        // else can throw, so Undo can find it.
        TComponent* Instance = Class.Factory(&FRoot);
        FCreated.push_back(Instance);
        Begin(*Instance);
        if (!Object.Name.empty()) SetName(*Instance, Object.Name, Object.Line);
        return *Instance;
    }

    void Fill(TComponent& Instance, const TComponentClass& Class, const Forms::TFormObject& Object)
    {
        for (const Forms::TFormProperty& P : Object.Properties) {
            // Property names are looked up regardless of case.
            const TPropertyInfo* Prop = FindProperty(Class.Properties, P.Name);
            // "Lines.Strings" falls back to the property "Lines" (the 8 characters of ".Strings"
            // are removed). The fallback is kept only when that property is a string list.
            if (!Prop && EndsWithStrings(P.Name)) {
                Prop = FindProperty(Class.Properties, P.Name.substr(0, P.Name.size() - 8));
                if (Prop && Prop->Kind != pkStrings) Prop = nullptr;
            }
            if (!Prop) throw EPropertyError(OnLine("Property " + P.Name + " does not exist", P.Line));
            // Component references must be bare identifiers. They are stored here and set later by
            // ResolveReferences.
            if (Prop->Kind == pkComponent) {
                if (P.Value.Kind != Forms::TFormValue::vkIdent) InvalidValue(P.Line);
                FFixups.push_back(TFixup{&Instance, Prop, P.Value.Text, P.Line});
                continue;
            }
            // Convert checks the value against the property's kind and throws with the line number
            // when it does not fit.
            Prop->Set(Instance, Convert(*Prop, P.Value, P.Line));
        }
    }

    // A name of the form, or "RootName.Name".
    TComponent* Resolve(const std::string& Name) const
    {
        std::string Local = Name;
        // A dotted name counts only when its prefix is Root's name. With Root "Form1",
        // "Form1.Button1" looks up Button1, while "Other.Button1" resolves to nothing.
        if (auto Dot = Name.find('.'); Dot != std::string::npos) {
            if (FRoot.GetName().empty() || !SameText(Name.substr(0, Dot), FRoot.GetName())) return nullptr;
            Local = Name.substr(Dot + 1);
        }
        // A bare name equal to Root's own name means Root itself; this is checked before the owned
        // components.
        if (!FRoot.GetName().empty() && SameText(Local, FRoot.GetName())) return &FRoot;
        return FRoot.FindComponent(Local);
    }

    void ResolveReferences()
    {
        for (const TFixup& F : FFixups) {
            TComponent* Target = Resolve(F.Name);
            if (!Target) throw EPropertyError(OnLine("Unresolved reference to " + F.Name, F.Line));
            // When the property has an Accepts filter, a found target it rejects is reported like
            // any invalid value.
            if (F.Property->Accepts && !F.Property->Accepts(Target)) InvalidValue(F.Line);
            F.Property->Set(*F.Instance, Target);
        }
    }

    void CallLoaded()
    {
        // Loaded may create or delete components; walk a copy and skip any that went away.
        std::vector<TComponent*> Pending = FFilled;
        for (TComponent* C : Pending) {
            // A component that Root no longer owns, because an earlier Loaded deleted it, is
            // skipped.
            if (C != &FRoot && std::find(FRoot.Components().begin(), FRoot.Components().end(), C) == FRoot.Components().end())
                continue;
            C->Loaded();
            // Loading is cleared on each component right after its own Loaded returns.
            C->SetComponentState(csLoading, false);
        }
    }

    void Undo() noexcept
    {
        // Deletes in reverse creation order, and only components Root still owns, since a Loaded
        // may already have deleted some.
        for (auto It = FCreated.rbegin(); It != FCreated.rend(); ++It) {
            const auto& Owned = FRoot.Components();
            if (std::find(Owned.begin(), Owned.end(), *It) != Owned.end()) delete *It;
        }
        // Root is never deleted here, only taken out of both states. Preexisting components still
        // owned by Root are reset the same way.
        FRoot.SetComponentState(csReading, false);
        FRoot.SetComponentState(csLoading, false);
        for (TComponent* C : FPreexisting) {
            const auto& Owned = FRoot.Components();
            if (std::find(Owned.begin(), Owned.end(), C) == Owned.end()) continue;
            C->SetComponentState(csReading, false);
            C->SetComponentState(csLoading, false);
        }
    }

    TComponent& FRoot;
    std::vector<TComponent*> FPreexisting;  // owned by Root before the read: filled, never deleted
    std::vector<TComponent*> FCreated;      // created by this read, owned by Root
    std::vector<TComponent*> FFilled;       // every component filled, Root first, text order
    std::vector<TFixup> FFixups;
};

namespace {

std::shared_ptr<const TComponentClass> ClassOfRoot(const TComponent& Root)
{
    // A root whose class was never registered is filled with TComponent's properties only.
    if (auto Class = GetClass(typeid(Root))) return Class;
    return GetClass(typeid(TComponent));
}

// Creates the outer object of the form, reads into it, and deletes it again on failure.
TComponent* CreateAndRead(const std::string& Text, TComponent* AOwner)
{
    // The text is parsed before anything is created, so malformed text allocates no component.
    Forms::TFormObject Form = Forms::ParseForm(Text);
    auto Class = GetClass(Form.ClassName);
    if (!Class) throw EClassNotFound(OnLine("Class " + Form.ClassName + " not found", Form.Line));
    if (!Class->Factory)
        throw EClassNotFound(OnLine("Cannot create an instance of abstract class " + Class->ClassName, Form.Line));
    // The unique_ptr deletes the new root if Read throws; Read itself never deletes Root.
    std::unique_ptr<TComponent> Root(Class->Factory(AOwner));
    TFormReader(*Root).Read(Form, Class);
    return Root.release();
}

}  // namespace

std::unique_ptr<TComponent> ReadComponentFromText(const std::string& Text)
{
    // With no owner, the caller receives sole ownership of the new root.
    return std::unique_ptr<TComponent>(CreateAndRead(Text, nullptr));
}

TComponent& ReadComponentFromText(const std::string& Text, TComponent& AOwner)
{
    // The root is created by the factory with AOwner as its owner, and only a reference is
    // returned.
    return *CreateAndRead(Text, &AOwner);
}

void ReadComponentInto(TComponent& Root, const std::string& Text)
{
    // The outer class name in the text is not compared with Root's class; Root's own registered
    // class decides which properties apply.
    Forms::TFormObject Form = Forms::ParseForm(Text);
    TFormReader(Root).Read(Form, ClassOfRoot(Root));
}

}  // namespace Rtl
