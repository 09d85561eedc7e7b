// Root of the class hierarchy: every object of the run-time layer can name its class.
#pragma once

#include <functional>
#include <string>

namespace Rtl {

class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;

    // The design name of the object's class ("TMemoryStream"); overridden by every class that
    // is reported by name (exceptions, components).
    virtual std::string ClassName() const { return "TObject"; }
};

// An event whose only argument is the object that raised it.
using TNotifyEvent = std::function<void(TObject* Sender)>;

}  // namespace Rtl
