#pragma once

#include "NimbrelCore/AppModels/UserDefaults.h"

#include <QMap>

#include <vector>

namespace nimbrel::test {

// User defaults without a file, for preference tests: values keep the type they were given,
// and every write and removal is recorded in order.
class InMemoryUserDefaults final : public UserDefaults {
public:
    struct Write {
        QString key;
        std::optional<QVariant> value; // none: removed
        friend bool operator==(const Write&, const Write&) = default;
    };

    explicit InMemoryUserDefaults(QMap<QString, QVariant> values = {})
        : m_values(std::move(values)) {}

    QVariant value(const QString& key) const override { return m_values.value(key); }
    void setValue(const QString& key, const QVariant& value) override {
        m_values.insert(key, value);
        m_writes.push_back({key, value});
    }
    void remove(const QString& key) override {
        m_values.remove(key);
        m_writes.push_back({key, std::nullopt});
    }

    const QMap<QString, QVariant>& values() const { return m_values; }
    bool contains(const QString& key) const { return m_values.contains(key); }
    const std::vector<Write>& writes() const { return m_writes; }
    void clearWrites() { m_writes.clear(); }

private:
    QMap<QString, QVariant> m_values;
    std::vector<Write> m_writes;
};

} // namespace nimbrel::test
