// Failures of the binary-body codec. A reader raises EWireFormatError for bytes that no
// conforming peer sends and EWireServerError when the body carries the server's error entity.
#pragma once

#include <string>

#include <quorvel/rtl/exceptions.h>

namespace Quorvel {

// The body is malformed: it ends inside a record, holds a negative length that is not a marker,
// a value shorter than its type needs, or a type code that has no layout.
class EWireFormatError : public Rtl::Exception {
public:
    using Exception::Exception;
    std::string ClassName() const override { return "EWireFormatError"; }
};

// The body carries an error entity; Message() is the server's decoded text ("Class: message").
// The client turns it into its own exception with its own wording.
class EWireServerError : public Rtl::Exception {
public:
    using Exception::Exception;
    std::string ClassName() const override { return "EWireServerError"; }
};

}  // namespace Quorvel
