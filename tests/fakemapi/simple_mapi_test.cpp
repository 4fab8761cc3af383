/*
 * Drives the fake Simple MAPI library through the three functions it exports by name, and checks
 * both what they return and the lines the library logs. Each test loads a build through the
 * FakeMapiTest fixture, after UseScenario when a scenario is wanted (the scenario is read at
 * load), then runs one or more log-on, send and log-off cycles. Checks of the unload line need
 * Unload first, since that line is written only then. Two parameter tables cover how scenario
 * lines decide the results of two cycles in one load, and which exports each of the three builds
 * offers.
 */
#include "fake_mapi_fixture.h"
#include "platform/mapi.h"
#include "row_name.h"

namespace {

using testing::ElementsAre;

class SimpleMapiTest : public FakeMapiTest {
protected:
    // The path defaults to the full build. Find answers null for a name a build lacks (BuildTest
    // relies on that), so a test that calls through these pointers needs a build that has all
    // three.
    void LoadFunctions(const char* path = FAKEMAPI_LIBRARY) {
        Load(path);
        logon_ = Find<std::remove_pointer_t<LPMAPILOGON>>("MAPILogon");
        sendMail_ = Find<std::remove_pointer_t<LPMAPISENDMAIL>>("MAPISendMail");
        logoff_ = Find<std::remove_pointer_t<LPMAPILOGOFF>>("MAPILogoff");
    }

    // One log-on, send and log-off of `message`; the results in that order.
    std::vector<ULONG> Cycle(MapiMessage& message) {
        // Starts at 0 so that a failed log-on, or one scripted to hand back a null session, leaves
        // it 0. The cycle then stops after the first result; the "no-profile" row, for example,
        // gets {MAPI_E_LOGIN_FAILURE} alone.
        LHANDLE session = 0;
        // MAPI_LOGON_UI shows in the log as flags=0x00000001.
        std::vector<ULONG> results{logon_(0, nullptr, nullptr, MAPI_LOGON_UI, 0, &session)};
        if (session != 0) {
            // MAPI_DIALOG shows in the log as flags=0x00000008.
            results.push_back(sendMail_(session, 0, &message, MAPI_DIALOG, 0));
            results.push_back(logoff_(session, 0, 0, 0));
        }
        return results;
    }

    LPMAPILOGON logon_ = nullptr;
    LPMAPISENDMAIL sendMail_ = nullptr;
    LPMAPILOGOFF logoff_ = nullptr;
};

// Every field of the message must reach the log. The empty name is logged as "" while null
// pointers are logged as null, and the position 0xFFFFFFFF comes out through Hex32. The unload
// line shows sessions=0 because the log-off removed the only session.
TEST_F(SimpleMapiTest, LogsLoadCallsAndUnloadWithEveryFieldHandedOver) {
    LoadFunctions();
    char name[] = "";
    char address[] = "sales@example.com";
    char path1[] = "/tmp/a.txt";
    char file1[] = "a.txt";
    char path2[] = "/tmp/c d.txt";
    char file2[] = "c d.txt";
    // Holds CR, LF, a quote, a tab and a backslash, each of which the log must escape.
    char body[] = "Line 1\r\nLine \"2\"\t\\";
    MapiRecipDesc recipient{0, MAPI_TO, name, address, 0, nullptr};
    MapiFileDesc files[] = {{0, 0, 0xFFFFFFFF, path1, file1, nullptr},
                            {0, 0, 0xFFFFFFFF, path2, file2, nullptr}};
    MapiMessage message{};
    message.lpszNoteText = body;
    message.nRecipCount = 1;
    message.lpRecips = &recipient;
    message.nFileCount = 2;
    message.lpFiles = files;

    EXPECT_THAT(Cycle(message), ElementsAre(0u, 0u, 0u));
    Unload();

    EXPECT_THAT(
        Log(),
        ElementsAre(
            "load scenario=default",
            "MAPILogon ui=0 profile=null password=null flags=0x00000001 reserved=0 -> 0 session=1",
            "MAPISendMail session=1 ui=0 flags=0x00000008 reserved=0 msgreserved=0 subject=null "
            "note=\"Line 1\\r\\nLine \\\"2\\\"\\t\\\\\" type=null date=null conversation=null "
            "msgflags=0x00000000 originator=null recipcount=1 recips=[{reserved=0 class=1 "
            "name=\"\" address=\"sales@example.com\" eid=0:null}] filecount=2 "
            "files=[{reserved=0 flags=0x00000000 position=0xFFFFFFFF path=\"/tmp/a.txt\" "
            "name=\"a.txt\" type=null} {reserved=0 flags=0x00000000 position=0xFFFFFFFF "
            "path=\"/tmp/c d.txt\" name=\"c d.txt\" type=null}] -> 0 dialog=sent",
            "MAPILogoff session=1 ui=0 flags=0x00000000 reserved=0 -> 0",
            "unload initialized=0 sessions=0 objects=0 buffers=0 live=[]"));
}

// Valid multi-byte UTF-8 sequences pass into the log unchanged, while the bytes \xFF and \x01 show
// in the expected text as escapes.
TEST_F(SimpleMapiTest, NarrowTextIsLoggedAsUtf8WithInvalidBytesEscaped) {
    LoadFunctions();
    char subject[] = "Gr\xC3\xBC\xC3\x9F"
                     "e \xFF\x01";
    MapiMessage message{};
    message.lpszSubject = subject;

    Cycle(message);

    ASSERT_EQ(Lines("MAPISendMail").size(), 1u);
    EXPECT_THAT(Lines("MAPISendMail")[0], testing::HasSubstr("subject=\"Gr\xC3\xBC\xC3\x9F"
                                                             "e \\xFF\\x01\" note=null"));
    // A zero-initialized message has null arrays, which are logged as null rather than [] because
    // FormatArray checks the pointer before the count.
    EXPECT_THAT(Lines("MAPISendMail")[0],
                testing::HasSubstr("recipcount=0 recips=null filecount=0 files=null"));
}

// With no counters file, each load counts calls from 1 again. The single failure of send number
// 2... rather, of the first send (code 2, times=1), therefore repeats in both runs, giving 0, 2, 0
// each time.
TEST_F(SimpleMapiTest, EachLoadStartsAgainFromTheScenario) {
    UseScenario("fail MAPISendMail 2 times=1\n");
    MapiMessage message{};
    for (int run = 0; run < 2; ++run) {
        LoadFunctions();
        EXPECT_THAT(Cycle(message), ElementsAre(0u, 2u, 0u)) << "run " << run;
        Unload();
    }
    EXPECT_EQ(Lines("load").size(), 2u);
    EXPECT_EQ(Lines("unload").size(), 2u);
}

// With the counters kept in counts.txt (relative to the scenario's folder), send calls number 1, 2
// and 3 across the three loads. Run 1 gets code 1 from the first action (times=1). Run 2's call 2
// is past that action and still inside the second action's skip=2, so it succeeds. Run 3's call 3
// gets code 2.
TEST_F(SimpleMapiTest, ACountersFileCarriesTheCountsAcrossLoads) {
    UseScenario("counters counts.txt\nfail MAPISendMail 1 times=1\nfail MAPISendMail 2 skip=2\n");
    MapiMessage message{};
    std::vector<std::vector<ULONG>> cycles;
    for (int run = 0; run < 3; ++run) {
        LoadFunctions();
        cycles.push_back(Cycle(message));
        Unload();
    }
    EXPECT_THAT(cycles, ElementsAre(ElementsAre(0u, 1u, 0u), ElementsAre(0u, 0u, 0u),
                                    ElementsAre(0u, 2u, 0u)));
}

// When a cycle stops at its log-on, first or second holds that one result only.
struct ScenarioRow {
    std::string name;
    std::string scenario;
    std::vector<ULONG> first;  // log-on, send, log-off of the first cycle
    std::vector<ULONG> second; // the same of the second cycle
};

class SimpleMapiScenarioTest : public SimpleMapiTest,
                               public testing::WithParamInterface<ScenarioRow> {};

// Both cycles run in one load, so the counters carry over from the first cycle to the second. In
// "second-send-fails", skip=1 leaves send 1 alone and fails send 2 with code 2.
TEST_P(SimpleMapiScenarioTest, DecidesTheResultsOfTwoCycles) {
    UseScenario(GetParam().scenario);
    LoadFunctions();
    MapiMessage message{};
    EXPECT_EQ(Cycle(message), GetParam().first);
    EXPECT_EQ(Cycle(message), GetParam().second);
}

// In "logon-without-session" the null action makes MAPILogon succeed with session 0, so the first
// cycle is {0}. In "logon-refused-once", code 3 is returned once and the next log-on succeeds.
// Text after # is ignored, as the row's expected results show.
INSTANTIATE_TEST_SUITE_P(
    Table, SimpleMapiScenarioTest,
    testing::Values(
        ScenarioRow{"default", "", {0, 0, 0}, {0, 0, 0}},
        ScenarioRow{"dialog-cancelled", "dialog cancel\n", {0, 1, 0}, {0, 1, 0}},
        ScenarioRow{
            "first-dialog-cancelled", "fail MAPISendMail 1 times=1\n", {0, 1, 0}, {0, 0, 0}},
        ScenarioRow{"second-send-fails",
                    "# comment\nfail MAPISendMail 2 skip=1 # why\n",
                    {0, 0, 0},
                    {0, 2, 0}},
        ScenarioRow{
            "no-profile", "profiles none\n", {MAPI_E_LOGIN_FAILURE}, {MAPI_E_LOGIN_FAILURE}},
        ScenarioRow{"logon-without-session", "null MAPILogon times=1\n", {0}, {0, 0, 0}},
        ScenarioRow{"logon-refused-once", "fail MAPILogon 3 times=1\n", {3}, {0, 0, 0}}),
    RowName());

// Handles come from a counter that started at 1 in the other tests, and neither 0 nor 7 was handed
// out here. Both therefore miss the set of live sessions and get MAPI_E_INVALID_SESSION.
TEST_F(SimpleMapiTest, SessionsThatWereNeverHandedOutAreRefused) {
    LoadFunctions();
    MapiMessage message{};
    EXPECT_EQ(sendMail_(0, 0, &message, MAPI_DIALOG, 0), MAPI_E_INVALID_SESSION);
    EXPECT_EQ(logoff_(7, 0, 0, 0), MAPI_E_INVALID_SESSION);
}

// A log-on without a log-off leaves its handle in the session set, and the unload line reports it
// as sessions=1.
TEST_F(SimpleMapiTest, UnmatchedLogOnShowsInTheUnloadLine) {
    LoadFunctions();
    LHANDLE session = 0;
    ASSERT_EQ(logon_(0, nullptr, nullptr, MAPI_LOGON_UI, 0, &session), 0u);
    Unload();
    EXPECT_THAT(Lines("unload"),
                ElementsAre("unload initialized=0 sessions=1 objects=0 buffers=0 live=[]"));
}

// missing lists the names a build is expected to lack, in the order of the probe list in the test,
// because the vectors are compared element by element.
struct BuildRow {
    std::string name;
    const char* path;
    std::vector<std::string> missing;
};

class BuildTest : public FakeMapiTest, public testing::WithParamInterface<BuildRow> {};

// All builds carry the same file name, so the program can find each one under one name.
// Find<void()> only checks that a name is exported; nothing is called through it.
TEST_P(BuildTest, ExportsEveryFunctionItOffersUnderItsOwnName) {
    EXPECT_EQ(std::filesystem::path(GetParam().path).filename(), "libmapi32.so");
    Load(GetParam().path);
    std::vector<std::string> missing;
    for (const char* name :
         {"MAPILogon", "MAPISendMail", "MAPILogoff", "MAPIInitialize", "MAPIUninitialize",
          "MAPILogonEx", "MAPIAllocateBuffer", "MAPIFreeBuffer", "HrQueryAllRows", "FreeProws",
          "FreePadrlist", "HrGetOneProp", "HrSetOneProp"}) {
        if (Find<void()>(name) == nullptr) {
            missing.push_back(name);
        }
    }
    EXPECT_EQ(missing, GetParam().missing);
}

// The without-send-mail build leaves out the file holding MAPISendMail. The simple-only build
// leaves out every function beyond the three Simple MAPI ones.
INSTANTIATE_TEST_SUITE_P(
    Table, BuildTest,
    testing::Values(BuildRow{"full", FAKEMAPI_LIBRARY, {}},
                    BuildRow{
                        "without-send-mail", FAKEMAPI_WITHOUT_SEND_MAIL_LIBRARY, {"MAPISendMail"}},
                    BuildRow{"simple-only",
                             FAKEMAPI_SIMPLE_ONLY_LIBRARY,
                             {"MAPIInitialize", "MAPIUninitialize", "MAPILogonEx",
                              "MAPIAllocateBuffer", "MAPIFreeBuffer", "HrQueryAllRows", "FreeProws",
                              "FreePadrlist", "HrGetOneProp", "HrSetOneProp"}}),
    RowName());

} // namespace
