// A module for the DLL loader's tests, loaded as "DllToolsModule.dll". Its initialisation
// calls back into the test program (when the program offers the callback), as a module
// whose start-up runs library code would.
extern "C" {

void DllToolsModuleLoaded() __attribute__((weak));
int DllToolsModuleTwice(int value);

int DllToolsModuleTwice(int value) {
    return 2 * value;
}

} // extern "C"

namespace {
struct CModuleStart {
    CModuleStart() {
        if (DllToolsModuleLoaded != nullptr) {
            DllToolsModuleLoaded();
        }
    }
};
const CModuleStart moduleStart;
} // namespace
