// The exit statuses of the spooler (`postlane-mail flush`), which the MAPI layer turns
// into its result: everything delivered; something kept queued to be tried again, or of
// unknown outcome (EX_TEMPFAIL); anything else is a failure that needs the user.
#pragma once

namespace mailsystem {

inline constexpr int flushDelivered = 0;
inline constexpr int flushDeferred = 75;

} // namespace mailsystem
