#include "theme/icon_font.h"

#include "support/test_registry.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QTest>

using namespace stowline;

namespace {

QByteArray u16(quint16 v) {
    return QByteArray(1, char(v >> 8)) + char(v & 0xff);
}
QByteArray u32(quint32 v) {
    return u16(quint16(v >> 16)) + u16(quint16(v & 0xffff));
}
QByteArray utf16be(const QString& text) {
    QByteArray bytes;
    for (const QChar c : text) {
        bytes += u16(c.unicode());
    }
    return bytes;
}

// A font file of one table, "name", with the given records
// (platform, name id, bytes).
QByteArray fontWithNames(const QList<std::tuple<int, int, QByteArray>>& names) {
    QByteArray strings;
    QByteArray records;
    for (const auto& [platform, id, bytes] : names) {
        records += u16(quint16(platform)) + u16(platform == 1 ? 0 : 1) + u16(0) + u16(quint16(id)) +
                   u16(quint16(bytes.size())) + u16(quint16(strings.size()));
        strings += bytes;
    }
    const QByteArray table =
        u16(0) + u16(quint16(names.size())) + u16(quint16(6 + records.size())) + records + strings;
    const QByteArray header = u32(0x00010000) + u16(1) + u16(16) + u16(0) + u16(0);
    const QByteArray directory = QByteArray("name") + u32(0) + u32(12 + 16) + u32(table.size());
    return header + directory + table;
}

} // namespace

// The icon font travels inside the program: a machine without the font
// package still draws icons, not their names, and a system copy of another
// version never stands in for it.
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

    // The embedded copy is loaded under the family the screens ask for, and a
    // font asked for by that family is the embedded one.
    void loadsTheEmbeddedCopyUnderItsOwnFamily() {
        QCOMPARE(IconFont::load(), IconFont::kResource);
        QVERIFY(QFontDatabase::families().contains(IconFont::kFamily));
        QCOMPARE(QFontInfo(QFont(IconFont::kFamily)).family(), IconFont::kFamily);
    }

    void renamesEveryNameRecordOfTheFamily_data() {
        QTest::addColumn<QByteArray>("font");
        QTest::addColumn<QByteArray>("expected");
        const QString from = u"Material Icons"_qs;
        const QString to = u"Stowline Icons"_qs;
        const QByteArray other = utf16be(u"MaterialIcons-Regular"_qs);
        QTest::newRow("Windows, Unicode and Macintosh records")
            << fontWithNames({{3, 1, utf16be(from)},
                              {0, 4, utf16be(from)},
                              {1, 1, from.toLatin1()},
                              {3, 6, other}})
            << fontWithNames({{3, 1, utf16be(to)},
                              {0, 4, utf16be(to)},
                              {1, 1, to.toLatin1()},
                              {3, 6, other}});
        QTest::newRow("another family is left") << fontWithNames({{3, 1, utf16be(u"Roboto"_qs)}})
                                                << fontWithNames({{3, 1, utf16be(u"Roboto"_qs)}});
        const QByteArray whole = fontWithNames({{3, 1, utf16be(from)}});
        QTest::newRow("cut inside the names")
            << whole.left(whole.size() - 4) << whole.left(whole.size() - 4);
        QTest::newRow("cut inside the directory") << whole.left(20) << whole.left(20);
        QTest::newRow("not a font") << QByteArray("name") << QByteArray("name");
        QByteArray beyond = whole;
        beyond.replace(12 + 8, 4, u32(0x7fffff00)); // the table's offset beyond the end
        QTest::newRow("table beyond the end") << beyond << beyond;
    }
    void renamesEveryNameRecordOfTheFamily() {
        QFETCH(QByteArray, font);
        QFETCH(QByteArray, expected);
        QCOMPARE(IconFont::renamed(font, u"Material Icons"_qs, u"Stowline Icons"_qs), expected);
    }
};

STOWLINE_TEST(IconFontTest)
#include "test_icon_font.moc"
