/*
 * Lays out a menu header: a bold title above a status line with an optional warning triangle, and
 * a switch at the end of the row. Both constructors go through build(), which creates the child
 * widgets once; from then on update() copies a StatusMenuModel into them, and a change of the
 * switch goes out through m_onToggle. Colours are kept apart from content: applyPalette() sets
 * them at construction, on each show and when the palette changes.
 */
#include "Nimbrel/StatusMenu/MenuHeaderView.h"

#include "Nimbrel/Common/Colors.h"
#include "Nimbrel/Common/ElidingLabel.h"
#include "Nimbrel/Common/Icons.h"
#include "Nimbrel/StatusMenu/MenuSwitch.h"
#include "NimbrelCore/Support/Localized.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace nimbrel {

namespace {

// The side of the warning triangle.
constexpr int warningSide = 11;

} // namespace

MenuHeaderView::MenuHeaderView(QWidget* parent)
    : MenuHeaderView(MotionPreference::system(), AnimationClock::system(), parent) {}

MenuHeaderView::MenuHeaderView(const MotionPreference& motion, const AnimationClock& clock,
                               QWidget* parent)
    : QWidget(parent) {
    build(motion, clock);
}

void MenuHeaderView::build(const MotionPreference& motion, const AnimationClock& clock) {
    resize(headerWidth, headerHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    const QFont base = QApplication::font("QMenu");
    m_title = new QLabel(localized("Nimbrel"), this);
    QFont bold = base;
    bold.setBold(true);
    m_title->setFont(bold);
    m_title->setTextFormat(Qt::PlainText);

    m_status = new ElidingLabel(QString(), this);
    QFont small = base;
    // Two points below the menu font, but at least 6: a 10-point font gives 8, a 7-point one gives
    // 6. A font sized in pixels reports -1 here and so gets 6 too.
    small.setPointSizeF(std::max(base.pointSizeF() - 2, 6.0));
    m_status->setFont(small);

    m_warning = new QLabel(this);
    m_warning->setFixedSize(warningSide, warningSide);
    // Decoration only: the status line itself says it is a warning.
    m_warning->setAccessibleName(QString());
    m_warning->hide();

    m_toggle = new MenuSwitch(motion, clock, this);
    m_toggle->setAccessibleName(localized("Network conditioning"));
    // Becomes null once the header is destroyed, so a change reported after that is dropped.
    // m_onToggle is looked up when the change arrives, not captured now.
    const QPointer<MenuHeaderView> self(this);
    m_toggle->setOnChange([self](bool isOn) {
        if (self)
            self->m_onToggle(isOn);
    });

    auto* statusLine = new QHBoxLayout;
    statusLine->setContentsMargins(0, 0, 0, 0);
    statusLine->setSpacing(3);
    statusLine->addWidget(m_warning, 0, Qt::AlignVCenter);
    // The stretch gives the text all the width the triangle leaves; while the triangle is hidden,
    // the layout reserves no room for it.
    statusLine->addWidget(m_status, 1);

    auto* textColumn = new QVBoxLayout;
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->setSpacing(1);
    // Title and status line together, centred in the header's height.
    textColumn->addStretch(1);
    textColumn->addWidget(m_title, 0, Qt::AlignLeft);
    textColumn->addLayout(statusLine);
    textColumn->addStretch(1);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 0, 14, 0);
    row->addLayout(textColumn, 1);
    row->addWidget(m_toggle, 0, Qt::AlignVCenter);

    // Comes last because it uses the labels created above.
    applyPalette();
}

QSize MenuHeaderView::sizeHint() const {
    // A fixed width: a long status line is cut at its end instead of widening the menu.
    return {headerWidth, headerHeight};
}

void MenuHeaderView::update(const StatusMenuModel& model) {
    m_status->setText(model.status);
    // The label may show the text cut short, so the accessible name carries it whole.
    m_status->setAccessibleName(model.status);
    m_warning->setVisible(model.statusIsWarning);
    m_toggle->setOn(model.switchIsOn);
    m_toggle->setSwitchEnabled(model.switchIsEnabled);
    m_toggle->update();
    m_toggle->setAccessibilityHelp(model.status);
}

void MenuHeaderView::mousePressEvent(QMouseEvent* event) {
    // The header is no command: a click on it leaves the menu open and triggers nothing.
    event->accept();
}

// An ignored mouse event passes on to the parent widget, so the release is accepted as well as the
// press.
void MenuHeaderView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}

void MenuHeaderView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Drawn again for the screen the menu opens on.
    applyPalette();
}

void MenuHeaderView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // applyPalette() changes the palettes of the child labels, not of this widget, so it does not
    // trigger itself again.
    if (event->type() == QEvent::PaletteChange)
        applyPalette();
}

void MenuHeaderView::applyPalette() {
    const QPalette colours = palette();
    QPalette statusPalette = m_status->palette();
    statusPalette.setColor(QPalette::WindowText, colors::secondaryLabel(colours));
    m_status->setPalette(statusPalette);
    QPalette titlePalette = m_title->palette();
    titlePalette.setColor(QPalette::WindowText, colors::label(colours));
    m_title->setPalette(titlePalette);
    // Drawn for the current pixel ratio: at a ratio of 2, a side of 11 covers 22 device pixels.
    m_warning->setPixmap(icons::warningTriangle(
        warningSide, Qt::white, colors::systemOrange(colours), m_warning->devicePixelRatioF()));
}

} // namespace nimbrel
