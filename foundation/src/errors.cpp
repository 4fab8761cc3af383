#include "errors.h"

namespace TObj {

void GenerateMemoryError() {
    throw new CMemoryException();
}

void GenerateInternalError(int32_t kind, const char16_t* /*detail*/, const char16_t* /*expression*/,
                           const char16_t* file, int32_t line, uint32_t errorCode) {
    throw new CInternalError(file, line, kind, errorCode);
}

} // namespace TObj
