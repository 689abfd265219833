#pragma once

namespace stowline::build {

// The release, as in the project's version ("0.1.0").
const char* versionNumber();
// The commit the build was made from: 12 hex digits, "-modified" after them
// when tracked files differed from it, or "unknown".
const char* commit();
// "0.1.0 (commit 0123456789ab)": what --version prints after the program's
// name and the Legal & Help dialog shows.
const char* versionLine();
// The reverse-DNS id of the desktop entry, the icons and the AppStream data.
const char* appId();

} // namespace stowline::build
