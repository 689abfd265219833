#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

namespace stowline::engine {

class EncodableValue;
using EncodableList = std::vector<EncodableValue>;
// Maps keep the order in which entries were added; keys may be any value.
using EncodableMap = std::vector<std::pair<EncodableValue, EncodableValue>>;

using EncodableVariant = std::variant<std::monostate, bool, std::int32_t, std::int64_t, double,
                                      QString, QByteArray, EncodableList, EncodableMap>;

// A value that crosses a method channel: null, bool, int32, int64, double,
// UTF-8 string, byte list, list or map.
class EncodableValue : public EncodableVariant {
public:
    using EncodableVariant::EncodableVariant;
    EncodableValue() = default;
    EncodableValue(const char* text)
        : EncodableVariant(QString::fromUtf8(text)) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(*this); }
    template <typename T> bool is() const { return std::holds_alternative<T>(*this); }
    template <typename T> const T& get() const { return std::get<T>(*this); }
    template <typename T> const T* getIf() const { return std::get_if<T>(this); }

    // A map entry by string key, or null.
    const EncodableValue* find(const QString& key) const;

    friend bool operator==(const EncodableValue& a, const EncodableValue& b) {
        return static_cast<const EncodableVariant&>(a) == static_cast<const EncodableVariant&>(b);
    }
};

} // namespace stowline::engine
