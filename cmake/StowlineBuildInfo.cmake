# The commit a build was made from, for --version and the Legal & Help dialog.
# Asked of git at every build (a file is rewritten only when the answer
# changes, so a new commit relinks the executables and rebuilds one file).
# A tree without git (a source tarball) names the commit with
# -DSTOWLINE_BUILD_COMMIT=...; without either it reads "unknown".
set(STOWLINE_BUILD_COMMIT "" CACHE STRING "Commit named by --version (empty: asked of git at build time)")

# The desktop entry's, icons' and AppStream data's id (reverse DNS of the
# product's domain). Keep it once released: users' settings name it.
set(STOWLINE_APP_ID "com.example.Stowline" CACHE STRING "Reverse-DNS application id")

set(STOWLINE_BUILD_INFO_SOURCE ${CMAKE_BINARY_DIR}/generated/stowline/build_info.cpp)
add_custom_target(stowline_build_info_source
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUTPUT=${STOWLINE_BUILD_INFO_SOURCE}
            -DVERSION=${PROJECT_VERSION} -DCOMMIT=${STOWLINE_BUILD_COMMIT} -DAPP_ID=${STOWLINE_APP_ID}
            -P ${CMAKE_SOURCE_DIR}/cmake/write_build_info.cmake
    BYPRODUCTS ${STOWLINE_BUILD_INFO_SOURCE}
    VERBATIM)
add_library(stowline_build_info STATIC ${CMAKE_SOURCE_DIR}/cmake/include/stowline/build_info.h ${STOWLINE_BUILD_INFO_SOURCE})
add_dependencies(stowline_build_info stowline_build_info_source)
target_include_directories(stowline_build_info PUBLIC ${CMAKE_SOURCE_DIR}/cmake/include)
target_link_libraries(stowline_build_info PRIVATE stowline_settings)
