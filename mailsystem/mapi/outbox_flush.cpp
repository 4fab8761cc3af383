/*
 * Delivers the Outbox through a spooler process and turns its exit code into a result: delivered
 * is success, deferred is a network error, and anything else is a general failure carrying the
 * spooler's report.
 */
#include "mapi/outbox_flush.h"

#include "mapi/error_info.h"
#include "mapi/spooler_process.h"

namespace mailsystem::mapi {
namespace {

// The spooler started ahead when there is one still there to be told, else a new one.
SpoolerRun Spool(Context& context) {
    if (const std::unique_ptr<StandbySpooler> standby = context.TakeSpooler()) {
        // A standby spooler that cannot flush gives way to a fresh run; taking it from the context
        // means it is told at most once.
        if (std::optional<SpoolerRun> run = standby->Flush()) {
            return *std::move(run);
        }
    }
    return RunSpooler(context.GetProfile());
}

} // namespace

HRESULT FlushOutbox(Context& context) {
    return Guarded([&] {
        const SpoolerRun run = Spool(context);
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
