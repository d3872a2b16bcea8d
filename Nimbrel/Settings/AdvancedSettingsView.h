#pragma once

// The Advanced pane of the settings window: the privileged helper's state, with ways to set it
// up or to open the list of what starts with the session, and "Copy Diagnostics", which puts a
// support report on the clipboard: version and status facts taken at the click, this process's
// recent log (read off the main thread) and the running helper's identity and log, with every
// network address in the log lines masked. Main thread only.

#include "NimbrelCore/AppModels/HelperInstallState.h"
#include "Platform/Log.h"

#include <QDateTime>
#include <QJsonObject>
#include <QLocale>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace nimbrel {

class Announcer;
class AppSetup;
class ConditioningController;
class ContinuousClock;
class HelperMaintenance;
class MotionPreference;
class ObservationLoop;
class ProfilesController;
class ProgressSpinner;
class SystemSettingsOpener;

// What the pane uses besides the models; each left empty is the desktop's own.
struct AdvancedSettingsServices {
    Announcer* announcer = nullptr;
    SystemSettingsOpener* systemSettings = nullptr;
    const MotionPreference* motion = nullptr;
    // The clock of the wait before "Copied" goes away.
    std::shared_ptr<const ContinuousClock> clock;
    // Seconds that "Copied" stays.
    double copiedSeconds = 2.0;
    // Reads this process's recent log lines; runs on a thread of its own. Empty: collectAppLog
    // over the process's log store.
    std::function<QStringList()> readAppLog;
    // The application's version text, "1.0 (1)". Empty: from the executable's information.
    std::function<QString()> appVersion;
    // The operating system's version text. Empty: Diagnostics::operatingSystemVersion.
    std::function<QString()> osVersion;
};

class AdvancedSettingsView final : public QWidget {
    Q_OBJECT

public:
    enum class CopyState { idle, collecting, copied };

    // The log lines the report carries: the newest this many of the last half hour.
    static constexpr int maximumLogLines = 200;
    static constexpr int logSeconds = 30 * 60;

    // The models must outlive the pane. `showWelcome` opens the welcome window.
    AdvancedSettingsView(AppSetup& setup, ConditioningController& conditioning,
                         ProfilesController& profiles, HelperMaintenance& maintenance,
                         std::function<void()> showWelcome, AdvancedSettingsServices services = {},
                         QWidget* parent = nullptr);
    ~AdvancedSettingsView() override;

    CopyState copyState() const { return m_copyState; }
    // The button's action: takes the snapshot at once and finishes the copy in the background.
    // Does nothing while a copy is being collected.
    void copyDiagnostics();

    // The helper's state as the pane words it.
    static QString helperStatusText(HelperInstallState state, bool engineStateIsKnown);
    // The application's recent log lines from `store`, oldest first: the entries of the
    // application's subsystem logged in the 30 minutes before `now`, the newest 200 of them, each
    // "<time of day> [<category>] <message>" with network addresses masked.
    static QStringList collectAppLog(const LogStore& store, const QDateTime& now,
                                     const QLocale& locale = QLocale());
    // "1.2 (34)" from an information dictionary; "?" for a missing or non-text value.
    static QString versionText(const QJsonObject& info);

    // For tests and screenshots.
    QLabel* helperStatusLabel() const { return m_helperStatus; }
    QPushButton* setUpButton() const { return m_setUp; }
    QPushButton* loginItemsButton() const { return m_loginItems; }
    QPushButton* copyButton() const { return m_copy; }
    QLabel* copyStateLabel() const { return m_copyStateLabel; }
    ProgressSpinner* spinner() const { return m_spinner; }

Q_SIGNALS:
    void copyStateChanged();

private:
    struct Snapshot;

    void build();
    void render();
    void setCopyState(CopyState state);
    QCoro::Task<> finishCopy(std::shared_ptr<const Snapshot> snapshot, std::uint64_t generation);

    AppSetup& m_setup;
    ConditioningController& m_conditioning;
    ProfilesController& m_profiles;
    HelperMaintenance& m_maintenance;
    std::function<void()> m_showWelcome;
    AdvancedSettingsServices m_services;
    CopyState m_copyState = CopyState::idle;
    // Every copy takes a new number; only the newest one's wait may take "Copied" away.
    std::uint64_t m_copyGeneration = 0;

    QLabel* m_helperStatus = nullptr;
    QPushButton* m_setUp = nullptr;
    QPushButton* m_loginItems = nullptr;
    QPushButton* m_copy = nullptr;
    ProgressSpinner* m_spinner = nullptr;
    QLabel* m_copyStateLabel = nullptr;
    std::unique_ptr<ObservationLoop> m_observation;
};

} // namespace nimbrel
