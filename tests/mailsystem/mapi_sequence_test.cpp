// The program's own call sequences, made against the mail system's objects: every
// reference and buffer the calls hand out is given back, and nothing is alive after the
// last MAPIUninitialize.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/profile.h"
#include "mapi/allocation.h"
#include "mapi/unknown.h"
#include "platform/mapi.h"
#include "platform/mapi_extended.h"

namespace {

namespace fs = std::filesystem;

class CallSequence : public testing::Test {
protected:
    CallSequence() {
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a mutable string,
        // and root_ is taken from it only afterwards. On failure the test is marked failed, but
        // construction still goes on.
        std::string pattern = (fs::temp_directory_path() / "mapi-sequence-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot create a temporary folder";
        }
        root_ = pattern;
        // Overwriting these variables points the registry and the data and config folders under
        // root_, so the profile saved below and any mail queued later stay inside the temporary
        // folder.
        setenv("POSTLANE_REGISTRY", (root_ / "registry").c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        // The sendmail path does not exist, so both tests expect messages to be queued in the
        // store and every flush to fail.
        mailsystem::Profile profile = mailsystem::NewProfile("Test", "/nonexistent/sendmail");
        profile.sender = {"Sam Sender", "sam@example.org"};
        profile.storeFolder = root_ / "store";
        // No form: the sequence must not wait for a key when run from a terminal.
        profile.form = mailsystem::FormMode::Send;
        mailsystem::SaveProfile(profile);
        // The temporary stream is closed at the end of this statement, so a.txt already holds its
        // eight bytes when the Simple MAPI test attaches it by path.
        std::ofstream(root_ / "a.txt") << "attached";
    }
    ~CallSequence() override {
        std::error_code ignored;
        // The error_code overload keeps remove_all from throwing inside a destructor; a tree that
        // cannot be removed is simply left behind.
        fs::remove_all(root_, ignored);
    }

    // Both counts must be zero once the last MAPIUninitialize or MAPILogoff has run, which holds
    // only if every Release and MAPIFreeBuffer was paired with what the calls handed out.
    static void ExpectNothingAlive() {
        EXPECT_EQ(mailsystem::mapi::LiveObjects(), 0u);
        EXPECT_EQ(mailsystem::mapi::LiveBuffers(), 0u);
    }

    size_t Queued() const {
        size_t count = 0;
        // This overload of directory_iterator throws if store/.Outbox/new is missing. Only regular
        // files are counted, so one queued message gives 1.
        for (const auto& entry : fs::directory_iterator(root_ / "store/.Outbox/new")) {
            count += entry.is_regular_file() ? 1 : 0;
        }
        return count;
    }

    fs::path root_;
};

HRESULT SetOne(IMAPIProp* object, SPropValue value) {
    // Taking the value by copy lets callers pass temporaries such as Text(...) straight in.
    return HrSetOneProp(object, &value);
}

SPropValue Text(ULONG tag, const char16_t* text) {
    SPropValue value{};
    value.ulPropTag = tag;
    // The text is not copied, so the literal must outlive the value.
    value.Value.lpszW = const_cast<LPWSTR>(text);
    return value;
}

// The rows of a table with two columns, the second an entry identifier.
LPSRowSet Rows(LPMAPITABLE table, ULONG first) {
    // The column order fixes lpProps[0] as `first` and lpProps[1] as the entry identifier, which
    // callers index directly. The caller frees the returned rows with FreeProws.
    SizedSPropTagArray<2> columns{2, {first, PR_ENTRYID}};
    LPSRowSet rows = nullptr;
    EXPECT_EQ(table->SetColumns(columns.get(), 0), S_OK);
    EXPECT_EQ(HrQueryAllRows(table, nullptr, nullptr, nullptr, 0, &rows), S_OK);
    return rows;
}

TEST_F(CallSequence, ExtendedMapiSendLeavesNothingBehind) {
    // The probe: a log-on without mail.
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    LPMAPISESSION probe = nullptr;
    ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, MAPI_NO_MAIL | MAPI_EXTENDED, &probe), S_OK);
    probe->Release();
    MAPIUninitialize();

    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    LPMAPISESSION session = nullptr;
    ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, 0x80000062, &session), S_OK);
    LPMAPITABLE table = nullptr;
    ASSERT_EQ(session->GetMsgStoresTable(0, &table), S_OK);
    LPSRowSet rows = Rows(table, PR_RESOURCE_FLAGS);
    ASSERT_EQ(rows->cRows, 1u);
    LPMDB store = nullptr;
    // storeId points into rows, so it is used by OpenMsgStore before FreeProws releases it.
    const SBinary& storeId = rows->aRow[0].lpProps[1].Value.bin;
    ASSERT_EQ(session->OpenMsgStore(0, storeId.cb, reinterpret_cast<LPENTRYID>(storeId.lpb),
                                    nullptr, MDB_WRITE, &store),
              S_OK);
    FreeProws(rows);
    table->Release();

    LPSPropValue outboxId = nullptr;
    ASSERT_EQ(HrGetOneProp(store, PR_IPM_OUTBOX_ENTRYID, &outboxId), S_OK);
    LPUNKNOWN opened = nullptr;
    ULONG type = 0;
    // outboxId owns the entry identifier's bytes, so it is freed only after OpenEntry has used
    // them.
    ASSERT_EQ(store->OpenEntry(outboxId->Value.bin.cb,
                               reinterpret_cast<LPENTRYID>(outboxId->Value.bin.lpb), nullptr,
                               MAPI_MODIFY, &type, &opened),
              S_OK);
    MAPIFreeBuffer(outboxId);
    // `opened` is reused for the inbox and the spooler; the outbox reference now lives in `outbox`
    // and is released at the end.
    auto* outbox = static_cast<LPMAPIFOLDER>(opened);
    ULONG inboxSize = 0;
    LPENTRYID inboxId = nullptr;
    ASSERT_EQ(store->GetReceiveFolder(nullptr, MAPI_UNICODE, &inboxSize, &inboxId, nullptr), S_OK);
    // The receive folder is opened and released straight away, so its reference is counted by the
    // leak check as well.
    ASSERT_EQ(store->OpenEntry(inboxSize, inboxId, nullptr, MAPI_MODIFY, &type, &opened), S_OK);
    MAPIFreeBuffer(inboxId);
    opened->Release();
    LPADRBOOK book = nullptr;
    ASSERT_EQ(session->OpenAddressBook(0, nullptr, AB_NO_DIALOG, &book), S_OK);

    LPMESSAGE message = nullptr;
    ASSERT_EQ(outbox->CreateMessage(nullptr, 0, &message), S_OK);
    SPropValue deleteAfter{};
    deleteAfter.ulPropTag = PR_DELETE_AFTER_SUBMIT;
    deleteAfter.Value.b = 1;
    ASSERT_EQ(SetOne(message, deleteAfter), S_OK);

    // An address list as the program builds it, each entry's values a buffer of its own.
    LPADRLIST list = nullptr;
    // CbNewADRLIST(1) sizes a list with one entry. Each entry's values sit in a separate MAPI
    // buffer, so FreePadrlist can free them along with the list, even after ResolveName has
    // rewritten the entry.
    ASSERT_EQ(
        MAPIAllocateBuffer(static_cast<ULONG>(CbNewADRLIST(1)), reinterpret_cast<LPVOID*>(&list)),
        S_OK);
    list->cEntries = 1;
    ADRENTRY& entry = list->aEntries[0];
    entry.ulReserved1 = 0;
    entry.cValues = 2;
    ASSERT_EQ(
        MAPIAllocateBuffer(2 * sizeof(SPropValue), reinterpret_cast<LPVOID*>(&entry.rgPropVals)),
        S_OK);
    // The display name carries the address in brackets for ResolveName to resolve.
    entry.rgPropVals[0] = Text(PR_DISPLAY_NAME_W, u"Ann Example[ann@example.com]");
    entry.rgPropVals[1].ulPropTag = PR_RECIPIENT_TYPE;
    entry.rgPropVals[1].Value.ul = MAPI_TO;
    ASSERT_EQ(book->ResolveName(0, MAPI_UNICODE, nullptr, list), S_OK);
    ASSERT_EQ(message->ModifyRecipients(0, list), S_OK);
    ASSERT_EQ(SetOne(message, Text(PR_SUBJECT_W, u"Subject")), S_OK);
    ASSERT_EQ(SetOne(message, Text(PR_BODY_W, u"Body")), S_OK);

    LPATTACH attachment = nullptr;
    ULONG number = 0;
    ASSERT_EQ(message->CreateAttach(nullptr, 0, &number, &attachment), S_OK);
    SPropValue method{};
    method.ulPropTag = PR_ATTACH_METHOD;
    method.Value.ul = ATTACH_BY_VALUE;
    ASSERT_EQ(SetOne(attachment, method), S_OK);
    ASSERT_EQ(SetOne(attachment, Text(PR_ATTACH_FILENAME_W, u"a.txt")), S_OK);
    BYTE data[] = {'a', 't', 't', 'a', 'c', 'h', 'e', 'd'};
    SPropValue bytes{};
    bytes.ulPropTag = PR_ATTACH_DATA_BIN;
    // The brace list has no terminator, so sizeof data is 8, the same content as a.txt.
    bytes.Value.bin = {sizeof data, data};
    ASSERT_EQ(SetOne(attachment, bytes), S_OK);
    // The attachment is saved before its reference is released, so the message keeps it.
    ASSERT_EQ(attachment->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    attachment->Release();

    ULONG token = 0;
    // The token from PrepareForm is what ShowForm takes below.
    ASSERT_EQ(session->PrepareForm(nullptr, message, &token), S_OK);
    SizedSPropTagArray<5> formTags{
        5, {PR_MESSAGE_FLAGS, PR_MESSAGE_CLASS_W, PR_ACCESS, PR_ENTRYID, PR_MSG_STATUS}};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    // The values come back in formTags order: [0] flags, [1] class, [2] access, [4] status.
    // ShowForm receives them as 4, 0, 2.
    ASSERT_EQ(message->GetProps(formTags.get(), 0, &count, &values), S_OK);
    ASSERT_EQ(count, 5u);
    EXPECT_EQ(std::u16string(values[1].Value.lpszW), u"IPM.Note");
    // Because the profile's form mode is Send, ShowForm queues the message without prompting,
    // which leaves one file in the outbox.
    ASSERT_EQ(session->ShowForm(0, store, outbox, nullptr, token, nullptr, MAPI_POST_MESSAGE,
                                values[4].Value.ul, values[0].Value.ul, values[2].Value.ul,
                                const_cast<LPSTR>("IPM.Note")),
              S_OK);
    MAPIFreeBuffer(values);
    EXPECT_EQ(Queued(), 1u);

    // The spooler: the profile has no transport, so the message stays queued and the flush
    // says so.
    ASSERT_EQ(session->GetStatusTable(0, &table), S_OK);
    rows = Rows(table, PR_RESOURCE_TYPE);
    ASSERT_EQ(rows->cRows, 1u);
    EXPECT_EQ(rows->aRow[0].lpProps[0].Value.ul, MAPI_SPOOLER);
    const SBinary& spoolerId = rows->aRow[0].lpProps[1].Value.bin;
    ASSERT_EQ(session->OpenEntry(spoolerId.cb, reinterpret_cast<LPENTRYID>(spoolerId.lpb), nullptr,
                                 MAPI_MODIFY, &type, &opened),
              S_OK);
    // With no transport the flush reports MAPI_E_NETWORK_ERROR, and the message stays queued.
    EXPECT_EQ(static_cast<LPMAPISTATUS>(opened)->FlushQueues(0, 0, nullptr, 0x1A),
              MAPI_E_NETWORK_ERROR);
    opened->Release();
    FreeProws(rows);
    table->Release();

    // Every reference and buffer is given back before MAPIUninitialize, so the live counts can
    // reach zero.
    message->Release();
    FreePadrlist(list);
    book->Release();
    outbox->Release();
    store->Release();
    session->Release();
    MAPIUninitialize();
    ExpectNothingAlive();
    // The queued message stays on disk after teardown.
    EXPECT_EQ(Queued(), 1u);
}

TEST_F(CallSequence, SimpleMapiSendLeavesNothingBehind) {
    LHANDLE session = 0;
    // The fixture has already saved a profile, so this log-on succeeds and returns a nonzero
    // handle.
    ASSERT_EQ(MAPILogon(0, nullptr, nullptr, MAPI_LOGON_UI, 0, &session), SUCCESS_SUCCESS);
    ASSERT_NE(session, 0u);
    MapiRecipDesc recipient{};
    recipient.ulRecipClass = MAPI_TO;
    recipient.lpszName = const_cast<LPSTR>("");
    recipient.lpszAddress = const_cast<LPSTR>("SMTP:ann@example.com");
    const std::string path = (root_ / "a.txt").string();
    MapiFileDesc file{};
    file.nPosition = 0xFFFFFFFF;
    file.lpszPathName = const_cast<LPSTR>(path.c_str());
    file.lpszFileName = const_cast<LPSTR>("a.txt");
    MapiMessage message{};
    message.lpszSubject = const_cast<LPSTR>("Subject");
    message.nRecipCount = 1;
    message.lpRecips = &recipient;
    message.nFileCount = 1;
    message.lpFiles = &file;
    // Queued, but not delivered: the profile has no transport.
    EXPECT_EQ(MAPISendMail(session, 0, &message, MAPI_DIALOG, 0), MAPI_E_FAILURE);
    EXPECT_EQ(Queued(), 1u);

    const std::string missing = (root_ / "missing.txt").string();
    file.lpszPathName = const_cast<LPSTR>(missing.c_str());
    // A missing attachment fails before anything is queued, so the count stays at 1.
    EXPECT_EQ(MAPISendMail(session, 0, &message, MAPI_DIALOG, 0), MAPI_E_ATTACHMENT_NOT_FOUND);
    EXPECT_EQ(Queued(), 1u);
    EXPECT_EQ(MAPILogoff(session, 0, 0, 0), SUCCESS_SUCCESS);
    // The first logoff invalidates the handle, so logging off a second time with it gives
    // MAPI_E_INVALID_SESSION.
    EXPECT_EQ(MAPILogoff(session, 0, 0, 0), MAPI_E_INVALID_SESSION);
    ExpectNothingAlive();
}

} // namespace
