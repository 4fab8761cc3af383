// A module that carries nothing but its version block.
extern "C" int VersionInfoModuleMarker() {
    return 0;
}
