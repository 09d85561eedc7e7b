/*
 * Writes a component as form text in the shape the reader accepts: an object block with its
 * non-default published properties, followed by one nested block for each component the root owns.
 * Each component is written with its registered class name and property list. Strings are quoted
 * with control characters as #N codes, floats are written in shortest round-trip form, and
 * component references are written by name.
 */
#include <charconv>
#include <cmath>

#include <quorvel/rtl/exceptions.h>
#include <quorvel/rtl/forms.h>
#include <quorvel/rtl/properties.h>

namespace Rtl {

namespace {

// Printable runs go in quotes ('' for a quote); control characters become #N codes, so that a
// value never breaks a line of the form. Other bytes, UTF-8 included, are written as they are.
std::string QuoteString(const std::string& S)
{
    // An empty string becomes '' so the value is never blank.
    if (S.empty()) return "''";
    std::string Out;
    bool InQuotes = false;
    // Example: the text it's followed by a newline becomes 'it''s'#10.
    for (char C : S) {
        auto U = static_cast<unsigned char>(C);
        if (U < 0x20 || U == 0x7F) {
            if (InQuotes) Out += '\'';
            InQuotes = false;
            Out += '#';
            Out += std::to_string(U);
            continue;
        }
        if (!InQuotes) Out += '\'';
        InQuotes = true;
        Out += C;
        if (C == '\'') Out += '\'';
    }
    if (InQuotes) Out += '\'';
    return Out;
}

// Shortest text that reads back as the same double, always recognisable as a float.
std::string FloatText(double V)
{
    if (std::isnan(V)) return "NAN";
    if (std::isinf(V)) return V > 0 ? "INF" : "-INF";
    char Buffer[64];
    auto [End, Ec] = std::to_chars(Buffer, Buffer + sizeof Buffer, V);
    std::string S(Buffer, End);
    // to_chars writes 1.0 as "1", so ".0" is added to keep it a float when read back; "1e+20"
    // already has an 'e' and stays as it is.
    if (S.find_first_of(".e") == std::string::npos) S += ".0";
    return S;
}

class TFormWriter {
public:
    explicit TFormWriter(const TComponent& Root) : FRoot(Root) {}

    std::string Write()
    {
        // An unregistered root is written with its own ClassName and TComponent's properties.
        auto Class = GetClass(typeid(FRoot));
        if (Class)
            WriteObject(FRoot, Class->ClassName, Class->Properties, 0);
        else
            WriteObject(FRoot, FRoot.ClassName(), TComponent::PublishedProperties(), 0);
        return std::move(FOut);
    }

private:
    void WriteObject(const TComponent& C, const std::string& ClassName, const TPropertyList& Props, int Level)
    {
        Indent(Level);
        FOut += "object ";
        if (!C.GetName().empty()) FOut += C.GetName() + ": ";
        FOut += ClassName + "\n";
        for (const TPropertyInfo& P : Props) WriteProperty(C, P, Level + 1);
        // Only Root's owned components are written; components owned by those components are not.
        if (&C == &FRoot)
            for (const TComponent* Child : C.Components()) {
                auto Class = GetClass(typeid(*Child));
                // Every owned component must have a registered class, or the write throws.
                if (!Class) throw EClassNotFound("Class " + Child->ClassName() + " not found");
                WriteObject(*Child, Class->ClassName, Class->Properties, Level + 1);
            }
        Indent(Level);
        FOut += "end\n";
    }

    void WriteProperty(const TComponent& C, const TPropertyInfo& P, int Level)
    {
        TPropertyValue V = P.Get(C);
        // A property without a Default is always written; one with a Default is left out when its
        // value is equal to it.
        if (P.Default && V == *P.Default) return;
        std::string Value;
        switch (P.Kind) {
        case pkString: Value = QuoteString(std::get<std::string>(V)); break;
        case pkInteger: Value = std::to_string(std::get<std::int64_t>(V)); break;
        case pkBoolean: Value = std::get<bool>(V) ? "True" : "False"; break;
        case pkFloat: Value = FloatText(std::get<double>(V)); break;
        case pkEnumeration: {
            auto Ordinal = std::get<std::int64_t>(V);
            // An ordinal with no name throws rather than writing a number the reader would refuse.
            if (Ordinal < 0 || Ordinal >= static_cast<std::int64_t>(P.EnumNames.size()))
                throw EPropertyError("Property " + P.Name + " has no name for value " + std::to_string(Ordinal));
            Value = P.EnumNames[static_cast<std::size_t>(Ordinal)];
            break;
        }
        case pkComponent:
            Value = ReferenceName(std::get<TComponent*>(V));
            if (Value.empty()) return;  // an unnamed component cannot be referred to
            break;
        case pkStrings:
            // A string list becomes "Name.Strings = (" with each item quoted on its own indented
            // line and ")" after the last. An empty list gives "Name.Strings = ()".
            WriteStrings(P.Name, std::get<std::vector<std::string>>(V), Level);
            return;
        }
        Indent(Level);
        FOut += P.Name + " = " + Value + "\n";
    }

    void WriteStrings(const std::string& Name, const std::vector<std::string>& Lines, int Level)
    {
        Indent(Level);
        FOut += Name + ".Strings = (";
        for (const std::string& Line : Lines) {
            FOut += "\n";
            Indent(Level + 1);
            FOut += QuoteString(Line);
        }
        FOut += ")\n";
    }

    // The root and its components by name; others by "Owner.Name"; empty when no name can
    // find the component again.
    std::string ReferenceName(const TComponent* Target) const
    {
        if (!Target || Target->GetName().empty()) return {};
        // Root, and any component Root owns, is written by bare name; a component owned by another
        // named owner is written as "Owner.Name".
        if (Target == &FRoot || Target->Owner() == &FRoot) return Target->GetName();
        if (Target->Owner() && !Target->Owner()->GetName().empty())
            return Target->Owner()->GetName() + "." + Target->GetName();
        return {};
    }

    // Each level indents by two spaces.
    void Indent(int Level) { FOut.append(static_cast<std::size_t>(Level) * 2, ' '); }

    const TComponent& FRoot;
    std::string FOut;
};

}  // namespace

std::string WriteComponentToText(const TComponent& Root)
{
    return TFormWriter(Root).Write();
}

}  // namespace Rtl
