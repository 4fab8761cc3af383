// The probe by which the application chooses its transport: whether an Extended MAPI
// session opens on the default profile without a dialog.
#include "ExtendedMapi.h"
#include "ExtendedMapiReferences.h"
#include "ExtendedMapiResults.h"
#include "MailMessage.h"
#include "ownedexception.h"

namespace Mapi {
namespace {

// MAPI must be initialised. A failure is dropped here, while the mail system that may
// have described it is still loaded.
bool LogsOnToTheDefaultProfile() {
    CReference<IMAPISession> session;
    try {
        CheckMapiResult(
            MAPILogonEx(0, nullptr, nullptr, MAPI_NO_MAIL | MAPI_EXTENDED, session.Out()));
    } catch (TObj::CException* caught) {
        const TObj::OwnedException dropped = TObj::TakeOwnership(caught);
        return false;
    }
    return session.Get() != nullptr;
}

} // namespace

bool IsExtendedMapiAvailable() {
    try {
        TObj::CPtr<CMapi> mapi = new CMapi;
        return LogsOnToTheDefaultProfile();
    } catch (TObj::CException* caught) {
        // Any failure only means that this transport is not there.
        const TObj::OwnedException dropped = TObj::TakeOwnership(caught);
        return false;
    }
}

} // namespace Mapi
