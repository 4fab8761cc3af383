#include "mapi/status.h"

#include "mapi/error_info.h"
#include "mapi/outbox_flush.h"

namespace mailsystem::mapi {

Status::Status(std::shared_ptr<Context> context) : context_(std::move(context)) {
    SPropValue type{};
    type.ulPropTag = PR_RESOURCE_TYPE;
    type.Value.ul = MAPI_SPOOLER;
    properties_.Set(type);
}

HRESULT Status::SaveChanges(ULONG) {
    return S_OK;
}

HRESULT Status::GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) {
    return properties_.GetProps(tags, flags, count, values);
}

HRESULT Status::SetProps(ULONG, LPSPropValue, LPSPropProblemArray*) {
    return Fail(MAPI_E_NO_SUPPORT, "The spooler's status cannot be changed.");
}

HRESULT Status::FlushQueues(ULONG_PTR, ULONG, LPENTRYID, ULONG flags) {
    if ((flags & FLUSH_UPLOAD) == 0) {
        return S_OK; // nothing is ever downloaded: this system only sends
    }
    return FlushOutbox(*context_);
}

} // namespace mailsystem::mapi
