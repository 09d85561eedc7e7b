/*
 * Maps anonymous private memory. A request of at least one huge page is mapped one huge page
 * larger, and both ends are trimmed so the result starts on a huge-page boundary.
 */
#include "rtl/pages.h"

#include <sys/mman.h>

#include <new>

namespace Rtl::Pages {

std::uint8_t* Map(std::size_t Size) {
    // A huge-page-sized mapping is made one huge page larger, and its unaligned ends given back.
    const std::size_t Extra = Size >= HugePage ? HugePage : 0;
    void* Mapping = ::mmap(nullptr, Size + Extra, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (Mapping == MAP_FAILED) throw std::bad_alloc();
    auto* Memory = static_cast<std::uint8_t*>(Mapping);
    if (Extra) {
        const auto Address = reinterpret_cast<std::uintptr_t>(Memory);
        // Example: if the mapping starts 1 MiB past a boundary, Head is 1 MiB, and 1 MiB is
        // unmapped from each end.
        const std::size_t Head = RoundUp(Address, HugePage) - Address;
        if (Head) ::munmap(Memory, Head);
        if (Extra - Head) ::munmap(Memory + Head + Size, Extra - Head);
        Memory += Head;
        ::madvise(Memory, Size, MADV_HUGEPAGE);
    }
    return Memory;
}

void Unmap(void* Memory, std::size_t Size) noexcept { ::munmap(Memory, Size); }

}  // namespace Rtl::Pages
