#include <quorvel/rtl/types.h>

#include <cfenv>
#include <cmath>

#include <quorvel/rtl/exceptions.h>

namespace Rtl {

Currency Currency::FromDouble(double V) {
    const double Scaled = V * 10000.0;
    // 2^63 is exactly representable; anything at or beyond it (or NaN) has no Currency value.
    if (!(Scaled > -9223372036854775808.0 && Scaled < 9223372036854775808.0))
        throw EConvertError("Floating point value out of the range of Currency");
    // nearbyint honours the current rounding mode; round-to-nearest is ties-to-even.
    const int Saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double R = std::nearbyint(Scaled);
    std::fesetround(Saved);
    return Currency{static_cast<std::int64_t>(R)};
}

}  // namespace Rtl
