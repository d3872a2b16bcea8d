/*
 * Shows a step as a status mark, a connecting line and two texts. StepRow::setContent() is the way
 * in for new data: it passes the number and status to the indicator, tells the connector whether
 * the step is done, fills the labels and restyles. The indicator and the connector choose their
 * colours when they paint, while the labels and the spinner hold colours that applyStyle() must
 * renew. Whether a row is the last is settled in its constructor.
 */
#include "Nimbrel/Welcome/StepRow.h"

#include "Nimbrel/Common/Colors.h"
#include "Nimbrel/Common/ProgressSpinner.h"
#include "Nimbrel/Common/TextStyles.h"
#include "Nimbrel/Welcome/HeroSymbol.h"
#include "Nimbrel/Welcome/WelcomeAccessibility.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>

namespace nimbrel {

// ---- indicator

StepIndicator::StepIndicator(const MotionPreference& motion, QWidget* parent)
    : QWidget(parent), m_spinner(new ProgressSpinner(motion, this)) {
    setFixedSize(side, side);
    // The indicator has a fixed size, so the spinner is centred once and never moved again.
    m_spinner->move((side - ProgressSpinner::side) / 2, (side - ProgressSpinner::side) / 2);
    m_spinner->hide();
}

void StepIndicator::setState(int number, StepStatus status) {
    m_number = number;
    m_status = status;
    // The spinner shows in this one state, in which paintEvent() draws nothing.
    m_spinner->setVisible(status == StepStatus::inProgress);
    update();
}

QString StepIndicator::numberText() const {
    // The locale of the moment, so that a change of the user's locale shows.
    return QLocale().toString(m_number);
}

void StepIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colours = palette();
    const QRectF box(0, 0, side, side);
    QFont numberFont = font();
    // The number keeps 14 pixels whatever the widget's font size, to fit the fixed circle.
    numberFont.setPixelSize(14);
    switch (m_status) {
    case StepStatus::done:
        // White is the primary colour, for the sign, and the accent the secondary one, for the
        // disc.
        painter.drawImage(box.topLeft(),
                          welcomeSymbolImage(WelcomeSymbol::checkmarkCircle, side, Qt::white,
                                             colors::accent(colours), devicePixelRatioF()));
        break;
    case StepStatus::failed:
        painter.drawImage(box.topLeft(),
                          welcomeSymbolImage(WelcomeSymbol::exclamationCircle, side, Qt::white,
                                             colors::systemOrange(colours), devicePixelRatioF()));
        break;
    case StepStatus::current:
        painter.setPen(Qt::NoPen);
        painter.setBrush(colors::accent(colours));
        painter.drawEllipse(box);
        numberFont.setWeight(QFont::Bold);
        painter.setFont(numberFont);
        painter.setPen(Qt::white);
        painter.drawText(box, Qt::AlignCenter, numberText());
        break;
    // The braces give the constant its own scope; without them the jump to the next case would
    // cross its initialisation and not compile.
    case StepStatus::pending: {
        // The ring lies inside the circle's edge.
        const qreal width = 1.5;
        painter.setPen(QPen(colors::separator(colours), width));
        painter.setBrush(Qt::NoBrush);
        // Inset by 0.75, half the pen's width, the line covers 0 to 1.5 from the edge and is not
        // clipped.
        painter.drawEllipse(box.adjusted(width / 2, width / 2, -width / 2, -width / 2));
        numberFont.setWeight(QFont::DemiBold);
        painter.setFont(numberFont);
        painter.setPen(colors::secondaryLabel(colours));
        painter.drawText(box, Qt::AlignCenter, numberText());
        break;
    }
    case StepStatus::inProgress:
        // The spinner child draws itself.
        break;
    }
}

// ---- connector

StepConnector::StepConnector(QWidget* parent) : QWidget(parent) {
    // Fixed across and expanding downwards, the line takes up whatever height the wrapped texts
    // give the row.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setFixedWidth(2);
    setMinimumHeight(14);
}

void StepConnector::setIsDone(bool done) {
    m_done = done;
    update();
}

QColor StepConnector::color() const {
    return m_done ? colors::accent(palette()) : colors::separator(palette());
}

void StepConnector::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), color());
}

// ---- row

StepRow::StepRow(const StepRowContent& content, const MotionPreference& motion, QWidget* parent)
    : QWidget(parent), m_content(content), m_indicator(new StepIndicator(motion, this)),
      m_title(new QLabel(this)), m_detail(new QLabel(this)) {
    m_title->setTextFormat(Qt::PlainText);
    m_detail->setTextFormat(Qt::PlainText);
    m_detail->setWordWrap(true);

    auto* indicatorColumn = new QVBoxLayout;
    indicatorColumn->setContentsMargins(0, 0, 0, 0);
    indicatorColumn->setSpacing(4);
    indicatorColumn->addWidget(m_indicator, 0, Qt::AlignHCenter);
    // Decided once: a later setContent() with another isLast neither adds nor removes the
    // connector, nor changes the bottom margin below.
    if (!content.isLast) {
        m_connector = new StepConnector(this);
        indicatorColumn->addWidget(m_connector, 1, Qt::AlignHCenter);
    } else {
        // Takes the connector's place and holds the indicator at the top.
        indicatorColumn->addStretch(1);
    }
    auto* indicatorWidget = new QWidget(this);
    indicatorWidget->setFixedWidth(StepIndicator::side);
    // setLayout() makes this widget the parent of the indicator and the connector.
    indicatorWidget->setLayout(indicatorColumn);

    auto* texts = new QVBoxLayout;
    // The 14 below separates the steps inside the row rather than between rows, so the connector
    // runs on through that space.
    texts->setContentsMargins(0, 4, 0, content.isLast ? 0 : 14);
    texts->setSpacing(2);
    texts->addWidget(m_title);
    texts->addWidget(m_detail);
    m_texts = texts;

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    row->addWidget(indicatorWidget);
    row->addLayout(texts, 1);

    setContent(content);
}

int StepRow::bottomPadding() const {
    return m_texts->contentsMargins().bottom();
}

void StepRow::setContent(const StepRowContent& content) {
    // Stored first, since applyStyle() at the end picks the title's colour from this status.
    m_content = content;
    m_indicator->setState(content.number, content.status);
    // Null in the last row.
    if (m_connector)
        m_connector->setIsDone(content.status == StepStatus::done);
    m_title->setText(content.title);
    m_detail->setText(content.detail);
    // Repeated on each change, because the label names the status as well as the title.
    welcomeAccessibility::makeSingleElement(
        this, stepAccessibilityLabel(content.number, content.title, content.status),
        content.detail);
    applyStyle();
}

void StepRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        applyStyle();
}

// Needed after a status change as well as after a font or palette change: a pending step has a
// dimmed title, the others a normal one.
void StepRow::applyStyle() {
    m_title->setFont(textStyles::headline(font()));
    // Starts from the label's own palette and replaces one role, so the other colours stay as they
    // were.
    QPalette titlePalette = m_title->palette();
    titlePalette.setColor(QPalette::WindowText, m_content.status == StepStatus::pending
                                                    ? colors::secondaryLabel(palette())
                                                    : colors::label(palette()));
    m_title->setPalette(titlePalette);
    QPalette detailPalette = m_detail->palette();
    detailPalette.setColor(QPalette::WindowText, colors::secondaryLabel(palette()));
    m_detail->setPalette(detailPalette);
    m_indicator->spinner()->setColor(colors::secondaryLabel(palette()));
}

} // namespace nimbrel
