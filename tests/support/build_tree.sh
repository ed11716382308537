# Shell helper for the tests that build or package from an existing build
# tree: sourced after setting build (the tree's absolute path). Sets, from
# its CMakeCache.txt, source_dir, toolchain, config, generator and version,
# and arch: x64 for the 64-bit MinGW toolchain, x86 otherwise.

# cache NAME: the value of NAME in the build tree's cache.
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }

source_dir=$(cache CMAKE_HOME_DIRECTORY)
toolchain=$(cache CMAKE_TOOLCHAIN_FILE)
config=$(cache CMAKE_BUILD_TYPE)
generator=$(cache CMAKE_GENERATOR)
version=$(cache TOLVANE_VERSION)
case $toolchain in
    *x86_64*) arch=x64 ;;
    *) arch=x86 ;;
esac
