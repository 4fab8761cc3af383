// Any bytes decode to UTF-16 and encode back to the same bytes, so every file name and
// argument the system is handed survives the trip through the wide calling surface.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "native_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string text = FromNativeText(bytes.data(), bytes.size());
    if (ToNativeText(text.data(), text.size()) != bytes) {
        std::abort();
    }
    return 0;
}
