// The exception family of the run-time layer. Every failure of the system is an Rtl::Exception
// (a std::exception) that carries a message and reports its design class name.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace Rtl {

class Exception : public std::exception {
public:
    explicit Exception(std::string Msg) : FMessage(std::move(Msg)) {}
    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& Message() const noexcept { return FMessage; }
    void SetMessage(std::string Value) { FMessage = std::move(Value); }
    virtual std::string ClassName() const { return "Exception"; }

private:
    std::string FMessage;
};

// Declares an exception class deriving from Base that reports Name as its class name. Base may
// be a qualified name (Rtl::Exception): constructors are inherited through an alias.
#define QUORVEL_DECLARE_EXCEPTION(Name, Base)                               \
    class Name : public Base {                                              \
        using TInheritedException = Base;                                   \
                                                                            \
    public:                                                                 \
        using TInheritedException::TInheritedException;                     \
        std::string ClassName() const override { return #Name; }            \
    }

QUORVEL_DECLARE_EXCEPTION(EAbstractError, Exception);      // an abstract method was called
QUORVEL_DECLARE_EXCEPTION(EAssertionFailed, Exception);    // an internal check failed
QUORVEL_DECLARE_EXCEPTION(EConvertError, Exception);       // a value cannot be converted
QUORVEL_DECLARE_EXCEPTION(EVariantError, Exception);       // a Variant operation failed
QUORVEL_DECLARE_EXCEPTION(EVariantTypeCastError, EVariantError);
QUORVEL_DECLARE_EXCEPTION(EVariantOverflowError, EVariantError);  // value too big for the type
QUORVEL_DECLARE_EXCEPTION(EBcdException, Exception);       // a BCD value is malformed
QUORVEL_DECLARE_EXCEPTION(EBcdOverflowException, EBcdException);  // more digits than TBcd holds
QUORVEL_DECLARE_EXCEPTION(EArgumentException, Exception);
QUORVEL_DECLARE_EXCEPTION(EArgumentOutOfRangeException, EArgumentException);
QUORVEL_DECLARE_EXCEPTION(EListError, Exception);          // index out of a list's bounds
QUORVEL_DECLARE_EXCEPTION(EInvalidOperation, Exception);
QUORVEL_DECLARE_EXCEPTION(EStreamError, Exception);        // short read/write, bad seek
QUORVEL_DECLARE_EXCEPTION(EReadError, EStreamError);
QUORVEL_DECLARE_EXCEPTION(EWriteError, EStreamError);
QUORVEL_DECLARE_EXCEPTION(EFOpenError, EStreamError);
QUORVEL_DECLARE_EXCEPTION(EFCreateError, EStreamError);
QUORVEL_DECLARE_EXCEPTION(EZCompressionError, EStreamError);
QUORVEL_DECLARE_EXCEPTION(EZDecompressionError, EStreamError);
QUORVEL_DECLARE_EXCEPTION(EInOutError, Exception);         // file system failure
QUORVEL_DECLARE_EXCEPTION(EOSError, Exception);            // a system call failed
QUORVEL_DECLARE_EXCEPTION(EComponentError, Exception);
QUORVEL_DECLARE_EXCEPTION(EClassNotFound, Exception);      // form reader met an unknown class
QUORVEL_DECLARE_EXCEPTION(EPropertyError, Exception);      // form reader met an unknown property
QUORVEL_DECLARE_EXCEPTION(EParserError, Exception);        // form text is malformed

// Raises EAbstractError with the platform's "Abstract Error" message.
[[noreturn]] void AbstractError();

// Raises EAssertionFailed with the given message, in every build type.
[[noreturn]] void AssertionFailed(const std::string& Msg);

// Application-wide handler of exceptions that are shown rather than propagated (design-time
// loading). When unset, HandleException falls back to ShowException.
using TExceptionHandler = std::function<void(const std::exception& E)>;
extern TExceptionHandler ApplicationHandleException;

// Writes "ClassName: message" of the exception to standard error.
void ShowException(const std::exception& E, const void* Address = nullptr);

// Calls ApplicationHandleException when assigned, else ShowException.
void HandleException(const std::exception& E);

// The class name of any exception: Rtl::Exception's ClassName(), "Exception" otherwise.
std::string ExceptionClassName(const std::exception& E);

}  // namespace Rtl
