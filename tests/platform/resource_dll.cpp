// A resource module for the tests: a string table in one language, a version block, and
// one export of its own.
extern "C" __attribute__((visibility("default"))) int ResourceDllLanguage();

extern "C" int ResourceDllLanguage() {
    return 1049;
}
