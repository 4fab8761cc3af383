// The Extended MAPI wrappers and sender against the scripted mail system.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ConsoleTools.h"
#include "ExtendedMapiSender.h"
#include "message.h"
#include "owned_exception.h"
#include "row_name.h"
#include "transport_fixture.h"

namespace transport_tests {
namespace {

using testing::AllOf;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using TObj::CArray;
using TObj::CUnicodeString;

// Adds to TransportTest a one-call send and the release checks that nearly every test here ends
// with.
class ExtendedMapiTest : public TransportTest {
protected:
    Mapi::CExtendedMapiSender::Result Send(const CArray<Mapi::CMailEntry>& recipients,
                                           const CArray<CUnicodeString>& paths = {}) {
        // A new sender for each call, so no state carries over from one send to the next within a
        // test.
        Mapi::CExtendedMapiSender sender;
        const auto result =
            sender.Send(CUnicodeString(u"Report"), CUnicodeString(u"Body text"), recipients, paths);
        // Release is called before the result is returned, so the release checks made after Send
        // already see what the sender let go.
        sender.Release();
        return result;
    }

    // A single named recipient, for tests whose subject is not the recipient list.
    static CArray<Mapi::CMailEntry> OneRecipient() {
        CArray<Mapi::CMailEntry> recipients;
        recipients.Append(Entry(u"Sales", "sales@example.com"));
        return recipients;
    }

    // Everything the send opened was let go, and OLE is no longer initialised.
    void ExpectAllReleased() const {
        // Both the MAPIUninitialize and the unload lines must report zero live objects and
        // buffers, so anything left over on any path, including failures and faults, shows here.
        EXPECT_THAT(OnlyLine("MAPIUninitialize"), HasSubstr("objects=0 buffers=0 live=[]"));
        EXPECT_THAT(OnlyLine("unload"), HasSubstr("initialized=0 sessions=0 objects=0 buffers=0"));
        EXPECT_FALSE(OleStillInitialized());
    }
};

TEST_F(ExtendedMapiTest, OneMessageForAllRecipientsGoesThroughTheFormInOrder) {
    CArray<Mapi::CMailEntry> recipients;
    recipients.Append(Entry(u"Sales", "sales@example.com"));
    recipients.Append(Entry(u"", "x@example.com"));
    recipients.Append(Entry(u"Front Office", "front@example.com"));

    EXPECT_EQ(Send(recipients), Mapi::CExtendedMapiSender::Sent);

    // Nothing reached the handler: a successful send reports nothing.
    EXPECT_THAT(handler_.texts, IsEmpty());
    // The whole call order, from loading the library to unloading it; any added, dropped or
    // reordered call fails this test, so a change to the send sequence must change this list too.
    EXPECT_THAT(
        Steps(),
        ElementsAre("load", "MAPIInitialize", "MAPILogonEx", "IMAPISession::GetMsgStoresTable",
                    "IMAPITable::SetColumns", "HrQueryAllRows", "IMAPITable::QueryRows",
                    "IMAPISession::OpenMsgStore", "FreeProws", "HrGetOneProp",
                    "IMAPIProp::GetProps", "IMsgStore::OpenEntry", "IMsgStore::GetReceiveFolder",
                    "IMsgStore::OpenEntry", "IMAPISession::OpenAddressBook",
                    "IMAPIFolder::CreateMessage", "HrSetOneProp", "IMAPIProp::SetProps",
                    "IAddrBook::ResolveName", "IMessage::ModifyRecipients", "HrSetOneProp",
                    "IMAPIProp::SetProps", "HrSetOneProp", "IMAPIProp::SetProps",
                    "IMAPISession::PrepareForm", "IMAPIProp::GetProps", "IMAPISession::ShowForm",
                    "IMAPISession::GetStatusTable", "IMAPITable::SetColumns", "HrQueryAllRows",
                    "IMAPITable::QueryRows", "IMAPISession::OpenEntry", "IMAPIStatus::FlushQueues",
                    "FreeProws", "FreePadrlist", "MAPIUninitialize", "unload"));
    EXPECT_THAT(OnlyLine("MAPILogonEx"), HasSubstr("flags=0x80000062 -> 0x00000000"));
    // All three recipients are resolved in one call, each as "Name[address]", in the order they
    // were given.
    EXPECT_THAT(OnlyLine("IAddrBook::ResolveName"),
                HasSubstr("ui=0 flags=0x80000000 title=null list=["
                          "{reserved=0 0x3001001F=\"Sales[sales@example.com]\" 0x0C150003=1} "
                          "{reserved=0 0x3001001F=\"[x@example.com]\" 0x0C150003=1} "
                          "{reserved=0 0x3001001F=\"Front Office[front@example.com]\" "
                          "0x0C150003=1}] -> 0x00000000"));
    const std::string modified = OnlyLine("IMessage::ModifyRecipients");
    EXPECT_THAT(modified, HasSubstr("flags=0x00000000 list=[{reserved=0 0x3001001F=\"Sales\""));
    // ModifyRecipients keeps the input order: each address must appear after the one before it in
    // the logged list.
    EXPECT_LT(modified.find("\"sales@example.com\""), modified.find("\"x@example.com\""));
    EXPECT_LT(modified.find("\"x@example.com\""), modified.find("\"front@example.com\""));
    // Three properties are set on the one message, in this order: a boolean, then the subject and
    // the body that Send passed.
    EXPECT_THAT(Lines("HrSetOneProp"),
                ElementsAre(HasSubstr("object=message1 value=0x0E01000B=true"),
                            HasSubstr("object=message1 value=0x0037001F=\"Report\""),
                            HasSubstr("object=message1 value=0x1000001F=\"Body text\"")));
    // The whole line is compared, so a change to any argument of ShowForm fails here.
    EXPECT_EQ(OnlyLine("IMAPISession::ShowForm"),
              "IMAPISession::ShowForm object=session1 ui=0 store=store1 folder=outbox1 iid=null "
              "token=1 sent=null flags=0x00000001 status=0x00000000 msgflags=0x00000008 "
              "access=0x00000007 class=\"IPM.Note\" -> 0x00000000 form=sent");
    // The queues are flushed after the form; the cancel and null-spooler tests check that this
    // call is then absent.
    EXPECT_THAT(OnlyLine("IMAPIStatus::FlushQueues"), HasSubstr("flags=0x0000001A -> 0x00000000"));
    ExpectAllReleased();
}

// One store-table case: each line of `scenario` is a store row with its flags and entry id.
struct StoreRow {
    std::string name;
    std::string scenario;
    std::string openedEntryId; // empty: no store can be chosen
};

class StoreChoiceTest : public ExtendedMapiTest, public testing::WithParamInterface<StoreRow> {};

TEST_P(StoreChoiceTest, OpensTheDefaultStoreOrFailsWithUnexpected) {
    UseScenario(GetParam().scenario);

    const auto result = Send(OneRecipient());

    if (GetParam().openedEntryId.empty()) {
        EXPECT_EQ(result, Mapi::CExtendedMapiSender::Failed);
        // Built only for its text, so the expected message is whatever the system gives for
        // E_UNEXPECTED.
        const TObj::CCOMException unexpected(E_UNEXPECTED, nullptr);
        EXPECT_THAT(handler_.texts, ElementsAre(Text(unexpected.GetText())));
        // A store that cannot be chosen stops the send before any store is opened or any form
        // shown.
        EXPECT_THAT(Calls(), AllOf(Not(Contains("IMAPISession::OpenMsgStore")),
                                   Not(Contains("IMAPISession::ShowForm"))));
    } else {
        EXPECT_EQ(result, Mapi::CExtendedMapiSender::Sent);
        EXPECT_THAT(
            OnlyLine("IMAPISession::OpenMsgStore"),
            HasSubstr("entryid=" + GetParam().openedEntryId + " iid=null flags=0x00000004"));
    }
    // The release checks hold on both outcomes.
    ExpectAllReleased();
}

// By these rows, a row with flags 0x1004 beats any flags=2 row and the last such row wins;
// otherwise the first flags=2 row wins; 0x1000 alone counts for neither, and with no such row the
// send fails.
INSTANTIATE_TEST_SUITE_P(
    Rows, StoreChoiceTest,
    testing::Values(
        StoreRow{"default-store-only", "store flags=2 entryid=00000000AA\n", "00000000AA"},
        StoreRow{"later-primary-row-wins",
                 "store flags=0x1004 entryid=0000000001\nstore flags=2 entryid=0000000002\n"
                 "store flags=0x1004 entryid=0000000003\n",
                 "0000000003"},
        StoreRow{"primary-row-beats-earlier-default",
                 "store flags=2 entryid=0000000001\nstore flags=0x1004 entryid=0000000002\n",
                 "0000000002"},
        StoreRow{"first-default-row-wins",
                 "store flags=0 entryid=0000000001\nstore flags=2 entryid=0000000002\n"
                 "store flags=2 entryid=0000000003\n",
                 "0000000002"},
        StoreRow{"one-primary-flag-is-not-enough",
                 "store flags=0x1000 entryid=0000000001\nstore flags=2 entryid=0000000002\n",
                 "0000000002"},
        StoreRow{"no-rows", "stores none\n", ""},
        StoreRow{"no-default-row", "store flags=0x1000 entryid=0000000001\n", ""}),
    RowName());

// A failing MAPI call is reported once with its error information, nothing is shown, and
// everything is let go.
struct FailureRow {
    std::string name;
    std::string scenario;
    std::u16string text; // empty: the system's text of E_POINTER
};

class SendFailureTest : public ExtendedMapiTest, public testing::WithParamInterface<FailureRow> {};

// Each row makes one call fail or return null; the handler must then hold exactly one text and no
// form may appear.
TEST_P(SendFailureTest, IsReportedOnceAndShowsNoForm) {
    UseScenario(GetParam().scenario);

    EXPECT_EQ(Send(OneRecipient()), Mapi::CExtendedMapiSender::Failed);

    // The null-address-book row leaves text empty, so it expects the system's E_POINTER text; the
    // other rows expect the description from their scenario line.
    const std::u16string expected = GetParam().text.empty()
                                        ? Text(TObj::CCOMException(E_POINTER, nullptr).GetText())
                                        : GetParam().text;
    EXPECT_THAT(handler_.texts, ElementsAre(expected));
    EXPECT_THAT(Calls(), Not(Contains("IMAPISession::ShowForm")));
    ExpectAllReleased();
}

// The failing calls range from logon to setting the recipients, so the release checks run from
// several depths of the send.
INSTANTIATE_TEST_SUITE_P(
    Rows, SendFailureTest,
    testing::Values(
        FailureRow{"resolve-name-fails",
                   "fail IAddrBook::ResolveName 0x8004010F times=1 description=Unknown "
                   "recipient\n",
                   u"Unknown recipient"},
        FailureRow{"logon-refused", "fail MAPILogonEx 0x80040111 description=No profile\n",
                   u"No profile"},
        FailureRow{"outbox-cannot-be-opened",
                   "fail IMsgStore::OpenEntry 0x8004010F times=1 description=No outbox\n",
                   u"No outbox"},
        FailureRow{"recipients-cannot-be-set",
                   "fail IMessage::ModifyRecipients 0x80004005 description=Full\n", u"Full"},
        FailureRow{"null-address-book", "null IMAPISession::OpenAddressBook\n", u""}),
    RowName());

// IMAPISession::OpenEntry comes after the form in the full sequence; a null object from it is
// reported as E_POINTER and the send stops before FlushQueues.
TEST_F(ExtendedMapiTest, ASpoolerThatOpensAsNullIsAnInvalidPointer) {
    UseScenario("null IMAPISession::OpenEntry\n");

    EXPECT_EQ(Send(OneRecipient()), Mapi::CExtendedMapiSender::Failed);

    EXPECT_THAT(handler_.texts,
                ElementsAre(Text(TObj::CCOMException(E_POINTER, nullptr).GetText())));
    EXPECT_THAT(Calls(), Not(Contains("IMAPIStatus::FlushQueues")));
    ExpectAllReleased();
}

TEST_F(ExtendedMapiTest, ACancelledFormIsSilent) {
    UseScenario("form cancel\n");

    // A cancel has its own result, not Failed, and the handler is given nothing.
    EXPECT_EQ(Send(OneRecipient()), Mapi::CExtendedMapiSender::Cancelled);

    EXPECT_THAT(handler_.texts, IsEmpty());
    EXPECT_THAT(Calls(), Not(Contains("IMAPIStatus::FlushQueues")));
    ExpectAllReleased();
}

// A processor exception inside the mail system reaches the guard either by unwinding or,
// from code without unwind information, by a long jump that abandons every frame between;
// either way the message, the address list and MAPI itself are let go.
struct FaultRow {
    std::string name;
    std::string scenario;
    // The call that faults, whose single log line is checked.
    std::string call;
    std::string logged; // how the faulting call's line ends
};

class FaultTest : public ExtendedMapiTest, public testing::WithParamInterface<FaultRow> {};

TEST_P(FaultTest, BecomesASehExceptionAndEverythingIsReleased) {
    UseScenario(GetParam().scenario);

    // A fault is not given to the handler; it leaves Send as an exception, which CatchException
    // captures and which must be a CSehException.
    std::unique_ptr<TObj::CException> exception = CatchException([&] { Send(OneRecipient()); });

    ASSERT_NE(dynamic_cast<CSehException*>(exception.get()), nullptr);
    // Only the start is compared, since the address of the faulting instruction follows it.
    EXPECT_TRUE(Text(exception->GetText()).starts_with(u"Access violation. The instruction at 0x"));
    EXPECT_THAT(handler_.texts, IsEmpty());
    // The faulting call's line must end as the row says, so the fault happened inside that call
    // and not before it.
    EXPECT_THAT(OnlyLine(GetParam().call), testing::EndsWith(GetParam().logged));
    // The release checks must hold on the jumping rows too, whose frames are abandoned rather than
    // unwound.
    ExpectAllReleased();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FaultTest,
    testing::Values(FaultRow{"unwinding-fault-in-the-form", "crash IMAPISession::ShowForm\n",
                             "IMAPISession::ShowForm", "-> access-violation"},
                    FaultRow{"jumping-fault-in-the-form", "jump IMAPISession::ShowForm\n",
                             "IMAPISession::ShowForm", "-> jump-to-nowhere"},
                    FaultRow{"jumping-fault-in-the-resolution", "jump IAddrBook::ResolveName\n",
                             "IAddrBook::ResolveName", "-> jump-to-nowhere"}),
    RowName());

TEST_F(ExtendedMapiTest, ARunOutOfMemoryInMapiIsTheLibrarysOutOfMemoryError) {
    // The same failing call that other tests report through the handler is here raised as
    // CMemoryException, and nothing is reported.
    UseScenario("fail IMAPIFolder::CreateMessage 0x8007000E\n");

    std::unique_ptr<TObj::CException> exception = CatchException([&] { Send(OneRecipient()); });

    EXPECT_NE(dynamic_cast<TObj::CMemoryException*>(exception.get()), nullptr);
    EXPECT_THAT(handler_.texts, IsEmpty());
    ExpectAllReleased();
}

TEST_F(ExtendedMapiTest, AttachmentsGoByValueInFullAndSkipMissingFiles) {
    const std::string report = WriteFile("report.txt", "hi\n");
    const std::string empty = WriteFile("empty.dat", "");
    Mapi::CMailMessage message;
    message.recipients.Append(Entry(u"Sales", "sales@example.com"));
    // Five paths: a file, a missing file, the same file again, an empty file and an empty path;
    // three attachments must come out, since the missing and empty paths are skipped while the
    // repeat is attached again.
    for (const std::string& path :
         {report, (folder_ / "missing.txt").string(), report, empty, std::string()}) {
        message.attachments.Append(Entry(u"shown name", path));
    }

    // SendViaExtendedMapi takes a whole message, attachments included, rather than the separate
    // arguments Send passes.
    Mapi::SendViaExtendedMapi(message);

    EXPECT_THAT(Lines("IMessage::CreateAttach"), testing::SizeIs(3));
    // Each attachment carries its file's full content, three bytes for report.txt and none for
    // empty.dat, and is named after the file on disk.
    EXPECT_THAT(Lines("HrSetOneProp"),
                testing::IsSupersetOf({HasSubstr("object=attach1 value=0x37050003=1"),
                                       HasSubstr("object=attach1 value=0x3704001F=\"report.txt\""),
                                       HasSubstr("object=attach1 value=0x37010102=bin[3]:68690A"),
                                       HasSubstr("object=attach2 value=0x3704001F=\"report.txt\""),
                                       HasSubstr("object=attach2 value=0x37010102=bin[3]:68690A"),
                                       HasSubstr("object=attach3 value=0x3704001F=\"empty.dat\""),
                                       HasSubstr("object=attach3 value=0x37010102=bin[0]:")}));
    // The display name given with an attachment is never used as one of its properties.
    EXPECT_THAT(Lines("HrSetOneProp"), testing::Each(Not(HasSubstr("shown name"))));
    // Every SaveChanges in the log uses the same flags and succeeds.
    EXPECT_THAT(Lines("IMAPIProp::SaveChanges"),
                testing::Each(HasSubstr("flags=0x00000002 -> 0x00000000")));
    ExpectAllReleased();
}

TEST_F(ExtendedMapiTest, AnAttachmentThatCannotBeReadEndsTheRunAsAFileError) {
    Mapi::CMailMessage message;
    message.recipients.Append(Entry(u"Sales", "sales@example.com"));
    // A folder passes the existence test but cannot be read as a file.
    message.attachments.Append(Entry(u"folder", folder_.string()));

    std::unique_ptr<TObj::CException> exception =
        CatchException([&] { Mapi::SendViaExtendedMapi(message); });

    EXPECT_NE(dynamic_cast<TObj::CFileException*>(exception.get()), nullptr);
    // The file error comes before the form, so ShowForm never runs, and everything is still
    // released.
    EXPECT_THAT(Calls(), Not(Contains("IMAPISession::ShowForm")));
    ExpectAllReleased();
}

// Whether a send went out decides how the run ends: a cancelled form is the named
// message, a failure already reported ends silently.
TEST_F(ExtendedMapiTest, TheEntryPointRaisesWhenNothingWentOut) {
    Mapi::CMailMessage message;
    message.recipients.Append(Entry(u"Sales", "sales@example.com"));

    // With the default scenario the message goes out and nothing is raised.
    EXPECT_EQ(CatchException([&] { Mapi::SendViaExtendedMapi(message); }), nullptr);

    UseScenario("form cancel\n");
    std::unique_ptr<TObj::CException> cancelled =
        CatchException([&] { Mapi::SendViaExtendedMapi(message); });
    auto* check = dynamic_cast<TObj::CCheckException*>(cancelled.get());
    ASSERT_NE(check, nullptr);
    // The cancel is told apart by the name of the message the CCheckException carries.
    EXPECT_EQ(std::u16string(check->message->GetName()), u"ERR_TOOLS_EMAIL_USER_CANCELED");

    UseScenario("fail IAddrBook::ResolveName 0x8004010F description=Unknown recipient\n");
    std::unique_ptr<TObj::CException> failed =
        CatchException([&] { Mapi::SendViaExtendedMapi(message); });
    EXPECT_NE(dynamic_cast<TObj::CUserException*>(failed.get()), nullptr);
    // Across all three sends the handler got just one text, the failure's description, so the sent
    // and cancelled runs reported nothing.
    EXPECT_THAT(handler_.texts, ElementsAre(u"Unknown recipient"));
}

struct ProbeRow {
    std::string name;
    std::string scenario;
    bool available;
};

class ProbeTest : public ExtendedMapiTest, public testing::WithParamInterface<ProbeRow> {};

// A probe answers with a bool on every row: it raises nothing, reports nothing and leaves nothing
// initialised.
TEST_P(ProbeTest, AnswersWithoutRaisingAndLeavesNothingInitialised) {
    UseScenario(GetParam().scenario);

    EXPECT_EQ(Mapi::IsExtendedMapiAvailable(), GetParam().available);

    EXPECT_THAT(handler_.texts, IsEmpty());
    EXPECT_THAT(OnlyLine("unload"), HasSubstr("initialized=0 sessions=0 objects=0 buffers=0"));
    EXPECT_FALSE(OleStillInitialized());
}

// The empty scenario is the default setup, which has a profile; each other row breaks one step of
// the check, down to a logon that succeeds without a session.
INSTANTIATE_TEST_SUITE_P(
    Rows, ProbeTest,
    testing::Values(
        ProbeRow{"default-profile", "", true}, ProbeRow{"no-profile", "profiles none\n", false},
        ProbeRow{"initialize-fails", "fail MAPIInitialize 0x80004005 description=Broken\n", false},
        ProbeRow{"logon-refused", "fail MAPILogonEx 0x80040111 description=No profile\n", false},
        ProbeRow{"logon-without-session", "null MAPILogonEx\n", false}),
    RowName());

TEST_F(ExtendedMapiTest, ProbeWithoutExtendedMapiAnswersNo) {
    // A library with Simple MAPI only, where the probe must answer false and still leave OLE
    // uninitialised.
    MailSystemIn(FAKEMAPI_SIMPLE_ONLY_LIBRARY);

    EXPECT_FALSE(Mapi::IsExtendedMapiAvailable());

    EXPECT_FALSE(OleStillInitialized());
}

TEST_F(ExtendedMapiTest, AddressListDoublesWhenFullAndKeepsItsEntries) {
    {
        TObj::CPtr<Mapi::CMapi> mapi = new Mapi::CMapi;
        TObj::CPtr<Mapi::CMapiAddressList> list = new Mapi::CMapiAddressList;
        // Nine entries go into a capacity of 8: the ninth Add must grow it to 16, and the earlier
        // entries must survive the move.
        EXPECT_EQ(list->GetCapacity(), 8);
        // An empty address gives the plain name "Name" with no brackets, unlike the send test
        // above, where an empty name still gave "[address]".
        list->Add(CUnicodeString(u"Name"), CUnicodeString(), MAPI_TO);
        for (int index = 1; index < 9; ++index) {
            list->Add(CUnicodeString(u"N"), CUnicodeString::FromInteger(index), MAPI_TO);
        }

        EXPECT_EQ(list->GetCapacity(), 16);
        const ADRLIST& entries = *list->GetList();
        ASSERT_EQ(entries.cEntries, 9u);
        EXPECT_EQ(std::u16string(entries.aEntries[0].rgPropVals[0].Value.lpszW), u"Name");
        for (ULONG index = 1; index < 9; ++index) {
            const ADRENTRY& entry = entries.aEntries[index];
            EXPECT_EQ(entry.ulReserved1, 0u);
            ASSERT_EQ(entry.cValues, 2u);
            EXPECT_EQ(entry.rgPropVals[0].ulPropTag, PR_DISPLAY_NAME_W);
            // Entries 1 to 8 read "N[1]" to "N[8]": the name, then the address in brackets.
            EXPECT_EQ(std::u16string(entry.rgPropVals[0].Value.lpszW),
                      u"N[" + Text(CUnicodeString::FromInteger(static_cast<int32_t>(index))) +
                          u"]");
            EXPECT_EQ(entry.rgPropVals[1].ulPropTag, PR_RECIPIENT_TYPE);
            EXPECT_EQ(entry.rgPropVals[1].Value.ul, MAPI_TO);
        }
    }
    // No MAPI object or buffer outlives the block.
    EXPECT_THAT(OnlyLine("MAPIUninitialize"), HasSubstr("objects=0 buffers=0 live=[]"));
}

} // namespace
} // namespace transport_tests
