# Writes the build's version and commit into OUTPUT (cmake -P; see
# StowlineBuildInfo.cmake). The file changes only when its text does.
if(COMMIT STREQUAL "")
    execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
        OUTPUT_VARIABLE COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE status ERROR_QUIET)
    if(NOT status EQUAL 0 OR COMMIT STREQUAL "")
        set(COMMIT "unknown")
    else()
        execute_process(COMMAND git -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
            OUTPUT_VARIABLE changes RESULT_VARIABLE status ERROR_QUIET)
        if(status EQUAL 0 AND NOT changes STREQUAL "")
            string(APPEND COMMIT "-modified")
        endif()
    endif()
endif()
if(NOT APP_ID MATCHES "^[A-Za-z][A-Za-z0-9_]*(\\.[A-Za-z][A-Za-z0-9_]*)+$")
    message(FATAL_ERROR "STOWLINE_APP_ID: \"${APP_ID}\" is not a reverse-DNS id")
endif()
if(NOT COMMIT MATCHES "^[0-9A-Za-z.+-]+$")
    message(FATAL_ERROR "STOWLINE_BUILD_COMMIT: \"${COMMIT}\" is not a commit name")
endif()
file(CONFIGURE OUTPUT "${OUTPUT}" @ONLY CONTENT [=[
// Generated at build time by cmake/write_build_info.cmake. Do not edit.
#include "stowline/build_info.h"

namespace stowline::build {
const char* versionNumber() {
    return "@VERSION@";
}
const char* commit() {
    return "@COMMIT@";
}
const char* versionLine() {
    return "@VERSION@ (commit @COMMIT@)";
}
const char* appId() {
    return "@APP_ID@";
}
} // namespace stowline::build
]=])
