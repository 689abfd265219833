# CPack post-build step: CPack's Debian generator adds postinst and postrm
# scripts that run ldconfig whenever a shared object lies in a folder under
# /usr/lib, as the private app module in /usr/lib/stowline does. The module is
# never found through the linker's cache, so the package is rebuilt without
# them: it has no maintainer scripts.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    if(NOT deb MATCHES "\\.deb$")
        continue()
    endif()
    set(work "${deb}.unpacked")
    file(REMOVE_RECURSE "${work}")
    execute_process(COMMAND dpkg-deb -R "${deb}" "${work}" COMMAND_ERROR_IS_FATAL ANY)
    foreach(script postinst postrm)
        if(EXISTS "${work}/DEBIAN/${script}")
            file(READ "${work}/DEBIAN/${script}" text)
            if(NOT text MATCHES "ldconfig")
                message(FATAL_ERROR "${deb}: a ${script} that is not CPack's ldconfig call")
            endif()
        endif()
    endforeach()
    file(REMOVE "${work}/DEBIAN/postinst" "${work}/DEBIAN/postrm")
    execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build "${work}" "${deb}"
        OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE "${work}")
endforeach()
