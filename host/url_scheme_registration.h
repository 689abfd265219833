#pragma once

#include <QString>

namespace stowline::host {

// Makes this executable the user's handler of "stowline:" URIs: a desktop
// entry "stowline-handler.desktop" in the user's applications folder
// (Exec = the executable with the URI argument, MimeType
// x-scheme-handler/stowline), made the default handler in the user's
// mimeapps.list. Checked at every first-instance start, so the scheme points
// at the executable that started last; a file is written only when its
// content changes, and a mimeapps.list that is a link is updated through its
// target. An executable path with a line break (or NUL) is refused: it would
// add lines to the desktop entry. Returns false on failure (nothing else
// happens: the user can still paste the code by hand).
bool registerUrlScheme(const QString& executablePath);

// mimeapps.list's content with "x-scheme-handler/stowline=<our entry>" under
// [Default Applications]; every other line kept as it was.
QByteArray mimeappsWithHandler(const QByteArray& existing);

// The Exec line's program part, quoted by the desktop entry rules.
QString desktopExecQuote(const QString& path);

inline constexpr char kDesktopFileName[] = "stowline-handler.desktop";

} // namespace stowline::host
