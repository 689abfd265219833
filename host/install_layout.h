#pragma once

#include <QString>

namespace stowline::host {

// Where the app module lies for the host executable in a folder, and what kind
// of copy that executable is.
//
// A copy in a build folder finds the module in "data/" beside it and
// registers itself as the handler of "stowline:" links at each start (nothing
// else names it). An installed copy (`cmake --install`, the Debian package)
// finds the module in the private library folder of the installed tree
// ("../lib/stowline" from its bin folder); that tree brings its own desktop
// entry for the links, so it writes nothing into the user's home.
struct AppModuleLocation {
    QString folder;
    bool installed = false;
};

// The folder that holds the module (libapp.so): "data/" beside the executable
// when it holds one (a build folder), else the installed tree's private
// folder, `installedRelative` from the executable's folder, when it holds
// one; else "data/" (where loading then fails, saying so).
AppModuleLocation locateAppModule(const QString& executableFolder,
                                  const QString& installedRelative);

// The installed tree's private folder as this build lays it out, relative to
// its bin folder.
QString installedModuleFolderFromBin();

} // namespace stowline::host
