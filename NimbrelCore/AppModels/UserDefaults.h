#pragma once

#include <QString>
#include <QVariant>

namespace nimbrel {

// A store of the user's preferences as key and value pairs that outlives the program.
//
// Values come back in whatever type the store keeps: a store backed by a text file may give
// every value back as text, so readers interpret what they get.
class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    // The value under `key`; an invalid QVariant when there is none.
    virtual QVariant value(const QString& key) const = 0;
    virtual void setValue(const QString& key, const QVariant& value) = 0;
    virtual void remove(const QString& key) = 0;
};

} // namespace nimbrel
