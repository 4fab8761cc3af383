// How the Extended MAPI wrappers turn what MAPI answers into the library's exceptions.
//
// A failed HRESULT raises at once: E_OUTOFMEMORY as the library's out-of-memory error, any
// other failure as a CCOMException with the thread's error information. A null interface
// where one is needed raises a CCOMException with E_POINTER.
#pragma once

#include "ExtendedMapiReferences.h"
#include "Object.h"
#include "errors.h"
#include "platform/mapi_extended.h"

namespace Mapi {

// Raises the COM error for a failed MAPI result; a success does nothing.
void CheckMapiResult(HRESULT result);

// The interface, never null: a null one raises E_POINTER.
template <class Interface>
Interface* Require(Interface* object) {
    if (object == nullptr) {
        TObj::ThrowComException(E_POINTER, nullptr);
    }
    return object;
}

// Wraps the interface a call handed out: the wrapper takes its own reference, and the
// call's reference is released, so the wrapper holds exactly one.
template <class Wrapper, class Interface, class Held>
TObj::CPtr<Wrapper> Adopt(CReference<Held>& reference) {
    Interface* object = Require(static_cast<Interface*>(reference.Get()));
    TObj::CPtr<Wrapper> wrapper = new Wrapper(object);
    reference.Reset();
    return wrapper;
}

// The error information of a failed call may be an object of the mail system, which is
// unloaded with MAPI's last initialisation, before the exception is reported: the
// exception keeps a copy of its own instead.
void DetachErrorInfo(TObj::CCOMException& exception) noexcept;

} // namespace Mapi
