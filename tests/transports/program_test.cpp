// The program as a user runs it, with the scripted mail system: output bytes, exit codes
// and the calls the mail system saw.
#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "program_run.h"
#include "row_name.h"

namespace transport_tests {
namespace {

using testing::AllOf;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// The exact bytes the program prints when a send is cancelled, framed by CR LF pairs; every cancel
// row compares the whole output with it, so one changed byte fails them all.
const std::string CancelledText =
    "\r\nThe sending of the e-mail message was interrupted by the user.\r\n\r\n";
// The exact bytes printed when a send fails; the no-profile probe test expects them too, so a
// failed Simple log-on ends the run the same way as a failed send.
const std::string FailedText = "\r\nFailed to send the document to Microsoft Mail. The mail "
                               "system may be configured incorrectly.\r\n\r\n";
// Printed first on every run that lacks -nologo; the logo-before-the-error row expects it directly
// in front of the cancel text, with nothing between them.
const std::string Logo = "\r\nPostlane\r\nUtility for sending mail via MAPI\r\n5.0.0.82\r\n"
                         "Copyright (C) 2026 Orvex. All rights reserved.\r\n\r\n";

// The loads, initialisations and log-ons of a log, in order.
std::vector<std::string> Steps(const std::vector<std::string>& log) {
    // Only these call names survive; interface methods, reference counting and buffer calls are
    // dropped, which leaves just the load, initialise, log-on and send cycle in the order it ran.
    const std::vector<std::string> kept{"load",         "unload",           "MAPIInitialize",
                                        "MAPILogonEx",  "MAPIUninitialize", "MAPILogon",
                                        "MAPISendMail", "MAPILogoff"};
    std::vector<std::string> steps;
    for (const std::string& line : log) {
        // The call name is the text before the first space; a line with no space is taken whole,
        // because find then gives npos and substr runs to the end.
        const std::string call = line.substr(0, line.find(' '));
        // Names are matched whole, so a MAPILogonEx line is never counted as MAPILogon, and the
        // two can be told apart in the expected lists.
        if (std::find(kept.begin(), kept.end(), call) != kept.end()) {
            steps.push_back(call);
        }
    }
    return steps;
}

// ---- Simple MAPI -----------------------------------------------------------------------

struct SimpleRow {
    std::string name;
    // Each "{folder}" is replaced through InFolder before the arguments reach the program, so rows
    // can name files in the run's temporary folder.
    std::vector<std::string> arguments; // "{folder}" stands for the run's folder
    std::string scenario;
    // The built mail-system library handed to Run; rows switch between the full library, the
    // Simple-only one and the one without MAPISendMail.
    const char* library;
    // 0 for a run that sent, -1 for every error or cancel the rows check.
    int exitCode;
    std::string output;
    // Each part only has to occur inside its MAPISendMail log line, but the number of parts must
    // equal the number of calls exactly.
    std::vector<std::string> sendMailParts; // one per MAPISendMail call, in order
};

class SimpleProgramTest : public testing::TestWithParam<SimpleRow> {};

// Replaces every "{folder}" in the text with the run's folder path; 8 is the length of "{folder}",
// and each search starts again from the start of the text.
std::string InFolder(const std::string& argument, const ProgramRun& run) {
    std::string text = argument;
    for (size_t at; (at = text.find("{folder}")) != std::string::npos;) {
        text.replace(at, 8, run.folder.string());
    }
    return text;
}

// Only a.txt and c.txt are written; b.txt is left out on purpose so the missing-attachment row has
// a file that does not exist.
TEST_P(SimpleProgramTest, HandsEachRecipientItsOwnMessage) {
    ProgramRun run;
    run.Write("a.txt", "a");
    run.Write("c.txt", "c");
    std::vector<std::string> arguments;
    // The folder is put into the arguments, the expected output and the expected parts alike, so
    // each comparison sees the same real path.
    for (const std::string& argument : GetParam().arguments) {
        arguments.push_back(InFolder(argument, run));
    }

    const ProgramResult result = run.Run(arguments, GetParam().scenario, GetParam().library);

    EXPECT_EQ(result.exitCode, GetParam().exitCode);
    EXPECT_EQ(result.output, InFolder(GetParam().output, run));
    const std::vector<std::string> sent = run.Lines("MAPISendMail");
    // Stopping here on a count mismatch keeps the indexing below inside both vectors.
    ASSERT_EQ(sent.size(), GetParam().sendMailParts.size());
    for (size_t index = 0; index < sent.size(); ++index) {
        EXPECT_THAT(sent[index], HasSubstr(InFolder(GetParam().sendMailParts[index], run)));
    }
    // Each unload, one per load, must find no session, object or buffer still held, so every cycle
    // must clean up before the library goes.
    EXPECT_THAT(run.Lines("unload"), testing::Each(HasSubstr("sessions=0 objects=0 buffers=0")));
}

// The whole record for one address-only recipient with nothing else set: null subject and note, an
// empty name, class 1, no files, and the sent dialog outcome.
const std::string OneRecipientRecord =
    "subject=null note=null type=null date=null conversation=null msgflags=0x00000000 "
    "originator=null recipcount=1 recips=[{reserved=0 class=1 name=\"\" address=\"addr1\" "
    "eid=0:null}] filecount=0 files=null -> 0 dialog=sent";
// a.txt keeps its file name as its display name, c.txt takes "Report" from the "Report <path>"
// form, and b.txt is absent, so filecount is 2 and not 3.
const std::string TwoAttachments =
    "filecount=2 files=[{reserved=0 flags=0x00000000 position=0xFFFFFFFF "
    "path=\"{folder}/a.txt\" name=\"a.txt\" type=null} {reserved=0 flags=0x00000000 "
    "position=0xFFFFFFFF path=\"{folder}/c.txt\" name=\"Report\" type=null}]";

// In the two-recipient row the first part ends with the outcome and the second starts at the
// second recipient, which shows one message per recipient, each with both files. Cancel rows still
// log a dialog for every recipient before exiting with -1. In failure-outranks-a-cancel the
// counters span loads: the first send returns 2 and the second returns 1, yet the failure text
// wins. A library lacking MAPISendMail prints the load error and sends nothing, while a full
// library whose MAPILogonEx fails falls back to Simple sends and exits 0.
INSTANTIATE_TEST_SUITE_P(
    Rows, SimpleProgramTest,
    testing::Values(SimpleRow{"address-only-recipient",
                              {"-nologo", "-r:addr1"},
                              "",
                              FAKEMAPI_SIMPLE_ONLY_LIBRARY,
                              0,
                              "",
                              {OneRecipientRecord}},
                    SimpleRow{
                        "subject-body-and-display-name",
                        {"-r:Sales Desk <sales@example.com>", "-s:Report", "-b:Two\nlines"},
                        "",
                        FAKEMAPI_SIMPLE_ONLY_LIBRARY,
                        0,
                        "",
                        {"subject=\"Report\" note=\"Two\\nlines\" type=null date=null "
                         "conversation=null msgflags=0x00000000 originator=null recipcount=1 "
                         "recips=[{reserved=0 class=1 name=\"Sales Desk\" "
                         "address=\"sales@example.com\" eid=0:null}] filecount=0 files=null"}},
                    SimpleRow{"missing-attachment-is-dropped",
                              {"-nologo", "-r:addr1", "-a:{folder}/a.txt", "-a:{folder}/b.txt",
                               "-a:Report <{folder}/c.txt>"},
                              "",
                              FAKEMAPI_SIMPLE_ONLY_LIBRARY,
                              0,
                              "",
                              {TwoAttachments}},
                    SimpleRow{"two-recipients-two-messages",
                              {"-nologo", "-r:addr1", "-r:Second <addr2>", "-a:{folder}/a.txt",
                               "-a:Report <{folder}/c.txt>"},
                              "",
                              FAKEMAPI_SIMPLE_ONLY_LIBRARY,
                              0,
                              "",
                              {TwoAttachments + " -> 0 dialog=sent",
                               "name=\"Second\" address=\"addr2\" eid=0:null}] " + TwoAttachments}},
                    SimpleRow{"cancelled-dialog-after-all-recipients",
                              {"-nologo", "-r:addr1", "-r:addr2"},
                              "dialog cancel\n",
                              FAKEMAPI_SIMPLE_ONLY_LIBRARY,
                              -1,
                              CancelledText,
                              {"-> 1 dialog=cancelled", "-> 1 dialog=cancelled"}},
                    SimpleRow{"logo-before-the-error",
                              {"-r:addr1"},
                              "dialog cancel\n",
                              FAKEMAPI_SIMPLE_ONLY_LIBRARY,
                              -1,
                              Logo + CancelledText,
                              {"-> 1 dialog=cancelled"}},
                    SimpleRow{"failure-outranks-a-cancel",
                              {"-nologo", "-r:addr1", "-r:addr2"},
                              "counters counts.txt\nfail MAPISendMail 2 times=1\n"
                              "fail MAPISendMail 1 skip=1 times=1\n",
                              FAKEMAPI_SIMPLE_ONLY_LIBRARY,
                              -1,
                              FailedText,
                              {"-> 2", "-> 1"}},
                    SimpleRow{"failed-send",
                              {"-nologo", "-r:addr1"},
                              "fail MAPISendMail 2\n",
                              FAKEMAPI_SIMPLE_ONLY_LIBRARY,
                              -1,
                              FailedText,
                              {"-> 2"}},
                    SimpleRow{"missing-export",
                              {"-nologo", "-r:addr1"},
                              "fail MAPILogonEx 0x80040111\n",
                              FAKEMAPI_WITHOUT_SEND_MAIL_LIBRARY,
                              -1,
                              "\r\nCannot load DLL " FAKEMAPI_WITHOUT_SEND_MAIL_LIBRARY
                              " (MAPISendMail).\r\n\r\n\r\n",
                              {}},
                    SimpleRow{"extended-probe-refused-simple-sends",
                              {"-nologo", "-r:addr1"},
                              "fail MAPILogonEx 0x80040111\n",
                              FAKEMAPI_LIBRARY,
                              0,
                              "",
                              {OneRecipientRecord}}),
    RowName());

// With the full library but no profile, the Extended probe initialises, fails its log-on,
// uninitialises and unloads; Simple MAPI then loads again, its MAPILogon returns 3, and it unloads
// without ever calling MAPISendMail.
TEST(SimpleProgram, ANoProfileProbeHandsOverToSimpleMapi) {
    ProgramRun run;

    const ProgramResult result =
        run.Run({"-nologo", "-r:addr1"}, "profiles none\n", FAKEMAPI_LIBRARY);

    EXPECT_EQ(result.exitCode, -1);
    EXPECT_EQ(result.output, FailedText);
    // The lone MAPILogon after the second load shows the hand-over went to Simple MAPI and not to
    // a second Extended attempt.
    EXPECT_THAT(Steps(run.Log()),
                ElementsAre("load", "MAPIInitialize", "MAPILogonEx", "MAPIUninitialize", "unload",
                            "load", "MAPILogon", "unload"));
    EXPECT_THAT(run.Lines("MAPILogonEx"), ElementsAre(HasSubstr("flags=0x00008020 -> 0x80040111")));
    EXPECT_THAT(run.Lines("MAPILogon"), ElementsAre(HasSubstr("-> 3")));
}

// ---- Extended MAPI ---------------------------------------------------------------------

class ExtendedProgram : public testing::Test {
protected:
    // Every Extended test runs with the full library; the scenario defaults to empty, which the
    // tests rely on for a plain successful send.
    ProgramResult Run(const std::vector<std::string>& arguments, const std::string& scenario = "") {
        return run.Run(arguments, scenario, FAKEMAPI_LIBRARY);
    }

    // Everything the send opened was let go before the mail system was unloaded.
    void ExpectAllReleased() const {
        // Contains is enough here: at least one MAPIUninitialize line must report no object, no
        // buffer and an empty live list.
        EXPECT_THAT(run.Lines("MAPIUninitialize"),
                    Contains(HasSubstr("objects=0 buffers=0 live=[]")));
        // Unlike the check above, this must hold for every unload, including the probe's.
        EXPECT_THAT(run.Lines("unload"),
                    testing::Each(HasSubstr("initialized=0 sessions=0 objects=0 buffers=0")));
    }

    // GoogleTest builds a new fixture for each test, so each test gets its own ProgramRun and its
    // own log.
    ProgramRun run;
};

// All three recipients go through a single ResolveName call in argument order; the bare address
// gets an empty name before its bracketed address. One ModifyRecipients call, one sent form and
// one queue flush follow, and everything must be released.
TEST_F(ExtendedProgram, ThreeRecipientsInOneMessageResolvedInOrder) {
    const ProgramResult result = Run({"-nologo", "-s:Report", "-r:Sales <sales@example.com>",
                                      "-r:x@example.com", "-r:Front Office <front@example.com>"});

    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_THAT(run.Lines("IAddrBook::ResolveName"),
                ElementsAre(HasSubstr(
                    "list=[{reserved=0 0x3001001F=\"Sales[sales@example.com]\" 0x0C150003=1} "
                    "{reserved=0 0x3001001F=\"[x@example.com]\" 0x0C150003=1} "
                    "{reserved=0 0x3001001F=\"Front Office[front@example.com]\" "
                    "0x0C150003=1}] -> 0x00000000")));
    EXPECT_THAT(run.Lines("IMessage::ModifyRecipients"), testing::SizeIs(1));
    EXPECT_THAT(run.Lines("IMAPISession::ShowForm"), ElementsAre(HasSubstr("form=sent")));
    EXPECT_THAT(run.Lines("IMAPIStatus::FlushQueues"), testing::SizeIs(1));
    ExpectAllReleased();
}

struct StoreProgramRow {
    std::string name;
    std::string scenario;
    // The entry id expected in the single OpenMsgStore line; an empty value marks the row where no
    // store can be chosen.
    std::string openedEntryId; // empty: no store can be chosen
};

class StoreProgramTest : public ExtendedProgram,
                         public testing::WithParamInterface<StoreProgramRow> {};

TEST_P(StoreProgramTest, ChoosesTheDefaultStore) {
    const ProgramResult result = Run({"-nologo", "-r:addr1"}, GetParam().scenario);

    // With no store row there is nothing to open, so the run must fail once through the program's
    // handler without opening a store or showing a form, and still release everything.
    if (GetParam().openedEntryId.empty()) {
        EXPECT_EQ(result.exitCode, -1);
        // Reported once, through the program's handler, with no text of its own to give.
        EXPECT_EQ(result.output, "Unknown COM error. Error code: 0x8000ffff\r\n");
        EXPECT_THAT(run.Log(), Not(Contains(HasSubstr("IMAPISession::OpenMsgStore"))));
        EXPECT_THAT(run.Log(), Not(Contains(HasSubstr("IMAPISession::ShowForm"))));
    } else {
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.output, "");
        // ElementsAre also requires that exactly one store is opened; the trailing space stops a
        // longer id that merely begins with the expected one from matching.
        EXPECT_THAT(run.Lines("IMAPISession::OpenMsgStore"),
                    ElementsAre(HasSubstr("entryid=" + GetParam().openedEntryId + " ")));
    }
    ExpectAllReleased();
}

// In later-primary-row-wins both rows carry the same flags and the second row's id is the one
// opened; the no-rows row leads to the unknown COM error branch.
INSTANTIATE_TEST_SUITE_P(Rows, StoreProgramTest,
                         testing::Values(StoreProgramRow{"default-store-only",
                                                         "store flags=2 entryid=00000000AA\n",
                                                         "00000000AA"},
                                         StoreProgramRow{"later-primary-row-wins",
                                                         "store flags=0x1004 entryid=0000000001\n"
                                                         "store flags=0x1004 entryid=0000000002\n",
                                                         "0000000002"},
                                         StoreProgramRow{"no-rows", "stores none\n", ""}),
                         RowName());

// Attachments go by value: the same file given twice becomes two attachments with the same two
// bytes, and the empty file still becomes a third attachment with zero bytes.
TEST_F(ExtendedProgram, AttachmentsByValueTwiceAndEmpty) {
    const std::string report = run.Write("report.txt", "hi");
    const std::string empty = run.Write("empty.txt", "");

    const ProgramResult result =
        Run({"-nologo", "-r:addr1", "-a:" + report, "-a:" + report, "-a:" + empty});

    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "");
    // IsSupersetOf is used because HrSetOneProp also sets other properties, so more lines appear
    // than the three data lines checked; attach1 to attach3 follow argument order.
    EXPECT_THAT(run.Lines("HrSetOneProp"),
                testing::IsSupersetOf({HasSubstr("object=attach1 value=0x37010102=bin[2]:6869"),
                                       HasSubstr("object=attach2 value=0x37010102=bin[2]:6869"),
                                       HasSubstr("object=attach3 value=0x37010102=bin[0]:")}));
    ExpectAllReleased();
}

// ResolveName fails once with a description, and that description is the whole output; no form is
// shown.
TEST_F(ExtendedProgram, AnUnresolvedRecipientIsReportedOnceWithoutAForm) {
    const ProgramResult result =
        Run({"-nologo", "-r:addr1"},
            "fail IAddrBook::ResolveName 0x8004010F times=1 description=Unknown recipient\n");

    EXPECT_EQ(result.exitCode, -1);
    EXPECT_EQ(result.output, "Unknown recipient\r\n");
    EXPECT_THAT(run.Log(), Not(Contains(HasSubstr("IMAPISession::ShowForm"))));
    // Two complete Extended cycles and no MAPILogon: the unresolved recipient ends the run and
    // does not hand the send over to Simple MAPI.
    EXPECT_THAT(Steps(run.Log()),
                ElementsAre("load", "MAPIInitialize", "MAPILogonEx", "MAPIUninitialize", "unload",
                            "load", "MAPIInitialize", "MAPILogonEx", "MAPIUninitialize", "unload"));
    ExpectAllReleased();
}

TEST_F(ExtendedProgram, ACancelledFormEndsTheRunAsInterrupted) {
    // A cancelled form prints the same interrupted text as a Simple cancel, exits with -1 and
    // never flushes the queues.
    const ProgramResult result = Run({"-nologo", "-r:addr1"}, "form cancel\n");

    EXPECT_EQ(result.exitCode, -1);
    EXPECT_EQ(result.output, CancelledText);
    EXPECT_THAT(run.Log(), Not(Contains(HasSubstr("IMAPIStatus::FlushQueues"))));
    ExpectAllReleased();
}

// Whether the fault unwinds to the guard or reaches it by a long jump, it is reported and
// everything the send opened is let go.
struct FaultProgramRow {
    std::string name;
    std::string scenario;
    // The ending of the single ShowForm log line, which shows how the scripted fault was raised.
    std::string logged;  // how the form's line ends
    // The ending of the output after the fixed access-violation prefix and the address.
    std::string outcome; // the end of the text shown
};

class FaultProgramTest : public ExtendedProgram,
                         public testing::WithParamInterface<FaultProgramRow> {};

TEST_P(FaultProgramTest, AnAccessViolationInTheFormIsReportedAndEverythingReleased) {
    // The fault is raised inside ShowForm, so the run must report it, exit with -1 and still leave
    // nothing held when the library is unloaded.
    const ProgramResult result = Run({"-nologo", "-r:addr1"}, GetParam().scenario);

    EXPECT_EQ(result.exitCode, -1);
    // Only the prefix is fixed, because the instruction address differs from run to run; the row
    // gives the ending.
    EXPECT_TRUE(result.output.starts_with("\r\nAccess violation. The instruction at 0x"))
        << result.output;
    EXPECT_TRUE(result.output.ends_with(GetParam().outcome)) << result.output;
    EXPECT_THAT(run.Lines("IMAPISession::ShowForm"),
                ElementsAre(testing::EndsWith(GetParam().logged)));
    ExpectAllReleased();
}

// The unwinding row's output ends with the sentence about memory not being written; the jumping
// row's output ends with blank lines only.
INSTANTIATE_TEST_SUITE_P(
    Rows, FaultProgramTest,
    testing::Values(FaultProgramRow{"unwinding", "crash IMAPISession::ShowForm\n",
                                    "-> access-violation",
                                    "The memory could not be written.\r\n\r\n"},
                    FaultProgramRow{"jumping", "jump IMAPISession::ShowForm\n",
                                    "-> jump-to-nowhere", "\r\n\r\n"}),
    RowName());

} // namespace
} // namespace transport_tests
