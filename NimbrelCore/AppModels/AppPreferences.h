#pragma once

#include "NimbrelCore/AppModels/GlobalShortcut.h"
#include "NimbrelCore/AppModels/UserDefaults.h"
#include "NimbrelCore/Profiles/TimeLimit.h"

#include <QObject>
#include <QUuid>

#include <memory>
#include <optional>

namespace nimbrel {

// The application's four preferences, kept in the user defaults; on the main thread.
//
// Every assignment writes its key at once, also when the value did not change; observers are
// told only about real changes. Nothing can fail to load: a missing or unusable stored value
// reads as the preference's default. The profile id and the shortcut are written back while
// constructing (normalised, or removed when unusable); a time limit or quit confirmation read
// from an unusable value keeps its key until it is next assigned.
class AppPreferences final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool confirmsQuitWhileConditioning READ confirmsQuitWhileConditioning WRITE
                   setConfirmsQuitWhileConditioning NOTIFY confirmsQuitWhileConditioningChanged)
    Q_PROPERTY(std::optional<QUuid> lastUsedProfileID READ lastUsedProfileID WRITE
                   setLastUsedProfileID NOTIFY lastUsedProfileIDChanged)
    Q_PROPERTY(
        nimbrel::TimeLimit timeLimit READ timeLimit WRITE setTimeLimit NOTIFY timeLimitChanged)
    Q_PROPERTY(std::optional<nimbrel::GlobalShortcut> toggleShortcut READ toggleShortcut WRITE
                   setToggleShortcut NOTIFY toggleShortcutChanged)

public:
    static inline const QString confirmQuitKey = QStringLiteral("ConfirmQuitWhileConditioning");
    static inline const QString lastUsedProfileKey = QStringLiteral("LastUsedProfileID");
    static inline const QString timeLimitKey = QStringLiteral("TimeLimitSeconds");
    static inline const QString toggleShortcutKey = QStringLiteral("ToggleShortcut");

    // Reads the preferences from `defaults`, which it keeps, and removes the keys of earlier
    // versions that nothing reads any more.
    explicit AppPreferences(std::shared_ptr<UserDefaults> defaults, QObject* parent = nullptr);

    // Whether quitting while conditioning is on asks first; true unless the user said no.
    bool confirmsQuitWhileConditioning() const { return m_confirmsQuitWhileConditioning; }
    void setConfirmsQuitWhileConditioning(bool confirms);

    // The profile that was last turned on.
    const std::optional<QUuid>& lastUsedProfileID() const { return m_lastUsedProfileID; }
    void setLastUsedProfileID(const std::optional<QUuid>& id);

    // The time limit chosen in the menu for the next activation.
    TimeLimit timeLimit() const { return m_timeLimit; }
    void setTimeLimit(TimeLimit limit);

    // The system-wide shortcut that toggles conditioning.
    const std::optional<GlobalShortcut>& toggleShortcut() const { return m_toggleShortcut; }
    void setToggleShortcut(const std::optional<GlobalShortcut>& shortcut);

Q_SIGNALS:
    void confirmsQuitWhileConditioningChanged();
    void lastUsedProfileIDChanged();
    void timeLimitChanged();
    void toggleShortcutChanged();

private:
    void writeConfirmsQuitWhileConditioning();
    void writeLastUsedProfileID();
    void writeTimeLimit();
    void writeToggleShortcut();

    std::shared_ptr<UserDefaults> m_defaults;
    bool m_confirmsQuitWhileConditioning = true;
    std::optional<QUuid> m_lastUsedProfileID;
    TimeLimit m_timeLimit = TimeLimit::never;
    std::optional<GlobalShortcut> m_toggleShortcut;
};

} // namespace nimbrel
