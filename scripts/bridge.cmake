# The bridge script as the NUL-terminated C++ text `kelvo::BRIDGE_SCRIPT`.
#
# scripts/bridge.js is configured with the build's maker domain into
# ${KELVO_BRIDGE_SCRIPT} (the exact text the shell injects, which the script
# tests run), then written out byte for byte as a string literal. Both
# happen when CMake configures; CMake configures again by itself whenever
# bridge.js changes, since it is a configure_file input.
#
# Sets KELVO_BRIDGE_SCRIPT (the configured script) and KELVO_BRIDGE_SOURCE
# (the generated C++ source).
set(KELVO_BRIDGE_SCRIPT "${PROJECT_BINARY_DIR}/scripts/bridge.js")
set(KELVO_BRIDGE_SOURCE "${PROJECT_BINARY_DIR}/scripts/bridge_script.cc")
configure_file("${CMAKE_CURRENT_LIST_DIR}/bridge.js" "${KELVO_BRIDGE_SCRIPT}" @ONLY)
file(READ "${KELVO_BRIDGE_SCRIPT}" bridge_hex HEX)
string(REGEX MATCH "^(..)*00" bridge_nul "${bridge_hex}")
if(bridge_nul)
  message(FATAL_ERROR "scripts/bridge.js holds a NUL byte, which would end the embedded text early")
endif()
# Every byte as a \xNN escape, eight to a line of adjacent string literals: an
# escape followed by another escape or a quote can never run on.
string(REGEX REPLACE "(..)" "\\\\x\\1" bridge_bytes "${bridge_hex}")
string(REGEX REPLACE "((\\\\x..)(\\\\x..)(\\\\x..)(\\\\x..)(\\\\x..)(\\\\x..)(\\\\x..)(\\\\x..))" "\\1\"\n    \"" bridge_bytes "${bridge_bytes}")
file(CONFIGURE OUTPUT "${KELVO_BRIDGE_SOURCE}" CONTENT
"// Generated from scripts/bridge.js by scripts/bridge.cmake; do not edit.
#include \"main/bridge_script.h\"

namespace kelvo {

extern const char BRIDGE_SCRIPT[];
const char BRIDGE_SCRIPT[] =
    \"@bridge_bytes@\";

}  // namespace kelvo
" @ONLY)
