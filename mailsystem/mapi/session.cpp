/*
 * Session answers IMAPISession for one logged-on profile, and every object it hands out is built
 * with a copy of its shared Context. The profile has one message store and the spooler one status
 * object; each table lists that single row, and OpenMsgStore and OpenEntry accept only an
 * identifier that decodes to one of these two. Forms take two calls: PrepareForm keeps a reference
 * to the message under a new token, and ShowForm takes that token, submits the message and drops
 * the reference. The destructor releases any message whose token was never shown.
 */
#include "mapi/session.h"

#include "mapi/address_book_object.h"
#include "mapi/entry_id.h"
#include "mapi/error_info.h"
#include "mapi/message.h"
#include "mapi/message_store.h"
#include "mapi/status.h"
#include "mapi/table.h"

namespace mailsystem::mapi {
namespace {

// The name inside the status entry identifier: GetStatusTable encodes it and OpenEntry compares
// against it, so both must use this one value.
constexpr std::string_view kSpooler = "spooler";

// A table of one row: a ULONG property and an entry identifier.
HRESULT OneRowTable(ULONG tag, ULONG value, const EntryId& id, LPMAPITABLE* table) {
    if (table == nullptr) {
        return Fail(MAPI_E_INVALID_PARAMETER, "No place was given for the table.");
    }
    // The binary value below points into `bytes`, which lives until this function returns.
    std::vector<BYTE> bytes = EncodeEntryId(id);
    SPropValue number{};
    number.ulPropTag = tag;
    number.Value.ul = value;
    SPropValue entryId{};
    entryId.ulPropTag = PR_ENTRYID;
    entryId.Value.bin = {static_cast<ULONG>(bytes.size()), bytes.data()};
    // One row of two columns: the number, then PR_ENTRYID.
    const HRESULT result = Table::Create({{number, entryId}}, table);
    return FAILED(result) ? Fail(result, "The table cannot be made.") : result;
}

// Each object is constructed with its own copy of the context pointer; *out is written only once
// `new` has succeeded and is not cleared otherwise.
template <class Object, class Interface>
HRESULT HandOut(Interface** out, std::shared_ptr<Context> context) {
    if (out == nullptr) {
        return Fail(MAPI_E_INVALID_PARAMETER, "No place was given for the object.");
    }
    return Guarded([&] {
        *out = new Object(std::move(context));
        return S_OK;
    });
}

} // namespace

Session::Session(Profile profile) : context_(std::make_shared<Context>(std::move(profile))) {
    // A session logged on for mail is there to send: the spooler loads meanwhile.
    context_->PrepareSpooler();
}

// Releases the reference PrepareForm took for each token that ShowForm never consumed.
Session::~Session() {
    for (auto& [token, message] : prepared_) {
        message->Release();
    }
}

HRESULT Session::GetMsgStoresTable(ULONG, LPMAPITABLE* table) {
    // The single store is marked as the default; its identifier, of kind Store with the profile
    // name, is the one OpenMsgStore accepts.
    return OneRowTable(PR_RESOURCE_FLAGS, STATUS_DEFAULT_STORE,
                       {EntryKind::Store, context_->GetProfile().name}, table);
}

HRESULT Session::GetStatusTable(ULONG, LPMAPITABLE* table) {
    return OneRowTable(PR_RESOURCE_TYPE, MAPI_SPOOLER, {EntryKind::Status, std::string(kSpooler)},
                       table);
}

// A malformed identifier and a well-formed one naming another store both give MAPI_E_NOT_FOUND.
HRESULT Session::OpenMsgStore(ULONG_PTR, ULONG entryIdSize, LPENTRYID entryId, LPCIID, ULONG,
                              LPMDB* store) {
    const std::optional<EntryId> id = DecodeEntryId(entryIdSize, entryId);
    if (!id || *id != EntryId{EntryKind::Store, context_->GetProfile().name}) {
        return Fail(MAPI_E_NOT_FOUND, "The profile has no such message store.");
    }
    return HandOut<MessageStore>(store, context_);
}

HRESULT Session::OpenAddressBook(ULONG_PTR, LPCIID, ULONG, LPADRBOOK* addressBook) {
    return HandOut<AddressBookObject>(addressBook, context_);
}

HRESULT Session::OpenEntry(ULONG entryIdSize, LPENTRYID entryId, LPCIID, ULONG, ULONG* objectType,
                           LPUNKNOWN* object) {
    const std::optional<EntryId> id = DecodeEntryId(entryIdSize, entryId);
    if (id && *id == EntryId{EntryKind::Status, std::string(kSpooler)}) {
        if (objectType != nullptr) {
            *objectType = MAPI_STATUS;
        }
        IMAPIStatus* status = nullptr;
        const HRESULT result = HandOut<Status>(&status, context_);
        // With no `object` place, the status object is still built but released at once, and the
        // call fails with MAPI_E_INVALID_PARAMETER.
        if (object != nullptr) {
            *object = status;
        } else if (status != nullptr) {
            status->Release();
        }
        return object == nullptr ? Fail(MAPI_E_INVALID_PARAMETER, "No place was given.") : result;
    }
    if (id && *id == EntryId{EntryKind::Store, context_->GetProfile().name}) {
        LPMDB store = nullptr;
        // Delegates to OpenMsgStore, which decodes the same identifier again and builds the store.
        const HRESULT result = OpenMsgStore(0, entryIdSize, entryId, nullptr, 0, &store);
        if (objectType != nullptr && SUCCEEDED(result)) {
            *objectType = MAPI_STORE;
        }
        if (object != nullptr) {
            *object = store;
        } else if (store != nullptr) {
            store->Release();
        }
        return result;
    }
    // An identifier that decodes but names nothing here gives MAPI_E_NOT_FOUND; one that does not
    // decode gives MAPI_E_INVALID_ENTRYID.
    return Fail(id ? MAPI_E_NOT_FOUND : MAPI_E_INVALID_ENTRYID, "The session holds no such entry.");
}

HRESULT Session::PrepareForm(LPCIID, LPMESSAGE message, ULONG* messageToken) {
    // dynamic_cast refuses null and any message object not of this mail system's Message type,
    // because ShowForm needs Message::Submit.
    auto* ours = dynamic_cast<Message*>(message);
    if (ours == nullptr || messageToken == nullptr) {
        return Fail(MAPI_E_INVALID_PARAMETER,
                    "The form can show only a message of this mail system.");
    }
    ours->AddRef();
    // Tokens count up from 1: the first two prepared messages get 1 and 2.
    prepared_[nextToken_] = ours;
    *messageToken = nextToken_++;
    return S_OK;
}

HRESULT Session::ShowForm(ULONG_PTR, LPMDB, LPMAPIFOLDER, LPCIID, ULONG messageToken, LPMESSAGE,
                          ULONG, ULONG, ULONG, ULONG, LPSTR) {
    const auto found = prepared_.find(messageToken);
    if (found == prepared_.end()) {
        return Fail(MAPI_E_INVALID_PARAMETER, "No message was prepared for the form.");
    }
    Message* message = found->second;
    // The token is erased before submitting, so each token works once; a second ShowForm with it
    // fails with MAPI_E_INVALID_PARAMETER.
    prepared_.erase(found);
    const HRESULT result = message->Submit(true);
    // The reference PrepareForm took is released whatever Submit returned.
    message->Release();
    return result;
}

} // namespace mailsystem::mapi
