/*
 * Takes a quit request and decides whether to ask the user, turn conditioning off first or end at
 * once. requestQuit() moves a small state machine from running through confirming and turningOff
 * to terminated, skipping the steps it does not need; only a cancelled or withdrawn question leads
 * back to running. The answer arrives later through a callback and turning off is a coroutine, so
 * both check that the controller still exists before they go on. terminate() alone calls
 * m_exitApplication.
 */
#include "Nimbrel/Shell/QuitController.h"

#include "Nimbrel/Shell/AppDelegate.h"
#include "NimbrelCore/Profiles/Log.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace nimbrel {

namespace {

QString localized(const char* text) {
    return QCoreApplication::translate("Quit", text);
}

} // namespace

QString quitReasonName(QuitReason reason) {
    switch (reason) {
    case QuitReason::mainMenu:
        return QStringLiteral("main menu");
    case QuitReason::statusMenu:
        return QStringLiteral("status menu");
    case QuitReason::updateInstalled:
        return QStringLiteral("update installed");
    case QuitReason::terminateSignal:
        return QStringLiteral("stop signal");
    case QuitReason::sessionLogout:
        return QStringLiteral("session logout");
    }
    return {};
}

bool isSystemQuitReason(QuitReason reason) {
    switch (reason) {
    case QuitReason::terminateSignal:
    case QuitReason::sessionLogout:
        return true;
    case QuitReason::mainMenu:
    case QuitReason::statusMenu:
    case QuitReason::updateInstalled:
        return false;
    }
    return false;
}

// ---- the message box

MessageBoxQuitConfirmation::~MessageBoxQuitConfirmation() {
    // Null when the box has already deleted itself on closing, and then this does nothing.
    delete m_box;
}

QMessageBox* MessageBoxQuitConfirmation::makeBox(const QString& informativeText) {
    auto* box = new QMessageBox;
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("Nimbrel"));
    // A profile's name reaches the text: never read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(localized("Quit Nimbrel?"));
    box->setInformativeText(informativeText);
    // Qt offers no accessor for this label, so it is found by the object name Qt gives it. It
    // exists only once a non-empty informative text is set, hence the lookup at this point.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        informative->setTextFormat(Qt::PlainText);
        // A sentence on one line, as the application's other alerts.
        informative->setMinimumWidth(320);
    }
    QPushButton* quit = box->addButton(localized("Quit"), QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(localized("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(quit);
    box->setEscapeButton(cancel);
    box->setCheckBox(new QCheckBox(localized("Do not show this message again")));
    return box;
}

void MessageBoxQuitConfirmation::ask(const QString& informativeText,
                                     std::function<void(QuitAnswer)> answer) {
    dismiss();
    QMessageBox* box = makeBox(informativeText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    // Quit is the only button with the accept role, which Qt lists first. On an empty list value()
    // gives null, and the check for it below counts as not quitting.
    QAbstractButton* quit = box->buttons().value(0);
    QObject::connect(box, &QMessageBox::finished, box, [box, quit, answer] {
        // Cancel and Escape leave another button clicked, so a ticked check box counts only
        // together with Quit.
        const bool quits = box->clickedButton() == quit && quit;
        if (answer)
            answer(QuitAnswer{quits, quits && box->checkBox()->isChecked()});
    });
    m_box = box;
    box->open();
    box->raise();
    box->activateWindow();
}

void MessageBoxQuitConfirmation::dismiss() {
    if (!m_box)
        return;
    QMessageBox* box = m_box;
    m_box = nullptr;
    // Unanswered: the question simply goes away.
    box->disconnect();
    box->close();
    box->deleteLater();
}

// ---- the controller

QuitController::QuitController(AppDelegate& delegate, QuitConfirmation& confirmation,
                               std::function<void()> exitApplication, QObject* parent)
    : QObject(parent), m_delegate(delegate), m_confirmation(confirmation),
      m_exitApplication(std::move(exitApplication)) {
    if (!m_exitApplication)
        m_exitApplication = [] { QCoreApplication::quit(); };
}

void QuitController::setState(State state) {
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged();
}

bool QuitController::isSystemQuit(QuitReason reason) const {
    // An announced power-off turns even a quit from the main menu into a system quit.
    return m_delegate.systemIsPoweringOff() || isSystemQuitReason(reason);
}

// Names the active profile when both controllers exist and the profile is found; any gap in that
// chain falls back to the general sentence.
QString QuitController::confirmationText() const {
    ConditioningController* conditioning = m_delegate.conditioning();
    ProfilesController* profiles = m_delegate.profiles();
    if (conditioning && profiles) {
        if (const std::optional<QUuid> id = conditioning->activeProfileID()) {
            if (const std::optional<Profile> profile = profiles->profile(*id))
                return localized("Network conditioning (%1) will be turned off.")
                    .arg(profile->name);
        }
    }
    return localized("Network conditioning will be turned off.");
}

void QuitController::requestQuit(QuitReason reason) {
    Log::app().notice(QStringLiteral("Quit requested (%1)").arg(quitReasonName(reason)));
    switch (m_state) {
    case State::terminated:
    case State::turningOff:
        // Already on the way out.
        return;
    case State::confirming:
        // The user is being asked; only the system's own quit cannot wait for the answer.
        if (!isSystemQuit(reason))
            return;
        // The old question must be gone before the state returns to running. The request then
        // passes through the same steps as a fresh one, but is never asked about, since a system
        // quit leaves before the confirmation.
        m_confirmation.dismiss();
        setState(State::running);
        break;
    case State::running:
        break;
    }
    // Set ahead of the early exits below, so an update installed while conditioning is off also
    // leaves the flag set.
    if (reason == QuitReason::updateInstalled)
        m_relaunchRequested = true;

    // A field being edited in the profiles window commits its text first.
    m_delegate.endProfilesEditing();

    ConditioningController* conditioning = m_delegate.conditioning();
    if (!conditioning || !conditioning->isConditioning()) {
        terminate();
        return;
    }
    if (isSystemQuit(reason)) {
        Log::app().notice(QStringLiteral(
            "Quitting for logout, restart or shutdown; the helper removes conditioning"));
        terminate();
        return;
    }
    AppPreferences* preferences = m_delegate.preferences();
    const bool asks = preferences && preferences->confirmsQuitWhileConditioning() &&
                      !m_delegate.updater().isInstallingUpdate();
    if (!asks) {
        turnOffThenExit();
        return;
    }
    // Set before ask(), because the callback accepts an answer only in this state, even one given
    // at once.
    setState(State::confirming);
    const QPointer<QuitController> self(this);
    m_confirmation.ask(confirmationText(), [self](QuitAnswer answer) {
        // A late answer, after the controller is gone or a system quit has taken over, is dropped.
        if (!self || self->m_state != State::confirming)
            return;
        if (!answer.quits) {
            // Cancelled: nothing changes, whatever the check box said.
            self->m_relaunchRequested = false;
            self->setState(State::running);
            return;
        }
        if (answer.suppresses) {
            if (AppPreferences* preferences = self->m_delegate.preferences())
                preferences->setConfirmsQuitWhileConditioning(false);
        }
        self->turnOffThenExit();
    });
}

// QCoro runs the body at once up to the first wait, and the coroutine goes on although its callers
// drop the returned task.
QCoro::Task<> QuitController::turnOffThenExit() {
    const QPointer<QuitController> self(this);
    // From here on requestQuit() returns early for every reason, a stop signal included, so
    // deactivate() is not started twice.
    setState(State::turningOff);
    ConditioningController* conditioning = m_delegate.conditioning();
    co_await conditioning->deactivate();
    if (!self)
        co_return;
    if (conditioning->isConditioning())
        Log::app().error(QStringLiteral("Conditioning could not be confirmed off at quit; the "
                                        "helper removes it on disconnect"));
    terminate();
}

void QuitController::terminate() {
    // The state comes first, so that a request made by a listener of stateChanged or during the
    // exit call is ignored.
    setState(State::terminated);
    m_exitApplication();
}

} // namespace nimbrel
