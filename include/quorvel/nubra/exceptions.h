// Failures of the JSON reader and writer.
#pragma once

#include <quorvel/rtl/exceptions.h>

namespace Nubra {

QUORVEL_DECLARE_EXCEPTION(EJsonException, Rtl::Exception);
QUORVEL_DECLARE_EXCEPTION(EJsonReaderException, EJsonException);  // malformed text or unexpected token
QUORVEL_DECLARE_EXCEPTION(EJsonWriterException, EJsonException);  // calls out of order, unencodable value

}  // namespace Nubra
