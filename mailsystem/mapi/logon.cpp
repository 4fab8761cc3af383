/*
 * An empty name selects the default profile; any other loads that name.
 */
#include "mapi/logon.h"

namespace mailsystem::mapi {

Profile ProfileForLogon(const std::string& name) {
    return name.empty() ? LoadDefaultProfile() : LoadProfile(name);
}

} // namespace mailsystem::mapi
