/*
 * Reports exceptions: HandleException hands them to the ApplicationHandleException hook when one
 * is set, otherwise ShowException writes the class name and message to stderr, taking the name
 * from Exception::ClassName or falling back to "Exception".
 */
#include <quorvel/rtl/exceptions.h>

#include <cstdio>

namespace Rtl {

TExceptionHandler ApplicationHandleException;

void AbstractError() { throw EAbstractError("Abstract Error"); }

void AssertionFailed(const std::string& Msg) { throw EAssertionFailed(Msg); }

std::string ExceptionClassName(const std::exception& E) {
    if (auto* Own = dynamic_cast<const Exception*>(&E)) return Own->ClassName();
    return "Exception";
}

void ShowException(const std::exception& E, const void* /*Address*/) {
    std::fprintf(stderr, "%s: %s\n", ExceptionClassName(E).c_str(), E.what());
    std::fflush(stderr);
}

void HandleException(const std::exception& E) {
    if (ApplicationHandleException)
        ApplicationHandleException(E);
    else
        ShowException(E, nullptr);
}

}  // namespace Rtl
