// Interim entry point: prints the usage until the console framework and the
// application class are in place.
#include <cstdio>

int main(int argc, char** argv) {
    static_cast<void>(argc);
    const char* slash = argv[0];
    for (const char* p = argv[0]; *p != '\0'; ++p) {
        if (*p == '/') {
            slash = p + 1;
        }
    }
    std::printf("\n%s [-?] [-nologo] [-s:text] [-b:text] [-a:path ...] -r:address ...\n\n", slash);
    return -1;
}
