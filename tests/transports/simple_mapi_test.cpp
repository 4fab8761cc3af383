// The Simple MAPI sender against the scripted mail system.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "MapiMailSender.h"
#include "message.h"
#include "owned_exception.h"
#include "row_name.h"
#include "transport_fixture.h"

namespace transport_tests {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using TObj::CArray;
using TObj::CUnicodeString;

class SimpleMapiTest : public TransportTest {
protected:
    // The base SetUp points the search at the full library and installs the recording handler
    // first; only after that is the search pointed at the Simple-only build.
    void SetUp() override {
        TransportTest::SetUp();
        // A mail system without Extended MAPI, as the fallback meets it.
        MailSystemIn(FAKEMAPI_SIMPLE_ONLY_LIBRARY);
    }

    // The message is filled in place: the arrays are never moved, which keeps the
    // compiler's null-argument analysis of their moves out of the way.
    static void AddRecipients(Mapi::CMailMessage& message,
                              std::initializer_list<Mapi::CMailEntry> recipients) {
        // Each entry is appended in the list's order, and that order is the order the sends and
        // the log lines follow.
        for (const Mapi::CMailEntry& recipient : recipients) {
            message.recipients.Append(recipient);
        }
    }

    // The name of the named-message exception a send raised; empty when it raised none.
    static std::u16string RaisedMessage(const Mapi::CMailMessage& message) {
        // A null result means the send returned normally, which gives the empty name the success
        // rows expect.
        std::unique_ptr<TObj::CException> exception =
            CatchException([&] { Mapi::SendViaSimpleMapi(message); });
        if (exception == nullptr) {
            return u"";
        }
        auto* check = dynamic_cast<TObj::CCheckException*>(exception.get());
        // An exception of any other type gives a marker text, so a test expecting a named message
        // fails with a readable value instead of a crash.
        return check == nullptr ? u"(another exception)" : check->message->GetName();
    }
};

struct RecordRow {
    std::string name;
    std::u16string subject;
    std::u16string body;
    std::u16string displayName;
    std::string address;
    // Compared as a substring between the fixed call prefix and the dialog outcome, so it has to
    // cover every field from subject to files.
    std::string record; // the part of the MAPISendMail line that the message decides
};

class SimpleRecordTest : public SimpleMapiTest, public testing::WithParamInterface<RecordRow> {};

// Only subject, body and one recipient are set, so any other field that differs from the record
// points at the sender's defaults.
TEST_P(SimpleRecordTest, FillsTheRecordsAsTheMailSystemReadsThem) {
    Mapi::CMailMessage message;
    message.subject = GetParam().subject.c_str();
    message.body = GetParam().body.c_str();
    AddRecipients(message, {Entry(GetParam().displayName.c_str(), GetParam().address)});

    EXPECT_EQ(RaisedMessage(message), u"");

    // The fixed prefix and the sent outcome are checked together with the record, and OnlyLine
    // also requires exactly one MAPISendMail call.
    EXPECT_THAT(OnlyLine("MAPISendMail"),
                HasSubstr("session=1 ui=0 flags=0x00000008 reserved=0 msgreserved=0 " +
                          GetParam().record + " -> 0 dialog=sent"));
    // A successful send must show nothing to the user.
    EXPECT_THAT(handler_.texts, IsEmpty());
}

// Empty subject and body reach the mail system as null, not as empty strings; a recipient with a
// name but no address is dropped, leaving recipcount=0 and recips=null; a CR LF in the body
// arrives unchanged and shows escaped in the log.
INSTANTIATE_TEST_SUITE_P(
    Rows, SimpleRecordTest,
    testing::Values(
        RecordRow{"address-only-recipient-has-an-empty-name", u"", u"", u"", "addr1",
                  "subject=null note=null type=null date=null conversation=null "
                  "msgflags=0x00000000 originator=null recipcount=1 recips=[{reserved=0 class=1 "
                  "name=\"\" address=\"addr1\" eid=0:null}] filecount=0 files=null"},
        RecordRow{"recipient-without-address-gives-no-recipient", u"", u"", u"Front Office", "",
                  "subject=null note=null type=null date=null conversation=null "
                  "msgflags=0x00000000 originator=null recipcount=0 recips=null filecount=0 "
                  "files=null"},
        RecordRow{"subject-and-body", u"Report", u"Line 1\r\nLine 2", u"Sales Desk",
                  "sales@example.com",
                  "subject=\"Report\" note=\"Line 1\\r\\nLine 2\" type=null date=null "
                  "conversation=null msgflags=0x00000000 originator=null recipcount=1 "
                  "recips=[{reserved=0 class=1 name=\"Sales Desk\" "
                  "address=\"sales@example.com\" eid=0:null}] filecount=0 files=null"}),
    RowName());

// Two recipients each get their own message, and both messages carry the same two existing files
// in the order they were added.
TEST_F(SimpleMapiTest, EveryMessageCarriesTheAttachmentsThatExistInOrder) {
    const std::string first = WriteFile("a.txt", "a");
    const std::string third = WriteFile("c.txt", "c");
    Mapi::CMailMessage message;
    AddRecipients(message, {Entry(u"", "addr1"), Entry(u"Second", "addr2")});
    message.attachments.Append(Entry(u"a.txt", first));
    // This path is built but the file is never written, so the sender must leave it out without
    // raising anything.
    message.attachments.Append(Entry(u"b.txt", (folder_ / "b.txt").string()));
    message.attachments.Append(Entry(u"Quarterly Report", third));

    EXPECT_EQ(RaisedMessage(message), u"");

    const std::string files = "filecount=2 files=[{reserved=0 flags=0x00000000 "
                              "position=0xFFFFFFFF path=\"" +
                              first +
                              "\" name=\"a.txt\" type=null} {reserved=0 flags=0x00000000 "
                              "position=0xFFFFFFFF path=\"" +
                              third + "\" name=\"Quarterly Report\" type=null}]";
    EXPECT_THAT(Lines("MAPISendMail"), ElementsAre(HasSubstr(files), HasSubstr(files)));
}

// Every recipient gets a full cycle of load, log-on, send, log-off and unload; nothing is shared
// between the two.
TEST_F(SimpleMapiTest, EachRecipientHasACycleOfItsOwn) {
    Mapi::CMailMessage message;
    AddRecipients(message, {Entry(u"", "addr1"), Entry(u"Second", "addr2")});
    EXPECT_EQ(RaisedMessage(message), u"");

    EXPECT_THAT(Calls(), ElementsAre("load", "MAPILogon", "MAPISendMail", "MAPILogoff", "unload",
                                     "load", "MAPILogon", "MAPISendMail", "MAPILogoff", "unload"));
    // Every log-on uses the same arguments and gets session 1, as each starts from a freshly
    // loaded library.
    EXPECT_THAT(Lines("MAPILogon"),
                testing::Each(HasSubstr("ui=0 profile=null password=null flags=0x00000001 "
                                        "reserved=0 -> 0 session=1")));
    EXPECT_THAT(Lines("MAPILogoff"),
                testing::Each("MAPILogoff session=1 ui=0 flags=0x00000000 reserved=0 -> 0"));
    // Each cycle's unload must find its session closed.
    EXPECT_THAT(Lines("unload"), testing::Each(HasSubstr("sessions=0")));
}

// How the mail system's answers end the send. The mail system starts afresh from its
// scenario at every load, so both recipients meet the same answer: every recipient still
// has its dialog, and a cancelled or failed message is raised after the last one.
struct OutcomeRow {
    std::string name;
    std::string scenario;
    // The value CMapiMailSender::Send must return for a single recipient.
    Mapi::CMapiMailSender::Result result;
    // False where the log-on ends the send before any MAPISendMail call.
    bool dialogShown;
    // The message name SendViaSimpleMapi raises for two recipients; empty when it raises nothing.
    std::u16string raised;
};

class SimpleOutcomeTest : public SimpleMapiTest, public testing::WithParamInterface<OutcomeRow> {};

TEST_P(SimpleOutcomeTest, EveryRecipientIsTriedAndTheOutcomeRaised) {
    UseScenario(GetParam().scenario);
    {
        Mapi::CMapiMailSender sender;
        EXPECT_EQ(sender.Send(CUnicodeString(u"S"), {}, CUnicodeString(u"B"),
                              CUnicodeString(u"addr1"), CUnicodeString()),
                  GetParam().result);
        // Checked inside the scope, while the log still holds only the single send's one unload.
        EXPECT_THAT(Lines("unload"), ElementsAre(HasSubstr("sessions=0")));
    }

    Mapi::CMailMessage message;
    AddRecipients(message, {Entry(u"", "addr1"), Entry(u"", "addr2")});
    EXPECT_EQ(RaisedMessage(message), GetParam().raised);
    // One dialog for the single send and one per recipient, when the log-on lets it come.
    EXPECT_EQ(Lines("MAPISendMail").size(), GetParam().dialogShown ? 3u : 0u);
    EXPECT_THAT(Lines("unload"), testing::Each(HasSubstr("sessions=0")));
    EXPECT_THAT(handler_.texts, IsEmpty());
}

using Result = Mapi::CMapiMailSender::Result;

// The no-profile and log-on rows never reach MAPISendMail; a log-on that is cancelled raises the
// cancel message, while one that succeeds without a session counts as a failed send.
INSTANTIATE_TEST_SUITE_P(
    Rows, SimpleOutcomeTest,
    testing::Values(OutcomeRow{"sent", "", Result::Sent, true, u""},
                    OutcomeRow{"dialog-cancelled", "dialog cancel\n", Result::Cancelled, true,
                               u"ERR_TOOLS_EMAIL_USER_CANCELED"},
                    OutcomeRow{"send-fails", "fail MAPISendMail 2\n", Result::Failed, true,
                               u"ERR_TOOLS_FAILED_MAPI_SEND"},
                    OutcomeRow{"no-profile", "profiles none\n", Result::Failed, false,
                               u"ERR_TOOLS_FAILED_MAPI_SEND"},
                    OutcomeRow{"log-on-cancelled", "fail MAPILogon 1\n", Result::Cancelled, false,
                               u"ERR_TOOLS_EMAIL_USER_CANCELED"},
                    // A log-on that succeeds without a session has sent nothing.
                    OutcomeRow{"log-on-without-session", "null MAPILogon\n", Result::Failed, false,
                               u"ERR_TOOLS_FAILED_MAPI_SEND"}),
    RowName());

// Recipients that meet different answers: the scenario's counters span the loads, one
// per recipient. A failure is raised whatever else happened; a cancel only when every
// other message went out.
struct MixedOutcomeRow {
    std::string name;
    std::string scenario;
    // Each entry is the exact ending of its MAPISendMail line, matched in order.
    std::vector<std::string> dialogs; // how each MAPISendMail line ends
    std::u16string raised;
};

class SimpleMixedOutcomeTest : public SimpleMapiTest,
                               public testing::WithParamInterface<MixedOutcomeRow> {};

TEST_P(SimpleMixedOutcomeTest, RaisesTheWorstOutcomeAfterTheLastRecipient) {
    // Prepending the counters line lets the scenario's counts carry over from one load to the
    // next, so each recipient can meet a different answer.
    UseScenario("counters counts.txt\n" + GetParam().scenario);
    Mapi::CMailMessage message;
    AddRecipients(message, {Entry(u"", "addr1"), Entry(u"", "addr2")});

    // Whatever happened to the first recipient, the name is raised only after the second has been
    // tried.
    EXPECT_EQ(RaisedMessage(message), GetParam().raised);

    const std::vector<std::string> sent = Lines("MAPISendMail");
    // A log-on that is cancelled leaves no MAPISendMail line for its recipient, so the count can
    // be lower than the number of recipients.
    ASSERT_EQ(sent.size(), GetParam().dialogs.size());
    for (size_t index = 0; index < sent.size(); ++index) {
        EXPECT_TRUE(sent[index].ends_with(GetParam().dialogs[index])) << sent[index];
    }
    // Both recipients load and unload even when one of them fails or is cancelled.
    EXPECT_THAT(Lines("unload"), ElementsAre(HasSubstr("sessions=0"), HasSubstr("sessions=0")));
    EXPECT_THAT(handler_.texts, IsEmpty());
}

// A failure is raised in either order with a cancel; a cancel of the first recipient is still
// raised even after the second is sent; a cancelled first log-on leaves only the second
// recipient's sent line, yet the cancel is raised.
INSTANTIATE_TEST_SUITE_P(Rows, SimpleMixedOutcomeTest,
                         testing::Values(MixedOutcomeRow{"cancel-the-first-send-the-second",
                                                         "fail MAPISendMail 1 times=1\n",
                                                         {"-> 1", "-> 0 dialog=sent"},
                                                         u"ERR_TOOLS_EMAIL_USER_CANCELED"},
                                         MixedOutcomeRow{"fail-the-first-cancel-the-second",
                                                         "fail MAPISendMail 2 times=1\n"
                                                         "fail MAPISendMail 1 skip=1 times=1\n",
                                                         {"-> 2", "-> 1"},
                                                         u"ERR_TOOLS_FAILED_MAPI_SEND"},
                                         MixedOutcomeRow{"cancel-the-first-fail-the-second",
                                                         "fail MAPISendMail 1 times=1\n"
                                                         "fail MAPISendMail 2 skip=1 times=1\n",
                                                         {"-> 1", "-> 2"},
                                                         u"ERR_TOOLS_FAILED_MAPI_SEND"},
                                         MixedOutcomeRow{"first-log-on-cancelled-second-sent",
                                                         "fail MAPILogon 1 times=1\n",
                                                         {"-> 0 dialog=sent"},
                                                         u"ERR_TOOLS_EMAIL_USER_CANCELED"}),
                         RowName());

// Without a profile only the load, the failed log-on and the unload happen: no send and no
// log-off.
TEST_F(SimpleMapiTest, AFailedLogOnSendsNothing) {
    UseScenario("profiles none\n");
    Mapi::CMailMessage message;
    AddRecipients(message, {Entry(u"", "addr1")});
    EXPECT_EQ(RaisedMessage(message), u"ERR_TOOLS_FAILED_MAPI_SEND");
    EXPECT_THAT(Calls(), ElementsAre("load", "MAPILogon", "unload"));
}

// A library that lacks MAPISendMail is loaded and unloaded with no other call, and the load error
// names the library and the missing function.
TEST_F(SimpleMapiTest, AMissingFunctionNamesTheLibraryAndTheFunction) {
    MailSystemIn(FAKEMAPI_WITHOUT_SEND_MAIL_LIBRARY);

    Mapi::CMailMessage message;
    AddRecipients(message, {Entry(u"", "addr1")});
    std::unique_ptr<TObj::CException> exception =
        CatchException([&] { Mapi::SendViaSimpleMapi(message); });

    auto* check = dynamic_cast<TObj::CCheckException*>(exception.get());
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(std::u16string(check->message->GetName()), u"ERR_CANT_LOAD_DLL");
    // The expected text uses the canonical form of the library's path, converted the same way
    // Entry converts its values.
    const std::string library =
        std::filesystem::canonical(FAKEMAPI_WITHOUT_SEND_MAIL_LIBRARY).string();
    EXPECT_EQ(Text(check->param0),
              Text(CUnicodeString::FromAnsi(library.c_str(), 65001)) + u" (MAPISendMail)");
    // The second parameter of the message is left empty.
    EXPECT_EQ(Text(check->param1), u"");
    EXPECT_THAT(Calls(), ElementsAre("load", "unload"));
}

TEST_F(SimpleMapiTest, WithoutAMailSystemTheLoadErrorEndsTheSend) {
    // Pointing the search at a folder that does not exist makes the load itself fail, and the
    // system error code is raised as is instead of a named message.
    MailSystemIn((folder_ / "nothing-here").c_str());

    Mapi::CMailMessage message;
    AddRecipients(message, {Entry(u"", "addr1")});
    std::unique_ptr<TObj::CException> exception =
        CatchException([&] { Mapi::SendViaSimpleMapi(message); });

    auto* error = dynamic_cast<TObj::CLastErrorException*>(exception.get());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->errorCode, static_cast<uint32_t>(ERROR_MOD_NOT_FOUND));
}

// An attachment with an empty name given straight to the sender is an internal error, raised
// before the mail system is even loaded.
TEST_F(SimpleMapiTest, AnAttachmentWithoutANameIsAnInternalError) {
    CArray<Mapi::CMailEntry> attachments;
    attachments.Append(Entry(u"", WriteFile("a.txt", "a")));
    Mapi::CMapiMailSender sender;

    std::unique_ptr<TObj::CInternalError> error = CatchInternalError([&] {
        sender.Send(CUnicodeString(), attachments, CUnicodeString(), CUnicodeString(u"addr1"),
                    CUnicodeString());
    });

    ASSERT_NE(error, nullptr);
    // The error records the source file and line that found the empty name, so moving that check
    // changes what is expected here.
    EXPECT_EQ(std::u16string(error->file), u"MapiMailSender");
    EXPECT_EQ(error->line, 193);
    EXPECT_THAT(Calls(), IsEmpty());
}

} // namespace
} // namespace transport_tests
