#pragma once

#include "NimbrelCore/AppModels/ShortcutNotification.h"
#include "Platform/Desktop/Notifications.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace nimbrel {

// The application's notices to the user: that a time limit turned conditioning off, and what
// the toggle shortcut did. Posting returns at once; the desktop's answer is awaited in the
// background and a failure is only logged. On the main thread.
class ConditioningNotifier final : public QObject {
    Q_OBJECT

public:
    static inline const QString timeLimitEndedIdentifier = QStringLiteral("TimeLimitEnded");
    static inline const QString shortcutChangedIdentifier = QStringLiteral("ShortcutChanged");

    explicit ConditioningNotifier(std::shared_ptr<Notifications> center, QObject* parent = nullptr);

    // Asks for permission to show alerts with sound, unless the user has already decided.
    QCoro::Task<> requestAuthorization();
    // "Conditioning turned off", naming the profile when it still exists; with sound.
    void notifyTimeLimitEnded(const std::optional<QString>& profileName);
    // What the toggle shortcut did; silent.
    void notify(const ShortcutNotification& notification);
    // Hands one notice to the desktop and logs a failure.
    QCoro::Task<> add(Notice notice);

    // The notices as they are posted.
    static Notice timeLimitEndedNotice(const std::optional<QString>& profileName);
    static Notice shortcutChangedNotice(const ShortcutNotification& notification);

private:
    std::shared_ptr<Notifications> m_center;
};

} // namespace nimbrel
