#include "mapi/status.h"

#include "mapi/error_info.h"
#include "mapi/outbox_flush.h"

namespace mailsystem::mapi {

Status::Status(std::shared_ptr<Context> context) : context_(std::move(context)) {
    SetNumber(PR_RESOURCE_TYPE, MAPI_SPOOLER);
}

HRESULT Status::FlushQueues(ULONG_PTR, ULONG, LPENTRYID, ULONG flags) {
    if ((flags & FLUSH_UPLOAD) == 0) {
        return S_OK; // nothing is ever downloaded: this system only sends
    }
    return FlushOutbox(*context_);
}

} // namespace mailsystem::mapi
