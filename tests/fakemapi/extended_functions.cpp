// The functions of Extended MAPI, exported under their own names.
#include "host_ole.h"
#include "objects.h"

using namespace fakemapi;

namespace {

// Logs only whether a pointer argument was given, never what it points to.
std::string Given(const void* pointer) {
    return pointer == nullptr ? "null" : "given";
}

// Frees a block that holds values or rows; its name, or "unknown" when it was not live.
std::string FreeNamed(void* buffer) {
    // The name is looked up before freeing, because a freed block is no longer live and would be
    // named unknown.
    std::string name = GetLibrary().BufferName(buffer);
    if (buffer != nullptr) {
        GetLibrary().FreeBuffer(buffer);
    }
    return name;
}

} // namespace

// Each successful call raises the count that MAPILogonEx requires to be above zero and that
// MAPIUninitialize lowers.
FAKEMAPI_EXPORT HRESULT MAPIInitialize(LPVOID init) {
    Call call("MAPIInitialize");
    call.Arg("init", Given(init)).Arg("ole", OleState());
    HRESULT result = S_OK;
    if (call.Intercept(result)) {
        return result;
    }
    ++GetLibrary().InitializeCount();
    return call.Return(S_OK);
}

FAKEMAPI_EXPORT void MAPIUninitialize() {
    Call call("MAPIUninitialize");
    call.Arg("ole", OleState());
    // A scheduled crash happens after the call's name and OLE state are gathered but before the
    // count changes.
    call.CrashIfScheduled();
    int& count = GetLibrary().InitializeCount();
    // The count is logged before it is lowered, so one initialise followed by one uninitialise
    // shows initialized=1.
    call.Arg("initialized", std::to_string(count));
    if (count > 0) {
        --count;
    }
    // substr(1) drops the summary's first character; the expected lines show "objects=… buffers=…
    // live=[…]" right after the arrow.
    call.Done(GetLibrary().LiveSummary().substr(1));
}

FAKEMAPI_EXPORT HRESULT MAPILogonEx(ULONG_PTR uiParam, LPTSTR profileName, LPTSTR password,
                                    ULONG flags, LPMAPISESSION* session) {
    Call call("MAPILogonEx");
    // The profile name is read as UTF-16 only when MAPI_UNICODE is set, otherwise as narrow text.
    const bool wide = (flags & MAPI_UNICODE) != 0;
    call.Arg("ui", Number(uiParam))
        .Arg("profile", wide ? Quote(profileName) : Quote(reinterpret_cast<char*>(profileName)))
        .Arg("password", Given(password))
        .Arg("flags", Hex32(flags));
    HRESULT result = S_OK;
    if (call.Intercept(result)) {
        return result;
    }
    // The checks run in this order, so before MAPIInitialize the answer is MAPI_E_NOT_INITIALIZED
    // even when the scenario has no profile.
    if (GetLibrary().InitializeCount() == 0) {
        return call.Return(MAPI_E_NOT_INITIALIZED);
    }
    if (session == nullptr) {
        return call.Return(E_INVALIDARG);
    }
    if (!GetLibrary().GetScenario().hasProfile) {
        return call.Return(MAPI_E_LOGON_FAILED);
    }
    *session = call.NullOutput() ? nullptr : NewSession();
    return call.Return(S_OK, "session=" + GetLibrary().ObjectName(*session));
}

FAKEMAPI_EXPORT SCODE MAPIAllocateBuffer(ULONG size, LPVOID* buffer) {
    Call call("MAPIAllocateBuffer");
    call.Arg("size", Number(size));
    HRESULT result = S_OK;
    if (call.Intercept(result)) {
        return result;
    }
    if (buffer == nullptr) {
        return call.Return(E_INVALIDARG);
    }
    *buffer = GetLibrary().AllocateBuffer(size);
    return call.Return(S_OK, "buffer=" + GetLibrary().BufferName(*buffer));
}

FAKEMAPI_EXPORT ULONG MAPIFreeBuffer(LPVOID buffer) {
    Call call("MAPIFreeBuffer");
    // The name is taken before freeing, so a second free of the same pointer logs buffer=unknown.
    call.Arg("buffer", GetLibrary().BufferName(buffer));
    HRESULT result = S_OK;
    if (call.Intercept(result)) {
        return static_cast<ULONG>(result);
    }
    // Null counts as known and succeeds. A block that is not live, such as one already freed,
    // answers E_INVALIDARG cast to ULONG.
    const bool known = buffer == nullptr || GetLibrary().FreeBuffer(buffer);
    return static_cast<ULONG>(call.Return(known ? S_OK : E_INVALIDARG));
}

FAKEMAPI_EXPORT HRESULT HrQueryAllRows(LPMAPITABLE table, LPSPropTagArray tags,
                                       LPSRestriction restriction, LPSSortOrderSet sortOrder,
                                       LONG rowsMax, LPSRowSet* rows) {
    Call call("HrQueryAllRows");
    call.Arg("table", GetLibrary().ObjectName(table))
        .Arg("tags", FormatTags(tags))
        .Arg("restriction", Given(restriction))
        .Arg("sort", Given(sortOrder))
        .Arg("max", std::to_string(rowsMax));
    HRESULT result = S_OK;
    if (call.Intercept(result)) {
        return result;
    }
    if (table == nullptr || rows == nullptr) {
        return call.Return(E_INVALIDARG);
    }
    // The line is closed here so that SetColumns and QueryRows log after it; their results come
    // back unlogged by this function.
    call.Done(); // the table's own calls follow on their lines
    if (tags != nullptr && FAILED(result = table->SetColumns(tags, 0))) {
        return result;
    }
    // A maximum of 0 asks for every row and reaches QueryRows as 2147483647.
    return table->QueryRows(rowsMax == 0 ? 0x7FFFFFFF : rowsMax, 0, rows);
}

FAKEMAPI_EXPORT void FreeProws(LPSRowSet rows) {
    Call call("FreeProws");
    call.CrashIfScheduled();
    if (rows == nullptr) {
        call.Arg("rows", "null").Done();
        return;
    }
    std::string values = "[";
    for (ULONG i = 0; i < rows->cRows; ++i) {
        // Each row's value block is freed before the row set itself. The entries are indexed from
        // the first element because the array holds cRows rows.
        values += (i == 0 ? "" : ",") + FreeNamed((&rows->aRow[0])[i].lpProps);
    }
    call.Arg("values", values + "]").Arg("rows", FreeNamed(rows)).Done();
}

FAKEMAPI_EXPORT void FreePadrlist(LPADRLIST list) {
    Call call("FreePadrlist");
    call.CrashIfScheduled();
    if (list == nullptr) {
        call.Arg("list", "null").Done();
        return;
    }
    std::string values = "[";
    for (ULONG i = 0; i < list->cEntries; ++i) {
        // As in FreeProws, each entry's own value block is freed first and the list block last,
        // and every freed name is logged.
        values += (i == 0 ? "" : ",") + FreeNamed((&list->aEntries[0])[i].rgPropVals);
    }
    call.Arg("values", values + "]").Arg("list", FreeNamed(list)).Done();
}

FAKEMAPI_EXPORT HRESULT HrGetOneProp(LPMAPIPROP object, ULONG tag, LPSPropValue* value) {
    Call call("HrGetOneProp");
    call.Arg("object", GetLibrary().ObjectName(object)).Arg("tag", Hex32(tag));
    HRESULT result = S_OK;
    if (call.Intercept(result)) {
        return result;
    }
    if (object == nullptr || value == nullptr) {
        return call.Return(E_INVALIDARG);
    }
    call.Done(); // GetProps follows on its own line
    // A single-tag array, so GetProps answers with exactly one value, read below as values[0].
    SizedSPropTagArray<1> tags{1, {tag}};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    result = object->GetProps(tags.get(), 0, &count, &values);
    if (FAILED(result)) {
        return result;
    }
    // A value of type PT_ERROR carries the failure code. The block is freed and that code
    // returned, so the caller owns nothing.
    if (PROP_TYPE(values[0].ulPropTag) == PT_ERROR) {
        result = values[0].Value.err;
        GetLibrary().FreeBuffer(values);
        return result;
    }
    *value = values;
    return S_OK;
}

FAKEMAPI_EXPORT HRESULT HrSetOneProp(LPMAPIPROP object, LPSPropValue value) {
    Call call("HrSetOneProp");
    call.Arg("object", GetLibrary().ObjectName(object))
        .Arg("value", value == nullptr ? "null" : FormatValue(*value));
    HRESULT result = S_OK;
    if (call.Intercept(result)) {
        return result;
    }
    if (object == nullptr || value == nullptr) {
        return call.Return(E_INVALIDARG);
    }
    call.Done(); // SetProps follows on its own line
    // No problem array is asked for; SetProps' result is passed back as it is.
    return object->SetProps(1, value, nullptr);
}
