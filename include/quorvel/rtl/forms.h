// The text form of components, as forms are stored:
//
//     object Form1: TForm
//       Caption = 'It''s'#10'two lines'
//       Count = 42
//       Lines.Strings = (
//         'first'
//         'second')
//       Database = Db1
//       object Db1: TSomeDatabase
//         Connected = True
//       end
//     end
//
// The root's owned components are its nested objects; every nested object, at any depth, is
// owned by the root. Classes and their properties come from the class registry (properties.h).
//
// Reading is a two-step affair: the whole text is parsed first (so malformed text creates no
// component), then components are created and filled with csLoading and csReading set, each
// property through its setter in the order of the text. References between components are
// resolved once everything is read; then csReading is cleared on all of them and Loaded is called
// once on each, root first, then in the order of the text. On any failure the components created
// by the read are deleted and the exception propagates: EParserError for malformed text,
// EClassNotFound for an unknown class, EPropertyError for an unknown property, a value of the
// wrong type or an unresolved reference (all with " on line N"), or whatever a setter or Loaded
// raised. The text may come from outside: nesting is capped at MaxFormNesting levels.
#pragma once

#include <memory>
#include <string>

#include <quorvel/rtl/component.h>

namespace Rtl {

inline constexpr int MaxFormNesting = 64;

// Creates the component the text describes, with no owner; the caller owns it.
std::unique_ptr<TComponent> ReadComponentFromText(const std::string& Text);

// Creates the component the text describes, owned by AOwner (and designing when AOwner is).
TComponent& ReadComponentFromText(const std::string& Text, TComponent& AOwner);

// Fills an existing root: its name and properties from the text's outer object (whose class
// name is not checked), nested objects created and owned by Root, except those whose name
// matches a component Root already owns, which are filled instead. Properties of Root come from
// the registered class of its exact type, or TComponent's when that type is not registered.
void ReadComponentInto(TComponent& Root, const std::string& Text);

// The text of Root and the components it owns, each property that differs from its default.
// Raises EClassNotFound for an owned component whose class is not registered.
std::string WriteComponentToText(const TComponent& Root);

}  // namespace Rtl
