#pragma once

#include <QAction>
#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

class QMenuBar;
class QWidget;

namespace nimbrel {

class AppUpdates;

// The profile commands of the profiles window that its menu bar carries; the window enables
// and disables them.
struct ProfileMenuActions {
    QAction* newProfile = nullptr;
    QAction* importProfiles = nullptr;
    QAction* exportProfile = nullptr;
    QAction* undo = nullptr;
    QAction* redo = nullptr;
    QAction* duplicate = nullptr;
    QAction* remove = nullptr;
};

// The application's main menu. A tray application on Linux has no menu bar of its own, so the
// menu is the profiles window's menu bar (application menu "Nimbrel", then "File", "Edit" and
// "Window"); its application-level commands (Settings… Ctrl+, Quit Nimbrel Ctrl+Q, Close
// Ctrl+W, Minimize Ctrl+M) work in every window of the application, whichever is active. Made
// once at launch and never changed.
class MainMenu final : public QObject {
    Q_OBJECT

public:
    // One line of a menu, as the menu bar shows it: a separator has no title.
    struct Entry {
        QString menu;
        QString title;
        QKeySequence shortcut;
        bool isSeparator = false;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    MainMenu(std::function<void()> showSettings, AppUpdates& updater, std::function<void()> quit,
             QObject* parent = nullptr);
    ~MainMenu() override;

    // Gives `window` its menu bar, grown by the bar's height so its content keeps its size.
    QMenuBar* installMenuBar(QWidget* window, const ProfileMenuActions& profileActions);
    // The entries of a menu bar, in order, for each menu in turn.
    static std::vector<Entry> entries(const QMenuBar& menuBar);

    QAction* aboutAction() const { return m_about; }
    QAction* checkForUpdatesAction() const { return m_checkForUpdates; }
    QAction* settingsAction() const { return m_settings; }
    QAction* quitAction() const { return m_quit; }
    QAction* minimizeAction() const { return m_minimize; }
    QAction* closeAction() const { return m_close; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAction* makeAction(const char* title, const QKeySequence& shortcut,
                        std::function<void()> handler);
    QAction* makeEditAction(const char* title, const QKeySequence& shortcut, const char* slot);
    void showAbout();

    AppUpdates& m_updater;
    QAction* m_about = nullptr;
    QAction* m_checkForUpdates = nullptr;
    QAction* m_settings = nullptr;
    QAction* m_quit = nullptr;
    QAction* m_cut = nullptr;
    QAction* m_copy = nullptr;
    QAction* m_paste = nullptr;
    QAction* m_selectAll = nullptr;
    QAction* m_minimize = nullptr;
    QAction* m_close = nullptr;
};

} // namespace nimbrel
