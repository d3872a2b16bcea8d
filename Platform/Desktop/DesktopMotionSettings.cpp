#include "Platform/Desktop/DesktopMotionSettings.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace nimbrel {

namespace {

// The portal wraps each value in a variant, and older portals wrap it twice.
QVariant unwrapped(QVariant value) {
    for (int depth = 0; depth < 4 && value.canConvert<QDBusVariant>() &&
                        value.metaType() == QMetaType::fromType<QDBusVariant>();
         ++depth)
        value = qvariant_cast<QDBusVariant>(value).variant();
    return value;
}

std::optional<bool> readBool(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<bool>())
        return value.toBool();
    return std::nullopt;
}

std::optional<double> readNumber(const QVariant& value) {
    bool ok = false;
    double number = 0;
    if (value.metaType() == QMetaType::fromType<QString>())
        number = value.toString().trimmed().toDouble(&ok); // QString reads the C form
    else if (value.canConvert<double>() && value.metaType() != QMetaType::fromType<bool>())
        number = value.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

} // namespace

DesktopMotionSettings::DesktopMotionSettings(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)) {
    if (!m_bus.isConnected())
        return;
    // The change signal's slot takes a QDBusVariant, which QtDBus finds by its type's name: the
    // type must be known before the first connection.
    qRegisterMetaType<QDBusVariant>();
    m_bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"),
                  this, SLOT(settingChanged(QString, QString, QDBusVariant)));
    read(gnomeNamespace, gnomeKey);
    read(kdeNamespace, kdeKey);
}

bool DesktopMotionSettings::reduceMotion() const {
    if (m_animationsEnabled == false)
        return true;
    return m_animationDurationFactor.has_value() && *m_animationDurationFactor <= 0;
}

void DesktopMotionSettings::read(const QString& nameSpace, const QString& key) {
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                       QStringLiteral("Read"));
    call << nameSpace << key;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, nameSpace, key] {
        watcher->deleteLater();
        ++m_answeredReads;
        const QDBusPendingReply<QDBusVariant> reply = *watcher;
        // A desktop without the portal or without this setting answers with an error:
        // the setting simply does not count.
        if (!reply.isError())
            apply(nameSpace, key, reply.argumentAt(0));
        else
            Q_EMIT changed();
    });
}

void DesktopMotionSettings::settingChanged(const QString& nameSpace, const QString& key,
                                           const QDBusVariant& value) {
    apply(nameSpace, key, value.variant());
}

void DesktopMotionSettings::apply(const QString& nameSpace, const QString& key,
                                  const QVariant& value) {
    const QVariant plain = unwrapped(value);
    if (nameSpace == gnomeNamespace && key == gnomeKey)
        m_animationsEnabled = readBool(plain);
    else if (nameSpace == kdeNamespace && key == kdeKey)
        m_animationDurationFactor = readNumber(plain);
    else
        return;
    Q_EMIT changed();
}

} // namespace nimbrel
