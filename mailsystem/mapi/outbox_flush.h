// Delivery of what the Outbox holds, as the spooler's status object and Simple MAPI ask
// for it. Answers S_OK when nothing is left to deliver; otherwise a failure whose error
// information says where the messages are and what to do.
#pragma once

#include "mapi/context.h"
#include "platform/mapi_extended.h"

namespace mailsystem::mapi {

HRESULT FlushOutbox(Context& context);

} // namespace mailsystem::mapi
