# Project-wide compile settings, carried by one INTERFACE target that every
# target of ours links.
add_library(stowline_settings INTERFACE)
target_compile_features(stowline_settings INTERFACE cxx_std_20)
target_compile_definitions(stowline_settings INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CONTEXTLESS_CONNECT
    QT_USE_QSTRINGBUILDER
    QT_NO_URL_CAST_FROM_STRING
    QT_NO_FOREACH
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    # Kept at zero: a class with virtual functions and a public non-virtual
    # destructor, a cast that drops const, a local that hides another.
    target_compile_options(stowline_settings INTERFACE -Wall -Wextra -Wno-missing-field-initializers
        -Wnon-virtual-dtor -Wcast-qual -Wshadow)
endif()
if(STOWLINE_HARDENING)
    target_compile_definitions(stowline_settings INTERFACE _FORTIFY_SOURCE=2 _GLIBCXX_ASSERTIONS)
    target_compile_options(stowline_settings INTERFACE -fstack-protector-strong -O2)
    target_link_options(stowline_settings INTERFACE -Wl,-z,relro,-z,now)
endif()
if(STOWLINE_SANITIZE)
    # clang 14 cannot emit UBSan's function-type checks for coroutine frames
    # ("Cannot represent a difference across sections"): leave that one check out.
    target_compile_options(stowline_settings INTERFACE -fsanitize=address,undefined -fno-sanitize=function -fno-omit-frame-pointer)
    target_link_options(stowline_settings INTERFACE -fsanitize=address,undefined)
endif()

# stowline_expose(target folder): the target and its users include its headers
# as "<folder>/name.h", and only those: each target has an include root of its
# own in which its folder alone appears (a link in the build tree). A target
# that includes a header of a layer it does not link fails to build.
function(stowline_expose target folder)
    set(root ${CMAKE_BINARY_DIR}/include/${target})
    get_filename_component(name ${folder} NAME)
    if(NOT IS_SYMLINK ${root}/${name})
        file(MAKE_DIRECTORY ${root})
        file(CREATE_LINK ${folder} ${root}/${name} SYMBOLIC)
    endif()
    target_include_directories(${target} PUBLIC ${root})
endfunction()
