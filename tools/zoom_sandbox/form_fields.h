#pragma once

// Fields of a URL query or an application/x-www-form-urlencoded body, decoded
// the way HTML forms encode them ("+" is a blank, then percent-decoding).

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringView>

namespace stowline::sandbox {

class FormFields {
public:
    static FormFields fromQuery(const QByteArray& encoded) {
        FormFields fields;
        for (const QByteArray& part : encoded.split('&')) {
            if (part.isEmpty()) {
                continue;
            }
            const qsizetype eq = part.indexOf('=');
            fields._items.append({decode(eq < 0 ? part : part.left(eq)),
                                  eq < 0 ? QString() : decode(part.mid(eq + 1))});
        }
        return fields;
    }

    bool contains(QStringView key) const {
        for (const auto& item : _items) {
            if (item.first == key) {
                return true;
            }
        }
        return false;
    }

    // The first value of `key`, or `fallback` when the field is absent.
    QString value(QStringView key, const QString& fallback = {}) const {
        for (const auto& item : _items) {
            if (item.first == key) {
                return item.second;
            }
        }
        return fallback;
    }

    // Adds the fields of `other` whose keys this one lacks.
    void addMissing(const FormFields& other) {
        for (const auto& item : other._items) {
            if (!contains(item.first)) {
                _items.append(item);
            }
        }
    }

    const QList<QPair<QString, QString>>& items() const { return _items; }

private:
    static QString decode(QByteArray text) {
        text.replace('+', ' ');
        return QString::fromUtf8(QByteArray::fromPercentEncoding(text));
    }

    QList<QPair<QString, QString>> _items;
};

} // namespace stowline::sandbox
