#pragma once

#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace stowline {

// The logo mark as a QML item ("StowlineLogo"): a rounded blue tile with the
// camera-and-arrow graphic, at any edge length `size`.
class StowlineLogoItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(StowlineLogo)
    Q_PROPERTY(qreal size READ size WRITE setSize NOTIFY sizeChanged)
public:
    explicit StowlineLogoItem(QQuickItem* parent = nullptr);

    qreal size() const { return _size; }
    void setSize(qreal size);
    void paint(QPainter* painter) override;

Q_SIGNALS:
    void sizeChanged();

private:
    void _updateImplicitSize();
    qreal _size = 72;
};

} // namespace stowline
