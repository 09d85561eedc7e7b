// Basic value types shared by every layer.
#pragma once

#include <cstdint>
#include <vector>

namespace Rtl {

using TBytes = std::vector<std::uint8_t>;

// Days since 1899-12-30; the fraction is the time of day.
using TDateTime = double;

// Fixed-point money: a 64-bit count of 1/10000 units.
struct Currency {
    std::int64_t Units = 0;

    static Currency FromUnits(std::int64_t U) { return Currency{U}; }
    // Rounds to the nearest 1/10000, ties to even.
    static Currency FromDouble(double V);
    double ToDouble() const { return static_cast<double>(Units) / 10000.0; }
    friend bool operator==(Currency A, Currency B) { return A.Units == B.Units; }
    friend auto operator<=>(Currency A, Currency B) { return A.Units <=> B.Units; }
};

}  // namespace Rtl
