#pragma once

#include <QString>

namespace stowline::platform {

// Shows a folder, or a file selected in its folder, in the desktop's file
// manager. Returns at once; false when nothing could be asked to show it.
bool revealInFileManager(const QString& path);

} // namespace stowline::platform
