// A small COM core: HRESULT and its helpers, GUIDs, the IUnknown calling shape, the
// thread's error information, BSTR strings, OLE initialisation and task memory.
//
// Interfaces are C++ classes with pure virtual methods and no virtual destructor, so the
// object's first word points at a table of the methods in declaration order, as COM's
// binary interface requires. Destructors are protected: objects die through Release.
#pragma once

#include "platform/types.h"

using SCODE = LONG;
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;

inline constexpr HRESULT MakeHresult(DWORD severity, DWORD facility, DWORD code) {
    return static_cast<HRESULT>((severity << 31) | (facility << 16) | code);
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

extern const IID IID_IUnknown;
extern const IID IID_IErrorInfo;

extern "C" {

// BSTR: a length-prefixed, NUL-terminated UTF-16 string. SysAllocString(null) gives null;
// SysFreeString(null) does nothing; SysStringLen(null) is 0.
BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);

// The thread's error information object. SetErrorInfo takes a reference to the object
// (null clears); GetErrorInfo hands the object to the caller with that reference and
// clears the slot, answering S_FALSE and null when there is none. reserved must be 0.
HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** errorInfo);
HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* errorInfo);

// OLE initialisation, counted per thread: the first call answers S_OK, further ones
// S_FALSE; every successful call must be matched by OleUninitialize. reserved must be
// null (E_INVALIDARG otherwise).
HRESULT OleInitialize(LPVOID reserved);
void OleUninitialize();

// Task memory; CoTaskMemFree(null) does nothing.
LPVOID CoTaskMemAlloc(SIZE_T bytes);
void CoTaskMemFree(LPVOID memory);

} // extern "C"
