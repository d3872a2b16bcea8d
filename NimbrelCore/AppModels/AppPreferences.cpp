#include "NimbrelCore/AppModels/AppPreferences.h"

#include "NimbrelCore/Support/Text.h"

#include <QByteArray>
#include <QMetaType>

#include <charconv>
#include <limits>

namespace nimbrel {

namespace {

// Keys of earlier versions, removed at every start in this order.
const QString oldKeys[] = {
    QStringLiteral("LaunchBehavior"),
    QStringLiteral("LastActiveProfileID"),
    QStringLiteral("QuitBehavior"),
};

// Stores that keep text files give every value back as text, so a stored value counts in its
// own type or in the text form that such a store writes for it.

// An integer, or the whole text of one; 0 for anything else, as for a missing key.
std::int64_t integerValue(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong number = value.toULongLong();
        return number <= qulonglong(std::numeric_limits<std::int64_t>::max())
                   ? static_cast<std::int64_t>(number)
                   : 0;
    }
    case QMetaType::QString: {
        const QByteArray digits = value.toString().toUtf8();
        std::int64_t number = 0;
        const auto [end, error] =
            std::from_chars(digits.constData(), digits.constData() + digits.size(), number);
        if (error != std::errc() || end != digits.constData() + digits.size())
            return 0;
        return number;
    }
    default:
        return 0;
    }
}

// A Boolean, or the text "true" or "false"; none for anything else.
std::optional<bool> booleanValue(const QVariant& value) {
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        if (text == u"true")
            return true;
        if (text == u"false")
            return false;
    }
    return std::nullopt;
}

std::optional<QString> stringValue(const QVariant& value) {
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

std::optional<QByteArray> dataValue(const QVariant& value) {
    if (value.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return value.toByteArray();
}

} // namespace

AppPreferences::AppPreferences(std::shared_ptr<UserDefaults> defaults, QObject* parent)
    : QObject(parent), m_defaults(std::move(defaults)) {
    m_timeLimit = timeLimitFromRawValue(integerValue(m_defaults->value(timeLimitKey)))
                      .value_or(TimeLimit::never);
    m_confirmsQuitWhileConditioning =
        booleanValue(m_defaults->value(confirmQuitKey)).value_or(true);

    // These two are written back at once, so a stored value that is unusable disappears and a
    // usable one takes its normal form.
    std::optional<QUuid> lastUsed;
    if (const auto text = stringValue(m_defaults->value(lastUsedProfileKey)))
        lastUsed = text::parseUuid(*text);
    setLastUsedProfileID(lastUsed);

    std::optional<GlobalShortcut> shortcut;
    if (const auto data = dataValue(m_defaults->value(toggleShortcutKey))) {
        if (auto decoded = GlobalShortcut::decode(*data))
            shortcut = *decoded;
    }
    setToggleShortcut(shortcut);

    for (const QString& key : oldKeys)
        m_defaults->remove(key);
}

void AppPreferences::setConfirmsQuitWhileConditioning(bool confirms) {
    const bool changed = confirms != m_confirmsQuitWhileConditioning;
    m_confirmsQuitWhileConditioning = confirms;
    writeConfirmsQuitWhileConditioning();
    if (changed)
        Q_EMIT confirmsQuitWhileConditioningChanged();
}

void AppPreferences::setLastUsedProfileID(const std::optional<QUuid>& id) {
    const bool changed = id != m_lastUsedProfileID;
    m_lastUsedProfileID = id;
    writeLastUsedProfileID();
    if (changed)
        Q_EMIT lastUsedProfileIDChanged();
}

void AppPreferences::setTimeLimit(TimeLimit limit) {
    const bool changed = limit != m_timeLimit;
    m_timeLimit = limit;
    writeTimeLimit();
    if (changed)
        Q_EMIT timeLimitChanged();
}

void AppPreferences::setToggleShortcut(const std::optional<GlobalShortcut>& shortcut) {
    const bool changed = shortcut != m_toggleShortcut;
    m_toggleShortcut = shortcut;
    writeToggleShortcut();
    if (changed)
        Q_EMIT toggleShortcutChanged();
}

void AppPreferences::writeConfirmsQuitWhileConditioning() {
    m_defaults->setValue(confirmQuitKey, m_confirmsQuitWhileConditioning);
}

void AppPreferences::writeLastUsedProfileID() {
    if (m_lastUsedProfileID)
        m_defaults->setValue(lastUsedProfileKey, text::uuidString(*m_lastUsedProfileID));
    else
        m_defaults->remove(lastUsedProfileKey);
}

void AppPreferences::writeTimeLimit() {
    m_defaults->setValue(timeLimitKey, qint64(rawValue(m_timeLimit)));
}

void AppPreferences::writeToggleShortcut() {
    if (m_toggleShortcut) {
        if (const auto data = encodeJson(*m_toggleShortcut)) {
            m_defaults->setValue(toggleShortcutKey, *data);
            return;
        }
    }
    // No shortcut, or one that cannot be encoded.
    m_defaults->remove(toggleShortcutKey);
}

} // namespace nimbrel
