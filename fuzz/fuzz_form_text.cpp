// Feeds arbitrary text to the form-text parser, as reading a component from a form file does.
// Only the parser's failure may leave it.
#include <cstddef>
#include <cstdint>
#include <string>

#include <quorvel/rtl/exceptions.h>

#include "rtl/forms_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    try {
        const Rtl::Forms::TFormObject Root = Rtl::Forms::ParseForm(std::string(reinterpret_cast<const char*>(Data), Size));
        (void)Root.Children.size();
    } catch (const Rtl::EParserError&) {
    }
    return 0;
}
