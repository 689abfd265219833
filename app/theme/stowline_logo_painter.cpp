/*
 * Draws the app logo with QPainter at any size: a blurred shadow, a rounded gradient tile and a
 * white camera graphic with an arrow and a base line. logoGeometry() derives all measures from the
 * size, and the paint functions take them from there. paintStowlineLogo() paints the shadow first
 * and the tile over it, while paintLogoTile() leaves the shadow out. The shadow is the one part
 * built as pixels, at the painter's device scale; the rest are vector paths. The shadow reaches
 * beyond the tile, so callers need the room that logoPaintMargin() reports.
 */
#include "theme/stowline_logo_painter.h"

#include "theme/stowline_theme.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace stowline {

namespace {

// A Gaussian blur drawn this far out covers all but a trace of it.
constexpr qreal kBlurExtentSigmas = 3.0;

// Appends a circular arc of the given radius from the path's current point to
// end, the shorter way round, clockwise as seen on screen (y down).
void arcClockwiseTo(QPainterPath& path, const QPointF& end, qreal radius) {
    const QPointF start = path.currentPosition();
    const QPointF chord = end - start;
    const qreal length = std::hypot(chord.x(), chord.y());
    if (length <= 0) {
        return;
    }
    // A chord longer than the diameter fits no circle; widening the radius to half the chord gives
    // a half circle and keeps the square root below from going negative.
    radius = std::max(radius, length / 2);
    const qreal toCentre = std::sqrt(radius * radius - length * length / 4);
    // Turning the chord a quarter right (on screen) points to the centre of
    // the clockwise short arc.
    const QPointF normal(-chord.y() / length, chord.x() / length);
    const QPointF centre = (start + end) / 2 + normal * toCentre;
    const auto angle = [&](const QPointF& p) {
        // Qt's angles grow counter-clockwise on screen.
        return std::atan2(-(p.y() - centre.y()), p.x() - centre.x()) * 180 / std::numbers::pi;
    };
    const qreal startAngle = angle(start);
    // Qt sweeps clockwise for negative angles, so the loops bring the sweep into the range above
    // -360 up to 0. From -170 to 170 degrees the difference is 340, which becomes -20.
    qreal sweep = angle(end) - startAngle;
    while (sweep > 0) {
        sweep -= 360;
    }
    while (sweep <= -360) {
        sweep += 360;
    }
    const QRectF circle(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    path.arcTo(circle, startAngle, sweep);
}

// Blurs an alpha buffer of width x height with a Gaussian of sigma pixels, in
// two passes.
void gaussianBlur(std::vector<float>& alpha, int width, int height, qreal sigma) {
    // Sigma must be above 0, as the weights divide by its square. A sigma of 2 gives a radius of 6
    // and 13 weights.
    const int radius = std::max(1, int(std::ceil(kBlurExtentSigmas * sigma)));
    std::vector<float> kernel(size_t(2 * radius + 1));
    float sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        const float w = float(std::exp(-(i * i) / (2 * sigma * sigma)));
        kernel[size_t(i + radius)] = w;
        sum += w;
    }
    // Weights that sum to 1 keep a fully covered area at its original alpha.
    for (float& w : kernel) {
        w /= sum;
    }
    // Each pass needs its unblurred neighbours, so the row pass writes to a second buffer and the
    // column pass reads from there. Pixels beyond the edge count as transparent.
    std::vector<float> temp(alpha.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float acc = 0;
            for (int k = -radius; k <= radius; ++k) {
                const int xx = x + k;
                if (xx >= 0 && xx < width) {
                    acc += alpha[size_t(y * width + xx)] * kernel[size_t(k + radius)];
                }
            }
            temp[size_t(y * width + x)] = acc;
        }
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float acc = 0;
            for (int k = -radius; k <= radius; ++k) {
                const int yy = y + k;
                if (yy >= 0 && yy < height) {
                    acc += temp[size_t(yy * width + x)] * kernel[size_t(k + radius)];
                }
            }
            alpha[size_t(y * width + x)] = acc;
        }
    }
}

QPainterPath tilePath(qreal size, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, size, size), radius, radius);
    return path;
}

void paintTile(QPainter& painter, const LogoGeometry& g) {
    QLinearGradient gradient(QPointF(0, 0), QPointF(g.size, g.size));
    gradient.setColorAt(0, logoTileGradientStart());
    gradient.setColorAt(1, logoTileGradientEnd());
    // The tile is filled before the graphic, which would otherwise be covered.
    painter.fillPath(tilePath(g.size, g.cornerRadius), gradient);
    paintLogoGraphic(painter, g.graphicArea);
}

// The tile's blurred shadow, drawn at the painter's device scale.
void paintShadow(QPainter& painter, const LogoGeometry& g) {
    const QTransform device = painter.deviceTransform();
    // The square root of the determinant is the average scale, unaffected by rotation: 2 on a
    // display with two pixels per unit. The lower limit avoids dividing by zero further down.
    const qreal scale = std::max(std::sqrt(std::abs(device.determinant())), qreal(0.01));
    const qreal extent = kBlurExtentSigmas * g.shadowSigma;
    // Adds room for the blur on both sides. A logo of size 100 has a sigma of about 16.67 and an
    // extent of about 50, so at scale 1 the image is 200 pixels wide.
    const int pixels = int(std::ceil((g.size + 2 * extent) * scale));
    // The buffers grow with the square of this width; above the limit the shadow is left out and
    // the tile still gets drawn.
    if (pixels <= 0 || pixels > 8192) {
        return;
    }
    QImage mask(pixels, pixels, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale, scale);
        p.translate(extent, extent);
        p.fillPath(tilePath(g.size, g.cornerRadius), Qt::black);
    }
    std::vector<float> alpha(size_t(pixels) * size_t(pixels));
    for (int y = 0; y < pixels; ++y) {
        // Image rows may be padded, so each one is fetched by scanLine instead of treating the
        // image as one block.
        const uchar* line = mask.constScanLine(y);
        for (int x = 0; x < pixels; ++x) {
            alpha[size_t(y * pixels + x)] = line[x] / 255.0f;
        }
    }
    gaussianBlur(alpha, pixels, pixels, g.shadowSigma * scale);

    const QColor colour = QColor::fromRgba(brand::logoBlue);
    constexpr float opacity = 0.35f;
    QImage shadow(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < pixels; ++y) {
        auto* line = reinterpret_cast<QRgb*>(shadow.scanLine(y));
        for (int x = 0; x < pixels; ++x) {
            // The format holds premultiplied colours, so red, green and blue are scaled by the
            // alpha too. Full coverage gives an alpha of 89 out of 255.
            const float a = std::clamp(alpha[size_t(y * pixels + x)] * opacity, 0.0f, 1.0f);
            line[x] =
                qRgba(int(std::lround(colour.red() * a)), int(std::lround(colour.green() * a)),
                      int(std::lround(colour.blue() * a)), int(std::lround(255 * a)));
        }
    }
    // The pixel count was rounded up, so the drawn width is worked out from it again; using the
    // unrounded width would squeeze the image slightly.
    const qreal logical = pixels / scale;
    painter.drawImage(QRectF(-extent, -extent + g.shadowOffset, logical, logical), shadow);
}

} // namespace

LogoGeometry logoGeometry(qreal size) {
    LogoGeometry g;
    g.size = size;
    g.cornerRadius = 0.25 * size;
    g.shadowOffset = 0.1 * size;
    g.shadowBlurRadius = 0.28 * size;
    // The usual reading of a shadow's blur radius as a Gaussian's sigma.
    g.shadowSigma = size > 0 ? 0.57735 * g.shadowBlurRadius + 0.5 : 0;
    // The margins and the graphic fill the tile exactly: 0.16 + 0.68 + 0.16 = 1.
    g.innerMargin = 0.16 * size;
    g.graphicArea = QRectF(g.innerMargin, g.innerMargin, 0.68 * size, 0.68 * size);
    const qreal extent = kBlurExtentSigmas * g.shadowSigma;
    // The shadow is moved down, so it needs less room above and more below. For size 100 the
    // margins are about 50 at the sides, 40 at the top and 60 at the bottom.
    g.paintMargin = QMarginsF(extent, std::max<qreal>(0, extent - g.shadowOffset), extent,
                              extent + g.shadowOffset);
    return g;
}

QMarginsF logoPaintMargin(qreal size) {
    return logoGeometry(size).paintMargin;
}

void paintStowlineLogo(QPainter& painter, qreal size) {
    if (size <= 0) {
        return;
    }
    const LogoGeometry g = logoGeometry(size);
    // Saving and restoring leaves the caller's render hints and other painter state as they were.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    paintShadow(painter, g);
    paintTile(painter, g);
    painter.restore();
}

void paintLogoTile(QPainter& painter, qreal size) {
    if (size <= 0) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    paintTile(painter, logoGeometry(size));
    painter.restore();
}

QPainterPath logoTilePath(qreal size) {
    return tilePath(size, logoGeometry(size).cornerRadius);
}

QColor logoTileGradientStart() {
    return QColor::fromRgba(brand::logoBlue);
}

QColor logoTileGradientEnd() {
    return QColor::fromRgba(brand::logoDeepBlue);
}

// Lists the shapes from back to front, with coordinates as fractions of the area. Corner radii and
// the stroke use the width alone, so they stay round if the area is not square.
QList<LogoShape> logoGraphicShapes(const QRectF& area) {
    const qreal w = area.width();
    const qreal h = area.height();
    const auto at = [&](qreal x, qreal y) {
        return QPointF(area.left() + x * w, area.top() + y * h);
    };
    const QColor white = Qt::white;
    QList<LogoShape> shapes;

    // Camera body.
    QPainterPath body;
    // The second point is the bottom right corner, not a size, so it has to go through at() as
    // well.
    body.addRoundedRect(QRectF(at(0, 0), at(0.7, 0.76)), 0.12 * w, 0.12 * w);
    shapes.append({body, white});

    // Lens: a trapezoid whose two right corners are rounded.
    QPainterPath lens;
    lens.moveTo(at(0.73, 0.2));
    lens.lineTo(at(0.98, 0.06));
    arcClockwiseTo(lens, at(1.0, 0.1), 0.04 * w);
    lens.lineTo(at(1.0, 0.66));
    arcClockwiseTo(lens, at(0.98, 0.7), 0.04 * w);
    lens.lineTo(at(0.73, 0.56));
    lens.closeSubpath();
    shapes.append({lens, white});

    // Download arrow.
    QPainterPath arrow;
    // The arrow is symmetric about x = 0.35, the middle of the camera body, and must follow the
    // body in the list to show on top of it.
    arrow.moveTo(at(0.295, 0.14));
    for (const auto& [x, y] : {std::pair{0.405, 0.14},
                               {0.405, 0.42},
                               {0.54, 0.42},
                               {0.35, 0.62},
                               {0.16, 0.42},
                               {0.295, 0.42}}) {
        arrow.lineTo(at(x, y));
    }
    arrow.closeSubpath();
    shapes.append({arrow, QColor::fromRgba(brand::logoBlue)});

    // Base line.
    QPainterPath base;
    base.moveTo(at(0.02, 0.95));
    base.lineTo(at(0.98, 0.95));
    // A stroke width above 0 makes paintLogoGraphic() draw this path as a line instead of filling
    // it. The round caps add half the stroke at each end and so reach 0.025 of the width past the
    // area, well inside the tile's inner margin.
    shapes.append({base, QColor::fromRgba(brand::logoSky), 0.09 * w});
    return shapes;
}

void paintLogoGraphic(QPainter& painter, const QRectF& area) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (const LogoShape& shape : logoGraphicShapes(area)) {
        if (shape.strokeWidth > 0) {
            painter.setPen(QPen(shape.colour, shape.strokeWidth, Qt::SolidLine, Qt::RoundCap));
            // Without this, a brush the caller had set would also be used to fill the path.
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(shape.path);
        } else {
            painter.fillPath(shape.path, shape.colour);
        }
    }
    painter.restore();
}

} // namespace stowline
