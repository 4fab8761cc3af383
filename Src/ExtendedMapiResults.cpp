#include "ExtendedMapiResults.h"

#include <utility>

namespace Mapi {

void CheckMapiResult(HRESULT result) {
    if (SUCCEEDED(result)) {
        return;
    }
    if (result == E_OUTOFMEMORY) {
        TObj::GenerateMemoryError();
    }
    TObj::GenerateComError(result);
    // Shown at once instead of thrown: the sequence must stop all the same.
    TObj::GenerateAbort();
}

void DetachErrorInfo(TObj::CCOMException& exception) noexcept {
    if (exception.errorInfo == nullptr) {
        return;
    }
    IErrorInfo* copy = nullptr;
    if (FAILED(CopyErrorInfoObject(exception.errorInfo, &copy))) {
        copy = nullptr;
    }
    std::exchange(exception.errorInfo, copy)->Release();
}

} // namespace Mapi
