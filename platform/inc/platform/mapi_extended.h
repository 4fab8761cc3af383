// Extended MAPI: property values, tables, address lists, the interfaces the program calls,
// and the functions of MAPI32.dll it is linked against.
//
// Interfaces are COM interfaces (platform/com.h): virtual methods in the published order and
// no virtual destructor. The program, the mail system (libmapi32.so) and the scripted mail
// system of the tests are all built from these declarations, so they agree on every slot.
//
// Strings are UTF-16 wherever a call is made with MAPI_UNICODE; LPTSTR is that wide form.
// Variable-length structures end in a one-element array; size them with the CbNew*
// helpers and reach elements beyond the first through the pointer, as the mail system does.
#pragma once

#pragma GCC visibility push(default)

#include <cstddef>

#include "platform/com.h"
#include "platform/mapi.h"

using LPTSTR = LPWSTR;
using LPCIID = const IID*;

// ---- Property tags -------------------------------------------------------------------

inline constexpr ULONG PROP_TYPE(ULONG tag) {
    return tag & 0xFFFF;
}
inline constexpr ULONG PROP_ID(ULONG tag) {
    return tag >> 16;
}
inline constexpr ULONG PROP_TAG(ULONG type, ULONG id) {
    return (id << 16) | type;
}

inline constexpr ULONG PT_LONG = 0x0003;
inline constexpr ULONG PT_ERROR = 0x000A;
inline constexpr ULONG PT_BOOLEAN = 0x000B;
inline constexpr ULONG PT_STRING8 = 0x001E;
inline constexpr ULONG PT_UNICODE = 0x001F;
inline constexpr ULONG PT_BINARY = 0x0102;

inline constexpr ULONG PR_DISPLAY_NAME_W = 0x3001001F;
inline constexpr ULONG PR_RECIPIENT_TYPE = 0x0C150003;
inline constexpr ULONG PR_RESOURCE_FLAGS = 0x30090003;
inline constexpr ULONG PR_RESOURCE_TYPE = 0x3E030003;
inline constexpr ULONG PR_ENTRYID = 0x0FFF0102;
inline constexpr ULONG PR_IPM_OUTBOX_ENTRYID = 0x35E20102;
inline constexpr ULONG PR_DELETE_AFTER_SUBMIT = 0x0E01000B;
inline constexpr ULONG PR_ATTACH_METHOD = 0x37050003;
inline constexpr ULONG PR_ATTACH_FILENAME_W = 0x3704001F;
inline constexpr ULONG PR_ATTACH_DATA_BIN = 0x37010102;
inline constexpr ULONG PR_SUBJECT_W = 0x0037001F;
inline constexpr ULONG PR_BODY_W = 0x1000001F;
inline constexpr ULONG PR_MESSAGE_FLAGS = 0x0E070003;
inline constexpr ULONG PR_MESSAGE_CLASS_W = 0x001A001F;
inline constexpr ULONG PR_ACCESS = 0x0FF40003;
inline constexpr ULONG PR_MSG_STATUS = 0x0E170003;
inline constexpr ULONG PR_ADDRTYPE_W = 0x3002001F;
inline constexpr ULONG PR_EMAIL_ADDRESS_W = 0x3003001F;
inline constexpr ULONG PR_OBJECT_TYPE = 0x0FFE0003;
inline constexpr ULONG PR_DISPLAY_NAME_A = 0x3001001E;

// ---- Flags and values ----------------------------------------------------------------

inline constexpr ULONG MAPI_UNICODE = 0x80000000;
inline constexpr ULONG MAPI_NEW_SESSION = 0x00000002;
inline constexpr ULONG MAPI_EXTENDED = 0x00000020;
inline constexpr ULONG MAPI_USE_DEFAULT = 0x00000040;
inline constexpr ULONG MAPI_NO_MAIL = 0x00008000;
inline constexpr ULONG MAPI_MODIFY = 0x00000001;
inline constexpr ULONG MDB_WRITE = 0x00000004;
inline constexpr ULONG AB_NO_DIALOG = 0x00000001;
inline constexpr ULONG MAPI_POST_MESSAGE = 0x00000001;
inline constexpr ULONG KEEP_OPEN_READWRITE = 0x00000002;
inline constexpr ULONG FLUSH_UPLOAD = 0x00000002;
inline constexpr ULONG FLUSH_FORCE = 0x00000008;
inline constexpr ULONG FLUSH_NO_UI = 0x00000010;

// PR_RESOURCE_FLAGS of a message store row.
inline constexpr ULONG STATUS_DEFAULT_STORE = 0x00000002;
inline constexpr ULONG STATUS_PRIMARY_IDENTITY = 0x00000004;
inline constexpr ULONG STATUS_PRIMARY_STORE = 0x00001000;

// PR_RESOURCE_TYPE of the spooler's status row.
inline constexpr ULONG MAPI_SPOOLER = 37;

// The kind of object OpenEntry hands back (and PR_OBJECT_TYPE).
inline constexpr ULONG MAPI_STORE = 0x1;
inline constexpr ULONG MAPI_FOLDER = 0x3;
inline constexpr ULONG MAPI_MESSAGE = 0x5;
inline constexpr ULONG MAPI_MAILUSER = 0x6;
inline constexpr ULONG MAPI_ATTACH = 0x7;
inline constexpr ULONG MAPI_STATUS = 0xA;

// PR_ATTACH_METHOD: the attachment's bytes are held in PR_ATTACH_DATA_BIN.
inline constexpr ULONG ATTACH_BY_VALUE = 1;

// ---- Results -------------------------------------------------------------------------

inline constexpr HRESULT MAPI_E_CALL_FAILED = E_FAIL;
inline constexpr HRESULT MAPI_E_NOT_ENOUGH_MEMORY = E_OUTOFMEMORY;
inline constexpr HRESULT MAPI_E_INVALID_PARAMETER = E_INVALIDARG;
inline constexpr HRESULT MAPI_E_NO_SUPPORT = MakeHresult(1, FACILITY_ITF, 0x0102);
inline constexpr HRESULT MAPI_E_INVALID_ENTRYID = MakeHresult(1, FACILITY_ITF, 0x0107);
inline constexpr HRESULT MAPI_E_NOT_FOUND = MakeHresult(1, FACILITY_ITF, 0x010F);
inline constexpr HRESULT MAPI_E_LOGON_FAILED = MakeHresult(1, FACILITY_ITF, 0x0111);
inline constexpr HRESULT MAPI_E_USER_CANCEL = MakeHresult(1, FACILITY_ITF, 0x0113);
inline constexpr HRESULT MAPI_E_NETWORK_ERROR = MakeHresult(1, FACILITY_ITF, 0x0115);
inline constexpr HRESULT MAPI_E_DISK_ERROR = MakeHresult(1, FACILITY_ITF, 0x0116);
inline constexpr HRESULT MAPI_E_AMBIGUOUS_RECIP = MakeHresult(1, FACILITY_ITF, 0x0700);
inline constexpr HRESULT MAPI_E_NOT_INITIALIZED = MakeHresult(1, FACILITY_ITF, 0x0605);
// GetProps answered, but some values are PT_ERROR entries.
inline constexpr HRESULT MAPI_W_ERRORS_RETURNED = MakeHresult(0, FACILITY_ITF, 0x0380);

// ---- Structures ----------------------------------------------------------------------

struct SBinary {
    ULONG cb;
    LPBYTE lpb;
};

union PropValueUnion {
    SHORT i;
    LONG l;
    ULONG ul;
    USHORT b;
    FILETIME ft;
    LPSTR lpszA;
    SBinary bin;
    LPWSTR lpszW;
    LARGE_INTEGER li;
    SCODE err;
    LONG x;
};

struct SPropValue {
    ULONG ulPropTag;
    ULONG dwAlignPad;
    PropValueUnion Value;
};
using LPSPropValue = SPropValue*;

struct SPropTagArray {
    ULONG cValues;
    ULONG aulPropTag[1];
};
using LPSPropTagArray = SPropTagArray*;

// A tag array with room for `count` tags, passed where an LPSPropTagArray is expected.
template <ULONG count>
struct SizedSPropTagArray {
    ULONG cValues;
    ULONG aulPropTag[count];

    LPSPropTagArray get() { return reinterpret_cast<LPSPropTagArray>(this); }
};

struct SPropProblem {
    ULONG ulIndex;
    ULONG ulPropTag;
    SCODE scode;
};

struct SPropProblemArray {
    ULONG cProblem;
    SPropProblem aProblem[1];
};
using LPSPropProblemArray = SPropProblemArray*;

struct ENTRYID {
    BYTE abFlags[4];
    BYTE ab[1];
};
using LPENTRYID = ENTRYID*;

struct ADRENTRY {
    ULONG ulReserved1;
    ULONG cValues;
    LPSPropValue rgPropVals;
};
using LPADRENTRY = ADRENTRY*;

struct ADRLIST {
    ULONG cEntries;
    ADRENTRY aEntries[1];
};
using LPADRLIST = ADRLIST*;

inline constexpr size_t CbNewADRLIST(ULONG entries) {
    return offsetof(ADRLIST, aEntries) + entries * sizeof(ADRENTRY);
}

struct SRow {
    ULONG ulAdrEntryPad;
    ULONG cValues;
    LPSPropValue lpProps;
};
using LPSRow = SRow*;

struct SRowSet {
    ULONG cRows;
    SRow aRow[1];
};
using LPSRowSet = SRowSet*;

inline constexpr size_t CbNewSRowSet(ULONG rows) {
    return offsetof(SRowSet, aRow) + rows * sizeof(SRow);
}

// Never built by this program: it passes no restriction and no sort order.
struct SRestriction;
using LPSRestriction = SRestriction*;
struct SSortOrderSet;
using LPSSortOrderSet = SSortOrderSet*;

static_assert(sizeof(SPropValue) == 24 && offsetof(SPropValue, Value) == 8);
static_assert(sizeof(ADRENTRY) == 16 && offsetof(ADRLIST, aEntries) == 8);
static_assert(sizeof(SRow) == 16 && offsetof(SRowSet, aRow) == 8);

// ---- Interfaces ----------------------------------------------------------------------
//
// Every interface lists the whole published method table in the published order, so a
// client built against that layout finds each method in its slot, and a method added to
// an implementation later cannot shift one. The methods this program calls are pure;
// every other method has a body that answers MAPI_E_NO_SUPPORT, which an implementation
// overrides where it supports the call. Types only those other methods take are declared
// and never defined here.

struct MAPIERROR;
struct IMAPIProgress;
struct MAPINAMEID;
struct ENTRYLIST;
struct IMAPIAdviseSink;
struct NOTIFICATION;
struct MAPIUID;
struct IProfSect;
struct IMsgServiceAdmin;
struct ADRPARM;
using LPMAPIERROR = MAPIERROR*;
using LPMAPIPROGRESS = IMAPIProgress*;
using LPMAPINAMEID = MAPINAMEID*;
using LPENTRYLIST = ENTRYLIST*;
using LPMAPIADVISESINK = IMAPIAdviseSink*;
using LPNOTIFICATION = NOTIFICATION*;
using LPMAPIUID = MAPIUID*;
using LPPROFSECT = IProfSect*;
using LPSERVICEADMIN = IMsgServiceAdmin*;
using LPADRPARM = ADRPARM*;
using LPGUID = GUID*;
using BOOKMARK = ULONG_PTR;
using LPFNDISMISS = void (*)(ULONG_PTR uiParam, LPVOID context);
using LPFNBUTTON = SCODE (*)(ULONG_PTR uiParam, LPVOID context, ULONG size, LPENTRYID entryId,
                             ULONG flags);

struct IMAPITable;
struct IMsgStore;
struct IMAPIFolder;
struct IMessage;
struct IAttach;
struct IAddrBook;
using LPMAPITABLE = IMAPITable*;
using LPMDB = IMsgStore*;
using LPMAPIFOLDER = IMAPIFolder*;
using LPMESSAGE = IMessage*;
using LPATTACH = IAttach*;
using LPADRBOOK = IAddrBook*;

struct IMAPIProp : IUnknown {
    virtual HRESULT GetLastError(HRESULT, ULONG, LPMAPIERROR*) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT SaveChanges(ULONG flags) = 0;
    // Answers the values of `tags` (all when null) in one buffer the caller frees with
    // MAPIFreeBuffer; a missing value comes back as PT_ERROR and the call answers
    // MAPI_W_ERRORS_RETURNED.
    virtual HRESULT GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count,
                             LPSPropValue* values) = 0;
    virtual HRESULT GetPropList(ULONG, LPSPropTagArray*) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN*) {
        return MAPI_E_NO_SUPPORT;
    }
    virtual HRESULT SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) = 0;
    virtual HRESULT DeleteProps(LPSPropTagArray, LPSPropProblemArray*) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT CopyTo(ULONG, LPCIID, LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID,
                           LPVOID, ULONG, LPSPropProblemArray*) {
        return MAPI_E_NO_SUPPORT;
    }
    virtual HRESULT CopyProps(LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                              LPSPropProblemArray*) {
        return MAPI_E_NO_SUPPORT;
    }
    virtual HRESULT GetNamesFromIDs(LPSPropTagArray*, LPGUID, ULONG, ULONG*, LPMAPINAMEID**) {
        return MAPI_E_NO_SUPPORT;
    }
    virtual HRESULT GetIDsFromNames(ULONG, LPMAPINAMEID*, ULONG, LPSPropTagArray*) {
        return MAPI_E_NO_SUPPORT;
    }

protected:
    ~IMAPIProp() = default;
};
using LPMAPIPROP = IMAPIProp*;

struct IMAPITable : IUnknown {
    virtual HRESULT GetLastError(HRESULT, ULONG, LPMAPIERROR*) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT Advise(ULONG, LPMAPIADVISESINK, ULONG*) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT Unadvise(ULONG) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT GetStatus(ULONG*, ULONG*) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT SetColumns(LPSPropTagArray tags, ULONG flags) = 0;
    virtual HRESULT QueryColumns(ULONG, LPSPropTagArray*) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT GetRowCount(ULONG, ULONG*) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT SeekRow(BOOKMARK, LONG, LONG*) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT SeekRowApprox(ULONG, ULONG) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT QueryPosition(ULONG*, ULONG*, ULONG*) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT FindRow(LPSRestriction, BOOKMARK, ULONG) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT Restrict(LPSRestriction, ULONG) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT CreateBookmark(BOOKMARK*) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT FreeBookmark(BOOKMARK) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT SortTable(LPSSortOrderSet, ULONG) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT QuerySortOrder(LPSSortOrderSet*) { return MAPI_E_NO_SUPPORT; }
    // Hands out up to `rowCount` rows from the current position and moves past them; no
    // rows left gives an empty row set. The caller frees the set with FreeProws.
    virtual HRESULT QueryRows(LONG rowCount, ULONG flags, LPSRowSet* rows) = 0;
    virtual HRESULT Abort() { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT ExpandRow(ULONG, LPBYTE, ULONG, ULONG, LPSRowSet*, ULONG*) {
        return MAPI_E_NO_SUPPORT;
    }
    virtual HRESULT CollapseRow(ULONG, LPBYTE, ULONG, ULONG*) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT WaitForCompletion(ULONG, ULONG, ULONG*) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT GetCollapseState(ULONG, ULONG, LPBYTE, ULONG*, LPBYTE*) {
        return MAPI_E_NO_SUPPORT;
    }
    virtual HRESULT SetCollapseState(ULONG, ULONG, LPBYTE, BOOKMARK*) { return MAPI_E_NO_SUPPORT; }

protected:
    ~IMAPITable() = default;
};

struct IMAPIStatus : IMAPIProp {
    virtual HRESULT ValidateState(ULONG_PTR, ULONG) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT SettingsDialog(ULONG_PTR, ULONG) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT ChangePassword(LPTSTR, LPTSTR, ULONG) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT FlushQueues(ULONG_PTR uiParam, ULONG targetTransportSize,
                                LPENTRYID targetTransport, ULONG flags) = 0;

protected:
    ~IMAPIStatus() = default;
};
using LPMAPISTATUS = IMAPIStatus*;

struct IAttach : IMAPIProp {
protected:
    ~IAttach() = default;
};

struct IMessage : IMAPIProp {
    virtual HRESULT GetAttachmentTable(ULONG, LPMAPITABLE*) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT OpenAttach(ULONG, LPCIID, ULONG, LPATTACH*) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT CreateAttach(LPCIID iid, ULONG flags, ULONG* attachmentNumber,
                                 LPATTACH* attachment) = 0;
    virtual HRESULT DeleteAttach(ULONG, ULONG_PTR, LPMAPIPROGRESS, ULONG) {
        return MAPI_E_NO_SUPPORT;
    }
    virtual HRESULT GetRecipientTable(ULONG, LPMAPITABLE*) { return MAPI_E_NO_SUPPORT; }
    // flags 0: the list becomes the message's whole recipient table.
    virtual HRESULT ModifyRecipients(ULONG flags, LPADRLIST recipients) = 0;
    virtual HRESULT SubmitMessage(ULONG) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT SetReadFlag(ULONG) { return MAPI_E_NO_SUPPORT; }

protected:
    ~IMessage() = default;
};

struct IMAPIContainer : IMAPIProp {
    virtual HRESULT GetContentsTable(ULONG, LPMAPITABLE*) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT GetHierarchyTable(ULONG, LPMAPITABLE*) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT OpenEntry(ULONG, LPENTRYID, LPCIID, ULONG, ULONG*, LPUNKNOWN*) {
        return MAPI_E_NO_SUPPORT;
    }
    virtual HRESULT SetSearchCriteria(LPSRestriction, LPENTRYLIST, ULONG) {
        return MAPI_E_NO_SUPPORT;
    }
    virtual HRESULT GetSearchCriteria(ULONG, LPSRestriction*, LPENTRYLIST*, ULONG*) {
        return MAPI_E_NO_SUPPORT;
    }

protected:
    ~IMAPIContainer() = default;
};

struct IMAPIFolder : IMAPIContainer {
    virtual HRESULT CreateMessage(LPCIID iid, ULONG flags, LPMESSAGE* message) = 0;
    virtual HRESULT CopyMessages(LPENTRYLIST, LPCIID, LPVOID, ULONG_PTR, LPMAPIPROGRESS, ULONG) {
        return MAPI_E_NO_SUPPORT;
    }
    virtual HRESULT DeleteMessages(LPENTRYLIST, ULONG_PTR, LPMAPIPROGRESS, ULONG) {
        return MAPI_E_NO_SUPPORT;
    }
    virtual HRESULT CreateFolder(ULONG, LPTSTR, LPTSTR, LPCIID, ULONG, LPMAPIFOLDER*) {
        return MAPI_E_NO_SUPPORT;
    }
    virtual HRESULT CopyFolder(ULONG, LPENTRYID, LPCIID, LPVOID, LPTSTR, ULONG_PTR, LPMAPIPROGRESS,
                               ULONG) {
        return MAPI_E_NO_SUPPORT;
    }
    virtual HRESULT DeleteFolder(ULONG, LPENTRYID, ULONG_PTR, LPMAPIPROGRESS, ULONG) {
        return MAPI_E_NO_SUPPORT;
    }
    virtual HRESULT SetReadFlags(LPENTRYLIST, ULONG_PTR, LPMAPIPROGRESS, ULONG) {
        return MAPI_E_NO_SUPPORT;
    }
    virtual HRESULT GetMessageStatus(ULONG, LPENTRYID, ULONG, ULONG*) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT SetMessageStatus(ULONG, LPENTRYID, ULONG, ULONG, ULONG*) {
        return MAPI_E_NO_SUPPORT;
    }
    virtual HRESULT SaveContentsSort(LPSSortOrderSet, ULONG) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT EmptyFolder(ULONG_PTR, LPMAPIPROGRESS, ULONG) { return MAPI_E_NO_SUPPORT; }

protected:
    ~IMAPIFolder() = default;
};

struct IMsgStore : IMAPIProp {
    virtual HRESULT Advise(ULONG, LPENTRYID, ULONG, LPMAPIADVISESINK, ULONG*) {
        return MAPI_E_NO_SUPPORT;
    }
    virtual HRESULT Unadvise(ULONG) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT CompareEntryIDs(ULONG, LPENTRYID, ULONG, LPENTRYID, ULONG, ULONG*) {
        return MAPI_E_NO_SUPPORT;
    }
    virtual HRESULT OpenEntry(ULONG entryIdSize, LPENTRYID entryId, LPCIID iid, ULONG flags,
                              ULONG* objectType, LPUNKNOWN* object) = 0;
    virtual HRESULT SetReceiveFolder(LPTSTR, ULONG, ULONG, LPENTRYID) { return MAPI_E_NO_SUPPORT; }
    // The entry identifier comes back in a buffer the caller frees with MAPIFreeBuffer.
    virtual HRESULT GetReceiveFolder(LPTSTR messageClass, ULONG flags, ULONG* entryIdSize,
                                     LPENTRYID* entryId, LPTSTR* explicitClass) = 0;
    virtual HRESULT GetReceiveFolderTable(ULONG, LPMAPITABLE*) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT StoreLogoff(ULONG*) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT AbortSubmit(ULONG, LPENTRYID, ULONG) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT GetOutgoingQueue(ULONG, LPMAPITABLE*) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT SetLockState(LPMESSAGE, ULONG) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT FinishedMsg(ULONG, ULONG, LPENTRYID) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT NotifyNewMail(LPNOTIFICATION) { return MAPI_E_NO_SUPPORT; }

protected:
    ~IMsgStore() = default;
};

struct IAddrBook : IMAPIProp {
    virtual HRESULT OpenEntry(ULONG, LPENTRYID, LPCIID, ULONG, ULONG*, LPUNKNOWN*) {
        return MAPI_E_NO_SUPPORT;
    }
    virtual HRESULT CompareEntryIDs(ULONG, LPENTRYID, ULONG, LPENTRYID, ULONG, ULONG*) {
        return MAPI_E_NO_SUPPORT;
    }
    virtual HRESULT Advise(ULONG, LPENTRYID, ULONG, LPMAPIADVISESINK, ULONG*) {
        return MAPI_E_NO_SUPPORT;
    }
    virtual HRESULT Unadvise(ULONG) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT CreateOneOff(LPTSTR, LPTSTR, LPTSTR, ULONG, ULONG*, LPENTRYID*) {
        return MAPI_E_NO_SUPPORT;
    }
    virtual HRESULT NewEntry(ULONG_PTR, ULONG, ULONG, LPENTRYID, ULONG, LPENTRYID, ULONG*,
                             LPENTRYID*) {
        return MAPI_E_NO_SUPPORT;
    }
    // Replaces every entry of `recipients` in place by a resolved one; fails when one
    // cannot be resolved.
    virtual HRESULT ResolveName(ULONG_PTR uiParam, ULONG flags, LPTSTR newEntryTitle,
                                LPADRLIST recipients) = 0;
    virtual HRESULT Address(ULONG_PTR*, LPADRPARM, LPADRLIST*) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT Details(ULONG_PTR*, LPFNDISMISS, LPVOID, ULONG, LPENTRYID, LPFNBUTTON, LPVOID,
                            LPTSTR, ULONG) {
        return MAPI_E_NO_SUPPORT;
    }
    virtual HRESULT RecipOptions(ULONG_PTR, ULONG, LPADRENTRY) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT QueryDefaultRecipOpt(LPTSTR, ULONG, ULONG*, LPSPropValue*) {
        return MAPI_E_NO_SUPPORT;
    }
    virtual HRESULT GetPAB(ULONG*, LPENTRYID*) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT SetPAB(ULONG, LPENTRYID) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT GetDefaultDir(ULONG*, LPENTRYID*) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT SetDefaultDir(ULONG, LPENTRYID) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT GetSearchPath(ULONG, LPSRowSet*) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT SetSearchPath(ULONG, LPSRowSet) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT PrepareRecips(ULONG, LPSPropTagArray, LPADRLIST) { return MAPI_E_NO_SUPPORT; }

protected:
    ~IAddrBook() = default;
};

struct IMAPISession : IUnknown {
    virtual HRESULT GetLastError(HRESULT, ULONG, LPMAPIERROR*) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT GetMsgStoresTable(ULONG flags, LPMAPITABLE* table) = 0;
    virtual HRESULT OpenMsgStore(ULONG_PTR uiParam, ULONG entryIdSize, LPENTRYID entryId,
                                 LPCIID iid, ULONG flags, LPMDB* store) = 0;
    virtual HRESULT OpenAddressBook(ULONG_PTR uiParam, LPCIID iid, ULONG flags,
                                    LPADRBOOK* addressBook) = 0;
    virtual HRESULT OpenProfileSection(LPMAPIUID, LPCIID, ULONG, LPPROFSECT*) {
        return MAPI_E_NO_SUPPORT;
    }
    virtual HRESULT GetStatusTable(ULONG flags, LPMAPITABLE* table) = 0;
    virtual HRESULT OpenEntry(ULONG entryIdSize, LPENTRYID entryId, LPCIID iid, ULONG flags,
                              ULONG* objectType, LPUNKNOWN* object) = 0;
    virtual HRESULT CompareEntryIDs(ULONG, LPENTRYID, ULONG, LPENTRYID, ULONG, ULONG*) {
        return MAPI_E_NO_SUPPORT;
    }
    virtual HRESULT Advise(ULONG, LPENTRYID, ULONG, LPMAPIADVISESINK, ULONG*) {
        return MAPI_E_NO_SUPPORT;
    }
    virtual HRESULT Unadvise(ULONG) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT MessageOptions(ULONG_PTR, ULONG, LPTSTR, LPMESSAGE) {
        return MAPI_E_NO_SUPPORT;
    }
    virtual HRESULT QueryDefaultMessageOpt(LPTSTR, ULONG, ULONG*, LPSPropValue*) {
        return MAPI_E_NO_SUPPORT;
    }
    virtual HRESULT EnumAdrTypes(ULONG, ULONG*, LPTSTR**) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT QueryIdentity(ULONG*, LPENTRYID*) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT Logoff(ULONG_PTR, ULONG, ULONG) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT SetDefaultStore(ULONG, ULONG, LPENTRYID) { return MAPI_E_NO_SUPPORT; }
    virtual HRESULT AdminServices(ULONG, LPSERVICEADMIN*) { return MAPI_E_NO_SUPPORT; }
    // MAPI_E_USER_CANCEL when the user closes the form without sending. The message class
    // is narrow text in the ANSI code page, as this program passes it.
    virtual HRESULT ShowForm(ULONG_PTR uiParam, LPMDB store, LPMAPIFOLDER parentFolder, LPCIID iid,
                             ULONG messageToken, LPMESSAGE sentMessage, ULONG flags,
                             ULONG messageStatus, ULONG messageFlags, ULONG access,
                             LPSTR messageClass) = 0;
    virtual HRESULT PrepareForm(LPCIID iid, LPMESSAGE message, ULONG* messageToken) = 0;

protected:
    ~IMAPISession() = default;
};
using LPMAPISESSION = IMAPISession*;

// ---- Functions -----------------------------------------------------------------------
//
// Ordinary symbols of the platform layer that forward to the same-named exports of
// MAPI32.dll. MAPIInitialize loads the library and binds all of them; the matching last
// MAPIUninitialize calls the library's and then unloads it, so no loaded mail system
// outlives one initialisation. When the library or one of its exports cannot be found,
// MAPIInitialize answers MAPI_E_NOT_INITIALIZED, keeps nothing loaded and leaves the
// module loader's last error (ERROR_MOD_NOT_FOUND, ERROR_BAD_EXE_FORMAT or
// ERROR_PROC_NOT_FOUND); a failure of the library's own MAPIInitialize is answered as it
// stands and, when no initialisation is left, unloads the library. Called while MAPI is
// not initialised, the functions with a result answer MAPI_E_NOT_INITIALIZED
// (MAPIFreeBuffer: 0 when given null) and the others do nothing; they set no last error.

extern "C" {

HRESULT MAPIInitialize(LPVOID init);
void MAPIUninitialize();
HRESULT MAPILogonEx(ULONG_PTR uiParam, LPTSTR profileName, LPTSTR password, ULONG flags,
                    LPMAPISESSION* session);
SCODE MAPIAllocateBuffer(ULONG size, LPVOID* buffer);
// A buffer linked to `object` (a buffer from MAPIAllocateBuffer): freed with it, never on
// its own. The program does not call it; the mail system offers it to its clients.
SCODE MAPIAllocateMore(ULONG size, LPVOID object, LPVOID* buffer);
ULONG MAPIFreeBuffer(LPVOID buffer);
HRESULT HrQueryAllRows(LPMAPITABLE table, LPSPropTagArray tags, LPSRestriction restriction,
                       LPSSortOrderSet sortOrder, LONG rowsMax, LPSRowSet* rows);
// Frees every row's values and then the row set.
void FreeProws(LPSRowSet rows);
// Frees every entry's values and then the list.
void FreePadrlist(LPADRLIST list);
// The value comes back in a buffer the caller frees with MAPIFreeBuffer.
HRESULT HrGetOneProp(LPMAPIPROP object, ULONG tag, LPSPropValue* value);
HRESULT HrSetOneProp(LPMAPIPROP object, LPSPropValue value);

} // extern "C"

#pragma GCC visibility pop
