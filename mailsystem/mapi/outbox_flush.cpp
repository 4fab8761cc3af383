#include "mapi/outbox_flush.h"

#include "mapi/error_info.h"
#include "mapi/spooler_process.h"

namespace mailsystem::mapi {

HRESULT FlushOutbox(Context& context) {
    return Guarded([&] {
        const SpoolerRun run = RunSpooler(context.GetProfile());
        if (run.exitCode == flushDelivered) {
            return S_OK;
        }
        if (run.exitCode == flushDeferred) {
            return Fail(MAPI_E_NETWORK_ERROR, run.report);
        }
        const std::string report = run.report.empty()
                                       ? "The mail spooler ended without saying why; the messages "
                                         "stay in the Outbox."
                                       : run.report;
        return Fail(MAPI_E_CALL_FAILED, report);
    });
}

} // namespace mailsystem::mapi
