#include "Nimbrel/ProfilesWindow/ProfileRowView.h"

#include "Nimbrel/Common/Colors.h"
#include "Nimbrel/ProfilesWindow/ProfileSidebarViewController.h"
#include "NimbrelCore/Support/Localized.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace nimbrel {

namespace {

constexpr int checkmarkSide = 11;

// A check mark of `side` points, drawn with a semibold stroke.
QPixmap checkmark(int side, const QColor& color, qreal devicePixelRatio) {
    QPixmap pixmap(QSize(side, side) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, side * 0.16, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    QPainterPath path;
    path.moveTo(side * 0.12, side * 0.55);
    path.lineTo(side * 0.40, side * 0.82);
    path.lineTo(side * 0.88, side * 0.18);
    painter.drawPath(path);
    return pixmap;
}

// The row as assistive technologies see it: its description as the name, and the toggle
// action when it has one.
class RowElement final : public QAccessibleWidget {
public:
    explicit RowElement(ProfileRowView* row) : QAccessibleWidget(row, QAccessible::ListItem) {}

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (auto* row = view(); row && !row->toggleActionName().isEmpty())
            names.append(row->toggleActionName());
        return names;
    }

    QString localizedActionName(const QString& name) const override {
        if (auto* row = view(); row && name == row->toggleActionName())
            return name;
        return QAccessibleWidget::localizedActionName(name);
    }

    void doAction(const QString& name) override {
        ProfileRowView* row = view();
        if (!row)
            return;
        if (!row->toggleActionName().isEmpty() && name == row->toggleActionName()) {
            row->performToggleAction();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    ProfileRowView* view() const { return qobject_cast<ProfileRowView*>(object()); }
};

QAccessibleInterface* rowElementFactory(const QString&, QObject* object) {
    if (auto* row = qobject_cast<ProfileRowView*>(object))
        return new RowElement(row);
    return nullptr;
}

void installRowElementFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(rowElementFactory);
        return true;
    }();
    (void)installed;
}

QLabel* plainLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

} // namespace

ProfileRowView::ProfileRowView(const SidebarProfile& item, bool isSelected, ToggleHandler onToggle,
                               QWidget* parent)
    : QWidget(parent), m_onToggle(std::move(onToggle)), m_enabled(item.enabled),
      m_canToggle(item.canToggle) {
    installRowElementFactory();
    const Profile& profile = item.profile;
    const QString summary = profile.summary();

    m_checkbox = new QCheckBox;
    m_checkbox->setChecked(item.enabled);
    m_checkbox->setEnabled(item.canToggle);
    m_checkbox->setFocusPolicy(Qt::NoFocus);
    m_checkbox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    updateCheckboxColors();
    m_checkbox->setAccessibleName(localized("Enable %1").arg(profile.name));
    m_checkbox->setToolTip(checkboxHelp(item.canToggle));
    m_checkbox->setAccessibleDescription(checkboxHelp(item.canToggle));
    connect(m_checkbox, &QCheckBox::clicked, this, &ProfileRowView::checkboxClicked);

    m_name = plainLabel(profile.name);
    m_summary = plainLabel(summary);
    QFont small = m_summary->font();
    small.setPointSizeF(small.pointSizeF() - 1.5);
    m_summary->setFont(small);
    // Long texts are cut at the end rather than widening the list.
    for (QLabel* label : {m_name, m_summary})
        label->setMinimumWidth(1);
    const QColor primary =
        isSelected ? palette().color(QPalette::HighlightedText) : colors::label(palette());
    const QColor secondary =
        isSelected ? palette().color(QPalette::HighlightedText) : colors::secondaryLabel(palette());
    colors::setTextColor(m_name, primary);
    colors::setTextColor(m_summary, secondary);

    m_activeMark = new QLabel;
    m_activeMark->setPixmap(checkmark(checkmarkSide, secondary, devicePixelRatioF()));
    m_activeMark->setFixedSize(checkmarkSide, checkmarkSide);
    m_activeMark->setVisible(item.active);

    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    // The two lines sit together in the middle of the row.
    texts->addStretch();
    texts->addWidget(m_name);
    texts->addWidget(m_summary);
    texts->addStretch();

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 0, 4, 0);
    row->setSpacing(6);
    row->addWidget(m_checkbox, 0, Qt::AlignVCenter);
    row->addSpacing(8 - row->spacing());
    row->addLayout(texts, 1);
    row->addWidget(m_activeMark, 0, Qt::AlignVCenter);

    QStringList description{profile.name, summary};
    if (profile.isBuiltIn())
        description.append(localized("built-in"));
    if (!item.enabled)
        description.append(localized("disabled"));
    if (item.active)
        description.append(localized("active"));
    setAccessibleName(description.join(QStringLiteral(", ")));

    const QString tip = profile.name + QLatin1Char('\n') + summary;
    for (QWidget* widget : {static_cast<QWidget*>(this), static_cast<QWidget*>(m_name),
                            static_cast<QWidget*>(m_summary)})
        widget->setToolTip(tip);
}

void ProfileRowView::updateCheckboxColors() {
    // A box filled with the list's own background would vanish in a dark palette: there it is
    // filled with the button colour instead.
    QPalette boxPalette = m_checkbox->palette();
    const QPalette& own = palette();
    boxPalette.setColor(QPalette::Base, colors::isDark(own) ? own.color(QPalette::Button)
                                                            : own.color(QPalette::Base));
    m_checkbox->setPalette(boxPalette);
}

void ProfileRowView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange && m_checkbox)
        updateCheckboxColors();
    QWidget::changeEvent(event);
}

QString ProfileRowView::checkboxHelp(bool canToggle) {
    return canToggle
               ? localized("Disabled profiles aren\u2019t in the menu bar menu, so they can\u2019t "
                           "be turned on.")
               : localized("At least one profile must be enabled.");
}

QString ProfileRowView::toggleActionName() const {
    if (!m_canToggle)
        return {};
    return m_enabled ? localized("Disable") : localized("Enable");
}

void ProfileRowView::performToggleAction() {
    if (m_canToggle && m_onToggle)
        m_onToggle(!m_enabled);
}

void ProfileRowView::checkboxClicked() {
    if (m_onToggle)
        m_onToggle(m_checkbox->isChecked());
}

} // namespace nimbrel
