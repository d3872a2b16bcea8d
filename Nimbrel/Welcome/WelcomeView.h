#pragma once

#include "Nimbrel/Welcome/WelcomeContent.h"

#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace nimbrel {

class Announcer;
class AppSetup;
class ConditioningController;
class HeroMark;
class MotionPreference;
class ObservationLoop;
class PageTransitionOverlay;
class PrimaryButton;
class StepRow;

// The collaborators of the welcome view that tests replace.
struct WelcomeViewServices {
    Announcer& announcer;
    const MotionPreference& motion;
};

// The content of the first-run welcome window, in two pages: an introduction of what the
// application does, and a checklist that installs the privileged helper, has it approved and
// shows when the application can talk to it (with launch at login beside it). It keeps no
// model of its own: it follows AppSetup and ConditioningController, and its own state is the
// page and two error texts. "Get Started" and "Set Up Later" call `onDone`.
class WelcomeView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int pageWidth = 560;

    // How the last page change was shown.
    enum class Transition { none, push, crossFade };

    WelcomeView(AppSetup& setup, ConditioningController& conditioning, std::function<void()> onDone,
                WelcomePage firstPage, WelcomeViewServices services, QWidget* parent = nullptr);
    ~WelcomeView() override;

    WelcomePage page() const { return m_page; }
    const std::optional<QString>& installError() const { return m_installError; }
    const std::optional<QString>& launchAtLoginError() const { return m_launchAtLoginError; }
    // The content of the latest render.
    const WelcomeContent& content() const { return m_content; }

    // ---- actions
    // "Continue": moves to the set-up page, which is never left again.
    void showSetupPage();
    // "Install Helper": registers the helper, which asks for an administrator's approval, and
    // shows the error when that fails. Resumes when the registration has ended.
    QCoro::Task<> install();
    // "Try Again": the helper does not answer, so it is restarted (asking for an administrator's
    // approval where the system wants one: the user asked), then asked for its state; the
    // outcome shows through the model. Resumes when the helper has answered or failed to; a
    // press while that runs does nothing, and one while the automatic repair restarts the
    // helper joins that restart.
    QCoro::Task<> retryConnection();
    // The launch-at-login checkbox was changed by the user.
    void changeLaunchAtLogin(bool enabled);
    // The default key (Return) and the Escape key on the page shown.
    bool pressDefaultButton();
    bool pressCancelButton();

    // ---- parts, for the window and for tests
    PrimaryButton* continueButton() const { return m_continueButton; }
    PrimaryButton* primaryButton() const { return m_primaryButton; }
    QPushButton* setUpLaterButton() const { return m_setUpLaterButton; }
    QCheckBox* launchAtLoginCheckBox() const { return m_launchAtLogin; }
    QLabel* launchAtLoginNote() const { return m_note; }
    StepRow* stepRow(int index) const { return m_steps.at(std::size_t(index)); }
    HeroMark* heroMark() const { return m_heroMark; }
    QWidget* welcomePage() const { return m_welcomePage; }
    QWidget* setupPage() const { return m_setupPage; }
    Transition lastTransition() const { return m_lastTransition; }
    bool isTransitioning() const;

    // The page's width and the height it needs at that width.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    // The size the view needs may have changed (another page, a longer text).
    void preferredSizeChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QWidget* makeWelcomePage();
    QWidget* makeSetupPage();
    QWidget* currentPage() const;
    void render();
    void announce(const QString& text);
    void applyColors();
    void layOutPages();
    void primaryPressed();

    AppSetup& m_setup;
    ConditioningController& m_conditioning;
    std::function<void()> m_onDone;
    Announcer& m_announcer;
    const MotionPreference& m_motion;

    WelcomePage m_page;
    std::optional<QString> m_installError;
    bool m_isInstalling = false;
    bool m_isRetrying = false;
    std::optional<QString> m_launchAtLoginError;
    WelcomeContent m_content;
    // What the last render saw, for the announcements of the next; none before the first.
    std::optional<WelcomeAnnouncementState> m_announced;

    QWidget* m_welcomePage = nullptr;
    QWidget* m_setupPage = nullptr;
    HeroMark* m_heroMark = nullptr;
    PrimaryButton* m_continueButton = nullptr;
    PrimaryButton* m_primaryButton = nullptr;
    QPushButton* m_setUpLaterButton = nullptr;
    QCheckBox* m_launchAtLogin = nullptr;
    QWidget* m_noteRow = nullptr;
    QLabel* m_note = nullptr;
    std::array<StepRow*, 3> m_steps{};
    std::vector<QLabel*> m_secondaryLabels;
    PageTransitionOverlay* m_overlay = nullptr;
    Transition m_lastTransition = Transition::none;

    // Dragging the window by its background when the window system cannot do it.
    std::optional<QPoint> m_dragOffset;

    std::unique_ptr<ObservationLoop> m_observation;
};

} // namespace nimbrel
