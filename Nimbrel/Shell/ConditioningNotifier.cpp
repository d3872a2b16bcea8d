/*
 * Builds the application's notices and posts them through the shared Notifications object. The
 * notify functions build a notice with a static function and start add() without waiting for it,
 * so a failure reaches the log and not the caller. The coroutines use no member after their first
 * wait.
 */
#include "Nimbrel/Shell/ConditioningNotifier.h"

#include "NimbrelCore/Profiles/Log.h"
#include "NimbrelCore/Support/Localized.h"

#include <QPointer>

namespace nimbrel {

ConditioningNotifier::ConditioningNotifier(std::shared_ptr<Notifications> center, QObject* parent)
    : QObject(parent), m_center(std::move(center)) {}

QCoro::Task<> ConditioningNotifier::requestAuthorization() {
    // The center is shared, so it outlives this call even when the notifier does not.
    const std::shared_ptr<Notifications> center = m_center;
    if (co_await center->authorizationStatus() != NotificationAuthorization::notDetermined)
        co_return;
    const auto answer = co_await center->requestAuthorization();
    // A refusal by the user is not an error: it arrives as a successful answer holding false and
    // is logged below as "denied".
    if (!answer) {
        Log::app().error(QStringLiteral("Notification permission request failed: %1")
                             .arg(answer.error().localizedDescription));
        co_return;
    }
    Log::app().notice(QStringLiteral("Notification permission %1")
                          .arg(*answer ? QStringLiteral("granted") : QStringLiteral("denied")));
}

Notice ConditioningNotifier::timeLimitEndedNotice(const std::optional<QString>& profileName) {
    Notice notice;
    notice.identifier = timeLimitEndedIdentifier;
    notice.title = localized("Conditioning turned off");
    // With a name such as Reading the body is "The time limit for “Reading” ended."; without one
    // it names no profile.
    notice.body = profileName ? localized("The time limit for “%1” ended.").arg(*profileName)
                              : localized("The time limit ended.");
    notice.playsSound = true;
    return notice;
}

Notice ConditioningNotifier::shortcutChangedNotice(const ShortcutNotification& notification) {
    return Notice{shortcutChangedIdentifier, notification.title, notification.body, false};
}

void ConditioningNotifier::notifyTimeLimitEnded(const std::optional<QString>& profileName) {
    // The returned task is dropped on purpose: a QCoro task starts at once and runs to its end
    // without being held.
    add(timeLimitEndedNotice(profileName));
}

void ConditioningNotifier::notify(const ShortcutNotification& notification) {
    add(shortcutChangedNotice(notification));
}

// Taken by value so that the coroutine keeps its own notice; the caller's temporary is gone by the
// time the desktop answers.
QCoro::Task<> ConditioningNotifier::add(Notice notice) {
    const std::shared_ptr<Notifications> center = m_center;
    // Copied before the notice is moved away, because the failure branch needs it to choose the
    // message.
    const QString identifier = notice.identifier;
    const auto posted = co_await center->add(std::move(notice));
    if (posted)
        co_return;
    if (identifier == timeLimitEndedIdentifier)
        Log::app().error(QStringLiteral("Couldn’t post the time limit notification: %1")
                             .arg(posted.error().localizedDescription));
    else
        Log::app().error(QStringLiteral("Couldn’t post the shortcut notification: %1")
                             .arg(posted.error().localizedDescription));
}

} // namespace nimbrel
