/*
 * Paints the logo mark in a Qt Quick item whose implicit size is the tile plus its shadow margin,
 * recomputed when the edge length changes.
 */
#include "presentation/widgets/stowline_logo_item.h"

#include "theme/stowline_logo_painter.h"

#include <QPainter>

namespace stowline {

StowlineLogoItem::StowlineLogoItem(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    _updateImplicitSize();
}

void StowlineLogoItem::setSize(qreal size) {
    // An unchanged size returns before the signal, and zero or less leaves the old size in place.
    if (qFuzzyCompare(_size, size) || size <= 0) {
        return;
    }
    _size = size;
    _updateImplicitSize();
    update();
    Q_EMIT sizeChanged();
}

void StowlineLogoItem::_updateImplicitSize() {
    // The tile and the room its shadow takes around it.
    const QMarginsF margin = logoPaintMargin(_size);
    setImplicitSize(_size + margin.left() + margin.right(), _size + margin.top() + margin.bottom());
}

void StowlineLogoItem::paint(QPainter* painter) {
    painter->setRenderHint(QPainter::Antialiasing, true);
    const QMarginsF margin = logoPaintMargin(_size);
    // Room beyond the implicit size is halved to centre the tile: 20 units of extra width move it
    // 10 right.
    const qreal spareX = width() - (_size + margin.left() + margin.right());
    const qreal spareY = height() - (_size + margin.top() + margin.bottom());
    painter->translate(margin.left() + spareX / 2, margin.top() + spareY / 2);
    paintStowlineLogo(*painter, _size);
}

} // namespace stowline
