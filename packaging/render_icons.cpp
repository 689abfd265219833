// stowline_render_icons OUTPUT_FOLDER NAME: the application icon for the
// hicolor theme, drawn by the logo painter the app uses: PNGs of every size in
// OUTPUT_FOLDER/<n>x<n>/apps/NAME.png and the scalable drawing in
// OUTPUT_FOLDER/scalable/apps/NAME.svg. Run at build time.
#include "theme/stowline_logo_painter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QString>

#include <cstdio>

using namespace stowline;

namespace {

// Edge lengths in pixels. Each size is drawn anew into its own folder, so no PNG is scaled from
// another.
constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};

// The tile leaves a sixteenth of the canvas free on every side, as the
// theme's icons do.
qreal tileMargin(qreal canvas) {
    // Real division, so nothing is rounded: a canvas of 16 gives 1 and leaves a tile of 14, a
    // canvas of 22 gives 1.375 and leaves 19.25.
    return canvas / 16;
}

QImage renderPng(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels; without the fill the free margin would show whatever was
    // in memory.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const qreal margin = tileMargin(size);
    // The tile is painted from the origin, so the margin comes in as a shift of the painter.
    painter.translate(margin, margin);
    paintLogoTile(painter, size - 2 * margin);
    // Ended here so that no painter is still active on the image when it is handed back.
    painter.end();
    return image;
}

// Writes a coordinate with at most three decimals and no trailing zeros: 8 becomes "8.000" and
// then "8", 1.375 stays. The loop stops once the point is gone, so "100.000" ends as "100" and not
// as "1".
QString number(qreal value) {
    QString text = QString::number(value, 'f', 3);
    while (text.contains(u'.') && (text.endsWith(u'0') || text.endsWith(u'.'))) {
        text.chop(1);
    }
    // A tiny negative value such as -0.0001 is rounded to "-0.000" and cut down to "-0".
    return text == u"-0" ? QStringLiteral("0") : text;
}

QString point(const QPointF& p) {
    return number(p.x()) + u' ' + number(p.y());
}

// SVG path data of a painter path (moves, lines and cubic curves); a filled
// shape's figures are closed.
QString pathData(const QPainterPath& path, bool closeFigures) {
    QString data;
    bool open = false;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            // A move starts a new figure, so the one before it is closed first: two filled figures
            // give "M…ZM…Z".
            if (open && closeFigures) {
                data += QStringLiteral("Z");
            }
            data += u'M' + point(e);
            open = true;
            break;
        case QPainterPath::LineToElement:
            data += u'L' + point(e);
            break;
        case QPainterPath::CurveToElement:
            // Qt stores a cubic curve as three elements: this one is the first control point, the
            // next two are the second control point and the end point. SVG's C takes them in the
            // same order.
            data += u'C' + point(e) + u' ' + point(path.elementAt(i + 1)) + u' ' +
                    point(path.elementAt(i + 2));
            // Skips the two data elements just written; the loop's own step then moves on to the
            // next figure part.
            i += 2;
            break;
        case QPainterPath::CurveToDataElement:
            break;
        }
    }
    // No move follows the last figure, so it is closed here.
    if (open && closeFigures) {
        data += QStringLiteral("Z");
    }
    return data;
}

// Builds the SVG as text from the same tile path, gradient colours and shapes the logo code
// supplies. With a canvas of 128 the margin is 8 and the tile 112.
QByteArray renderSvg() {
    constexpr qreal canvas = 128;
    const qreal margin = tileMargin(canvas);
    const qreal tile = canvas - 2 * margin;
    const auto colour = [](const QColor& c) { return c.name(QColor::HexRgb); };
    // The width, height and viewBox are literal text and must change together with the canvas
    // constant. The gradient runs from 0 to 112 in the coordinates of the shifted group, so it
    // spans the tile and not the canvas.
    QString svg =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"128\" height=\"128\" "
                       "viewBox=\"0 0 128 128\">\n"
                       "  <defs>\n"
                       "    <linearGradient id=\"tile\" gradientUnits=\"userSpaceOnUse\" "
                       "x1=\"0\" y1=\"0\" x2=\"") +
        number(tile) + QStringLiteral("\" y2=\"") + number(tile) +
        QStringLiteral("\">\n      <stop offset=\"0\" stop-color=\"") +
        colour(logoTileGradientStart()) +
        QStringLiteral("\"/>\n      <stop offset=\"1\" stop-color=\"") +
        colour(logoTileGradientEnd()) +
        QStringLiteral("\"/>\n    </linearGradient>\n  </defs>\n"
                       "  <g transform=\"translate(") +
        number(margin) + u' ' + number(margin) +
        QStringLiteral(")\">\n    <path fill=\"url(#tile)\" d=\"") +
        pathData(logoTilePath(tile), true) + QStringLiteral("\"/>\n");
    const QRectF area = logoGeometry(tile).graphicArea;
    for (const LogoShape& shape : logoGraphicShapes(area)) {
        // A shape with a stroke width is a line drawing: its figures stay open, because a Z would
        // draw an extra line back to the start. A width of zero means a filled shape, whose
        // figures are closed.
        if (shape.strokeWidth > 0) {
            svg += QStringLiteral("    <path fill=\"none\" stroke=\"") + colour(shape.colour) +
                   QStringLiteral("\" stroke-width=\"") + number(shape.strokeWidth) +
                   QStringLiteral("\" stroke-linecap=\"round\" d=\"") +
                   pathData(shape.path, false) + QStringLiteral("\"/>\n");
        } else {
            svg += QStringLiteral("    <path fill=\"") + colour(shape.colour) +
                   QStringLiteral("\" d=\"") + pathData(shape.path, true) +
                   QStringLiteral("\"/>\n");
        }
    }
    svg += QStringLiteral("  </g>\n</svg>\n");
    return svg.toUtf8();
}

bool write(const QString& path, const QByteArray& content) {
    // The result is not looked at: when the folder cannot be made, opening the file fails and
    // reports it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

// Exits with 2 for a wrong call and 1 at the first file that cannot be written; icons written
// before that stay.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: stowline_render_icons OUTPUT_FOLDER NAME\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    for (const int size : kSizes) {
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(out).arg(size);
        // QImage::save does not create folders, so the folder has to exist before it.
        QDir().mkpath(folder);
        if (!renderPng(size).save(folder + u'/' + name + QStringLiteral(".png"))) {
            std::fprintf(stderr, "stowline_render_icons: cannot write %s\n", qPrintable(folder));
            return 1;
        }
    }
    if (!write(out + QStringLiteral("/scalable/apps/") + name + QStringLiteral(".svg"),
               renderSvg())) {
        std::fprintf(stderr, "stowline_render_icons: cannot write the SVG\n");
        return 1;
    }
    return 0;
}
