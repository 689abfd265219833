#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace stowline {

// A small map of text to text that keeps its keys in the order they were
// added (the token and credential maps are defined with a fixed key order).
class StringMap : public QList<QPair<QString, QString>> {
public:
    using QList<QPair<QString, QString>>::QList;

    QString value(const QString& key, const QString& fallback = {}) const {
        for (const auto& [k, v] : *this) {
            if (k == key) {
                return v;
            }
        }
        return fallback;
    }
    bool contains(const QString& key) const {
        for (const auto& entry : *this) {
            if (entry.first == key) {
                return true;
            }
        }
        return false;
    }
    QStringList keys() const {
        QStringList out;
        for (const auto& entry : *this) {
            out.append(entry.first);
        }
        return out;
    }
};

} // namespace stowline
