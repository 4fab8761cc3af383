// The platform layer's Extended MAPI forwarders, bound to the scripted mail
// system.
#include <stdlib.h>

#include "fake_mapi_fixture.h"
#include "platform/errors.h"
#include "platform/mapi_extended.h"
#include "platform/modules.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// The executable lives in a folder of its own, so that the module search finds
// the mail system only where LD_LIBRARY_PATH points.
class ForwardersTest : public FakeMapiTest {
protected:
    // Saves LD_LIBRARY_PATH before a test changes it, telling an unset variable apart from an
    // empty one so that TearDown can restore the exact earlier state.
    void SetUp() override {
        FakeMapiTest::SetUp();
        const char* path = getenv("LD_LIBRARY_PATH");
        saved_ = path == nullptr ? "" : path;
        hadPath_ = path != nullptr;
    }
    // Restores the search path before the base TearDown unloads the fixture's handle and clears
    // the log and scenario variables.
    void TearDown() override {
        if (hadPath_) {
            setenv("LD_LIBRARY_PATH", saved_.c_str(), 1);
        } else {
            unsetenv("LD_LIBRARY_PATH");
        }
        FakeMapiTest::TearDown();
    }

    // The forwarders find the mail system only in `folder`, so a folder without the library stands
    // for a machine with no mail system.
    void MailSystemIn(const std::string& folder) { setenv("LD_LIBRARY_PATH", folder.c_str(), 1); }

    std::string saved_;
    bool hadPath_ = false;
};

// The scratch folder holds no library: every forwarder answers MAPI_E_NOT_INITIALIZED,
// MAPIFreeBuffer answers 0, and the empty log shows that no library was ever loaded.
TEST_F(ForwardersTest, WithoutAMailSystemEveryCallAnswersNotInitialized) {
    MailSystemIn(folder_.string());
    EXPECT_EQ(MAPIInitialize(nullptr), MAPI_E_NOT_INITIALIZED);
    IMAPISession* session = nullptr;
    EXPECT_EQ(MAPILogonEx(0, nullptr, nullptr, 0x8020, &session), MAPI_E_NOT_INITIALIZED);
    LPVOID buffer = nullptr;
    EXPECT_EQ(MAPIAllocateBuffer(8, &buffer), MAPI_E_NOT_INITIALIZED);
    EXPECT_EQ(MAPIFreeBuffer(nullptr), 0u);
    MAPIUninitialize();
    EXPECT_TRUE(Log().empty());
}

// OLE is initialised first, so each MAPIInitialize logs ole=yes. Each cycle nests two
// initialisations, and only the second MAPIUninitialize may unload the library.
TEST_F(ForwardersTest, TheMailSystemStaysLoadedUntilTheLastUninitialize) {
    MailSystemIn(std::filesystem::path(FAKEMAPI_LIBRARY).parent_path().string());
    ASSERT_EQ(OleInitialize(nullptr), S_OK);
    for (int cycle = 0; cycle < 2; ++cycle) {
        ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
        ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
        IMAPISession* session = nullptr;
        ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, 0x8020, &session), S_OK);
        session->Release();
        LPVOID buffer = nullptr;
        ASSERT_EQ(MAPIAllocateBuffer(8, &buffer), S_OK);
        EXPECT_EQ(MAPIFreeBuffer(buffer), 0u);
        MAPIUninitialize();
        // After the first of the two uninitialisations no new unload line appears: the count is 0
        // in the first cycle and 1 in the second.
        EXPECT_TRUE(Lines("unload").size() == static_cast<size_t>(cycle));
        MAPIUninitialize();
    }
    OleUninitialize();
    // Not initialised any more: nothing reaches the unloaded library.
    IMAPISession* session = nullptr;
    EXPECT_EQ(MAPILogonEx(0, nullptr, nullptr, 0x8020, &session), MAPI_E_NOT_INITIALIZED);

    // Two cycles give two loads and two unloads, each unload reporting nothing left alive.
    EXPECT_THAT(Calls(), testing::Contains("load").Times(2));
    EXPECT_THAT(Lines("unload"), ElementsAre(HasSubstr("initialized=0 sessions=0 objects=0 "
                                                       "buffers=0"),
                                             HasSubstr("initialized=0 sessions=0 objects=0 "
                                                       "buffers=0")));
    EXPECT_THAT(Lines("MAPIInitialize"), testing::Each(HasSubstr("ole=yes -> 0x00000000")));
}

// A scripted MAPIInitialize failure comes back to the caller, the library is unloaded at once, and
// later calls find nothing initialised.
TEST_F(ForwardersTest, AFailedInitializeLeavesNothingLoaded) {
    MailSystemIn(std::filesystem::path(FAKEMAPI_LIBRARY).parent_path().string());
    UseScenario("fail MAPIInitialize 0x80004005\n");
    EXPECT_EQ(MAPIInitialize(nullptr), E_FAIL);
    LPVOID buffer = nullptr;
    EXPECT_EQ(MAPIAllocateBuffer(8, &buffer), MAPI_E_NOT_INITIALIZED);
    EXPECT_THAT(Calls(), ElementsAre("load", "MAPIInitialize", "unload"));
}

// The library found there lacks the Extended MAPI entry points: MAPIInitialize fails with
// ERROR_PROC_NOT_FOUND as the last error and the library is unloaded again.
TEST_F(ForwardersTest, AMailSystemWithoutExtendedMapiIsLoadedAndLetGo) {
    MailSystemIn(std::filesystem::path(FAKEMAPI_SIMPLE_ONLY_LIBRARY).parent_path().string());
    EXPECT_EQ(MAPIInitialize(nullptr), MAPI_E_NOT_INITIALIZED);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_THAT(Calls(), ElementsAre("load", "unload"));
}

// The probe on a machine without a profile, then two Simple MAPI sends as the fallback
// makes them: each send must load and unload the mail system itself, which it cannot when
// the probe kept the library loaded.
TEST_F(ForwardersTest, AfterTheProbeEachSimpleMapiSendLoadsAndUnloadsTheMailSystem) {
    MailSystemIn(std::filesystem::path(FAKEMAPI_LIBRARY).parent_path().string());
    UseScenario("fail MAPILogonEx 0x80040111\n");
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    IMAPISession* session = nullptr;
    EXPECT_EQ(MAPILogonEx(0, nullptr, nullptr, 0x8020, &session), MAPI_E_LOGON_FAILED);
    MAPIUninitialize();
    // Each send loads MAPI32.dll by its own handle; the expected log shows a fresh load and unload
    // per send, after the probe's unload.
    for (int send = 0; send < 2; ++send) {
        const HMODULE module =
            LoadLibraryExW(u"MAPI32.dll", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        ASSERT_NE(module, nullptr) << GetLastError();
        auto logon = reinterpret_cast<LPMAPILOGON>(GetProcAddress(module, "MAPILogon"));
        auto logoff = reinterpret_cast<LPMAPILOGOFF>(GetProcAddress(module, "MAPILogoff"));
        auto sendMail = reinterpret_cast<LPMAPISENDMAIL>(GetProcAddress(module, "MAPISendMail"));
        ASSERT_TRUE(logon != nullptr && logoff != nullptr && sendMail != nullptr);
        LHANDLE handle = 0;
        EXPECT_EQ(logon(0, nullptr, nullptr, MAPI_LOGON_UI, 0, &handle), 0u);
        MapiMessage message{};
        EXPECT_EQ(sendMail(handle, 0, &message, MAPI_DIALOG, 0), 0u);
        EXPECT_EQ(logoff(handle, 0, 0, 0), 0u);
        EXPECT_TRUE(FreeLibrary(module));
    }
    EXPECT_THAT(Calls(),
                ElementsAre("load", "MAPIInitialize", "MAPILogonEx", "MAPIUninitialize", "unload",
                            "load", "MAPILogon", "MAPISendMail", "MAPILogoff", "unload", "load",
                            "MAPILogon", "MAPISendMail", "MAPILogoff", "unload"));
}

} // namespace
