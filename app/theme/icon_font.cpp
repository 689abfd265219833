/*
 * Registers the icon font with Qt so that the screens can ask for it under one family name. load()
 * tries the embedded resource first and passes its bytes through renamed(), which edits the font's
 * own name table in memory. If that gives no usable family, it goes through two fixed system paths
 * and registers a substitution instead. The byte readers check no bounds, so their callers compare
 * sizes before they read.
 */
#include "icon_font.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QStringList>

namespace stowline::IconFont {

namespace {

// Font files are big-endian: the bytes 0x01 0x90 read as 400. The quint8 casts stop bytes from
// 0x80 up being sign-extended.
quint32 readU16(const QByteArray& bytes, qsizetype at) {
    return (quint32(quint8(bytes[at])) << 8) | quint8(bytes[at + 1]);
}
quint32 readU32(const QByteArray& bytes, qsizetype at) {
    return (readU16(bytes, at) << 16) | readU16(bytes, at + 2);
}

// The name table's place in the font, or {0, 0}.
std::pair<qsizetype, qsizetype> nameTable(const QByteArray& font) {
    if (font.size() < 12) {
        return {0, 0};
    }
    const qsizetype tables = readU16(font, 4);
    for (qsizetype i = 0; i < tables; ++i) {
        // The table directory follows a 12-byte header with 16 bytes a record, so the third record
        // starts at byte 44.
        const qsizetype record = 12 + i * 16;
        if (record + 16 > font.size()) {
            break;
        }
        if (font.mid(record, 4) == "name") {
            const qsizetype offset = readU32(font, record + 8);
            const qsizetype length = readU32(font, record + 12);
            // Compares the length with what is left after the offset, so a table that runs past
            // the end counts as missing.
            if (offset < font.size() && length <= font.size() - offset) {
                return {offset, length};
            }
            break;
        }
    }
    return {0, 0};
}

} // namespace

QByteArray renamed(QByteArray font, const QString& from, const QString& to) {
    if (from.size() != to.size()) {
        return font;
    }
    const auto [table, tableLength] = nameTable(font);
    if (tableLength < 6) {
        return font;
    }
    const qsizetype count = readU16(font, table + 2);
    const qsizetype strings = table + qsizetype(readU16(font, table + 4));
    // Names are UTF-16 big-endian (Unicode and Windows platforms) or one
    // byte a character (Macintosh).
    QByteArray wideFrom;
    QByteArray wideTo;
    for (qsizetype i = 0; i < from.size(); ++i) {
        wideFrom.append(char(from[i].unicode() >> 8)).append(char(from[i].unicode() & 0xff));
        wideTo.append(char(to[i].unicode() >> 8)).append(char(to[i].unicode() & 0xff));
    }
    const QByteArray narrowFrom = from.toLatin1();
    const QByteArray narrowTo = to.toLatin1();
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype record = table + 6 + i * 12;
        if (record + 12 > table + tableLength) {
            break;
        }
        const quint32 platform = readU16(font, record);
        const qsizetype length = readU16(font, record + 8);
        // String offsets count from the name table's string storage, not from the start of the
        // font.
        const qsizetype at = strings + qsizetype(readU16(font, record + 10));
        if (at + length > table + tableLength) {
            continue;
        }
        const QByteArray& expected = platform == 1 ? narrowFrom : wideFrom;
        const QByteArray& replacement = platform == 1 ? narrowTo : wideTo;
        // Only a string equal to the whole name is replaced; a longer one that merely contains it
        // stays. Records may share string bytes: the first match then changes them for all, and
        // the later ones no longer match.
        if (length == expected.size() && font.mid(at, length) == expected) {
            font.replace(at, length, replacement);
        }
    }
    return font;
}

QString load() {
    QFile embedded(kResource);
    if (embedded.open(QIODevice::ReadOnly)) {
        const int id = QFontDatabase::addApplicationFontFromData(
            renamed(embedded.readAll(), kFontFamily, kFamily));
        // The family check confirms that the rename took effect; otherwise the system copies get
        // their turn.
        if (id >= 0 && QFontDatabase::applicationFontFamilies(id).contains(kFamily)) {
            return kResource;
        }
    }
    const QStringList system{
        QStringLiteral(
            "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"),
        QStringLiteral(
            "/usr/share/fonts/opentype/material-design-icons-iconfont/MaterialIcons-Regular.otf"),
    };
    for (const QString& path : system) {
        if (!QFile::exists(path)) {
            continue;
        }
        const int id = QFontDatabase::addApplicationFont(path);
        if (id >= 0 && QFontDatabase::applicationFontFamilies(id).contains(kFontFamily)) {
            // A file loaded by path keeps its own family name, so requests for kFamily are
            // redirected to it.
            QFont::insertSubstitution(kFamily, kFontFamily);
            return path;
        }
    }
    return {};
}

} // namespace stowline::IconFont
