/*
 * Creates one set of actions and shares them among the application's windows. An event filter on
 * the application adds Settings, Quit, Close and Minimize to ordinary windows as they are shown,
 * while installMenuBar() builds the full menu bar for one window and adds the editing actions too.
 * Shortcuts work per window, so a window has to carry an action to answer its keys. Window and
 * edit commands look up their target when triggered, not when created. entries() reads a finished
 * bar back as a flat list.
 */
#include "Nimbrel/Shell/MainMenu.h"

#include "Nimbrel/Common/AboutBox.h"
#include "Nimbrel/Shell/AppUpdates.h"

#include <QApplication>
#include <QEvent>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QWidget>

namespace nimbrel {

namespace {

QString localized(const char* text) {
    // Titles are translated when the actions and menus are made, so translators must be installed
    // before that.
    return QCoreApplication::translate("MainMenu", text);
}

// The window that the window commands act on.
QWidget* activeWindow() {
    // Null while none of the application's windows is active; Minimize and Close then do nothing.
    QWidget* window = QApplication::activeWindow();
    return window ? window->window() : nullptr;
}

} // namespace

// The updater is kept by reference and must outlive the menu.
MainMenu::MainMenu(std::function<void()> showSettings, AppUpdates& updater,
                   std::function<void()> quit, QObject* parent)
    : QObject(parent), m_updater(updater) {
    m_about = makeAction("About Nimbrel", {}, [this] { showAbout(); });
    m_checkForUpdates =
        makeAction("Check for Updates\u2026", {}, [this] { m_updater.checkForUpdates(); });
    m_settings = makeAction("Settings\u2026", QKeySequence(Qt::CTRL | Qt::Key_Comma),
                            std::move(showSettings));
    m_quit = makeAction("Quit Nimbrel", QKeySequence(Qt::CTRL | Qt::Key_Q), std::move(quit));
    m_cut = makeEditAction("Cut", QKeySequence(Qt::CTRL | Qt::Key_X), "cut");
    m_copy = makeEditAction("Copy", QKeySequence(Qt::CTRL | Qt::Key_C), "copy");
    m_paste = makeEditAction("Paste", QKeySequence(Qt::CTRL | Qt::Key_V), "paste");
    m_selectAll = makeEditAction("Select All", QKeySequence(Qt::CTRL | Qt::Key_A), "selectAll");
    m_minimize = makeAction("Minimize", QKeySequence(Qt::CTRL | Qt::Key_M), [] {
        if (QWidget* window = activeWindow())
            window->showMinimized();
    });
    m_close = makeAction("Close", QKeySequence(Qt::CTRL | Qt::Key_W), [] {
        // close() sends a close event, so the window can still refuse.
        if (QWidget* window = activeWindow())
            window->close();
    });
    // Every window of the application gets the application-level commands when it is shown.
    qApp->installEventFilter(this);
    // Windows already on screen send no new Show event, so they are passed through the filter by
    // hand. The null event stands for Show there.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible())
            eventFilter(window, nullptr);
}

MainMenu::~MainMenu() {
    qApp->removeEventFilter(this);
}

QAction* MainMenu::makeAction(const char* title, const QKeySequence& shortcut,
                              std::function<void()> handler) {
    auto* action = new QAction(localized(title), this);
    action->setShortcut(shortcut);
    // Each window that carries the action answers its shortcut while it is active.
    action->setShortcutContext(Qt::WindowShortcut);
    connect(action, &QAction::triggered, this, [handler = std::move(handler)] {
        // Calling an empty std::function would throw; an action without a handler simply does
        // nothing.
        if (handler)
            handler();
    });
    return action;
}

// The slot name is captured as a bare pointer, so it must outlive the action; string literals do.
QAction* MainMenu::makeEditAction(const char* title, const QKeySequence& shortcut,
                                  const char* slot) {
    // Goes to the focused widget, when it can do it (text fields can).
    return makeAction(title, shortcut, [slot] {
        QWidget* focused = QApplication::focusWidget();
        if (!focused)
            return;
        const QMetaObject* meta = focused->metaObject();
        // The name is turned into a signature, "copy" into "copy()", and looked up among the
        // widget's own and inherited methods. A line edit has it; a push button does not, and the
        // command is skipped without a failed invocation.
        if (meta->indexOfMethod(QMetaObject::normalizedSignature(
                (QByteArray(slot) + QByteArrayLiteral("()")).constData())) >= 0)
            QMetaObject::invokeMethod(focused, slot);
    });
}

// Returns false on every path, so the filter only observes and the event still reaches its target.
bool MainMenu::eventFilter(QObject* watched, QEvent* event) {
    if (event && event->type() != QEvent::Show)
        return false;
    // A filter on the application sees events for all kinds of objects, child widgets included;
    // only top-level windows go on.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !widget->isWindow())
        return false;
    // Menus, tool tips and alerts keep to themselves.
    const Qt::WindowType type = widget->windowType();
    if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen ||
        widget->windowModality() != Qt::NonModal || qobject_cast<QMessageBox*>(widget))
        return false;
    // A window can be shown many times, so actions it already carries are left in place.
    for (QAction* action : {m_settings, m_quit, m_close, m_minimize})
        if (!widget->actions().contains(action))
            widget->addAction(action);
    return false;
}

QMenuBar* MainMenu::installMenuBar(QWidget* window, const ProfileMenuActions& profileActions) {
    // The window is the bar's parent and deletes it; the shared actions still belong to this
    // object.
    auto* bar = new QMenuBar(window);
    // "Nimbrel" is the application's name, never translated.
    QMenu* application = bar->addMenu(QStringLiteral("Nimbrel"));
    application->addAction(m_about);
    application->addAction(m_checkForUpdates);
    application->addSeparator();
    application->addAction(m_settings);
    application->addSeparator();
    application->addAction(m_quit);

    QMenu* file = bar->addMenu(localized("File"));
    file->addAction(profileActions.newProfile);
    file->addAction(profileActions.importProfiles);
    file->addAction(profileActions.exportProfile);

    QMenu* edit = bar->addMenu(localized("Edit"));
    edit->addAction(profileActions.undo);
    edit->addAction(profileActions.redo);
    edit->addSeparator();
    edit->addAction(m_cut);
    edit->addAction(m_copy);
    edit->addAction(m_paste);
    edit->addAction(m_selectAll);
    edit->addSeparator();
    edit->addAction(profileActions.duplicate);
    edit->addAction(profileActions.remove);

    QMenu* windowMenu = bar->addMenu(localized("Window"));
    windowMenu->addAction(m_minimize);
    windowMenu->addAction(m_close);

    // The window's own shortcuts for the menu's commands that it does not carry yet.
    for (QAction* action :
         {m_settings, m_quit, m_cut, m_copy, m_paste, m_selectAll, m_minimize, m_close})
        if (!window->actions().contains(action))
            window->addAction(action);

    // Measured after the menus are filled, since an empty bar would give a different height.
    const int grown = bar->sizeHint().height();
    if (QLayout* layout = window->layout())
        layout->setMenuBar(bar);
    // Equal minimum and maximum sizes mark a fixed-size window. It grows by the bar's height so
    // the contents keep their room: 600 by 400 with a bar 24 high becomes 600 by 424. Otherwise
    // the size is left invalid and the window is not resized.
    const QSize fixed =
        window->minimumSize() == window->maximumSize() ? window->minimumSize() : QSize();
    if (fixed.isValid())
        window->setFixedSize(fixed + QSize(0, grown));
    return bar;
}

// Lists the items in menu order, each with its menu's title: Cut gives "Edit", "Cut", Ctrl+X and
// false, while a separator gives "Edit", two empty values and true. Top-level actions without a
// menu are left out.
std::vector<MainMenu::Entry> MainMenu::entries(const QMenuBar& menuBar) {
    std::vector<Entry> list;
    for (QAction* top : menuBar.actions()) {
        QMenu* menu = top->menu();
        if (!menu)
            continue;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator())
                list.push_back({top->text(), {}, {}, true});
            else
                list.push_back({top->text(), action->text(), action->shortcut(), false});
        }
    }
    return list;
}

void MainMenu::showAbout() {
    showAboutBox();
}

} // namespace nimbrel
