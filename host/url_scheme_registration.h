#pragma once

#include <QString>

namespace stowline::host {

// Makes this executable the user's handler of "stowline:" URIs: a desktop
// entry "stowline-handler.desktop" in the user's applications folder
// (Exec = the executable with the URI argument, MimeType
// x-scheme-handler/stowline), made the default handler in the user's
// mimeapps.list. Written again at every first-instance start, so the scheme
// points at the executable that started last. Returns false on failure
// (nothing else happens: the user can still paste the code by hand).
bool registerUrlScheme(const QString& executablePath);

// The Exec line's program part, quoted by the desktop entry rules.
QString desktopExecQuote(const QString& path);

inline constexpr char kDesktopFileName[] = "stowline-handler.desktop";

} // namespace stowline::host
