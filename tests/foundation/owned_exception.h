// Runs a callable and takes ownership of the library exception it throws (thrown as a
// pointer, as the library does), so a test can inspect it and never leaks it.
#pragma once

#include <memory>

#include "ownedexception.h"

template <class Callable>
TObj::OwnedException CatchException(Callable&& callable) {
    try {
        callable();
    } catch (TObj::CException* caught) {
        return TObj::TakeOwnership(caught);
    }
    return nullptr;
}

// The internal error thrown by a callable, or null when it threw none (or another kind).
template <class Callable>
std::unique_ptr<TObj::CInternalError> CatchInternalError(Callable&& callable) {
    TObj::OwnedException exception = CatchException(callable);
    if (dynamic_cast<TObj::CInternalError*>(exception.get()) == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<TObj::CInternalError>(
        static_cast<TObj::CInternalError*>(exception.release()));
}
