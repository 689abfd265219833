#include "theme/icon_font.h"

#include "support/test_registry.h"

#include <QFile>
#include <QTest>

using namespace stowline;

// The icon font travels inside the program: a machine without the font
// package still draws icons, not their names.
class IconFontTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void isEmbeddedInTheResources() {
        QFile font(IconFont::kResource);
        QVERIFY2(font.open(QIODevice::ReadOnly), qPrintable(IconFont::kResource));
        const QByteArray bytes = font.readAll();
        QVERIFY(bytes.size() > 100 * 1024);
        // A TrueType font, whole.
        QCOMPARE(bytes.left(4), QByteArray("\x00\x01\x00\x00", 4));
    }
};

STOWLINE_TEST(IconFontTest)
#include "test_icon_font.moc"
