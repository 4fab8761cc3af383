// Ownership of a caught library exception.
//
// The library throws its exceptions as heap pointers, and whoever catches one owns it. The
// catcher takes ownership on the first line of its handler, so the object is freed exactly
// once on every path out, also when reporting it throws in turn:
//
//     } catch (CException* caught) {
//         const OwnedException exception = TakeOwnership(caught);
//         ReportException(exception.get());
//     }
//
// A handler that only rethrows (`throw;`) owns nothing and takes nothing; one that drops
// the failure on purpose takes ownership all the same and lets the owner go.
#pragma once

#include <memory>

#include "errors.h"
#include "messagehandlers.h"

namespace TObj {

using OwnedException = std::unique_ptr<CException>;

[[nodiscard]] inline OwnedException TakeOwnership(CException* caught) noexcept {
    return OwnedException(caught);
}

// The common handler of a failure that must not go further: shown through the current
// message handler, then freed.
inline void ReportAndDelete(CException* caught) {
    const OwnedException exception = TakeOwnership(caught);
    ReportException(exception.get());
}

} // namespace TObj
