// The process entry: runs the application once inside the one catch frame of the program.
#include <cstdint>

#include "Postlane.h"
#include "errors.h"
#include "ownedexception.h"

namespace {

int32_t RunApplication() {
    try {
        CPostlaneApplication application;
        return application.Run();
    } catch (TObj::CException* caught) {
        TObj::ReportAndDelete(caught);
        return -1;
    }
}

} // namespace

// The command line is read by the framework itself, so the arguments are not looked at.
int main() {
    TObj::CCatchState& catchState = TObj::GetCatchState();
    // An internal error shown during start-up leaves nothing sound to run.
    if (catchState.errorReported) {
        return -1;
    }
    catchState.noCatcher = false;
    const int32_t exitCode = RunApplication();
    catchState.noCatcher = true;
    return exitCode;
}
