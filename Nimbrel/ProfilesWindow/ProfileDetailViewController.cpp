#include "Nimbrel/ProfilesWindow/ProfileDetailViewController.h"

#include "Nimbrel/Common/Announcer.h"
#include "Nimbrel/Common/Colors.h"
#include "Nimbrel/Common/ElidingLabel.h"
#include "Nimbrel/Common/Icons.h"
#include "Nimbrel/Common/InterfaceDisplayName.h"
#include "Nimbrel/ProfilesWindow/ProfileTile.h"
#include "NimbrelCore/Support/Localized.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>
#include <QVBoxLayout>

namespace nimbrel {

namespace {

constexpr int tileSide = 40;
constexpr int warningIconWidth = 16;

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

QLabel* makeLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* makeWrappingLabel(const QString& text) {
    QLabel* label = makeLabel(text);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

// ---- the "Active" badge

ActiveBadge::ActiveBadge(QWidget* parent) : QWidget(parent) {
    auto* dot = new QLabel;
    dot->setFixedSize(7, 7);
    dot->setObjectName(QStringLiteral("dot"));
    auto* label = makeLabel(localized("Active"));
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() - 2);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    setTextColor(label, colors::systemGreen(palette()));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 1, 8, 1);
    row->setSpacing(4);
    row->addWidget(dot);
    row->addWidget(label);
    setFixedHeight(18);
    setAccessibleName(localized("Active"));
}

void ActiveBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor background = colors::systemGreen(palette());
    background.setAlphaF(0.15f);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 9, 9);
    painter.fillPath(path, background);
    if (auto* dot = findChild<QLabel*>(QStringLiteral("dot"))) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colors::systemGreen(palette()));
        painter.drawEllipse(QRectF(dot->geometry()));
    }
}

// ---- the form

Announcer& ProfileDetailViewController::defaultAnnouncer() {
    return Announcer::system();
}

ProfileDetailViewController::ProfileDetailViewController(ProfileEditorModel& editor,
                                                         Announcer& announcer, QWidget* parent)
    : QWidget(parent), m_editor(editor), m_announcer(announcer), m_tile(new QLabel),
      m_titleLabel(new ElidingLabel), m_badge(new ActiveBadge), m_subtitleLabel(makeLabel({})),
      m_nameField(new QLineEdit), m_roundTripHint(makeLabel({})),
      m_localCheckbox(new QCheckBox(localized("Shape local network traffic"))),
      m_destinationsField(new QLineEdit), m_portField(new QLineEdit),
      m_protocolPopup(new QComboBox), m_localHint(makeWrappingLabel({})),
      m_notesField(new QLineEdit), m_statusIcon(new QLabel), m_statusLabel(new ElidingLabel),
      m_duplicateButton(new QPushButton(localized("Duplicate"))), m_content(new QWidget),
      m_placeholder(makeLabel(localized("No Profile Selected"))) {
    loadView();
    QPointer<ProfileDetailViewController> weak(this);
    m_observation = std::make_unique<ObservationLoop>([weak] {
        if (weak)
            weak->render();
    });
    m_observation->track();
}

ProfileDetailViewController::~ProfileDetailViewController() {
    // Controls that the form's grid has not placed yet belong to no view: free them here.
    m_observation.reset();
    for (QWidget* control : std::initializer_list<QWidget*>{
             m_nameField, m_roundTripHint, m_localCheckbox, m_destinationsField, m_portField,
             m_protocolPopup, m_localHint, m_notesField}) {
        if (!control->parent())
            delete control;
    }
}

void ProfileDetailViewController::loadView() {
    auto* stack = new QVBoxLayout(m_content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(makeHeader(), 0, Qt::AlignLeft);
    stack->addSpacing(18);
    stack->addWidget(makeForm(), 0, Qt::AlignLeft);

    // The content sits centred at the top with at least 28 points at each side; the footer
    // spans the bottom, 28 points in from the left and 20 from the right and the bottom.
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 20, 0, 20);
    root->setSpacing(0);
    auto* contentRow = new QHBoxLayout;
    contentRow->setContentsMargins(28, 0, 28, 0);
    contentRow->addStretch(1);
    contentRow->addWidget(m_content);
    contentRow->addStretch(1);
    root->addLayout(contentRow);
    root->addSpacing(24);
    root->addStretch(1);
    auto* footerRow = new QHBoxLayout;
    footerRow->setContentsMargins(28, 0, 20, 0);
    footerRow->addWidget(makeFooter());
    root->addLayout(footerRow);

    QFont placeholderFont = m_placeholder->font();
    placeholderFont.setPointSizeF(15);
    m_placeholder->setFont(placeholderFont);
    m_placeholder->setAlignment(Qt::AlignCenter);
    m_placeholder->setParent(this);
    updateColors();
}

QWidget* ProfileDetailViewController::makeHeader() {
    m_tile->setFixedSize(tileSide, tileSide);
    m_tile->setScaledContents(false);

    QFont titleFont = m_titleLabel->font();
    titleFont.setPointSizeF(17);
    titleFont.setWeight(QFont::DemiBold);
    m_titleLabel->setFont(titleFont);

    QFont small = m_subtitleLabel->font();
    small.setPointSizeF(small.pointSizeF() - 1);
    m_subtitleLabel->setFont(small);

    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(m_tile, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleRow->addWidget(m_titleLabel, 1, Qt::AlignVCenter);
    titleRow->addWidget(m_badge, 0, Qt::AlignVCenter);
    column->addLayout(titleRow);
    column->addWidget(m_subtitleLabel, 0, Qt::AlignLeft);
    row->addLayout(column, 1);
    m_badge->hide();
    return header;
}

QWidget* ProfileDetailViewController::makeFooter() {
    m_statusIcon->setFixedSize(warningIconWidth, warningIconWidth);
    m_statusIcon->hide();
    connect(m_duplicateButton, &QPushButton::clicked, this,
            &ProfileDetailViewController::duplicate);

    auto* footer = new QWidget;
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(m_statusIcon, 0, Qt::AlignVCenter);
    row->addWidget(m_statusLabel, 1, Qt::AlignVCenter);
    row->addWidget(m_duplicateButton, 0, Qt::AlignVCenter);
    return footer;
}

QWidget* ProfileDetailViewController::makeForm() {
    // The rows of the grid (name, conditions, scope, destinations, port, local network,
    // notes) are placed by the form's settings grid.
    auto* form = new QWidget;
    m_settingsGrid = new QGridLayout(form);
    m_settingsGrid->setContentsMargins(0, 0, 0, 0);
    m_settingsGrid->setVerticalSpacing(18);
    m_settingsGrid->setHorizontalSpacing(10);
    return form;
}

QLabel* ProfileDetailViewController::makeWarningIcon(const ProfileField& field) {
    auto* icon = new QLabel;
    icon->setFixedWidth(warningIconWidth);
    m_warnings.insert(field, icon);
    return icon;
}

void ProfileDetailViewController::updateColors() {
    setTextColor(m_subtitleLabel, colors::secondaryLabel(palette()));
    setTextColor(m_statusLabel, colors::systemRed(palette()));
    setTextColor(m_placeholder, colors::tertiaryLabel(palette()));
    m_statusIcon->setPixmap(icons::warningTriangle(
        warningIconWidth, Qt::white, colors::systemRed(palette()), devicePixelRatioF()));
}

void ProfileDetailViewController::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        updateColors();
        // The tile is drawn in the palette's accent colour.
        if (m_observation)
            m_observation->scheduleRerun();
    }
}

void ProfileDetailViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Centred in the whole pane.
    m_placeholder->setGeometry(rect());
}

void ProfileDetailViewController::showEmptyState() {
    m_displayedID.reset();
    m_content->hide();
    m_placeholder->show();
    m_duplicateButton->hide();
    m_statusIcon->hide();
    m_statusLabel->setText(QString());
    m_lastAnnouncedStatus.clear();
}

void ProfileDetailViewController::render() {
    Q_ASSERT(QThread::currentThread() == thread());
    ProfilesController& profiles = m_editor.profiles();
    ConditioningController& conditioning = m_editor.conditioning();

    observe(m_editor, &ProfileEditorModel::selectionChanged);
    const std::optional<QUuid> selection = m_editor.selection();
    // The drafts and the library are read through the lookups below.
    observe(m_editor, &ProfileEditorModel::draftsChanged);
    observe(m_editor, &ProfileEditorModel::profilesChanged);
    observe(conditioning, &ConditioningController::engineStateChanged);
    const std::optional<QUuid> activeID = conditioning.activeProfileID();
    const std::optional<EngineState> engineState = conditioning.engineState();

    const std::optional<Profile> stored =
        selection ? profiles.profile(*selection) : std::optional<Profile>();
    if (!stored || !m_editor.draft(*selection)) {
        showEmptyState();
        return;
    }
    const QUuid id = *selection;

    m_content->show();
    m_placeholder->hide();
    m_duplicateButton->show();
    m_displayedID = id;
    const bool isBuiltIn = stored->isBuiltIn();
    const bool isActive = activeID == id;

    // Header: the saved name (an unsaved edit changes the title only once it is saved).
    m_tile->setPixmap(
        QPixmap::fromImage(profileTileImage(isActive, tileSide, palette(), devicePixelRatioF())));
    m_titleLabel->setText(stored->name);
    m_titleLabel->setAccessibleName(stored->name);
    m_badge->setVisible(isActive);
    const QString kind = isBuiltIn ? localized("Built-in profile") : localized("Custom profile");
    QString state;
    const auto configuration = engineState ? engineState->configuration() : std::nullopt;
    if (const auto* active = engineState ? engineState->as<EngineState::Active>() : nullptr;
        active && configuration && configuration->profileID == id) {
        state = localized("Conditioning %1 (%2)")
                    .arg(interfaceDisplayName(active->interface), active->interface);
    } else if (engineState && engineState->as<EngineState::WaitingForNetwork>() && configuration &&
               configuration->profileID == id) {
        state = localized("Waiting for network");
    } else {
        state = m_editor.isEnabled(id) ? localized("Off") : localized("Disabled");
    }
    m_subtitleLabel->setText(localized("%1 \u00B7 %2").arg(kind, state));

    m_duplicateButton->setEnabled(m_editor.canDuplicate(id));

    const std::vector<ValidationIssue> issues = m_editor.issues(id);
    updateFooterStatus(issues.empty() ? std::nullopt
                                      : std::optional<QString>(issues.front().message));
}

void ProfileDetailViewController::updateFooterStatus(const std::optional<QString>& message) {
    m_statusIcon->setVisible(message.has_value());
    m_statusLabel->setText(message.value_or(QString()));
    if (message && *message != m_lastAnnouncedStatus)
        m_announcer.announce(*message, m_statusLabel, AnnouncementPriority::high);
    m_lastAnnouncedStatus = message.value_or(QString());
}

void ProfileDetailViewController::duplicate() {
    if (QWidget* focused = window()->focusWidget())
        focused->clearFocus();
    if (ProfileDetailDelegate* delegate = m_delegate.get())
        delegate->duplicateSelectedProfile();
}

} // namespace nimbrel
