#include "icon_font.h"

#include <QFile>
#include <QFontDatabase>
#include <QStringList>

namespace stowline::IconFont {

QString load() {
    const QStringList candidates{
        kResource,
        QStringLiteral(
            "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"),
        QStringLiteral(
            "/usr/share/fonts/opentype/material-design-icons-iconfont/MaterialIcons-Regular.otf"),
    };
    for (const QString& path : candidates) {
        if (!QFile::exists(path)) {
            continue;
        }
        const int id = QFontDatabase::addApplicationFont(path);
        if (id >= 0 && QFontDatabase::applicationFontFamilies(id).contains(kFamily)) {
            return path;
        }
    }
    return {};
}

} // namespace stowline::IconFont
