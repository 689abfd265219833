#pragma once

#include <QColor>
#include <QList>
#include <QMarginsF>
#include <QPainterPath>
#include <QRectF>

class QPainter;

namespace stowline {

// The measures of the logo tile of edge length s.
struct LogoGeometry {
    qreal size = 0;
    qreal cornerRadius = 0;     // 0.25 s
    qreal shadowOffset = 0;     // 0.1 s, downward
    qreal shadowBlurRadius = 0; // 0.28 s
    qreal shadowSigma = 0;      // of the Gaussian that draws the blur
    qreal innerMargin = 0;      // 0.16 s
    QRectF graphicArea;         // the 0.68 s square inside the margin
    QMarginsF paintMargin;      // room the shadow takes beyond the tile
};

LogoGeometry logoGeometry(qreal size);
QMarginsF logoPaintMargin(qreal size);

// The logo tile with its shadow and graphic. The tile fills (0, 0, size, size)
// in the painter's coordinates; the shadow reaches logoPaintMargin(size)
// beyond it. Sharp at any scale of the painter.
void paintStowlineLogo(QPainter& painter, qreal size);

// The tile without its shadow (the application icon's artwork): the rounded
// square (0, 0, size, size) with its gradient and the graphic.
void paintLogoTile(QPainter& painter, qreal size);

// The graphic alone (camera, lens, download arrow, base line) in the given
// area. The base line's round ends stand a little outside the area; nothing is
// clipped.
void paintLogoGraphic(QPainter& painter, const QRectF& area);

// The logo's outlines, for drawings other than a painter's (the scalable
// icon): the tile's rounded square, its gradient's two colours (from the top
// left corner to the bottom right one), and the graphic's shapes back to front.
struct LogoShape {
    QPainterPath path;
    QColor colour;
    qreal strokeWidth = 0; // above 0: the path is a line drawn with round caps
};
QPainterPath logoTilePath(qreal size);
QColor logoTileGradientStart();
QColor logoTileGradientEnd();
QList<LogoShape> logoGraphicShapes(const QRectF& area);

} // namespace stowline
