#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>

#include <optional>

namespace nimbrel {

// Whether the desktop asks applications to keep motion to a minimum, read from the desktop
// portal's settings on the session bus: GNOME's "enable-animations" (off means reduce) and
// KDE's "AnimationDurationFactor" (0 means no animations). Asked once, asynchronously, and kept
// current through the portal's change signal, so that reading it never waits on the bus.
// Without a bus, a portal or either setting, motion is not reduced.
class DesktopMotionSettings final : public QObject {
    Q_OBJECT

public:
    static inline const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString settingsInterface =
        QStringLiteral("org.freedesktop.portal.Settings");
    static inline const QString gnomeNamespace = QStringLiteral("org.gnome.desktop.interface");
    static inline const QString gnomeKey = QStringLiteral("enable-animations");
    static inline const QString kdeNamespace = QStringLiteral("org.kde.kdeglobals.KDE");
    static inline const QString kdeKey = QStringLiteral("AnimationDurationFactor");

    explicit DesktopMotionSettings(QDBusConnection bus, QObject* parent = nullptr);

    bool reduceMotion() const;
    // The number of answers to the first reads, failed ones included (2 once both arrived).
    int answeredReads() const { return m_answeredReads; }

Q_SIGNALS:
    void changed();

private Q_SLOTS:
    void settingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

private:
    void read(const QString& nameSpace, const QString& key);
    void apply(const QString& nameSpace, const QString& key, const QVariant& value);

    QDBusConnection m_bus;
    std::optional<bool> m_animationsEnabled;
    std::optional<double> m_animationDurationFactor;
    int m_answeredReads = 0;
};

} // namespace nimbrel
