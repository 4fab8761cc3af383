// A small COM core: HRESULT and its helpers, GUIDs, the IUnknown calling shape, the
// thread's error information, BSTR strings, OLE initialisation and task memory.
//
// Interfaces are C++ classes with pure virtual methods and no virtual destructor, so the
// object's first word points at a table of the methods in declaration order, as COM's
// binary interface requires. Destructors are protected: objects die through Release.
#pragma once

#pragma GCC visibility push(default)

#include "platform/types.h"

using SCODE = LONG;
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;

inline constexpr HRESULT MakeHresult(DWORD severity, DWORD facility, DWORD code) {
    return static_cast<HRESULT>((severity << 31) | (facility << 16) | code);
}
inline constexpr DWORD SEVERITY_SUCCESS = 0;
inline constexpr DWORD SEVERITY_ERROR = 1;
inline constexpr HRESULT MAKE_HRESULT(DWORD severity, DWORD facility, DWORD code) {
    return MakeHresult(severity, facility, code);
}
inline constexpr bool SUCCEEDED(HRESULT result) {
    return result >= 0;
}
inline constexpr bool FAILED(HRESULT result) {
    return result < 0;
}
inline constexpr DWORD HRESULT_CODE(HRESULT result) {
    return static_cast<DWORD>(result) & 0xFFFF;
}
inline constexpr DWORD HRESULT_FACILITY(HRESULT result) {
    return (static_cast<DWORD>(result) >> 16) & 0x1FFF;
}

inline constexpr DWORD FACILITY_ITF = 4;
inline constexpr DWORD FACILITY_WIN32 = 7;

// A Win32 error as an HRESULT of facility Win32; 0 stays S_OK.
inline constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) {
    return error == 0 ? 0 : MakeHresult(1, FACILITY_WIN32, error & 0xFFFF);
}

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);

struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using LPIID = IID*;

// True when all 16 bytes are equal.
bool IsEqualGUID(const GUID& left, const GUID& right);

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;

struct IErrorInfo : IUnknown {
    virtual HRESULT GetGUID(GUID* guid) = 0;
    virtual HRESULT GetSource(BSTR* source) = 0;
    virtual HRESULT GetDescription(BSTR* description) = 0;
    virtual HRESULT GetHelpFile(BSTR* helpFile) = 0;
    virtual HRESULT GetHelpContext(DWORD* helpContext) = 0;

protected:
    ~IErrorInfo() = default;
};

// The published identifiers {00000000-0000-0000-C000-000000000046} and
// {1CF2B120-547D-101B-8E65-08002B2BD119}.
extern const IID IID_IUnknown;
extern const IID IID_IErrorInfo;

// Creates an error information object for code that reports a failure the COM way (the
// scripted mail system, tests): the caller receives one reference. Its GetSource and
// GetDescription hand out fresh BSTR copies of the given texts (null when the text was
// null); GetGUID gives the null GUID, GetHelpFile null and GetHelpContext 0. Answers
// E_POINTER for a null out-parameter and E_OUTOFMEMORY when a copy cannot be made.
// Publish it for the thread with SetErrorInfo and then Release the caller's reference.
HRESULT CreateErrorInfoObject(LPCOLESTR source, LPCOLESTR description, IErrorInfo** errorInfo);

// Creates an error information object of this module with the source and description of
// `original`, which may be implemented by a library that is about to be unloaded. A text
// that `original` does not answer stays null. Answers E_POINTER for a null argument and
// E_OUTOFMEMORY when a copy cannot be made; the caller receives one reference.
HRESULT CopyErrorInfoObject(IErrorInfo* original, IErrorInfo** copy);

extern "C" {

// BSTR: a length-prefixed, NUL-terminated UTF-16 string; the 32-bit byte count sits just
// before the first character. SysAllocString(null) gives null; SysAllocStringLen(null, n)
// gives n zero characters; both give null when memory runs out or the byte count would not
// fit 32 bits. SysFreeString(null) does nothing; SysStringLen(null) is 0. A BSTR may hold
// NUL characters: its length is the prefix, not the first NUL.
BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);

// The thread's error information object. SetErrorInfo takes a reference to the object
// (null clears); GetErrorInfo hands the object to the caller with that reference and
// clears the slot, answering S_FALSE and null when there is none. reserved must be 0
// (E_INVALIDARG otherwise); a null out-parameter gives E_POINTER. A thread that ends with
// an object in its slot releases it.
HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** errorInfo);
HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* errorInfo);

// OLE initialisation, counted per thread: the first call answers S_OK, further ones
// S_FALSE; every successful call must be matched by OleUninitialize. reserved must be
// null (E_INVALIDARG otherwise, and nothing is counted). An OleUninitialize without a
// matching initialisation is ignored. There is nothing to set up on this system: the
// count only keeps the answers and the pairing as callers expect them.
HRESULT OleInitialize(LPVOID reserved);
void OleUninitialize();

// Task memory, from the C heap; CoTaskMemAlloc answers null when memory runs out;
// CoTaskMemFree(null) does nothing.
LPVOID CoTaskMemAlloc(SIZE_T bytes);
void CoTaskMemFree(LPVOID memory);

} // extern "C"

#pragma GCC visibility pop
