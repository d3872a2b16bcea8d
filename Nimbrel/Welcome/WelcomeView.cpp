/*
 * Runs the two-page welcome view: both pages are built once, one is shown at a time, and an
 * overlay animates the change between snapshots of them. render() reads the observed set-up and
 * controller state, computes a WelcomeContent and writes it into the widgets. The actions mostly
 * change the view's own flags and error texts, then ask the observation loop for another render.
 * The asynchronous ones hold a QPointer and check it after each wait, since the view may be gone
 * by then. Pages and overlay must exist before colours, layout or rendering touch them.
 */
#include "Nimbrel/Welcome/WelcomeView.h"

#include "Nimbrel/Common/Announcer.h"
#include "Nimbrel/Common/Colors.h"
#include "Nimbrel/Common/MotionPreference.h"
#include "Nimbrel/Common/ObservationLoop.h"
#include "Nimbrel/Common/SystemSettingsOpener.h"
#include "Nimbrel/Common/TextStyles.h"
#include "Nimbrel/Shell/AppSetup.h"
#include "Nimbrel/Welcome/FeatureRow.h"
#include "Nimbrel/Welcome/HeroMark.h"
#include "Nimbrel/Welcome/HeroSymbol.h"
#include "Nimbrel/Welcome/PrimaryButton.h"
#include "Nimbrel/Welcome/StepRow.h"
#include "Nimbrel/Welcome/WelcomeAccessibility.h"
#include "NimbrelCore/AppModels/ConditioningController.h"
#include "NimbrelCore/Profiles/Log.h"
#include "NimbrelCore/Support/Localized.h"

#include <QCheckBox>
#include <QEasingCurve>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWindow>

#include <cmath>

namespace nimbrel {

// ---- page transition

namespace {

// A critically damped spring that settles in half a second (response 0.5 s, damping 1): the
// curve 1 - (1 + ωt)·e^(-ωt) with ω = 2π / 0.5, run for 0.7 s and scaled to end at exactly 1.
constexpr double springResponse = 0.5;
constexpr int springDurationMs = 700;

double springAt(double seconds) {
    // The larger ω is, the faster the spring settles; with a response of 0.5 it is about 12.57 per
    // second.
    const double omega = 2 * M_PI / springResponse;
    return 1 - (1 + omega * seconds) * std::exp(-omega * seconds);
}

qreal springCurve(qreal progress) {
    // After 0.7 s the raw spring stands at about 0.9985. Dividing by that value makes the last
    // frame land exactly on the end position instead of jumping there.
    const double end = springAt(springDurationMs / 1000.0);
    // Most of the movement comes early: at half the time (0.35 s) the result is already about
    // 0.935.
    return springAt(progress * springDurationMs / 1000.0) / end;
}

} // namespace

// Draws the page change over the view: the old page leaves towards the leading edge while the
// new one comes in from the trailing edge, each fading; or, for users who want less motion,
// the two simply cross-fade. The real new page is already in place under it.
class PageTransitionOverlay final : public QWidget {
public:
    explicit PageTransitionOverlay(QWidget* parent)
        : QWidget(parent), m_animation(new QVariantAnimation(this)) {
        // Clicks pass through to the real page below, so it can be used while the animation still
        // runs.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
        QEasingCurve curve;
        curve.setCustomType(springCurve);
        m_animation->setEasingCurve(curve);
        m_animation->setDuration(springDurationMs);
        m_animation->setStartValue(0.0);
        m_animation->setEndValue(1.0);
        connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            m_progress = value.toDouble();
            update();
        });
        // The snapshots are needed only during the animation, so they are released with the
        // overlay hidden and the real page visible.
        connect(m_animation, &QVariantAnimation::finished, this, [this] {
            hide();
            m_from = QPixmap();
            m_to = QPixmap();
        });
    }

    // Both pixmaps must be grabbed before the call, because the overlay never looks at the pages
    // itself. `push` selects sliding with fading; false only fades.
    void start(QPixmap from, QPixmap to, bool push) {
        m_from = std::move(from);
        m_to = std::move(to);
        m_push = push;
        m_progress = 0;
        setGeometry(parentWidget()->rect());
        show();
        // The pages are siblings of the overlay, which has to lie above them to be seen.
        raise();
        // start() does nothing on a running animation, so stopping first makes a second call begin
        // from zero.
        m_animation->stop();
        m_animation->start();
    }

    bool isRunning() const { return m_animation->state() == QAbstractAnimation::Running; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The real new page is already shown below; without this fill it would shine through the
        // two half-transparent snapshots.
        painter.fillRect(rect(), palette().color(QPalette::Window));
        // Leading is the left in a left-to-right layout.
        const qreal towardsLeading = layoutDirection() == Qt::RightToLeft ? 1 : -1;
        // With no travel both snapshots stay at x = 0 and only their opacity changes.
        const qreal travel = m_push ? width() : 0;
        // The snapshots stay edge to edge while they slide. For a width of 500, left to right, at
        // progress 0.25: the old page is at -125 with opacity 0.75 and the new one at 375 with
        // opacity 0.25.
        painter.setOpacity(1 - m_progress);
        painter.drawPixmap(QPointF(towardsLeading * travel * m_progress, 0), m_from);
        painter.setOpacity(m_progress);
        painter.drawPixmap(QPointF(-towardsLeading * travel * (1 - m_progress), 0), m_to);
    }

private:
    QVariantAnimation* m_animation;
    QPixmap m_from;
    QPixmap m_to;
    bool m_push = true;
    qreal m_progress = 1;
};

// ---- view

namespace {

// Forgets every size that the layouts below `item` have cached, down through the widgets in
// them that have layouts of their own. A label whose text changed invalidates only the top
// layout of its own widget: neither the nested layouts nor the size that the enclosing layout
// keeps for that widget, and while the window is hidden nothing is re-activated. A height
// measured right after a render could otherwise come from a stale cache.
void invalidateLayoutTree(QLayoutItem* item) {
    // For a label or another widget without a layout this is all that is needed; the recursion
    // below serves nested layouts and widgets with layouts of their own.
    item->invalidate();
    if (QLayout* layout = item->layout()) {
        // itemAt() returns null past the last item, which ends the loop.
        for (int index = 0; QLayoutItem* child = layout->itemAt(index); ++index)
            invalidateLayoutTree(child);
    }
    if (QWidget* widget = item->widget(); widget && widget->layout()) {
        // Clears the size that the enclosing layout keeps for the widget.
        widget->updateGeometry();
        invalidateLayoutTree(widget->layout());
    }
}

QLabel* makeLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // The note label shows error descriptions that come from outside the view. As plain text, a
    // "<" in them appears as a character and is not parsed as markup.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Wrapping makes a label's height depend on its width, which is why sizeHint() asks for the
    // height at a given width.
    label->setWordWrap(true);
    return label;
}

} // namespace

WelcomeView::WelcomeView(AppSetup& setup, ConditioningController& conditioning,
                         std::function<void()> onDone, WelcomePage firstPage,
                         WelcomeViewServices services, QWidget* parent)
    : QWidget(parent), m_setup(setup), m_conditioning(conditioning), m_onDone(std::move(onDone)),
      m_announcer(services.announcer), m_motion(services.motion), m_page(firstPage) {
    m_welcomePage = makeWelcomePage();
    m_setupPage = makeSetupPage();
    m_overlay = new PageTransitionOverlay(this);
    // Needs both pages, since they fill m_secondaryLabels and create the "Set Up Later" button.
    applyColors();

    // The default and cancel keys act on the page shown, wherever the focus is.
    for (const int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
        // Return and the keypad's Enter have separate key codes, so each needs a shortcut of its
        // own.
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] { pressDefaultButton(); });
    }
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] { pressCancelButton(); });

    layOutPages();
    // The loop's callback holds a weak pointer and does nothing once the view is gone.
    QPointer<WelcomeView> weak(this);
    m_observation = std::make_unique<ObservationLoop>([weak] {
        if (weak)
            weak->render();
    });
    m_observation->track();
}

WelcomeView::~WelcomeView() {
    // The loop goes first, so that no render can start while the other members and the child
    // widgets are being destroyed.
    m_observation.reset();
}

QWidget* WelcomeView::makeWelcomePage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(48, 44, 48, 32);
    layout->setSpacing(0);

    m_heroMark = new HeroMark(StatusMenuModel::Icon::active, page);
    layout->addWidget(m_heroMark, 0, Qt::AlignHCenter);
    layout->addSpacing(20);

    const QString titleText = localized("Welcome to Nimbrel");
    auto* title = makeLabel(titleText, page);
    title->setFont(textStyles::largeTitle(font()));
    welcomeAccessibility::makeHeading(title, titleText);
    layout->addWidget(title);
    layout->addSpacing(8);
    auto* subtitle = makeLabel(
        localized("Test your software on slow, unreliable networks without leaving your desk."),
        page);
    subtitle->setFont(textStyles::title3(font()));
    // Labels in this list get the secondary colour from applyColors(), now and after each palette
    // change.
    m_secondaryLabels.push_back(subtitle);
    layout->addWidget(subtitle);
    layout->addSpacing(32);

    auto* features = new QVBoxLayout;
    features->setContentsMargins(24, 0, 24, 0);
    features->setSpacing(18);
    for (const FeatureRowContent& feature : welcomeFeatures())
        features->addWidget(new FeatureRow(feature.symbol, feature.title, feature.detail, page));
    layout->addLayout(features);
    layout->addSpacing(36);

    m_continueButton = new PrimaryButton(m_motion, page);
    // Not busy and enabled. This content is set once; render() updates only the set-up page's
    // button.
    m_continueButton->setContent(localized("Continue"), false, true);
    connect(m_continueButton, &QAbstractButton::clicked, this, [this] { showSetupPage(); });
    layout->addWidget(m_continueButton, 0, Qt::AlignHCenter);
    return page;
}

QWidget* WelcomeView::makeSetupPage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(48, 44, 48, 24);
    layout->setSpacing(0);

    layout->addWidget(new HeroSymbol(WelcomeSymbol::lockShield, page), 0, Qt::AlignHCenter);
    layout->addSpacing(20);

    const QString titleText = localized("Set Up the Helper");
    auto* title = makeLabel(titleText, page);
    title->setFont(textStyles::largeTitle(font()));
    welcomeAccessibility::makeHeading(title, titleText);
    layout->addWidget(title);
    layout->addSpacing(8);
    auto* subtitle =
        makeLabel(localized("Nimbrel uses a small helper to configure the system\u2019s packet "
                            "filter. It runs with administrator privileges and changes only "
                            "Nimbrel\u2019s own rules."),
                  page);
    subtitle->setFont(textStyles::title3(font()));
    m_secondaryLabels.push_back(subtitle);
    layout->addWidget(subtitle);
    layout->addSpacing(32);

    auto* steps = new QVBoxLayout;
    steps->setContentsMargins(24, 0, 24, 0);
    steps->setSpacing(0);
    // Default inputs describe an unregistered helper, so the rows start as current, pending and
    // pending until render() fills in the real state.
    const WelcomeContent initial = WelcomeContent::make({});
    for (std::size_t index = 0; index < m_steps.size(); ++index) {
        m_steps[index] = new StepRow(initial.steps[index], m_motion, page);
        steps->addWidget(m_steps[index]);
    }
    layout->addLayout(steps);
    layout->addSpacing(24);

    m_launchAtLogin = new QCheckBox(localized("Open Nimbrel at login"), page);
    // clicked() is not emitted by setChecked(), so the updates in render() cannot start another
    // registration change.
    connect(m_launchAtLogin, &QCheckBox::clicked, this,
            [this](bool checked) { changeLaunchAtLogin(checked); });
    layout->addWidget(m_launchAtLogin, 0, Qt::AlignHCenter);

    // The note's row, absent while there is no note.
    m_noteRow = new QWidget(page);
    auto* noteLayout = new QVBoxLayout(m_noteRow);
    // The gap above the note belongs to the row, so hiding the row removes the gap together with
    // the text.
    noteLayout->setContentsMargins(0, 4, 0, 0);
    noteLayout->setSpacing(0);
    m_note = makeLabel(QString(), m_noteRow);
    m_note->setFont(textStyles::callout(font()));
    m_secondaryLabels.push_back(m_note);
    noteLayout->addWidget(m_note);
    m_noteRow->hide();
    layout->addWidget(m_noteRow);
    layout->addSpacing(32);

    m_primaryButton = new PrimaryButton(m_motion, page);
    connect(m_primaryButton, &QAbstractButton::clicked, this, [this] { primaryPressed(); });
    layout->addWidget(m_primaryButton, 0, Qt::AlignHCenter);
    layout->addSpacing(12);

    m_setUpLaterButton = new QPushButton(localized("Set Up Later"), page);
    m_setUpLaterButton->setFlat(true);
    m_setUpLaterButton->setCursor(Qt::PointingHandCursor);
    // Hidden, it keeps its place so that the page does not jump when the helper answers.
    QSizePolicy keepsPlace = m_setUpLaterButton->sizePolicy();
    keepsPlace.setRetainSizeWhenHidden(true);
    m_setUpLaterButton->setSizePolicy(keepsPlace);
    connect(m_setUpLaterButton, &QPushButton::clicked, this, [this] {
        // An empty std::function would throw when called, so a view without a callback ignores the
        // press.
        if (m_onDone)
            m_onDone();
    });
    layout->addWidget(m_setUpLaterButton, 0, Qt::AlignHCenter);
    return page;
}

QWidget* WelcomeView::currentPage() const {
    return m_page == WelcomePage::welcome ? m_welcomePage : m_setupPage;
}

// The width is fixed, and the height is that of the page m_page names. Whoever changes the page
// must set m_page before asking for a size. Cached sizes are dropped first, as texts may have
// changed since the last measurement.
QSize WelcomeView::sizeHint() const {
    QWidget* page = currentPage();
    if (page->layout())
        invalidateLayoutTree(page->layout());
    const int height =
        page->hasHeightForWidth() ? page->heightForWidth(pageWidth) : page->sizeHint().height();
    return {pageWidth, height};
}

void WelcomeView::layOutPages() {
    QWidget* shown = currentPage();
    QWidget* other = shown == m_welcomePage ? m_setupPage : m_welcomePage;
    other->hide();
    // Takes the larger of the present size and the wanted one, so the page is not squeezed while
    // the view still has its old size. A view 500 high with a page that needs 640 gives the page
    // 640.
    shown->setGeometry(0, 0, std::max(width(), pageWidth), std::max(height(), sizeHint().height()));
    shown->show();
    m_overlay->setGeometry(rect());
}

void WelcomeView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Only the shown page follows the view's size; the hidden one gets its geometry when
    // layOutPages() shows it.
    currentPage()->setGeometry(rect());
    m_overlay->setGeometry(rect());
}

bool WelcomeView::isTransitioning() const {
    return m_overlay->isRunning();
}

void WelcomeView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // applyColors() sets palettes on child widgets and not on the view, so it does not trigger
    // this branch again.
    if (event->type() == QEvent::PaletteChange)
        applyColors();
}

void WelcomeView::applyColors() {
    const QColor secondary = colors::secondaryLabel(palette());
    for (QLabel* label : m_secondaryLabels) {
        // Changes one role in a copy of the label's own palette and leaves its other colours
        // alone.
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, secondary);
        label->setPalette(colours);
    }
    QPalette link = m_setUpLaterButton->palette();
    link.setColor(QPalette::ButtonText, colors::accent(palette()));
    m_setUpLaterButton->setPalette(link);
}

// ---- render

void WelcomeView::render() {
    // Each value read here is paired with observe() on its change signal. A new input needs the
    // same pair, or the page will not follow its changes.
    observe(m_setup, &AppSetup::helperStateChanged);
    const HelperInstallState helperState = m_setup.helperState();
    observe(m_setup, &AppSetup::launchAtLoginChanged);
    const bool launchAtLogin = m_setup.launchAtLogin();
    observe(m_setup, &AppSetup::launchAtLoginNeedsApprovalChanged);
    const bool needsApproval = m_setup.launchAtLoginNeedsApproval();
    observe(m_setup, &AppSetup::isRestartingHelperChanged);
    // The view's own flag also covers the refresh after the restart, so the button stays busy
    // until the whole retry has ended.
    const bool restarting = m_isRetrying || m_setup.isRestartingHelper();
    observe(m_conditioning, &ConditioningController::engineStateChanged);
    // Only the presence of a state counts: a helper that reports being off is still a helper that
    // answers.
    const bool engineStateIsKnown = m_conditioning.engineState().has_value();
    observe(m_conditioning, &ConditioningController::lastErrorChanged);
    const std::optional<ConditioningFailure> lastError = m_conditioning.lastError();

    // A registration, however it came about, settles an earlier failed installation: the
    // error must not come back if the helper is unregistered later.
    if (helperState == HelperInstallState::requiresApproval ||
        helperState == HelperInstallState::enabled)
        m_installError.reset();
    // The values are matched to the WelcomeInputs fields by position. Two swapped flags would
    // still compile, so keep the order in step with the struct.
    m_content =
        WelcomeContent::make({helperState, engineStateIsKnown, lastError, m_installError,
                              m_isInstalling, needsApproval, m_launchAtLoginError, restarting});
    for (std::size_t index = 0; index < m_steps.size(); ++index)
        m_steps[index]->setContent(m_content.steps[index]);
    const PrimaryButtonContent& primary = m_content.primaryButton;
    m_primaryButton->setContent(primary.title, primary.isBusy, primary.isEnabled);
    {
        const QSignalBlocker blocker(m_launchAtLogin);
        m_launchAtLogin->setChecked(launchAtLogin);
    }
    m_note->setText(m_content.launchAtLoginNote.value_or(QString()));
    m_noteRow->setVisible(m_content.launchAtLoginNote.has_value());
    m_setUpLaterButton->setVisible(m_content.showsSetUpLater);
    // pressCancelButton() relies on this pair: a hidden or disabled button makes Escape do
    // nothing.
    m_setUpLaterButton->setEnabled(m_content.showsSetUpLater);

    // Changes are spoken only while the view is on screen; the values it starts with (or
    // that changed while it was closed) are taken as they are.
    const WelcomeAnnouncementState now{helperState, m_content.connectStatus == StepStatus::done};
    // Compare before m_announced is overwritten; the other way round no change would ever be
    // found.
    const QStringList texts = welcomeAnnouncements(m_announced, now);
    m_announced = now;
    if (isVisible()) {
        for (const QString& text : texts)
            announce(text);
    }

    // New texts can change the wanted height, so both the enclosing layout and the listeners of
    // the signal are told after each render.
    updateGeometry();
    Q_EMIT preferredSizeChanged();
}

void WelcomeView::announce(const QString& text) {
    m_announcer.announce(text, this);
}

// ---- actions

void WelcomeView::showSetupPage() {
    // A second call would otherwise replay the animation for a page that is already shown.
    if (m_page == WelcomePage::setup)
        return;
    // Grabbed while the introduction is still the page on show and has its current layout.
    const QPixmap from = m_welcomePage->grab();
    // Has to come before sizeHint(), which would otherwise measure the introduction.
    m_page = WelcomePage::setup;
    const QSize size = sizeHint();
    // The hidden page gets its final size before it is grabbed, so the snapshot matches what the
    // overlay uncovers at the end.
    m_setupPage->setGeometry(0, 0, size.width(), size.height());
    const QPixmap to = m_setupPage->grab();
    const bool push = !m_motion.reduceMotion();
    m_lastTransition = push ? Transition::push : Transition::crossFade;
    layOutPages();
    m_overlay->start(from, to, push);
    Q_EMIT preferredSizeChanged();
    // The page that held the focus is now hidden, so the focus moves to the new page's main
    // button.
    m_primaryButton->setFocus();
}

QCoro::Task<> WelcomeView::install() {
    // One installation at a time: the flag is set before the first wait, so a second press returns
    // here.
    if (m_isInstalling)
        co_return;
    const QPointer<WelcomeView> self(this);
    // Dropping the old error takes the first step from failed back to current while the new
    // attempt runs.
    m_installError.reset();
    m_isInstalling = true;
    m_observation->scheduleRerun();
    // The system asks for the approval while the registration runs (the steps show it through
    // the helper's state); once it has ended there is nothing left to open.
    const auto registered = co_await m_setup.registerHelper(ApprovalPrompt::allowed);
    // The coroutine resumes even if the view was destroyed during the wait, so no member may be
    // touched before this check.
    if (!self)
        co_return;
    m_isInstalling = false;
    if (!registered) {
        // The text goes to the first step's row through the next render. It is announced here
        // because welcomeAnnouncements() covers only changes of state, not errors.
        m_installError = installErrorText(registered.error().localizedDescription);
        announce(*m_installError);
    }
    m_observation->scheduleRerun();
}

QCoro::Task<> WelcomeView::retryConnection() {
    if (m_isRetrying)
        co_return;
    const QPointer<WelcomeView> self(this);
    m_isRetrying = true;
    // Rendering now shows "Try Again" as busy while the helper restarts.
    m_observation->scheduleRerun();
    const auto restarted = co_await m_setup.restartHelper(ApprovalPrompt::allowed);
    if (!self)
        co_return;
    // A failed restart is only logged and the refresh still runs, since the helper may answer all
    // the same.
    if (!restarted)
        Log::app().error(QStringLiteral("Restarting the helper failed: %1")
                             .arg(restarted.error().localizedDescription));
    // Its outcome reaches the page through the controller's state.
    co_await m_conditioning.refresh();
    // The second wait needs its own check; the view may have lived through the first and not this
    // one.
    if (!self)
        co_return;
    // Cleared only after the refresh, so the button cannot be pressed between the restart and its
    // outcome.
    m_isRetrying = false;
    m_observation->scheduleRerun();
}

void WelcomeView::changeLaunchAtLogin(bool enabled) {
    // Each new attempt drops the previous message, so the note tells only of the latest change.
    m_launchAtLoginError.reset();
    const auto changed = m_setup.setLaunchAtLogin(enabled);
    if (!changed)
        m_launchAtLoginError = launchAtLoginErrorText(changed.error().localizedDescription);
    {
        // The checkbox shows the registration, not the click.
        const QSignalBlocker blocker(m_launchAtLogin);
        // If the user ticks the box and the set-up still reports off, the tick is taken back at
        // once instead of at the next render.
        m_launchAtLogin->setChecked(m_setup.launchAtLogin());
    }
    m_observation->scheduleRerun();
}

void WelcomeView::primaryPressed() {
    // Acts on the content of the last render, so the press does what the button's title said. The
    // two coroutines start running when called and carry on after their task objects are
    // discarded.
    switch (m_content.primaryButton.action) {
    case PrimaryAction::install:
        (void)install();
        break;
    case PrimaryAction::finish:
        if (m_onDone)
            m_onDone();
        break;
    case PrimaryAction::retryConnection:
        (void)retryConnection();
        break;
    case PrimaryAction::none:
        break;
    }
}

bool WelcomeView::pressDefaultButton() {
    PrimaryButton* button = m_page == WelcomePage::welcome ? m_continueButton : m_primaryButton;
    // The button itself decides whether the key counts as a press, and its answer is passed on.
    return button->activateAsDefault();
}

bool WelcomeView::pressCancelButton() {
    // isHidden() tells whether the button itself was hidden, whereas isVisible() would also be
    // false whenever its window is not shown.
    if (m_page != WelcomePage::setup || m_setUpLaterButton->isHidden() ||
        !m_setUpLaterButton->isEnabled())
        return false;
    // Goes through click(), so Escape and the mouse share one handler.
    m_setUpLaterButton->click();
    return true;
}

// ---- dragging by the background

void WelcomeView::mousePressEvent(QMouseEvent* event) {
    // Other buttons keep the default handling and never start a drag.
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    // The window manager moves the window when it can; otherwise the view follows the mouse.
    QWindow* handle = window()->windowHandle();
    // When the system takes over the move, m_dragOffset stays empty and mouseMoveEvent() leaves
    // the window alone. The handle is null until the window has a native one.
    if (handle && handle->startSystemMove())
        return;
    // Remembers where in the window the press was. Pressed at (310, 220) with the frame at (300,
    // 200), the offset is (10, 20); moving the mouse to (410, 260) then puts the window at (400,
    // 240). The frame's corner is used because move() places the frame as well.
    m_dragOffset = event->globalPosition().toPoint() - window()->frameGeometry().topLeft();
}

void WelcomeView::mouseMoveEvent(QMouseEvent* event) {
    // Without an offset there is no drag of ours, and without the left button held it is over, so
    // the event gets the default handling.
    if (!m_dragOffset || !(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    event->accept();
    window()->move(event->globalPosition().toPoint() - *m_dragOffset);
}

void WelcomeView::mouseReleaseEvent(QMouseEvent* event) {
    // Clearing the offset ends the drag, so later moves no longer shift the window.
    m_dragOffset.reset();
    QWidget::mouseReleaseEvent(event);
}

} // namespace nimbrel
