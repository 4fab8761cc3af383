/*
 * Looks up the host's OLE functions once, by name in the process's global symbol scope, and probes
 * whether the calling thread has OLE initialised.
 */
#include "host_ole.h"

#include <dlfcn.h>

namespace fakemapi {
namespace {

template <class Function>
Function Find(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}

} // namespace

const HostOle& GetHostOle() {
    static const HostOle host{
        Find<decltype(HostOle::oleInitialize)>("OleInitialize"),
        Find<decltype(HostOle::oleUninitialize)>("OleUninitialize"),
        Find<decltype(HostOle::setErrorInfo)>("SetErrorInfo"),
        Find<decltype(HostOle::sysAllocString)>("SysAllocString"),
    };
    return host;
}

const char* OleState() {
    const HostOle& host = GetHostOle();
    if (host.oleInitialize == nullptr || host.oleUninitialize == nullptr) {
        return "unknown";
    }
    const HRESULT result = host.oleInitialize(nullptr);
    if (FAILED(result)) {
        return "unknown";
    }
    host.oleUninitialize();
    // On a thread already initialised, OleInitialize answers S_FALSE, so S_FALSE means yes; S_OK
    // means the probe itself initialised OLE.
    return result == S_FALSE ? "yes" : "no";
}

} // namespace fakemapi
