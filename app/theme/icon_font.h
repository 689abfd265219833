#pragma once

#include <QByteArray>
#include <QString>

namespace stowline {

// The Material Icons font the screens draw their icons with (Icon.qml names
// an icon by its ligature). The build embeds it in the program's resources,
// so an installed copy needs no font package; a build made without it falls
// back to the system's copy.
namespace IconFont {

// The family the screens ask for. The embedded copy is renamed to it when
// loaded, so a system copy of Material Icons (another version with other
// glyphs, or a WOFF2 file that costs a decompression at every start) is never
// drawn in its place. A system copy, when it is the only one, stands in for it
// by substitution.
inline const QString kFamily = QStringLiteral("Stowline Icons");
inline const QString kFontFamily = QStringLiteral("Material Icons");
inline const QString kResource = QStringLiteral(":/stowline/fonts/MaterialIcons-Regular.ttf");

// Adds the font to the application's fonts (once is enough). Returns where
// it came from (the resource or a system path), or an empty text when no
// copy could be loaded (icons then show as their names).
QString load();

// The TrueType or OpenType font `font` with every name record that reads
// `from` reading `to` instead (both the same length, so nothing moves).
// Anything that is not a whole font with a readable name table comes back
// unchanged.
QByteArray renamed(QByteArray font, const QString& from, const QString& to);

} // namespace IconFont
} // namespace stowline
