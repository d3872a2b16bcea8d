#pragma once

#include "NimbrelCore/Support/Json.h"

#include <QHashFunctions>
#include <QString>

#include <cstdint>
#include <variant>

namespace nimbrel {

// Why the helper refused a conditioning configuration before touching pf or dummynet.
class ConfigurationError {
public:
    // The request has another format version than the one this program speaks.
    struct UnsupportedVersion {
        std::int64_t version = 0;
        friend bool operator==(const UnsupportedVersion&, const UnsupportedVersion&) = default;
    };
    // A field or group of fields is outside what the engine accepts; `name` says which
    // ("time limit", "destinations", "downlink bandwidth", ..., or "payload" for a request that
    // could not be decoded at all).
    struct OutOfRange {
        QString name;
        friend bool operator==(const OutOfRange&, const OutOfRange&) = default;
    };
    using Case = std::variant<UnsupportedVersion, OutOfRange>;

    ConfigurationError(Case value) : m_case(std::move(value)) {}
    static ConfigurationError unsupportedVersion(std::int64_t version) {
        return Case(UnsupportedVersion{version});
    }
    static ConfigurationError outOfRange(QString name) { return Case(OutOfRange{std::move(name)}); }

    const Case& value() const { return m_case; }
    template <typename T> const T* as() const { return std::get_if<T>(&m_case); }

    // How a log message writes it: outOfRange("time limit"), unsupportedVersion(3).
    QString description() const;

    // {"outOfRange": {"_0": "time limit"}}
    static ConfigurationError readJson(JsonReader& reader);
    QJsonValue toJson() const;

    friend bool operator==(const ConfigurationError&, const ConfigurationError&) = default;

private:
    Case m_case;
};

size_t qHash(const ConfigurationError& error, size_t seed = 0);

} // namespace nimbrel
