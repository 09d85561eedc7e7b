/*
 * Builds database error messages and raises them as EDatabaseError. FormatMsg fills placeholders
 * from ready-made strings, DatabaseError prefixes the component's name when it has one, and
 * DatabaseErrorFmt chains the two.
 */
#include <quorvel/data/dberrors.h>

#include <quorvel/rtl/component.h>

namespace Data {

// %s and %d both take the next argument as text. Surplus placeholders become empty, surplus
// arguments are ignored, %% gives %, an unknown spec is copied as written, and a final lone %
// stays. For example, "%s: %d%%" with {"x","5"} gives "x: 5%".
std::string FormatMsg(const std::string& Fmt, std::initializer_list<std::string> Args) {
    std::string Result;
    auto Next = Args.begin();
    for (std::size_t I = 0; I < Fmt.size(); ++I) {
        const char C = Fmt[I];
        if (C != '%' || I + 1 == Fmt.size()) {
            Result += C;
            continue;
        }
        const char Spec = Fmt[++I];
        if (Spec == 's' || Spec == 'd') {
            if (Next != Args.end()) Result += *Next++;
        } else if (Spec == '%') {
            Result += '%';
        } else {
            Result += C;
            Result += Spec;
        }
    }
    return Result;
}

void DatabaseError(const std::string& Msg, Rtl::TComponent* Component) {
    if (Component && !Component->GetName().empty())
        throw EDatabaseError(Component->GetName() + ": " + Msg);
    throw EDatabaseError(Msg);
}

void DatabaseErrorFmt(const std::string& Fmt, std::initializer_list<std::string> Args,
                      Rtl::TComponent* Component) {
    DatabaseError(FormatMsg(Fmt, Args), Component);
}

}  // namespace Data
