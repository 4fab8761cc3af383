// The spooler's status object: FlushQueues delivers what the profile's Outbox holds.
#pragma once

#include <memory>

#include "mapi/context.h"
#include "mapi/property_values.h"
#include "mapi/unknown.h"

namespace mailsystem::mapi {

class Status final : public ComObject<IMAPIStatus> {
public:
    explicit Status(std::shared_ptr<Context> context);

    HRESULT SaveChanges(ULONG flags) override;
    HRESULT GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count,
                     LPSPropValue* values) override;
    HRESULT SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) override;
    HRESULT FlushQueues(ULONG_PTR uiParam, ULONG targetTransportSize, LPENTRYID targetTransport,
                        ULONG flags) override;

private:
    std::shared_ptr<Context> context_;
    PropertyBag properties_;
};

} // namespace mailsystem::mapi
