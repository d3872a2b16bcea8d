/*
 * Builds the settings window once, with a tab bar above two panes that sit in the same layout, and
 * switches between them by hiding one and showing the other. Each switch goes through showTab,
 * which also renames and resizes the window. The window has no parent widget, so the controller
 * deletes it; the panes and tab bar go with it as its children.
 */
#include "Nimbrel/Settings/SettingsWindowController.h"

#include "Nimbrel/Common/Colors.h"
#include "Nimbrel/Settings/SettingsIcons.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QTabBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace nimbrel {

SettingsWindowController::SettingsWindowController(
    AppPreferences& preferences, AppSetup& setup, AppUpdates& updates,
    ConditioningController& conditioning, ProfilesController& profiles,
    HelperMaintenance& maintenance, std::function<void()> requestNotifications,
    std::function<void()> showWelcome, SettingsWindowServices services, QObject* parent)
    : QObject(parent) {
    // Titled and closable only: no resizing, no minimize or maximize button.
    m_window = new QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                        Qt::WindowCloseButtonHint);
    m_window->setObjectName(QStringLiteral("SettingsWindow"));

    // Built before the Advanced pane because its size hint fixes the width that both panes get.
    m_general = new GeneralSettingsView(preferences, setup, updates,
                                        std::move(requestNotifications), services.general);
    // The General pane decides the width of both.
    m_paneWidth = paneWidth(m_general->sizeHint().width());
    m_advanced = new AdvancedSettingsView(setup, conditioning, profiles, maintenance,
                                          std::move(showWelcome), services.advanced);

    // A tab bar over panes that show one at a time, rather than a tab widget: a tab widget is as
    // tall as its tallest page, while a hidden pane takes no room in the window's layout.
    m_tabs = new QTabBar;
    m_tabs->setDocumentMode(true);
    m_tabs->setExpanding(false);
    m_tabs->setDrawBase(false);
    const QColor symbol = colors::label(m_window->palette());
    const QString general = tr("General");
    const QString advanced = tr("Advanced");
    for (auto [pane, label, icon] :
         {std::tuple<QWidget*, QString, QIcon>{m_general, general, settingsIcons::gear(symbol)},
          std::tuple<QWidget*, QString, QIcon>{m_advanced, advanced,
                                               settingsIcons::twoGears(symbol)}}) {
        // The fixed width keeps the window from changing width between tabs; only the height
        // follows the pane.
        pane->setFixedWidth(m_paneWidth);
        pane->setWindowTitle(label);
        const int index = m_tabs->addTab(icon, label);
        m_tabs->setTabToolTip(index, label);
    }

    auto* layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* tabRow = new QHBoxLayout;
    tabRow->setContentsMargins(0, 6, 0, 0);
    tabRow->addStretch(1);
    tabRow->addWidget(m_tabs);
    tabRow->addStretch(1);
    layout->setSpacing(0);
    layout->addLayout(tabRow);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    layout->addWidget(m_general);
    layout->addWidget(m_advanced);
    // The window is exactly as large as the tab that shows.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Connected only after the tabs are added: adding the first tab already makes it current and
    // emits the signal. The explicit call below then sets the initial state.
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) { showTab(index); });
    showTab(0);
}

SettingsWindowController::~SettingsWindowController() {
    delete m_window;
}

int SettingsWindowController::paneWidth(double fittingWidth) {
    // A hint of 512.3 gives 513, so that nothing is cut off by a fraction of a pixel; a hint of
    // 300 gives 480.
    return std::max(int(std::ceil(fittingWidth)), minimumPaneWidth);
}

// Tab positions follow the order in which the constructor added them: 0 is General, 1 is Advanced.
// Reordering the tabs means changing this too.
void SettingsWindowController::showTab(int index) {
    m_general->setVisible(index == 0);
    m_advanced->setVisible(index == 1);
    m_window->setWindowTitle(m_tabs->tabText(index));
    m_window->adjustSize();
}

void SettingsWindowController::present() {
    // A minimized window still counts as visible in Qt, so it keeps its place; only a hidden one
    // is centred again.
    if (!m_window->isVisible()) {
        m_window->adjustSize();
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen)
            screen = m_window->screen();
        if (screen) {
            // The frame geometry includes the title bar, and move() positions the frame's corner
            // too, so the two match.
            QRect frame = m_window->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            m_window->move(frame.topLeft());
        }
    }
    if (m_window->isMinimized())
        m_window->showNormal();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

} // namespace nimbrel
