/*
 * Drives the scripted mail library's Extended MAPI exports the way the program does, then checks
 * the call log it writes. A test may name a scenario first, then loads the library and resolves
 * the exports with LoadFunctions. It makes its calls inside a block whose Releaser gives back the
 * interfaces obtained, and most tests end with Finish before comparing log lines. The
 * MAPIUninitialize line therefore reports whatever is still live. Table-driven suites cover the
 * stores table, fault directives that end the process and scenario texts the library must reject.
 */
#include <csignal>

#include "fake_mapi_fixture.h"
#include "host_ole_double.h"
#include "platform/mapi_extended.h"
#include "row_name.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// Releases what a test obtained, in reverse order, also when an assertion ends it early.
class Releaser {
public:
    Releaser() = default;
    Releaser(const Releaser&) = delete;
    Releaser& operator=(const Releaser&) = delete;
    // Objects obtained later, such as a message from a folder, are released before those they came
    // from.
    ~Releaser() {
        for (auto it = objects_.rbegin(); it != objects_.rend(); ++it) {
            (*it)->Release();
        }
    }
    // A null pointer is not kept, so a failed open needs no extra check; the argument is returned
    // so a call can be wrapped in Keep.
    template <class Interface>
    Interface* Keep(Interface* object) {
        if (object != nullptr) {
            objects_.push_back(object);
        }
        return object;
    }

private:
    // Holds one reference to each object, taken over from the caller.
    std::vector<IUnknown*> objects_;
};

class ExtendedMapiTest : public FakeMapiTest {
protected:
    // Must run before any test uses the function pointers below, which stay null until then; each
    // export is looked up by name and typed by its own declaration.
    void LoadFunctions() {
        Load();
        initialize_ = Find<decltype(MAPIInitialize)>("MAPIInitialize");
        uninitialize_ = Find<decltype(MAPIUninitialize)>("MAPIUninitialize");
        logonEx_ = Find<decltype(MAPILogonEx)>("MAPILogonEx");
        allocate_ = Find<decltype(MAPIAllocateBuffer)>("MAPIAllocateBuffer");
        free_ = Find<decltype(MAPIFreeBuffer)>("MAPIFreeBuffer");
        queryAllRows_ = Find<decltype(HrQueryAllRows)>("HrQueryAllRows");
        freeRows_ = Find<decltype(FreeProws)>("FreeProws");
        freeList_ = Find<decltype(FreePadrlist)>("FreePadrlist");
        getOneProp_ = Find<decltype(HrGetOneProp)>("HrGetOneProp");
        setOneProp_ = Find<decltype(HrSetOneProp)>("HrSetOneProp");
    }

    // OLE and MAPI initialised and a session logged on, as the program's send begins.
    IMAPISession* Start(Releaser& releaser) {
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_EQ(OleInitialize(nullptr), S_OK);
        EXPECT_EQ(initialize_(nullptr), S_OK);
        IMAPISession* session = nullptr;
        // The expected MAPILogonEx line shows these flags as passed, with profile=null and
        // password=null.
        EXPECT_EQ(logonEx_(0, nullptr, nullptr, 0x80000062, &session), S_OK);
        return releaser.Keep(session);
    }

    void Finish() {
        // MAPI is shut down before OLE, so the MAPIUninitialize line still shows ole=yes.
        uninitialize_();
        OleUninitialize();
    }

    // The rows of a table with the given columns; freed by the caller with FreeProws.
    LPSRowSet Rows(IMAPITable* table, ULONG first, ULONG second) {
        // The columns are set on the table here, and HrQueryAllRows gets no tags and a maximum of
        // 0. It therefore makes no second SetColumns call and asks QueryRows for 2147483647 rows.
        SizedSPropTagArray<2> columns{2, {first, second}};
        EXPECT_EQ(table->SetColumns(columns.get(), 0), S_OK);
        LPSRowSet rows = nullptr;
        EXPECT_EQ(queryAllRows_(table, nullptr, nullptr, nullptr, 0, &rows), S_OK);
        return rows;
    }

    // Opens the store named by the first row's PR_ENTRYID, with MDB_WRITE, which the log shows as
    // flags=0x00000004. The entry id is read before the rows are freed, and the table is released
    // before returning.
    IMsgStore* OpenDefaultStore(IMAPISession* session, Releaser& releaser) {
        IMAPITable* table = nullptr;
        EXPECT_EQ(session->GetMsgStoresTable(0, &table), S_OK);
        LPSRowSet rows = Rows(table, PR_RESOURCE_FLAGS, PR_ENTRYID);
        IMsgStore* store = nullptr;
        const SBinary& id = rows->aRow[0].lpProps[1].Value.bin;
        EXPECT_EQ(session->OpenMsgStore(0, id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr,
                                        MDB_WRITE, &store),
                  S_OK);
        freeRows_(rows);
        table->Release();
        return releaser.Keep(store);
    }

    // HrGetOneProp hands over the block holding the entry id, so it is freed with MAPIFreeBuffer
    // after OpenEntry. The returned object type is not checked.
    IMAPIFolder* OpenOutbox(IMsgStore* store, Releaser& releaser) {
        LPSPropValue id = nullptr;
        EXPECT_EQ(getOneProp_(store, PR_IPM_OUTBOX_ENTRYID, &id), S_OK);
        ULONG type = 0;
        IUnknown* folder = nullptr;
        EXPECT_EQ(store->OpenEntry(id->Value.bin.cb, reinterpret_cast<LPENTRYID>(id->Value.bin.lpb),
                                   nullptr, MAPI_MODIFY, &type, &folder),
                  S_OK);
        free_(id);
        return releaser.Keep(static_cast<IMAPIFolder*>(folder));
    }

    // An address list of the display texts, built as the program builds it; the fixture
    // keeps the texts for as long as the list may point into them.
    LPADRLIST AddressList(std::vector<std::u16string> texts) {
        // Storing the texts in the fixture keeps the display-name pointers valid, because the
        // values point into texts_ rather than copying them.
        texts_ = std::move(texts);
        LPVOID buffer = nullptr;
        // The list block has room for eight entries; cEntries grows by one as each entry is
        // filled.
        EXPECT_EQ(allocate_(static_cast<ULONG>(CbNewADRLIST(8)), &buffer), S_OK);
        auto* list = static_cast<LPADRLIST>(buffer);
        list->cEntries = 0;
        for (const std::u16string& text : texts_) {
            ADRENTRY& entry = (&list->aEntries[0])[list->cEntries++];
            entry.ulReserved1 = 0;
            entry.cValues = 2;
            // Each entry gets its own block from MAPIAllocateBuffer, which is what FreePadrlist
            // frees entry by entry.
            EXPECT_EQ(allocate_(2 * sizeof(SPropValue), &buffer), S_OK);
            entry.rgPropVals = static_cast<LPSPropValue>(buffer);
            entry.rgPropVals[0].ulPropTag = PR_DISPLAY_NAME_W;
            entry.rgPropVals[0].Value.lpszW = const_cast<char16_t*>(text.c_str());
            entry.rgPropVals[1].ulPropTag = PR_RECIPIENT_TYPE;
            entry.rgPropVals[1].Value.ul = MAPI_TO;
        }
        return list;
    }

    // Empty bytes give a null pointer with count 0, logged as bin[0]:. The vector is taken by
    // value so its data outlives the call.
    HRESULT SetBinary(IMAPIProp* object, ULONG tag, std::vector<BYTE> bytes) {
        SPropValue value{};
        value.ulPropTag = tag;
        value.Value.bin = {static_cast<ULONG>(bytes.size()),
                           bytes.empty() ? nullptr : bytes.data()};
        return setOneProp_(object, &value);
    }

    // Returns an empty string when there is no line, so the comparison fails without indexing an
    // empty vector.
    std::string OnlyLine(const std::string& call) {
        const std::vector<std::string> lines = Lines(call);
        EXPECT_EQ(lines.size(), 1u) << call;
        return lines.empty() ? "" : lines[0];
    }

    std::vector<std::u16string> texts_;
    decltype(MAPIInitialize)* initialize_ = nullptr;
    decltype(MAPIUninitialize)* uninitialize_ = nullptr;
    decltype(MAPILogonEx)* logonEx_ = nullptr;
    decltype(MAPIAllocateBuffer)* allocate_ = nullptr;
    decltype(MAPIFreeBuffer)* free_ = nullptr;
    decltype(HrQueryAllRows)* queryAllRows_ = nullptr;
    decltype(FreeProws)* freeRows_ = nullptr;
    decltype(FreePadrlist)* freeList_ = nullptr;
    decltype(HrGetOneProp)* getOneProp_ = nullptr;
    decltype(HrSetOneProp)* setOneProp_ = nullptr;
};

TEST_F(ExtendedMapiTest, ComposingAndShowingAMessageIsLoggedWithEveryValueHandedOver) {
    LoadFunctions();
    {
        Releaser releaser;
        IMAPISession* session = Start(releaser);
        IMsgStore* store = OpenDefaultStore(session, releaser);
        IMAPIFolder* outbox = OpenOutbox(store, releaser);
        IAddrBook* book = nullptr;
        ASSERT_EQ(session->OpenAddressBook(0, nullptr, AB_NO_DIALOG, &book), S_OK);
        releaser.Keep(book);
        IMessage* message = nullptr;
        ASSERT_EQ(outbox->CreateMessage(nullptr, 0, &message), S_OK);
        releaser.Keep(message);

        // One text with a display name before a bracketed address and one with only an address;
        // the resolved entries expected below split them into name and address.
        LPADRLIST list = AddressList({u"Sales[sales@example.com]", u"[x@example.com]"});
        ASSERT_EQ(book->ResolveName(0, MAPI_UNICODE, nullptr, list), S_OK);
        ASSERT_EQ(message->ModifyRecipients(0, list), S_OK);
        // One attachment of three bytes and one empty, logged as attach1 and attach2 in that
        // order.
        for (const std::vector<BYTE>& bytes :
             {std::vector<BYTE>{'h', 'i', 0}, std::vector<BYTE>{}}) {
            IAttach* attach = nullptr;
            ULONG number = 0;
            ASSERT_EQ(message->CreateAttach(nullptr, 0, &number, &attach), S_OK);
            ASSERT_EQ(SetBinary(attach, PR_ATTACH_DATA_BIN, bytes), S_OK);
            ASSERT_EQ(attach->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
            attach->Release();
        }

        ULONG token = 0;
        // The token from PrepareForm is what ShowForm receives, and it is logged as token=1.
        ASSERT_EQ(session->PrepareForm(nullptr, message, &token), S_OK);
        SizedSPropTagArray<5> tags{
            5, {PR_MESSAGE_FLAGS, PR_MESSAGE_CLASS_W, PR_ACCESS, PR_ENTRYID, PR_MSG_STATUS}};
        ULONG count = 0;
        LPSPropValue props = nullptr;
        // The indices used below follow this tag order: 4 is PR_MSG_STATUS, 0 is PR_MESSAGE_FLAGS
        // and 2 is PR_ACCESS.
        ASSERT_EQ(message->GetProps(tags.get(), 0, &count, &props), S_OK);
        char messageClass[] = "IPM.Note";
        EXPECT_EQ(session->ShowForm(0, store, outbox, nullptr, token, nullptr, MAPI_POST_MESSAGE,
                                    props[4].Value.ul, props[0].Value.ul, props[2].Value.ul,
                                    messageClass),
                  S_OK);
        free_(props);
        freeList_(list);
    }
    // The releaser's block has ended, so every object is released before MAPIUninitialize reports
    // objects=0 buffers=0.
    Finish();

    EXPECT_EQ(OnlyLine("MAPIInitialize"), "MAPIInitialize init=null ole=yes -> 0x00000000");
    EXPECT_EQ(OnlyLine("MAPILogonEx"), "MAPILogonEx ui=0 profile=null password=null "
                                       "flags=0x80000062 -> 0x00000000 session=session1");
    // count=2147483647 is the maximum of 0 turned into all rows by HrQueryAllRows.
    EXPECT_EQ(OnlyLine("IMAPITable::QueryRows"),
              "IMAPITable::QueryRows object=storestable1 count=2147483647 flags=0x00000000 -> "
              "0x00000000 rows=[{0x30090003=2 0x0FFF0102=bin[10]:0000000053544F524531}] "
              "buffer=buffer1");
    EXPECT_EQ(OnlyLine("IMAPISession::OpenMsgStore"),
              "IMAPISession::OpenMsgStore object=session1 ui=0 entryid=0000000053544F524531 "
              "iid=null flags=0x00000004 -> 0x00000000 store=store1");
    EXPECT_EQ(OnlyLine("IAddrBook::ResolveName"),
              "IAddrBook::ResolveName object=addrbook1 ui=0 flags=0x80000000 title=null "
              "list=[{reserved=0 0x3001001F=\"Sales[sales@example.com]\" 0x0C150003=1} "
              "{reserved=0 0x3001001F=\"[x@example.com]\" 0x0C150003=1}] -> 0x00000000 "
              "resolved=[{reserved=0 0x3001001F=\"Sales\" 0x0C150003=1 0x3002001F=\"SMTP\" "
              "0x3003001F=\"sales@example.com\" "
              "0x0FFF0102=bin[23]:00000000414273616C6573406578616D706C652E636F6D} "
              "{reserved=0 0x3001001F=\"x@example.com\" 0x0C150003=1 0x3002001F=\"SMTP\" "
              "0x3003001F=\"x@example.com\" "
              "0x0FFF0102=bin[19]:00000000414278406578616D706C652E636F6D}]");
    EXPECT_THAT(OnlyLine("IMessage::ModifyRecipients"),
                HasSubstr("flags=0x00000000 list=[{reserved=0 0x3001001F=\"Sales\""));
    EXPECT_THAT(Lines("HrSetOneProp"),
                ElementsAre(HasSubstr("object=attach1 value=0x37010102=bin[3]:686900"),
                            HasSubstr("object=attach2 value=0x37010102=bin[0]:")));
    EXPECT_THAT(Lines("IMAPIProp::SaveChanges"),
                ElementsAre(HasSubstr("object=attach1 flags=0x00000002 -> 0x00000000"),
                            HasSubstr("object=attach2 flags=0x00000002 -> 0x00000000")));
    EXPECT_EQ(OnlyLine("IMAPISession::ShowForm"),
              "IMAPISession::ShowForm object=session1 ui=0 store=store1 folder=outbox1 iid=null "
              "token=1 sent=null flags=0x00000001 status=0x00000000 msgflags=0x00000008 "
              "access=0x00000007 class=\"IPM.Note\" -> 0x00000000 form=sent");
    // initialized=1 is the count before it is lowered.
    EXPECT_EQ(OnlyLine("MAPIUninitialize"),
              "MAPIUninitialize ole=yes initialized=1 -> objects=0 buffers=0 live=[]");
}

TEST_F(ExtendedMapiTest, SpoolerRowOfTheStatusTableOpensAStatusObjectToFlush) {
    // Two status rows; the second is the one whose type the test expects to equal MAPI_SPOOLER.
    UseScenario("status type=33 entryid=00000000AA\n"
                "status type=37 entryid=00000000BB\n");
    LoadFunctions();
    {
        Releaser releaser;
        IMAPISession* session = Start(releaser);
        IMAPITable* table = nullptr;
        ASSERT_EQ(session->GetStatusTable(0, &table), S_OK);
        releaser.Keep(table);
        LPSRowSet rows = Rows(table, PR_RESOURCE_TYPE, PR_ENTRYID);
        ASSERT_EQ(rows->cRows, 2u);
        // The rows are indexed from the first element; index 1 is the second row.
        const SPropValue* spooler = (&rows->aRow[0])[1].lpProps;
        ASSERT_EQ(spooler[0].Value.ul, MAPI_SPOOLER);
        IUnknown* status = nullptr;
        ULONG type = 0;
        ASSERT_EQ(session->OpenEntry(spooler[1].Value.bin.cb,
                                     reinterpret_cast<LPENTRYID>(spooler[1].Value.bin.lpb), nullptr,
                                     MAPI_MODIFY, &type, &status),
                  S_OK);
        EXPECT_EQ(static_cast<IMAPIStatus*>(status)->FlushQueues(0, 0, nullptr, 0x1A), S_OK);
        status->Release();
        freeRows_(rows);
    }
    Finish();

    // The entry id logged is the second row's, so the spooler row is the one opened.
    EXPECT_THAT(OnlyLine("IMAPISession::OpenEntry"),
                HasSubstr("entryid=00000000BB iid=null flags=0x00000001 -> 0x00000000 "
                          "object=status1"));
    EXPECT_EQ(OnlyLine("IMAPIStatus::FlushQueues"),
              "IMAPIStatus::FlushQueues object=status1 ui=0 transport=null flags=0x0000001A -> "
              "0x00000000");
    EXPECT_THAT(OnlyLine("MAPIUninitialize"), HasSubstr("objects=0 buffers=0 live=[]"));
}

TEST_F(ExtendedMapiTest, ResolveNameFailsOnceWithErrorInformationAndLeavesTheListAlone) {
    // times=1 limits the failure to the first call. The description is UTF-8 in the scenario and
    // comes back as UTF-16 from the error object.
    UseScenario("fail IAddrBook::ResolveName 0x8004010F times=1 description=No \"Bob\" \xC3\xBC\n");
    LoadFunctions();
    {
        Releaser releaser;
        IMAPISession* session = Start(releaser);
        IAddrBook* book = nullptr;
        ASSERT_EQ(session->OpenAddressBook(0, nullptr, AB_NO_DIALOG, &book), S_OK);
        releaser.Keep(book);
        // The name holds a non-ASCII letter, a lone surrogate and quotes, so the log line shows
        // each of the quoting rules.
        const std::u16string text = u"J\u00F6rg \xD800\"q\"";
        LPADRLIST list = AddressList({text});
        const LPSPropValue before = list->aEntries[0].rgPropVals;

        EXPECT_EQ(book->ResolveName(0, MAPI_UNICODE, nullptr, list), MAPI_E_NOT_FOUND);
        EXPECT_EQ(TakeErrorDescription(), u"No \"Bob\" \u00FC");
        // The failed call must not replace the entry's value block.
        EXPECT_EQ(list->aEntries[0].rgPropVals, before);

        ASSERT_EQ(book->ResolveName(0, MAPI_UNICODE, nullptr, list), S_OK);
        // "(none)" is what TakeErrorDescription gives when the successful call left no error
        // information.
        EXPECT_EQ(TakeErrorDescription(), u"(none)");
        // Resolving leaves this entry's display name as it was given.
        EXPECT_EQ(list->aEntries[0].rgPropVals[0].Value.lpszW, text);
        freeList_(list);
    }
    Finish();

    EXPECT_THAT(
        Lines("IAddrBook::ResolveName"),
        ElementsAre("IAddrBook::ResolveName object=addrbook1 ui=0 flags=0x80000000 "
                    "title=null list=[{reserved=0 0x3001001F=\"J\xC3\xB6rg \\uD800\\\"q\\\"\" "
                    "0x0C150003=1}] -> 0x8004010F error-info=\"No \\\"Bob\\\" \xC3\xBC\"",
                    HasSubstr("-> 0x00000000 resolved=")));
    EXPECT_THAT(OnlyLine("MAPIUninitialize"), HasSubstr("objects=0 buffers=0 live=[]"));
}

TEST_F(ExtendedMapiTest, ErrorInformationCanItselfFailToAnswer) {
    // The error object's own GetDescription is scripted to fail, so the caller gets no description
    // text.
    UseScenario("fail IAddrBook::ResolveName 0x80004005 description=lost\n"
                "fail IErrorInfo::GetDescription 0x8007000E\n");
    LoadFunctions();
    {
        Releaser releaser;
        IMAPISession* session = Start(releaser);
        IAddrBook* book = nullptr;
        ASSERT_EQ(session->OpenAddressBook(0, nullptr, AB_NO_DIALOG, &book), S_OK);
        releaser.Keep(book);
        // A null list is enough here, because the scripted failure answers before the list is
        // used.
        EXPECT_EQ(book->ResolveName(0, MAPI_UNICODE, nullptr, nullptr), E_FAIL);
        // "(failed)" is what TakeErrorDescription gives when GetDescription itself fails.
        EXPECT_EQ(TakeErrorDescription(), u"(failed)");
    }
    Finish();
    // An intercepted GetDescription returns before the text is quoted, so the line ends with the
    // code alone.
    EXPECT_EQ(OnlyLine("IErrorInfo::GetDescription"),
              "IErrorInfo::GetDescription object=errorinfo1 -> 0x8007000E");
}

struct StoresRow {
    std::string name;
    std::string scenario;
    std::string rows; // as the QueryRows line shows them
};

class StoresTableTest : public ExtendedMapiTest, public testing::WithParamInterface<StoresRow> {};

// Each scenario's stores table is read in full, then a store id that no row carries must answer
// MAPI_E_NOT_FOUND, including when there are no rows.
TEST_P(StoresTableTest, RowsComeFromTheScenarioInOrder) {
    UseScenario(GetParam().scenario);
    LoadFunctions();
    {
        Releaser releaser;
        IMAPISession* session = Start(releaser);
        IMAPITable* table = nullptr;
        ASSERT_EQ(session->GetMsgStoresTable(0, &table), S_OK);
        releaser.Keep(table);
        freeRows_(Rows(table, PR_RESOURCE_FLAGS, PR_ENTRYID));
        BYTE unknown[] = {0, 0, 0, 0, 9};
        IMsgStore* store = nullptr;
        EXPECT_EQ(session->OpenMsgStore(0, sizeof unknown, reinterpret_cast<LPENTRYID>(unknown),
                                        nullptr, MDB_WRITE, &store),
                  MAPI_E_NOT_FOUND);
    }
    Finish();
    // The trailing space ensures the rows list ends exactly there and is not the start of a longer
    // list.
    EXPECT_THAT(OnlyLine("IMAPITable::QueryRows"), HasSubstr("rows=" + GetParam().rows + " "));
}

INSTANTIATE_TEST_SUITE_P(
    Table, StoresTableTest,
    testing::Values(StoresRow{"default", "",
                              "[{0x30090003=2 0x0FFF0102=bin[10]:0000000053544F524531}]"},
                    StoresRow{"two-primary-rows",
                              "store flags=0x1004 entryid=0000000001\n"
                              "store flags=0x1004 entryid=0000000002\n",
                              "[{0x30090003=4100 0x0FFF0102=bin[5]:0000000001} "
                              "{0x30090003=4100 0x0FFF0102=bin[5]:0000000002}]"},
                    StoresRow{"none", "stores none\n", "[]"}),
    RowName());

TEST_F(ExtendedMapiTest, LogOnNeedsAProfileAndAnInitialisedMapi) {
    UseScenario("profiles none\n");
    LoadFunctions();
    IMAPISession* session = nullptr;
    // Before MAPIInitialize the answer is MAPI_E_NOT_INITIALIZED, even though the scenario has no
    // profile.
    EXPECT_EQ(logonEx_(0, nullptr, nullptr, 0x8020, &session), MAPI_E_NOT_INITIALIZED);
    ASSERT_EQ(initialize_(nullptr), S_OK);
    EXPECT_EQ(logonEx_(0, nullptr, nullptr, 0x8020, &session), MAPI_E_LOGON_FAILED);
    // A failed logon leaves the session null.
    EXPECT_EQ(session, nullptr);
    uninitialize_();

    // OleInitialize is never called in this test, so the line shows ole=no.
    EXPECT_EQ(OnlyLine("MAPIInitialize"), "MAPIInitialize init=null ole=no -> 0x00000000");
    EXPECT_THAT(Lines("MAPILogonEx"), ElementsAre(HasSubstr("flags=0x00008020 -> 0x80040605"),
                                                  HasSubstr("flags=0x00008020 -> 0x80040111")));
}

TEST_F(ExtendedMapiTest, NullDirectiveAnswersSuccessWithoutAnObject) {
    UseScenario("null MAPILogonEx\n");
    LoadFunctions();
    ASSERT_EQ(initialize_(nullptr), S_OK);
    // The session pointer starts non-null, pointing at itself, so the check below proves that the
    // call wrote null.
    IMAPISession* session = reinterpret_cast<IMAPISession*>(&session);
    EXPECT_EQ(logonEx_(0, nullptr, nullptr, 0x8020, &session), S_OK);
    EXPECT_EQ(session, nullptr);
    uninitialize_();
    EXPECT_THAT(OnlyLine("MAPILogonEx"), HasSubstr("-> 0x00000000 session=null"));
}

TEST_F(ExtendedMapiTest, CancelledFormAnswersUserCancel) {
    UseScenario("form cancel\n");
    LoadFunctions();
    {
        Releaser releaser;
        IMAPISession* session = Start(releaser);
        char messageClass[] = "IPM.Note";
        // Store, folder and message are all null; the cancel comes from the scenario alone.
        EXPECT_EQ(session->ShowForm(0, nullptr, nullptr, nullptr, 1, nullptr, MAPI_POST_MESSAGE, 0,
                                    0, 0, messageClass),
                  MAPI_E_USER_CANCEL);
    }
    Finish();
    EXPECT_THAT(OnlyLine("IMAPISession::ShowForm"),
                HasSubstr("store=null folder=null iid=null token=1 sent=null flags=0x00000001"));
    EXPECT_THAT(OnlyLine("IMAPISession::ShowForm"), HasSubstr("-> 0x80040113 form=cancelled"));
}

struct FaultDirectiveRow {
    std::string name;
    std::string scenario;
    std::string logged; // how the call's line ends
};

class FaultDirectiveTest : public ExtendedMapiTest,
                           public testing::WithParamInterface<FaultDirectiveRow> {};

TEST_P(FaultDirectiveTest, FaultsInsideTheCallAfterLoggingIt) {
    UseScenario(GetParam().scenario);
    LoadFunctions();
    // The process must die inside ShowForm. Its log line was already appended, so it can be read
    // afterwards; the empty pattern accepts any output.
    EXPECT_DEATH(
        {
            Releaser releaser;
            IMAPISession* session = Start(releaser);
            char messageClass[] = "IPM.Note";
            session->ShowForm(0, nullptr, nullptr, nullptr, 1, nullptr, MAPI_POST_MESSAGE, 0, 0, 0,
                              messageClass);
        },
        "");
    // The line ends with the kind of fault the directive caused, written before the fault itself.
    EXPECT_THAT(OnlyLine("IMAPISession::ShowForm"), testing::EndsWith(GetParam().logged));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FaultDirectiveTest,
    testing::Values(FaultDirectiveRow{"crash-writes-through-null", "crash IMAPISession::ShowForm\n",
                                      "-> access-violation"},
                    FaultDirectiveRow{"jump-goes-outside-every-module",
                                      "jump IMAPISession::ShowForm\n", "-> jump-to-nowhere"}),
    RowName());

TEST_F(ExtendedMapiTest, LeaksAndDoubleFreesShowInTheLog) {
    LoadFunctions();
    ASSERT_EQ(initialize_(nullptr), S_OK);
    IMAPISession* session = nullptr;
    ASSERT_EQ(logonEx_(0, nullptr, nullptr, 0x8020, &session), S_OK);
    LPVOID buffer = nullptr;
    ASSERT_EQ(allocate_(16, &buffer), S_OK);
    // The first free succeeds and answers 0; the second free of the same pointer is no longer
    // known.
    EXPECT_EQ(free_(buffer), 0u);
    EXPECT_EQ(free_(buffer), static_cast<ULONG>(E_INVALIDARG));
    // A zero-size block is never freed, so it stays live as buffer2.
    ASSERT_EQ(allocate_(0, &buffer), S_OK);
    // Uninitialising while the session is still held lists session1 alongside buffer2 as live.
    uninitialize_();
    session->Release();
    // After the session's release, the unload line still counts buffer2.
    Unload();

    EXPECT_THAT(Lines("MAPIFreeBuffer"),
                ElementsAre("MAPIFreeBuffer buffer=buffer1 -> 0x00000000",
                            "MAPIFreeBuffer buffer=unknown -> 0x80070057"));
    EXPECT_EQ(OnlyLine("MAPIUninitialize"),
              "MAPIUninitialize ole=no initialized=1 -> objects=1 buffers=1 "
              "live=[session1,buffer2]");
    EXPECT_EQ(OnlyLine("unload"),
              "unload initialized=0 sessions=0 objects=0 buffers=1 live=[buffer2]");
}

struct BadScenarioRow {
    std::string name;
    std::string scenario;
    std::string error;
};

// Derives from FakeMapiTest because loading fails before any export is looked up.
class BadScenarioTest : public FakeMapiTest, public testing::WithParamInterface<BadScenarioRow> {};

TEST_P(BadScenarioTest, StopsTheProcessNamingTheLine) {
    UseScenario(GetParam().scenario);
    // Loading must stop the process with a message naming the scenario line and the fault.
    EXPECT_DEATH(Load(), GetParam().error);
    // The log holds a single scenario-error line, written before the process ended.
    EXPECT_THAT(Log(), ElementsAre(HasSubstr("scenario-error")));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadScenarioTest,
    testing::Values(BadScenarioRow{"unknown-directive", "form send\nprofile none\n",
                                   "line 2: unknown directive profile"},
                    BadScenarioRow{"unknown-call", "fail MAPISend 2\n", "line 1: unknown call"},
                    BadScenarioRow{"fail-without-code", "fail MAPISendMail\n",
                                   "line 1: fail needs a result code"},
                    BadScenarioRow{"bad-option", "crash MAPILogon after=1\n",
                                   "line 1: bad option after=1"},
                    BadScenarioRow{"row-without-entryid", "store flags=2\n",
                                   "line 1: a row needs flags= and entryid="},
                    BadScenarioRow{"odd-hex", "status type=37 entryid=ABC\n",
                                   "line 1: bad row field entryid=ABC"},
                    BadScenarioRow{"fail-without-result", "fail FreeProws 1\n",
                                   "line 1: FreeProws has no result to fail with"},
                    BadScenarioRow{"null-without-object", "null MAPISendMail\n",
                                   "line 1: MAPISendMail hands back no object"},
                    BadScenarioRow{"none-after-a-row", "store flags=2 entryid=00\nstores none\n",
                                   "line 2: only \"stores none\", before any row"},
                    BadScenarioRow{"choice", "form maybe\n", "line 1: form takes cancel or send"},
                    BadScenarioRow{"counters-twice", "counters a.txt\ncounters b.txt\n",
                                   "line 2: counters takes one file name, once"}),
    RowName());

} // namespace
