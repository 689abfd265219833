#include "theme/stowline_logo_painter.h"

#include "support/test_registry.h"

#include <QImage>
#include <QPainter>
#include <QTest>

#include <cmath>

using namespace stowline;

namespace {

// The logo rendered with room for its shadow; the tile's top-left corner sits
// on a whole pixel at offset().
struct Rendered {
    QImage image;
    QPoint origin;

    explicit Rendered(qreal size) {
        const QMarginsF m = logoPaintMargin(size);
        origin = QPoint(int(std::ceil(m.left())), int(std::ceil(m.top())));
        image = QImage(origin.x() + int(std::ceil(size + m.right())),
                       origin.y() + int(std::ceil(size + m.bottom())),
                       QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.translate(origin);
        paintStowlineLogo(painter, size);
    }
    // The pixel under a point in the tile's coordinates.
    QRgb at(QPointF tilePoint) const {
        return image.pixel(int(std::floor(tilePoint.x())) + origin.x(),
                           int(std::floor(tilePoint.y())) + origin.y());
    }
};

bool near(QRgb actual, QRgb expected, int tolerance) {
    return std::abs(qRed(actual) - qRed(expected)) <= tolerance &&
           std::abs(qGreen(actual) - qGreen(expected)) <= tolerance &&
           std::abs(qBlue(actual) - qBlue(expected)) <= tolerance &&
           std::abs(qAlpha(actual) - qAlpha(expected)) <= tolerance;
}

QByteArray hex(QRgb argb) {
    return QByteArray::number(argb, 16).toUpper();
}

// Pixels of the shadow alone: no more than 35 % opaque, and logo blue.
bool isShadowOnly(QRgb premultiplied) {
    const int alpha = qAlpha(premultiplied);
    if (alpha == 0) {
        return true;
    }
    const QRgb colour = qUnpremultiply(premultiplied);
    return alpha <= 90 && std::abs(qBlue(colour) - 0xFF) <= 12 && qRed(colour) < 40 &&
           std::abs(qGreen(colour) - 0x5C) <= 20;
}

} // namespace

class TestLogoPainter : public QObject {
    Q_OBJECT

private slots:
    void geometry_data() {
        QTest::addColumn<qreal>("size");
        QTest::addColumn<qreal>("radius");
        QTest::addColumn<qreal>("offset");
        QTest::addColumn<qreal>("blur");
        QTest::addColumn<qreal>("margin");
        QTest::addColumn<qreal>("area");
        QTest::newRow("sign-in, 72") << 72.0 << 18.0 << 7.2 << 20.16 << 11.52 << 48.96;
        QTest::newRow("dialog, 38") << 38.0 << 9.5 << 3.8 << 10.64 << 6.08 << 25.84;
    }
    void geometry() {
        QFETCH(qreal, size);
        QFETCH(qreal, radius);
        QFETCH(qreal, offset);
        QFETCH(qreal, blur);
        QFETCH(qreal, margin);
        QFETCH(qreal, area);
        const LogoGeometry g = logoGeometry(size);
        QCOMPARE(g.cornerRadius, radius);
        QCOMPARE(g.shadowOffset, offset);
        QCOMPARE(g.shadowBlurRadius, blur);
        QCOMPARE(g.innerMargin, margin);
        QCOMPARE(g.graphicArea, QRectF(margin, margin, area, area));
        // The shadow needs three sigmas around the tile, moved down by its offset.
        const qreal extent = 3 * g.shadowSigma;
        QCOMPARE(logoPaintMargin(size),
                 QMarginsF(extent, extent - offset, extent, extent + offset));
        QVERIFY(extent > blur);
    }

    // Colours at points the geometry fixes, in the tile (t) or in the
    // graphic's area (a), as fractions of the tile's or the area's edge.
    void pixels_data() {
        QTest::addColumn<qreal>("size");
        QTest::addColumn<bool>("inArea");
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<QRgb>("expected");
        QTest::addColumn<int>("tolerance");
        for (qreal size : {72.0, 38.0}) {
            QTest::addRow("%g: camera body", size)
                << size << true << QPointF(0.6, 0.3) << 0xFFFFFFFFu << 2;
            QTest::addRow("%g: camera body, low left", size)
                << size << true << QPointF(0.08, 0.66) << 0xFFFFFFFFu << 2;
            QTest::addRow("%g: lens", size)
                << size << true << QPointF(0.9, 0.4) << 0xFFFFFFFFu << 2;
            QTest::addRow("%g: arrow shaft", size)
                << size << true << QPointF(0.35, 0.28) << 0xFF0B5CFFu << 2;
            QTest::addRow("%g: arrow head", size)
                << size << true << QPointF(0.35, 0.48) << 0xFF0B5CFFu << 2;
            QTest::addRow("%g: base line", size)
                << size << true << QPointF(0.5, 0.95) << 0xFF38BDF8u << 2;
            QTest::addRow("%g: tile below the camera", size)
                << size << true << QPointF(0.3, 0.85) << 0u << -1;
        }
        QTest::newRow("72: gap between body and lens")
            << 72.0 << true << QPointF(0.715, 0.4) << 0u << -1;
        // The round end of the base line over the tile's margin, left of the area.
        QTest::newRow("72: base line's round end")
            << 72.0 << true << QPointF(-0.01, 0.95) << 0xFF38BDF8u << 2;
    }
    void pixels() {
        QFETCH(qreal, size);
        QFETCH(bool, inArea);
        QFETCH(QPointF, point);
        QFETCH(QRgb, expected);
        QFETCH(int, tolerance);
        const Rendered logo(size);
        const QRectF area = logoGeometry(size).graphicArea;
        const QPointF tilePoint = inArea ? QPointF(area.left() + point.x() * area.width(),
                                                   area.top() + point.y() * area.height())
                                         : point * size;
        const QRgb actual = logo.at(tilePoint);
        if (tolerance < 0) {
            // Only the tile's gradient: blue, no white or sky.
            QVERIFY2(qAlpha(actual) == 255 && qRed(actual) < 40 && qGreen(actual) < 100,
                     hex(actual).constData());
            return;
        }
        QVERIFY2(near(actual, expected, tolerance),
                 QByteArray(hex(actual) + " vs " + hex(expected)).constData());
    }

    // The tile's gradient runs from logo blue at the top-left corner to deep
    // blue at the bottom-right one.
    void gradient_data() {
        QTest::addColumn<qreal>("size");
        QTest::addColumn<qreal>("fraction");
        for (qreal size : {72.0, 38.0}) {
            QTest::addRow("%g near top-left", size) << size << 0.1;
            QTest::addRow("%g near bottom-right", size) << size << 0.9;
        }
    }
    void gradient() {
        QFETCH(qreal, size);
        QFETCH(qreal, fraction);
        const Rendered logo(size);
        const QPointF point(fraction * size, fraction * size);
        const QPointF centre(std::floor(point.x()) + 0.5, std::floor(point.y()) + 0.5);
        const qreal t = (centre.x() + centre.y()) / (2 * size);
        const auto mix = [t](int a, int b) { return int(std::lround(a + (b - a) * t)); };
        const QRgb expected = qRgb(mix(0x0B, 0x1D), mix(0x5C, 0x4E), mix(0xFF, 0xD8));
        const QRgb actual = logo.at(point);
        QVERIFY2(near(actual, expected, 3),
                 QByteArray(hex(actual) + " vs " + hex(expected)).constData());
    }

    // Outside the rounded tile only the shadow shows; it is heavier below the
    // tile than above, and it fades out within the paint margin.
    void shadow_data() {
        QTest::addColumn<qreal>("size");
        QTest::newRow("72") << 72.0;
        QTest::newRow("38") << 38.0;
    }
    void shadow() {
        QFETCH(qreal, size);
        const Rendered logo(size);
        const QRgb corner = logo.at(QPointF(0.5, 0.5));
        QVERIFY2(isShadowOnly(corner), hex(corner).constData());
        QVERIFY(qAlpha(corner) < 255);

        const QRgb below = logo.at(QPointF(size / 2, size * 1.05));
        const QRgb above = logo.at(QPointF(size / 2, -size * 0.05));
        QVERIFY2(isShadowOnly(below) && qAlpha(below) > 0, hex(below).constData());
        QVERIFY2(isShadowOnly(above), hex(above).constData());
        QVERIFY(qAlpha(below) > qAlpha(above));

        const QImage& image = logo.image;
        for (int x = 0; x < image.width(); ++x) {
            QVERIFY(qAlpha(image.pixel(x, 0)) <= 1);
            QVERIFY(qAlpha(image.pixel(x, image.height() - 1)) <= 1);
        }
        for (int y = 0; y < image.height(); ++y) {
            QVERIFY(qAlpha(image.pixel(0, y)) <= 1);
            QVERIFY(qAlpha(image.pixel(image.width() - 1, y)) <= 1);
        }
    }

    // Under a painter scaled by two the logo of 38 is drawn with the pixels of
    // the logo of 76: nothing is drawn at the small size and enlarged.
    void sharpAtDeviceScale() {
        QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.scale(2, 2);
            painter.translate(30, 30);
            paintStowlineLogo(painter, 38);
        }
        const Rendered direct(76);
        // Anti-aliased edges may differ a little; an enlarged small drawing
        // would differ along every edge.
        int worst = 0;
        int differing = 0;
        for (int y = 0; y < 76; ++y) {
            for (int x = 0; x < 76; ++x) {
                const QRgb a = image.pixel(60 + x, 60 + y);
                const QRgb b = direct.image.pixel(direct.origin.x() + x, direct.origin.y() + y);
                const int d =
                    std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
                worst = std::max(worst, d);
                differing += d > 4 ? 1 : 0;
            }
        }
        QVERIFY2(worst <= 32, QByteArray::number(worst).constData());
        QVERIFY2(differing <= 40, QByteArray::number(differing).constData());
    }
};

STOWLINE_TEST(TestLogoPainter)

#include "test_logo_painter.moc"
