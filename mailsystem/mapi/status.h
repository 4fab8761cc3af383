// The spooler's status object: FlushQueues delivers what the profile's Outbox holds.
#pragma once

#include <memory>

#include "mapi/context.h"
#include "mapi/property_object.h"

namespace mailsystem::mapi {

class Status final : public PropertyObject<IMAPIStatus> {
public:
    explicit Status(std::shared_ptr<Context> context);

    HRESULT FlushQueues(ULONG_PTR uiParam, ULONG targetTransportSize, LPENTRYID targetTransport,
                        ULONG flags) override;

private:
    std::shared_ptr<Context> context_;
};

} // namespace mailsystem::mapi
