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
    if (qFuzzyCompare(_size, size) || size <= 0) {
        return;
    }
    _size = size;
    _updateImplicitSize();
    update();
    Q_EMIT sizeChanged();
}

void StowlineLogoItem::_updateImplicitSize() {
    // The item is the tile; the shadow may paint beyond it.
    setImplicitSize(_size, _size);
}

void StowlineLogoItem::paint(QPainter* painter) {
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->translate((width() - _size) / 2, (height() - _size) / 2);
    paintStowlineLogo(*painter, _size);
}

} // namespace stowline
