#pragma once

#include "Nimbrel/Shell/ShellSeams.h"

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

namespace nimbrel {

// A plain tray icon with a menu of one command, "Quit Nimbrel", so that a running application
// can be seen and ended. It shows no state; the full status item takes its place.
class MinimalStatusItem final : public QObject, public StatusItem {
    Q_OBJECT

public:
    explicit MinimalStatusItem(std::function<void()> quit, QObject* parent = nullptr);
    ~MinimalStatusItem() override;

    void hotKeyPressed() override {}

    // The application's mark, as the desktop's icon shows it.
    static QIcon icon();

    QSystemTrayIcon& trayIcon() { return m_trayIcon; }
    QMenu& menu() { return m_menu; }

private:
    void activated(QSystemTrayIcon::ActivationReason reason);

    std::function<void()> m_quit;
    QMenu m_menu;
    QSystemTrayIcon m_trayIcon;
};

} // namespace nimbrel
