// The host's OLE, reached at run time. The mail system runs inside the program and shares
// its thread error information and OLE state, which the program's platform layer keeps;
// the program exports these names (or links them from a shared library) for that purpose.
// A name the host does not offer gives null, and the caller says so in the log.
#pragma once

#include "platform/com.h"

namespace fakemapi {

struct HostOle {
    HRESULT (*oleInitialize)(LPVOID);
    void (*oleUninitialize)();
    HRESULT (*setErrorInfo)(ULONG, IErrorInfo*);
    BSTR (*sysAllocString)(const OLECHAR*);
};

const HostOle& GetHostOle();

// "yes" when OLE is initialised on the calling thread, "no" when not, "unknown" when the
// host offers no OLE. Probed by a balanced OleInitialize/OleUninitialize pair.
const char* OleState();

} // namespace fakemapi
