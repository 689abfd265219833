# Values the product takes at build time. Defaults are safe placeholders on
# reserved example domains; override them with -D on the cmake command line.
set(STOWLINE_DEFAULT_CLIENT_ID "EXAMPLEclientID0000" CACHE STRING "Client ID shown as the default on the sign-in screen")
set(STOWLINE_LEGACY_CLIENT_ID_PREFIX "LEGACYexample" CACHE STRING "Prefix of a Client ID from an older release")
set(STOWLINE_OAUTH_REDIRECT_URI "https://stowline.example.com/oauth/callback" CACHE STRING "OAuth redirect page")
set(STOWLINE_WEBSITE "https://stowline.example.com" CACHE STRING "Product web site")
set(STOWLINE_SUPPORT_EMAIL "support@stowline.example.com" CACHE STRING "Support e-mail address")
set(STOWLINE_FALLBACK_WEBDAV_URL "https://webdav.example.com/remote.php/dav" CACHE STRING "Placeholder WebDAV address of the fallback destination")
set(STOWLINE_ZOOM_OAUTH_BASE "https://zoom.us" CACHE STRING "Zoom OAuth host (run time: STOWLINE_ZOOM_OAUTH_BASE)")
set(STOWLINE_ZOOM_API_BASE "https://api.zoom.us" CACHE STRING "Zoom REST host (run time: STOWLINE_ZOOM_API_BASE)")

set(STOWLINE_LISTING_CONCURRENCY 4 CACHE STRING "Listing requests in flight at once (different users)")
set(STOWLINE_LISTING_RATE 20 CACHE STRING "Listing requests per second at most")

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_config.h.in
               ${CMAKE_BINARY_DIR}/generated/stowline/build_config.h @ONLY)
add_library(stowline_build_config INTERFACE)
target_include_directories(stowline_build_config INTERFACE ${CMAKE_BINARY_DIR}/generated)
