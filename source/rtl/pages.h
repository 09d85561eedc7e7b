// Memory straight from the system, for large buffers that live and die as a whole. It arrives
// zero-filled (the kernel clears each page on first touch), and sizes of whole huge pages start
// on a huge-page boundary, so that filling a large buffer costs few page faults.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Rtl::Pages {

constexpr std::size_t HugePage = 2 * 1024 * 1024;

constexpr std::size_t RoundUp(std::size_t Value, std::size_t Unit) { return (Value + Unit - 1) / Unit * Unit; }

// Size bytes, zero-filled. Raises std::bad_alloc when the system has none.
std::uint8_t* Map(std::size_t Size);
// Gives back what Map(Size) returned.
void Unmap(void* Memory, std::size_t Size) noexcept;

}  // namespace Rtl::Pages
