/*
 * Builds the scripted mail system's MAPI objects: a session, store and status tables, stores,
 * folders, messages, attachments, an address book and status objects. Every method opens a Call
 * that logs its arguments, lets a scripted action take over, then checks its arguments, does the
 * work and logs the result and outputs once. HandOut logs each object it hands back by the name
 * the library knows it by. Data handed back, such as table rows and entry ids, goes into library
 * MAPI buffers, which stay in the live list until freed. Table rows and the entry ids that
 * OpenMsgStore and the session's OpenEntry accept come from the scenario.
 */
#include "objects.h"

#include <algorithm>
#include <vector>

namespace fakemapi {
namespace {

// The _W tags name wide-string values and the _A tag a narrow one, matching the lpszW and lpszA
// members read in DisplayText.
constexpr ULONG PR_ADDRTYPE_W = 0x3002001F;
constexpr ULONG PR_EMAIL_ADDRESS_W = 0x3003001F;
constexpr ULONG PR_DISPLAY_NAME_A = 0x3001001E;
constexpr ULONG MAPI_FOLDER = 3;
constexpr ULONG MAPI_STATUS = 10;
constexpr ULONG MSGFLAG_UNSENT = 0x8;
constexpr ULONG MESSAGE_ACCESS = 0x7; // modify, read, delete

// The two folder ids a store opens; OutboxId is also the outbox id a store reports, and InboxId is
// what GetReceiveFolder hands back.
const std::vector<BYTE> OutboxId = {0, 0, 0, 0, 'O', 'U', 'T', 'B', 'O', 'X'};
const std::vector<BYTE> InboxId = {0, 0, 0, 0, 'I', 'N', 'B', 'O', 'X'};

// Copies the id's bytes so that ids compare by content; a null id gives an empty vector, whatever
// `size` says.
std::vector<BYTE> EntryIdBytes(ULONG size, const ENTRYID* id) {
    const auto* bytes = reinterpret_cast<const BYTE*>(id);
    return id == nullptr ? std::vector<BYTE>() : std::vector<BYTE>(bytes, bytes + size);
}

// Logs `size` bytes of the id in hex, or null when no id was passed.
std::string FormatEntryId(ULONG size, const ENTRYID* id) {
    return id == nullptr ? "null" : HexBytes(reinterpret_cast<const BYTE*>(id), size);
}

// Logs only whether an interface id was passed, never which one.
std::string FormatIid(LPCIID iid) {
    return iid == nullptr ? "null" : "given";
}

// A string argument whose width follows MAPI_UNICODE in `flags`.
std::string FormatText(LPTSTR text, ULONG flags) {
    return (flags & MAPI_UNICODE) != 0 ? Quote(text) : Quote(reinterpret_cast<const char*>(text));
}

// Each byte becomes one UTF-16 unit, with no decoding of multibyte text.
std::u16string Widen(std::string_view narrow) {
    return {narrow.begin(), narrow.end()};
}

// Hands out the object `make` gives through `out` (null where the scenario scripts a null
// output) and logs its name under `label`.
template <class Target, class Make>
HRESULT HandOut(Call& call, Target** out, std::string_view label, Make make) {
    *out = call.NullOutput() ? nullptr : make();
    // The log names the object, or null where the scenario scripted a null output; either way the
    // call answers S_OK.
    return call.Return(S_OK, std::string(label) + "=" + GetLibrary().ObjectName(*out));
}

// The arguments of an OpenEntry call, of a store or of a session.
struct OpenEntryArguments {
    // Fields follow OpenEntry's parameter order, so each caller builds this with a braced list of
    // its own arguments.
    ULONG entryIdSize;
    LPENTRYID entryId;
    LPCIID iid;
    ULONG flags;
    ULONG* objectType;
    LPUNKNOWN* object;
};

// What a store and a session do alike for OpenEntry: the log line, a scripted outcome, the
// argument checks; an entry id that `known` accepts opens as `make` builds it, an object
// of MAPI type `type`.
template <class Known, class Make>
HRESULT OpenKnownEntry(std::string_view name, const IUnknown* owner,
                       const OpenEntryArguments& arguments, ULONG type, Known known, Make make) {
    Call call(name);
    call.Object(owner)
        .Arg("entryid", FormatEntryId(arguments.entryIdSize, arguments.entryId))
        .Arg("iid", FormatIid(arguments.iid))
        .Arg("flags", Hex32(arguments.flags));
    HRESULT result = S_OK;
    // A scripted failure or crash ends the call before any argument is checked.
    if (call.Intercept(result)) {
        return result;
    }
    // Only the object pointer is required; a null objectType is allowed and simply left unfilled.
    if (arguments.object == nullptr) {
        return call.Return(E_INVALIDARG);
    }
    // An empty id (also from a null pointer) is passed to `known` like any other and is rejected
    // unless it matches.
    const std::vector<BYTE> id = EntryIdBytes(arguments.entryIdSize, arguments.entryId);
    if (!known(id)) {
        return call.Return(MAPI_E_NOT_FOUND);
    }
    if (arguments.objectType != nullptr) {
        *arguments.objectType = type;
    }
    // `make` receives the copied id; it runs inside HandOut only when no null output is scripted.
    return HandOut(call, arguments.object, "object", [&] { return make(id); });
}

// A table over fixed rows: the columns set by SetColumns pick values out of each row, and
// QueryRows reads on from a cursor that does not rewind.
class Table final : public Unknown<IMAPITable> {
public:
    Table(std::string_view kind, std::vector<ULONG> columns, std::vector<std::vector<Value>> rows)
        : Unknown(kind), columns_(std::move(columns)), rows_(std::move(rows)) {}

    HRESULT SetColumns(LPSPropTagArray tags, ULONG flags) override {
        Call call("IMAPITable::SetColumns");
        call.Object(this).Arg("tags", FormatTags(tags)).Arg("flags", Hex32(flags));
        HRESULT result = S_OK;
        if (call.Intercept(result)) {
            return result;
        }
        if (tags == nullptr) {
            return call.Return(E_INVALIDARG);
        }
        const ULONG* first = &tags->aulPropTag[0];
        // Replaces the column set as a whole; the cursor is kept, so rows already read are not
        // returned again.
        columns_.assign(first, first + tags->cValues);
        return call.Return(S_OK);
    }

    HRESULT QueryRows(LONG rowCount, ULONG flags, LPSRowSet* rows) override {
        Call call("IMAPITable::QueryRows");
        call.Object(this).Arg("count", std::to_string(rowCount)).Arg("flags", Hex32(flags));
        HRESULT result = S_OK;
        if (call.Intercept(result)) {
            return result;
        }
        if (rows == nullptr || rowCount < 0) {
            return call.Return(E_INVALIDARG);
        }
        // At most rowCount rows from the cursor on: with 3 rows, the cursor at 2 and a count of 5,
        // one row comes back; at the end, an empty set.
        const size_t count = std::min(rows_.size() - position_, static_cast<size_t>(rowCount));
        // The row set is a library buffer, so the log names it and it counts as live until the
        // caller frees it.
        auto* set = static_cast<LPSRowSet>(
            GetLibrary().AllocateBuffer(CbNewSRowSet(static_cast<ULONG>(count))));
        set->cRows = static_cast<ULONG>(count);
        std::string outputs = "rows=[";
        for (size_t i = 0; i < count; ++i) {
            SRow& row = (&set->aRow[0])[i];
            row.ulAdrEntryPad = 0;
            row.cValues = static_cast<ULONG>(columns_.size());
            // Advances the cursor once for each row handed back.
            row.lpProps = AllocateValues(Columns(rows_[position_++]));
            outputs += (i == 0 ? "" : " ") + FormatValues(row.cValues, row.lpProps);
        }
        *rows = set;
        return call.Return(S_OK, outputs + "] buffer=" + GetLibrary().BufferName(set));
    }

private:
    // Orders a row's values by the current columns; a column the row lacks becomes an error value
    // carrying MAPI_E_NOT_FOUND.
    std::vector<Value> Columns(const std::vector<Value>& row) const {
        std::vector<Value> values;
        for (ULONG column : columns_) {
            auto found = std::find_if(row.begin(), row.end(),
                                      [column](const Value& v) { return v.tag == column; });
            values.push_back(found != row.end() ? *found : ErrorValue(column, MAPI_E_NOT_FOUND));
        }
        return values;
    }

    std::vector<ULONG> columns_;
    std::vector<std::vector<Value>> rows_;
    size_t position_ = 0;
};

// A status object whose own method is FlushQueues, which succeeds unless the scenario scripts
// otherwise.
class Status final : public Properties<IMAPIStatus> {
public:
    Status() : Properties("status") {}

    HRESULT FlushQueues(ULONG_PTR uiParam, ULONG targetTransportSize, LPENTRYID targetTransport,
                        ULONG flags) override {
        Call call("IMAPIStatus::FlushQueues");
        call.Object(this)
            .Arg("ui", Number(uiParam))
            .Arg("transport", FormatEntryId(targetTransportSize, targetTransport))
            .Arg("flags", Hex32(flags));
        HRESULT result = S_OK;
        return call.Intercept(result) ? result : call.Return(S_OK);
    }
};

class Attachment final : public Properties<IAttach> {
public:
    Attachment() : Properties("attach") {}
};

class Message final : public Properties<IMessage> {
public:
    // A new message starts unsent, of class IPM.Note, with modify, read and delete access and an
    // entry id ending in a per-load number.
    Message() : Properties("message") {
        // NextNumber counts from 1 per load; the cast keeps only its low byte, so the 256th
        // message gets the first one's id.
        const auto number = static_cast<BYTE>(GetLibrary().NextNumber("message-id"));
        Set(LongValue(PR_MESSAGE_FLAGS, MSGFLAG_UNSENT));
        Set(WideValue(PR_MESSAGE_CLASS_W, u"IPM.Note"));
        Set(LongValue(PR_ACCESS, MESSAGE_ACCESS));
        Set(BinaryValue(PR_ENTRYID, {0, 0, 0, 0, 'M', 'S', 'G', number}));
        Set(LongValue(PR_MSG_STATUS, 0));
    }

    HRESULT CreateAttach(LPCIID iid, ULONG flags, ULONG* attachmentNumber,
                         LPATTACH* attachment) override {
        Call call("IMessage::CreateAttach");
        call.Object(this).Arg("iid", FormatIid(iid)).Arg("flags", Hex32(flags));
        HRESULT result = S_OK;
        if (call.Intercept(result)) {
            return result;
        }
        if (attachment == nullptr) {
            return call.Return(E_INVALIDARG);
        }
        // Attachment numbers count from 0 per message and advance only when the caller asks for
        // one.
        if (attachmentNumber != nullptr) {
            *attachmentNumber = attachments_++;
        }
        return HandOut(call, attachment, "attach", [] { return new Attachment; });
    }

    HRESULT ModifyRecipients(ULONG flags, LPADRLIST recipients) override {
        Call call("IMessage::ModifyRecipients");
        call.Object(this).Arg("flags", Hex32(flags)).Arg("list", FormatAdrList(recipients));
        HRESULT result = S_OK;
        if (call.Intercept(result)) {
            return result;
        }
        // The recipients are logged but not stored; a null list is the only one rejected.
        return call.Return(recipients == nullptr ? E_INVALIDARG : S_OK);
    }

private:
    ULONG attachments_ = 0;
};

// An outbox or inbox, by its kind, whose only work here is making messages.
class Folder final : public Properties<IMAPIFolder> {
public:
    explicit Folder(std::string_view kind) : Properties(kind) {}

    HRESULT CreateMessage(LPCIID iid, ULONG flags, LPMESSAGE* message) override {
        Call call("IMAPIFolder::CreateMessage");
        call.Object(this).Arg("iid", FormatIid(iid)).Arg("flags", Hex32(flags));
        HRESULT result = S_OK;
        if (call.Intercept(result)) {
            return result;
        }
        if (message == nullptr) {
            return call.Return(E_INVALIDARG);
        }
        return HandOut(call, message, "message", [] { return new Message; });
    }
};

class Store final : public Properties<IMsgStore> {
public:
    // A store reports its own entry id and the outbox id as properties, so a caller can read the
    // outbox id and open it.
    explicit Store(std::vector<BYTE> entryId) : Properties("store") {
        Set(BinaryValue(PR_ENTRYID, std::move(entryId)));
        Set(BinaryValue(PR_IPM_OUTBOX_ENTRYID, OutboxId));
    }

    HRESULT OpenEntry(ULONG entryIdSize, LPENTRYID entryId, LPCIID iid, ULONG flags,
                      ULONG* objectType, LPUNKNOWN* object) override {
        // Accepts only the outbox and inbox ids, and names the folder after whichever one matched.
        return OpenKnownEntry(
            "IMsgStore::OpenEntry", this, {entryIdSize, entryId, iid, flags, objectType, object},
            MAPI_FOLDER,
            [](const std::vector<BYTE>& id) { return id == OutboxId || id == InboxId; },
            [](const std::vector<BYTE>& id) {
                return new Folder(id == OutboxId ? "outbox" : "inbox");
            });
    }

    HRESULT GetReceiveFolder(LPTSTR messageClass, ULONG flags, ULONG* entryIdSize,
                             LPENTRYID* entryId, LPTSTR* explicitClass) override {
        Call call("IMsgStore::GetReceiveFolder");
        call.Object(this)
            .Arg("class", FormatText(messageClass, flags))
            .Arg("flags", Hex32(flags))
            .Arg("explicit", explicitClass == nullptr ? "null" : "given");
        HRESULT result = S_OK;
        if (call.Intercept(result)) {
            return result;
        }
        if (entryIdSize == nullptr || entryId == nullptr) {
            return call.Return(E_INVALIDARG);
        }
        // The inbox id is copied into a library buffer, which stays in the live list until the
        // caller frees it.
        void* buffer = GetLibrary().AllocateBuffer(InboxId.size());
        std::copy(InboxId.begin(), InboxId.end(), static_cast<BYTE*>(buffer));
        *entryIdSize = static_cast<ULONG>(InboxId.size());
        *entryId = static_cast<LPENTRYID>(buffer);
        std::string outputs = "entryid=" + HexBytes(InboxId.data(), InboxId.size()) +
                              " buffer=" + GetLibrary().BufferName(buffer);
        if (explicitClass != nullptr) {
            // The default class, as an empty string in a buffer of its own.
            void* text = GetLibrary().AllocateBuffer(sizeof(char16_t));
            *static_cast<char16_t*>(text) = u'\0';
            *explicitClass = static_cast<LPTSTR>(text);
            outputs += " explicit-buffer=" + GetLibrary().BufferName(text);
        }
        return call.Return(S_OK, outputs);
    }
};

// Splits a display text "N[A]" into name N and address A; "[A]" gives A for both, and a
// text without an address in brackets stands for both itself.
std::pair<std::u16string, std::u16string> SplitDisplayText(const std::u16string& text) {
    // Splits at the last '[': "Ann [a@b]" gives name "Ann " (the space kept) and address a@b;
    // "[a@b]" gives a@b twice; "Ann" gives Ann twice.
    const size_t open = text.rfind(u'[');
    if (text.empty() || text.back() != u']' || open == std::u16string::npos) {
        return {text, text};
    }
    std::u16string address = text.substr(open + 1, text.size() - open - 2);
    std::u16string name = text.substr(0, open);
    return {name.empty() ? address : name, address};
}

// Resolves every recipient or none: a first pass finds each display text and fails at the first
// missing one, before any entry is changed.
class AddressBook final : public Properties<IAddrBook> {
public:
    AddressBook() : Properties("addrbook") {}

    HRESULT ResolveName(ULONG_PTR uiParam, ULONG flags, LPTSTR newEntryTitle,
                        LPADRLIST recipients) override {
        Call call("IAddrBook::ResolveName");
        call.Object(this)
            .Arg("ui", Number(uiParam))
            .Arg("flags", Hex32(flags))
            .Arg("title", FormatText(newEntryTitle, flags))
            .Arg("list", FormatAdrList(recipients));
        HRESULT result = S_OK;
        if (call.Intercept(result)) {
            return result;
        }
        if (recipients == nullptr) {
            return call.Return(E_INVALIDARG);
        }
        ADRENTRY* entries = &recipients->aEntries[0];
        std::vector<std::u16string> texts;
        for (ULONG i = 0; i < recipients->cEntries; ++i) {
            texts.push_back(DisplayText(entries[i]));
            // The log gives the index of the first entry without a display name; no entry has been
            // changed at that point.
            if (texts.back().empty()) {
                return call.Return(MAPI_E_NOT_FOUND, "unresolved=" + std::to_string(i));
            }
        }
        std::string foreign;
        for (ULONG i = 0; i < recipients->cEntries; ++i) {
            // An entry whose old values were not a library buffer still gets resolved values, but
            // the log flags its index.
            if (!Replace(entries[i], texts[i])) {
                foreign += " foreign-values=" + std::to_string(i);
            }
        }
        return call.Return(S_OK, "resolved=" + FormatAdrList(recipients) + foreign);
    }

private:
    // Takes the first display name the entry has, wide or narrow; an empty name counts as
    // unresolved, like a missing one.
    static std::u16string DisplayText(const ADRENTRY& entry) {
        for (ULONG i = 0; entry.rgPropVals != nullptr && i < entry.cValues; ++i) {
            const SPropValue& value = entry.rgPropVals[i];
            if (value.ulPropTag == PR_DISPLAY_NAME_W && value.Value.lpszW != nullptr) {
                return value.Value.lpszW;
            }
            if (value.ulPropTag == PR_DISPLAY_NAME_A && value.Value.lpszA != nullptr) {
                return Widen(value.Value.lpszA);
            }
        }
        return {};
    }

    // Keeps a recipient type the caller set, MAPI_TO otherwise.
    static ULONG RecipientType(const ADRENTRY& entry) {
        for (ULONG i = 0; i < entry.cValues; ++i) {
            if (entry.rgPropVals[i].ulPropTag == PR_RECIPIENT_TYPE) {
                return entry.rgPropVals[i].Value.ul;
            }
        }
        return MAPI_TO;
    }

    // Frees the entry's values and gives it resolved ones; false when the old values were
    // not a MAPI buffer (they are then left alone).
    static bool Replace(ADRENTRY& entry, const std::u16string& text) {
        auto [name, address] = SplitDisplayText(text);
        // The resolved id is four zero bytes, the bytes 'A' and 'B', then the address with each
        // UTF-16 unit stored as one byte.
        std::vector<BYTE> id = {0, 0, 0, 0, 'A', 'B'};
        id.insert(id.end(), address.begin(), address.end());
        std::vector<Value> resolved = {
            WideValue(PR_DISPLAY_NAME_W, name),
            LongValue(PR_RECIPIENT_TYPE, RecipientType(entry)),
            WideValue(PR_ADDRTYPE_W, u"SMTP"),
            WideValue(PR_EMAIL_ADDRESS_W, address),
            BinaryValue(PR_ENTRYID, std::move(id)),
        };
        // FreeBuffer leaves a pointer it did not hand out alone and answers false; the new values
        // replace it either way.
        const bool freed = GetLibrary().FreeBuffer(entry.rgPropVals);
        entry.rgPropVals = AllocateValues(resolved);
        entry.cValues = static_cast<ULONG>(resolved.size());
        return freed;
    }
};

// Each scenario row becomes two values, its number under `valueTag` and its entry id, matching the
// table's initial columns.
std::vector<std::vector<Value>> TableRows(const std::vector<TableRow>& rows, ULONG valueTag) {
    std::vector<std::vector<Value>> table;
    for (const TableRow& row : rows) {
        table.push_back({LongValue(valueTag, row.value), BinaryValue(PR_ENTRYID, row.entryId)});
    }
    return table;
}

// Finds a scenario row by exact entry id bytes; null when none matches.
const TableRow* FindRow(const std::vector<TableRow>& rows, const std::vector<BYTE>& id) {
    auto found = std::find_if(rows.begin(), rows.end(),
                              [&id](const TableRow& row) { return row.entryId == id; });
    return found == rows.end() ? nullptr : &*found;
}

// The root object NewSession returns; its tables and the ids it opens all come from the scenario
// read when the library loaded.
class Session final : public Unknown<IMAPISession> {
public:
    Session() : Unknown("session") {}

    // Store rows carry PR_RESOURCE_FLAGS and status rows PR_RESOURCE_TYPE, each with the scenario
    // row's value.
    HRESULT GetMsgStoresTable(ULONG flags, LPMAPITABLE* table) override {
        return NewTable("IMAPISession::GetMsgStoresTable", flags, table, "storestable",
                        PR_RESOURCE_FLAGS, GetLibrary().GetScenario().stores);
    }

    HRESULT GetStatusTable(ULONG flags, LPMAPITABLE* table) override {
        return NewTable("IMAPISession::GetStatusTable", flags, table, "statustable",
                        PR_RESOURCE_TYPE, GetLibrary().GetScenario().statuses);
    }

    HRESULT OpenMsgStore(ULONG_PTR uiParam, ULONG entryIdSize, LPENTRYID entryId, LPCIID iid,
                         ULONG flags, LPMDB* store) override {
        Call call("IMAPISession::OpenMsgStore");
        call.Object(this)
            .Arg("ui", Number(uiParam))
            .Arg("entryid", FormatEntryId(entryIdSize, entryId))
            .Arg("iid", FormatIid(iid))
            .Arg("flags", Hex32(flags));
        HRESULT result = S_OK;
        if (call.Intercept(result)) {
            return result;
        }
        if (store == nullptr) {
            return call.Return(E_INVALIDARG);
        }
        const std::vector<BYTE> id = EntryIdBytes(entryIdSize, entryId);
        // Only entry ids listed among the scenario's stores open; the new store keeps the id as
        // its PR_ENTRYID.
        if (FindRow(GetLibrary().GetScenario().stores, id) == nullptr) {
            return call.Return(MAPI_E_NOT_FOUND);
        }
        return HandOut(call, store, "store", [&id] { return new Store(id); });
    }

    HRESULT OpenAddressBook(ULONG_PTR uiParam, LPCIID iid, ULONG flags,
                            LPADRBOOK* addressBook) override {
        Call call("IMAPISession::OpenAddressBook");
        call.Object(this)
            .Arg("ui", Number(uiParam))
            .Arg("iid", FormatIid(iid))
            .Arg("flags", Hex32(flags));
        HRESULT result = S_OK;
        if (call.Intercept(result)) {
            return result;
        }
        if (addressBook == nullptr) {
            return call.Return(E_INVALIDARG);
        }
        return HandOut(call, addressBook, "addrbook", [] { return new AddressBook; });
    }

    HRESULT OpenEntry(ULONG entryIdSize, LPENTRYID entryId, LPCIID iid, ULONG flags,
                      ULONG* objectType, LPUNKNOWN* object) override {
        // Any id listed in the scenario's status rows opens as a fresh status object, whichever
        // row matched.
        return OpenKnownEntry(
            "IMAPISession::OpenEntry", this, {entryIdSize, entryId, iid, flags, objectType, object},
            MAPI_STATUS,
            [](const std::vector<BYTE>& id) {
                return FindRow(GetLibrary().GetScenario().statuses, id) != nullptr;
            },
            [](const std::vector<BYTE>&) { return new Status; });
    }

    HRESULT PrepareForm(LPCIID iid, LPMESSAGE message, ULONG* messageToken) override {
        Call call("IMAPISession::PrepareForm");
        call.Object(this)
            .Arg("iid", FormatIid(iid))
            .Arg("message", GetLibrary().ObjectName(message));
        HRESULT result = S_OK;
        if (call.Intercept(result)) {
            return result;
        }
        // Both the message and the token pointer are required; the token comes from a per-load
        // counter, so the first PrepareForm answers 1.
        if (message == nullptr || messageToken == nullptr) {
            return call.Return(E_INVALIDARG);
        }
        *messageToken = GetLibrary().NextNumber("token");
        return call.Return(S_OK, "token=" + Number(*messageToken));
    }

    HRESULT ShowForm(ULONG_PTR uiParam, LPMDB store, LPMAPIFOLDER parentFolder, LPCIID iid,
                     ULONG messageToken, LPMESSAGE sentMessage, ULONG flags, ULONG messageStatus,
                     ULONG messageFlags, ULONG access, LPSTR messageClass) override {
        Call call("IMAPISession::ShowForm");
        call.Object(this)
            .Arg("ui", Number(uiParam))
            .Arg("store", GetLibrary().ObjectName(store))
            .Arg("folder", GetLibrary().ObjectName(parentFolder))
            .Arg("iid", FormatIid(iid))
            .Arg("token", Number(messageToken))
            .Arg("sent", GetLibrary().ObjectName(sentMessage))
            .Arg("flags", Hex32(flags))
            .Arg("status", Hex32(messageStatus))
            .Arg("msgflags", Hex32(messageFlags))
            .Arg("access", Hex32(access))
            .Arg("class", Quote(messageClass));
        HRESULT result = S_OK;
        if (call.Intercept(result)) {
            return result;
        }
        // The scenario alone decides whether the form is sent or cancelled; the arguments are
        // logged but not checked.
        return GetLibrary().GetScenario().formCancelled
                   ? call.Return(MAPI_E_USER_CANCEL, "form=cancelled")
                   : call.Return(S_OK, "form=sent");
    }

private:
    HRESULT NewTable(std::string_view name, ULONG flags, LPMAPITABLE* table, std::string_view kind,
                     ULONG valueTag, const std::vector<TableRow>& rows) {
        Call call(name);
        call.Object(this).Arg("flags", Hex32(flags));
        HRESULT result = S_OK;
        if (call.Intercept(result)) {
            return result;
        }
        if (table == nullptr) {
            return call.Return(E_INVALIDARG);
        }
        return HandOut(call, table, "table", [&] {
            // Each call makes a new table over its own copy of the scenario rows, with the cursor
            // at the start.
            return new Table(kind, {valueTag, PR_ENTRYID}, TableRows(rows, valueTag));
        });
    }
};

} // namespace

IMAPISession* NewSession() {
    return new Session;
}

} // namespace fakemapi
