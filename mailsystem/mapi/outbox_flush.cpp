#include "mapi/outbox_flush.h"

#include "mapi/error_info.h"

namespace mailsystem::mapi {

HRESULT FlushOutbox(Context& context) {
    return Guarded([&] {
        MaildirStore& store = context.Store();
        const size_t queued = store.Messages(StoreFolder::Outbox).size();
        if (queued == 0) {
            return S_OK;
        }
        const Profile& profile = context.GetProfile();
        const std::string where = "\"" + store.FolderPath(StoreFolder::Outbox).string() + "\"";
        const std::string count =
            queued == 1 ? "The message stays" : std::to_string(queued) + " messages stay";
        if (profile.transport.kind == TransportKind::None) {
            return Fail(MAPI_E_NETWORK_ERROR,
                        count + " queued in " + where + ": the mail profile \"" + profile.name +
                            "\" has no transport. Set one with: postlane-mail profile set " +
                            profile.name + " --smtp smtp://HOST:587 (or --sendmail PATH).");
        }
        // The spooler that hands queued mail to a transport is not part of this build: say
        // so instead of reporting a delivery that did not happen.
        return Fail(MAPI_E_NETWORK_ERROR, count + " queued in " + where + ": delivery through " +
                                              TransportText(profile.transport) +
                                              " is not available in this version.");
    });
}

} // namespace mailsystem::mapi
