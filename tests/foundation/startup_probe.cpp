// A small program for the start-up tests: it runs the library's start-up and shut-down as
// a program does, one command per argument, and prints what the tests look at. The tests
// copy it into a temporary folder, since shut-down writes its dumps and start-up its log
// beside the executable, and the locale it sets belongs to the whole process.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "errors.h"
#include "filesystem.h"
#include "libraryflags.h"
#include "message.h"
#include "nativefilesystem.h"
#include "ownedexception.h"
#include "staticorder.h"
#include "tarnobjects.h"
#include "temporaryfiles.h"

namespace {

const TObj::CMessage ERR_PROBE_MODULE(u"ERR_PROBE_MODULE");
const TObj::CMessage ERR_PROBE_CHECK(u"ERR_PROBE_CHECK");

void PrintText(const char* label, const TObj::CUnicodeString& text) {
    std::printf("%s %s\n", label, TObj::CAnsiString::FromUnicode(text, 65001).GetString());
}

void FailingInitialization() {
    TObj::GenerateCheck(ERR_PROBE_MODULE);
}

void AnnouncedInitialization() {
    std::printf("module initialized\n");
}

void AnnouncedTermination() {
    std::printf("module terminated\n");
}

void FileFailingTermination() {
    TObj::ThrowFileErrorCode(TObj::FileErrorNotFound, TObj::CUnicodeString(u"probe.dat"));
}

// The program's own module, loaded through the library's loader, gets routines.
void AddModule(TObj::ModuleRoutine initialize, TObj::ModuleRoutine terminate) {
    HMODULE module = TObj::LoadLibrary(TObj::GetExecutablePath());
    std::printf("loaded %s\n", module != nullptr ? "yes" : "no");
    TObj::SetModuleRoutines(module, initialize, terminate);
}

// Raises and reports whether it was thrown; a stop mode that breaks ends the program with
// SIGTRAP before that.
template <class Raise>
void RaiseAndCatch(Raise raise) {
    try {
        raise();
        std::printf("returned\n");
    } catch (TObj::CException* caught) {
        const TObj::OwnedException dropped = TObj::TakeOwnership(caught);
        std::printf("thrown\n");
    }
}

// With PROBE_EARLY_CHECK set, a check fails while static objects are built, before the
// program's entry and before the library's own default-order objects: nobody can catch
// it yet, so it must be shown and return. (The message is made here, as the ones above
// are built later.)
struct CEarlyCheck {
    CEarlyCheck() {
        if (std::getenv("PROBE_EARLY_CHECK") != nullptr) {
            static const TObj::CMessage early(u"ERR_PROBE_EARLY_CHECK");
            TObj::GenerateCheck(early);
            std::printf("early check returned\n");
        }
    }
};
[[gnu::init_priority(TObj::StaticOrder::ProgramEarly)]] CEarlyCheck g_earlyCheck;

bool RunCommand(const char* command) {
    if (std::strcmp(command, "init") == 0) {
        std::printf("init %s\n", TObj::InitializeLibrary(nullptr, nullptr) ? "true" : "false");
    } else if (std::strcmp(command, "deinit") == 0) {
        TObj::DeinitializeLibrary();
    } else if (std::strcmp(command, "state") == 0) {
        std::printf("state %d\n", static_cast<int>(TObj::GetLibraryState()));
    } else if (std::strcmp(command, "flags") == 0) {
        std::printf("flags 0x%x\n", TObj::GetLibraryFlags());
    } else if (std::strcmp(command, "locale") == 0) {
        std::printf("locale %s\n", std::setlocale(LC_ALL, nullptr));
    } else if (std::strcmp(command, "temp") == 0) {
        PrintText("temp", TObj::GetTemporaryFolder());
    } else if (std::strcmp(command, "appdata") == 0) {
        PrintText("appdata", TObj::GetLocalAppDataFolder());
    } else if (std::strcmp(command, "internal-error-text") == 0) {
        PrintText(
            "text",
            TObj::CInternalError(u"probe", 3, TObj::TInternalErrorKind::Assertion, 0).GetText());
    } else if (std::strcmp(command, "raise-assertion") == 0) {
        RaiseAndCatch([] {
            TObj::GenerateInternalError(TObj::TInternalErrorKind::Assertion, u"", u"", u"probe", 1,
                                        0);
        });
    } else if (std::strcmp(command, "raise-last-error") == 0) {
        RaiseAndCatch([] { TObj::GenerateLastError(5); });
    } else if (std::strcmp(command, "raise-check") == 0) {
        RaiseAndCatch([] { TObj::GenerateCheck(ERR_PROBE_CHECK); });
    } else if (std::strcmp(command, "terminate") == 0) {
        std::fflush(stdout);
        std::terminate();
    } else if (std::strcmp(command, "failing-module") == 0) {
        AddModule(&FailingInitialization, nullptr);
    } else if (std::strcmp(command, "announced-module") == 0) {
        AddModule(&AnnouncedInitialization, &AnnouncedTermination);
    } else if (std::strcmp(command, "file-failing-module") == 0) {
        AddModule(nullptr, &FileFailingTermination);
    } else {
        std::printf("unknown command %s\n", command);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // As in the program's entry routine: failures are thrown to the callers from here on.
    TObj::GetCatchState().noCatcher = false;
    for (int i = 1; i < argc; ++i) {
        if (!RunCommand(argv[i])) {
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}
