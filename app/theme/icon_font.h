#pragma once

#include <QString>

namespace stowline {

// The Material Icons font the screens draw their icons with (Icon.qml names
// an icon by its ligature). The build embeds it in the program's resources,
// so an installed copy needs no font package; a build made without it falls
// back to the system's copy.
namespace IconFont {

inline const QString kFamily = QStringLiteral("Material Icons");
inline const QString kResource = QStringLiteral(":/stowline/fonts/MaterialIcons-Regular.ttf");

// Adds the font to the application's fonts (once is enough). Returns where
// it came from (the resource or a system path), or an empty text when no
// copy could be loaded (icons then show as their names).
QString load();

} // namespace IconFont
} // namespace stowline
