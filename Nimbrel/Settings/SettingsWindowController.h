#pragma once

// The application's one settings window: "General" and "Advanced" tabs around the two panes,
// both as wide as the General pane needs (at least 480 pixels), each as tall as its content,
// in a titled, closable window of fixed size. Made once and kept; closing only hides it.

#include "Nimbrel/Settings/AdvancedSettingsView.h"
#include "Nimbrel/Settings/GeneralSettingsView.h"

#include <QObject>
#include <QWidget>

#include <functional>

class QTabBar;

namespace nimbrel {

class AppPreferences;
class AppSetup;
class AppUpdates;
class ConditioningController;
class HelperMaintenance;
class ProfilesController;

// What the window's panes use besides the models.
struct SettingsWindowServices {
    GeneralSettingsServices general;
    AdvancedSettingsServices advanced;
};

class SettingsWindowController final : public QObject {
    Q_OBJECT

public:
    static constexpr int minimumPaneWidth = 480;

    // The models must outlive the controller. `requestNotifications` asks for permission to
    // post notifications; `showWelcome` opens the welcome window.
    SettingsWindowController(AppPreferences& preferences, AppSetup& setup, AppUpdates& updates,
                             ConditioningController& conditioning, ProfilesController& profiles,
                             HelperMaintenance& maintenance,
                             std::function<void()> requestNotifications,
                             std::function<void()> showWelcome,
                             SettingsWindowServices services = {}, QObject* parent = nullptr);
    ~SettingsWindowController() override;

    // The width of both panes for the General pane's fitting width: rounded up to a whole
    // pixel, and at least 480.
    static int paneWidth(double fittingWidth);

    // Shows the window and brings it to the front: centred when it was not on screen,
    // restored when it was minimized.
    void present();

    QWidget* window() const { return m_window; }
    QTabBar* tabs() const { return m_tabs; }
    GeneralSettingsView* general() const { return m_general; }
    AdvancedSettingsView* advanced() const { return m_advanced; }
    int paneWidth() const { return m_paneWidth; }

private:
    void showTab(int index);

    QWidget* m_window = nullptr;
    QTabBar* m_tabs = nullptr;
    GeneralSettingsView* m_general = nullptr;
    AdvancedSettingsView* m_advanced = nullptr;
    int m_paneWidth = minimumPaneWidth;
};

} // namespace nimbrel
