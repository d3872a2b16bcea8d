/*
 * Shows one profile as an editable form and keeps it in step with the models. The constructor
 * builds the widgets once; from then on an ObservationLoop runs render(), which reads the
 * selection, draft, stored profile and engine state and writes them into the existing widgets, or
 * shows the placeholder when there is no profile. The builders file controls in maps keyed by
 * ProfileField, LinkDirection or TrafficScope, and the render functions find them there, so the
 * form must be complete before the loop starts. Signals of the controls carry the user's edits the
 * other way.
 */
#include "Nimbrel/ProfilesWindow/ProfileDetailViewController.h"

#include "Nimbrel/Common/Announcer.h"
#include "Nimbrel/Common/Beeper.h"
#include "Nimbrel/Common/Colors.h"
#include "Nimbrel/Common/ElidingLabel.h"
#include "Nimbrel/Common/Icons.h"
#include "Nimbrel/Common/InterfaceDisplayName.h"
#include "Nimbrel/Common/PlainToolTip.h"
#include "Nimbrel/ProfilesWindow/NumericFieldFormatter.h"
#include "Nimbrel/ProfilesWindow/ProfileTile.h"
#include "Nimbrel/ProfilesWindow/RoundedBoxView.h"
#include "Nimbrel/ProfilesWindow/Stepper.h"
#include "Nimbrel/ProfilesWindow/ValidationBorder.h"
#include "Nimbrel/ProfilesWindow/WrappingTextField.h"
#include "NimbrelCore/Support/Localized.h"
#include "NimbrelCore/Support/NumberFormat.h"
#include "NimbrelCore/Support/Text.h"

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
#include <QRegularExpression>
#include <QThread>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>
#include <string>

namespace nimbrel {

namespace {

constexpr int tileSide = 40;
// Stays reserved beside a field even without a warning, because the icon's label has this fixed
// width: a mark that comes or goes does not shift the row.
constexpr int warningIconWidth = 16;

QLabel* makeLabel(const QString& text) {
    auto* label = new QLabel(text);
    // QLabel's default format guesses, and would render a string that looks like HTML as rich
    // text; here a text is shown literally.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* makeWrappingLabel(const QString& text) {
    QLabel* label = makeLabel(text);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// A row label of a grid: right-aligned, in the label column.
QLabel* makeRowLabel(const QString& text) {
    QLabel* label = makeLabel(text);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// The font one point below the small system size, for hints.
QFont hintFont(QFont font) {
    // Expects a font sized in points, since pointSizeF() is -1 for one sized in pixels. The step
    // is 2 points from the font passed in: 10 becomes 8.
    font.setPointSizeF(font.pointSizeF() - 2);
    return font;
}

// A row of controls, side by side from the left.
QWidget* horizontalStack(std::initializer_list<QWidget*> views, int spacing) {
    // The stack has no parent yet; the caller's layout gives it one. The views become its children
    // as they are added, so they are deleted with it.
    auto* stack = new QWidget;
    auto* row = new QHBoxLayout(stack);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    for (QWidget* view : views)
        row->addWidget(view, 0, Qt::AlignVCenter);
    return stack;
}

// A small arrow pointing down or up, for the column headers of the conditions grid.
QPixmap columnArrow(bool down, const QColor& color, qreal devicePixelRatio) {
    constexpr int side = 9;
    // The pixmap is sized in device pixels while the drawing below stays in a square of 9 logical
    // units: at a ratio of 1.25 it is 12 pixels wide, from 11.25 rounded up. The ratio has to be
    // set before the painter begins, or the arrow would be drawn unscaled.
    QPixmap pixmap(int(std::ceil(side * devicePixelRatio)),
                   int(std::ceil(side * devicePixelRatio)));
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new QPixmap has undefined contents, so it must be cleared before something is drawn that
    // does not cover it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const double middle = side / 2.0;
    if (down) {
        // With a side of 9 the shaft runs down x = 4.5 from y = 1 to 7.5, and the head's two
        // strokes start at y = 4.5, 3 units to either side of the tip. The other branch is the
        // same arrow turned over, with its tip at y = 1.5.
        painter.drawLine(QPointF(middle, 1), QPointF(middle, side - 1.5));
        painter.drawPolyline(
            QPolygonF{{middle - 3, side - 4.5}, {middle, side - 1.5}, {middle + 3, side - 4.5}});
    } else {
        painter.drawLine(QPointF(middle, side - 1), QPointF(middle, 1.5));
        painter.drawPolyline(QPolygonF{{middle - 3, 4.5}, {middle, 1.5}, {middle + 3, 4.5}});
    }
    // The painter has to let go of the pixmap before it is handed to the caller; a pixmap should
    // not be copied while it is being painted on.
    painter.end();
    return pixmap;
}

// The text content type of the form's text fields: plain text, never completed or predicted.
void setPlainTextContentType(QWidget* field) {
    // Added to the hints that the field already has, so that none of those is lost.
    field->setInputMethodHints(field->inputMethodHints() | Qt::ImhNoPredictiveText);
}

} // namespace

// ---- the "Active" badge

ActiveBadge::ActiveBadge(QWidget* parent) : QWidget(parent) {
    // An empty label that only reserves a place in the row. paintEvent() looks it up by its object
    // name and paints the circle at its geometry, so the name here and the one there must stay the
    // same.
    auto* dot = new QLabel;
    dot->setFixedSize(7, 7);
    dot->setObjectName(QStringLiteral("dot"));
    auto* label = makeLabel(localized("Active"));
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() - 2);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    colors::setTextColor(label, colors::systemGreen(palette()));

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
    // The radius of 9 is half the fixed height of 18, which makes both ends full half circles; a
    // change of one number needs a change of the other.
    path.addRoundedRect(QRectF(rect()), 9, 9);
    painter.fillPath(path, background);
    if (auto* dot = findChild<QLabel*>(QStringLiteral("dot"))) {
        // Without this, the default pen would add a dark outline around the circle.
        painter.setPen(Qt::NoPen);
        painter.setBrush(colors::systemGreen(palette()));
        painter.drawEllipse(QRectF(dot->geometry()));
    }
}

// ---- the form

Announcer& ProfileDetailViewController::defaultAnnouncer() {
    return Announcer::system();
}

Beeper& ProfileDetailViewController::defaultBeeper() {
    return Beeper::system();
}

// The widgets are made here without a parent. loadView() puts them into layouts, or calls
// setParent() for the placeholder, and from then on the widget tree owns and deletes them.
ProfileDetailViewController::ProfileDetailViewController(ProfileEditorModel& editor,
                                                         Announcer& announcer, Beeper& beeper,
                                                         QWidget* parent)
    : QWidget(parent), m_editor(editor), m_announcer(announcer), m_beeper(beeper),
      m_tile(new QLabel), m_titleLabel(new ElidingLabel), m_badge(new ActiveBadge),
      m_subtitleLabel(makeLabel({})), m_nameField(new QLineEdit), m_roundTripHint(makeLabel({})),
      m_localCheckbox(new QCheckBox(localized("Shape local network traffic"))),
      m_destinationsField(new WrappingTextField), m_portField(new QLineEdit),
      m_protocolPopup(new QComboBox), m_localHint(makeWrappingLabel({})),
      m_notesField(new WrappingTextField), m_statusIcon(new QLabel),
      m_statusLabel(new ElidingLabel), m_duplicateButton(new QPushButton(localized("Duplicate"))),
      m_content(new QWidget), m_placeholder(makeLabel(localized("No Profile Selected"))) {
    // Has to come before the loop: render() uses the grid controls through maps that are filled
    // only while the form is built.
    loadView();
    // The callback may outlive the view, so it holds a QPointer, which turns null when the view is
    // gone, instead of a bare this.
    QPointer<ProfileDetailViewController> weak(this);
    m_observation = std::make_unique<ObservationLoop>([weak] {
        if (weak)
            weak->render();
    });
    m_observation->track();
}

ProfileDetailViewController::~ProfileDetailViewController() {
    // A field that loses the focus while the form goes commits nothing.
    m_isBeingDestroyed = true;
    // Stops the loop while all members still exist. The QPointer in its callback is not yet null
    // at this point, so it alone would not keep render() from running on a view that is being
    // taken apart.
    m_observation.reset();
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
    placeholderFont.setPixelSize(15);
    m_placeholder->setFont(placeholderFont);
    m_placeholder->setAlignment(Qt::AlignCenter);
    // The placeholder belongs to no layout. It lies over the pane as a plain child, and
    // resizeEvent() gives it the whole rectangle, which centres its text.
    m_placeholder->setParent(this);
    setKeyboardOrder();
    // Comes after the builders, because it goes through m_secondaryLabels and m_columnArrows,
    // which they fill; a label added to those lists later would keep its default look until the
    // next palette change.
    updateColors();
}

QWidget* ProfileDetailViewController::makeHeader() {
    m_tile->setFixedSize(tileSide, tileSide);
    // The tile's image is made at exactly this size and the screen's pixel ratio in render(), so
    // the label has nothing to scale.
    m_tile->setScaledContents(false);

    QFont titleFont = m_titleLabel->font();
    // Sizes in the form are given in device-independent pixels.
    titleFont.setPixelSize(17);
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
    titleRow->addWidget(m_titleLabel, 0, Qt::AlignVCenter);
    titleRow->addWidget(m_badge, 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    column->addLayout(titleRow);
    column->addWidget(m_subtitleLabel, 0, Qt::AlignLeft);
    row->addLayout(column, 1);
    // render() shows the badge when the shown profile is the active one. The explicit hide()
    // matters: without it the badge would appear together with its parent.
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
    // The stretch gives this label the spare width, which keeps the Duplicate button at the right
    // end even while the status text is empty.
    row->addWidget(m_statusLabel, 1, Qt::AlignVCenter);
    row->addWidget(m_duplicateButton, 0, Qt::AlignVCenter);
    return footer;
}

// ---- the settings grid

QWidget* ProfileDetailViewController::makeForm() {
    // Name.
    m_nameField->setAccessibleName(localized("Name"));
    m_nameField->setFixedWidth(260);
    watchTextField(m_nameField);
    addValidationBorder(ProfileField::name(), m_nameField);
    QWidget* nameRow = horizontalStack({m_nameField, makeWarningIcon(ProfileField::name())}, 5);

    // Besides the box, this call makes m_conditionsGrid and fills m_numberFields, m_unitPopups and
    // m_steppers. The input hints and the label column further down depend on them, so it cannot
    // move below those.
    QWidget* conditionsBox = makeConditionsBox();

    // Local network.
    connect(m_localCheckbox, &QCheckBox::clicked, this,
            &ProfileDetailViewController::localTrafficToggled);
    m_localCheckbox->setAccessibleDescription(localized(
        "When unchecked, printers, file servers and media receivers aren\u2019t affected."));
    m_localHint->setFont(hintFont(m_localHint->font()));
    // A wrapping label needs a width to wrap at: the field's, less the indent.
    m_localHint->setFixedWidth(410);
    // Labels in this list get the secondary colour from updateColors(), at the start and again at
    // each palette change.
    m_secondaryLabels.append(m_localHint);
    auto* localGroup = new QWidget;
    auto* localColumn = new QVBoxLayout(localGroup);
    localColumn->setContentsMargins(0, 0, 0, 0);
    localColumn->setSpacing(3);
    localColumn->addWidget(m_localCheckbox, 0, Qt::AlignLeft);
    auto* indented = new QHBoxLayout;
    // The indent of 20 and the hint's width of 410 add up to 430, the width of the destinations
    // and notes fields.
    indented->setContentsMargins(20, 0, 0, 0);
    indented->addWidget(m_localHint);
    localColumn->addLayout(indented);

    // Traffic scope: the buttons share one parent, so at most one of them is on.
    auto* scopeGroup = new QWidget;
    auto* scopeColumn = new QVBoxLayout(scopeGroup);
    scopeColumn->setContentsMargins(0, 0, 0, 0);
    scopeColumn->setSpacing(6);
    for (const TrafficScope scope : allTrafficScopes) {
        auto* button = new QRadioButton(title(scope));
        // clicked reports the user's action and stays silent for the setChecked() calls in
        // render(); with toggled, showing a draft would come back as an edit of it.
        connect(button, &QRadioButton::clicked, this,
                [this, button] { trafficScopeChanged(button); });
        m_scopeButtons[scope] = button;
        scopeColumn->addWidget(button, 0, Qt::AlignLeft);
    }
    scopeGroup->setAccessibleName(localized("Traffic scope"));

    // Destinations.
    m_destinationsField->setPlaceholderText(localized("All destinations"));
    m_destinationsField->setAccessibleName(localized("Destinations"));
    m_destinationsField->setFixedSize(430, 46);
    watchTextField(m_destinationsField);
    addValidationBorder(ProfileField::destinations(), m_destinationsField);
    QLabel* destinationsHint = makeWrappingLabel(
        localized("IP addresses or subnets, such as 192.168.1.20 or 10.0.0.0/24."));
    destinationsHint->setFont(hintFont(destinationsHint->font()));
    destinationsHint->setFixedWidth(430);
    m_secondaryLabels.append(destinationsHint);
    auto* destinationsColumn = new QWidget;
    auto* destinationsStack = new QVBoxLayout(destinationsColumn);
    destinationsStack->setContentsMargins(0, 0, 0, 0);
    destinationsStack->setSpacing(3);
    destinationsStack->addWidget(
        horizontalStack({m_destinationsField, makeWarningIcon(ProfileField::destinations())}, 5), 0,
        Qt::AlignLeft);
    destinationsStack->addWidget(destinationsHint);

    // Port and protocol.
    m_portField->setAlignment(Qt::AlignLeft);
    m_portField->setPlaceholderText(localized("Any"));
    m_portField->setAccessibleName(localized("Port"));
    m_portField->setFixedWidth(100);
    watchTextField(m_portField);
    addValidationBorder(ProfileField::port(), m_portField);
    // The items must stand in the order of allTransportProtocols, because render() uses a position
    // in that array as the item index. The titles are provisional: render() sets them again once
    // it knows whether a port is given.
    for (const TransportProtocol transport : allTransportProtocols)
        m_protocolPopup->addItem(title(transport, false), rawValue(transport));
    // activated is emitted for the user's choice only; currentIndexChanged would also report the
    // setCurrentIndex() call in render().
    connect(m_protocolPopup, &QComboBox::activated, this,
            &ProfileDetailViewController::protocolChanged);
    m_protocolPopup->setAccessibleName(localized("Protocol"));
    QWidget* portRow =
        horizontalStack({m_portField, m_protocolPopup, makeWarningIcon(ProfileField::port())}, 5);

    // Notes: several lines, wrapped.
    m_notesField->setAllowsLineBreaks(true);
    m_notesField->setAccessibleName(localized("Notes"));
    m_notesField->setFixedSize(430, 46);
    watchTextField(m_notesField);

    for (QWidget* field : std::initializer_list<QWidget*>{m_nameField, m_destinationsField,
                                                          m_portField, m_notesField})
        setPlainTextContentType(field);
    for (QLineEdit* field : std::as_const(m_numberFields))
        setPlainTextContentType(field);

    auto* form = new QWidget;
    m_settingsGrid = new QGridLayout(form);
    m_settingsGrid->setContentsMargins(0, 0, 0, 0);
    m_settingsGrid->setVerticalSpacing(18);
    m_settingsGrid->setHorizontalSpacing(10);
    // With top set, label and value hang from the top of the row, for values of several lines;
    // otherwise both are centred on it.
    const auto addRow = [this](int row, const QString& label, QWidget* value, bool top) {
        QLabel* rowLabel = makeRowLabel(label);
        if (top) {
            // Level with the first line of the field beside it.
            rowLabel->setAlignment(Qt::AlignRight | Qt::AlignTop);
            rowLabel->setContentsMargins(0, 4, 0, 0);
        }
        const Qt::Alignment vertical = top ? Qt::AlignTop : Qt::AlignVCenter;
        m_settingsGrid->addWidget(rowLabel, row, 0, Qt::AlignRight | vertical);
        m_settingsGrid->addWidget(value, row, 1, Qt::AlignLeft | vertical);
    };
    addRow(0, localized("Name:"), nameRow, false);
    // The span of two columns lets the box use the full width, and is also what makes
    // labelColumnFields() pass over it when it measures the labels.
    m_settingsGrid->addWidget(conditionsBox, 1, 0, 1, 2);
    addRow(2, localized("Traffic scope:"), scopeGroup, true);
    addRow(3, localized("Destinations:"), destinationsColumn, true);
    addRow(4, localized("Port:"), portRow, false);
    addRow(5, localized("Local network:"), localGroup, true);
    addRow(6, localized("Notes:"), m_notesField, true);

    // One label column for both grids, wide enough for the widest label of either.
    double widest = 0;
    bool anyLabel = false;
    for (QLabel* label : labelColumnFields({m_conditionsGrid, m_settingsGrid})) {
        widest = std::max(widest, double(label->sizeHint().width()));
        anyLabel = true;
    }
    // Measured once, while the form is built, from the size hints that the labels have at that
    // moment. Both grids must therefore be filled before this point.
    m_labelColumnWidth = labelColumnWidth(anyLabel ? std::optional(widest) : std::nullopt);
    m_settingsGrid->setColumnMinimumWidth(0, m_labelColumnWidth);
    m_conditionsGrid->setColumnMinimumWidth(0, m_labelColumnWidth - 1);
    return form;
}

void ProfileDetailViewController::setKeyboardOrder() {
    // The keyboard moves through the form as it reads: row by row, left to right (the
    // controls were made in another order), then to the footer's Duplicate button. Set once
    // the form and the footer are both inside this view: Qt orders only widgets of one window.
    std::vector<QWidget*> order{m_nameField};
    // The makers stand for the rows of the conditions grid and the directions for its columns. For
    // each cell the number field comes first, then the control beside it: the unit popup for
    // bandwidth, the stepper for delay and packet loss.
    for (const auto& row :
         {&ProfileField::bandwidth, &ProfileField::delay, &ProfileField::packetLoss}) {
        for (const LinkDirection direction : allLinkDirections) {
            const ProfileField field = row(direction);
            order.push_back(m_numberFields.value(field));
            if (field.is<ProfileField::Bandwidth>())
                order.push_back(m_unitPopups.at(direction));
            else
                order.push_back(m_steppers.value(field));
        }
    }
    for (const TrafficScope scope : allTrafficScopes)
        order.push_back(m_scopeButtons.at(scope));
    order.insert(order.end(), {m_destinationsField, m_portField, m_protocolPopup, m_localCheckbox,
                               m_notesField, m_duplicateButton});
    // Each call places one widget right behind its predecessor, so the pairs have to be linked
    // from front to back: the first with the second, then the second with the third. In another
    // order, a later call would tear apart a link made before.
    for (std::size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

// Collects the labels with text that stand alone in column 0 of the grids, for measuring the
// shared label column. A null grid is skipped, and a row without an item in that column, such as
// the header row of the conditions grid, adds nothing.
QList<QLabel*> ProfileDetailViewController::labelColumnFields(const QList<QGridLayout*>& grids) {
    QList<QLabel*> fields;
    for (QGridLayout* grid : grids) {
        if (!grid)
            continue;
        for (int row = 0; row < grid->rowCount(); ++row) {
            QLayoutItem* item = grid->itemAtPosition(row, 0);
            // A cell merged over several columns (the conditions box) is not a label.
            int itemRow = 0, column = 0, rowSpan = 0, columnSpan = 0;
            if (!item)
                continue;
            grid->getItemPosition(grid->indexOf(item), &itemRow, &column, &rowSpan, &columnSpan);
            // itemAtPosition() returns a merged item for each cell it covers. Comparing with the
            // item's first row keeps one that spans several rows from being listed twice, and the
            // column span excludes the conditions box, which spans 2.
            if (itemRow != row || columnSpan != 1)
                continue;
            if (auto* label = qobject_cast<QLabel*>(item->widget());
                label && !label->text().isEmpty())
                fields.append(label);
        }
    }
    return fields;
}

// Adds 16 to the widest label, rounded up, but never goes below 118. A widest label of 110.4 gives
// 111 + 16 = 127; one of 90 would give 106 and is raised to 118, which is also the answer when
// there was no label to measure.
int ProfileDetailViewController::labelColumnWidth(std::optional<double> widest) {
    constexpr int narrowest = 118;
    if (!widest)
        return narrowest;
    return std::max(16 + int(std::ceil(*widest)), narrowest);
}

// Splits at each comma, space, semicolon or line break and drops the empty parts, so "a, b;c"
// gives a, b and c although a comma and a space stand together. A tab does not separate.
// renderTexts() compares such lists to decide whether the field has to be rewritten.
QStringList ProfileDetailViewController::destinationTokens(const QString& text) {
    static const QRegularExpression separators(QStringLiteral("[, ;\\n]"));
    return text.split(separators, Qt::SkipEmptyParts);
}

// ---- the conditions box

QWidget* ProfileDetailViewController::makeConditionsBox() {
    QWidget* downloadHeader = makeColumnHeader(localized("Download"), true);
    QWidget* uploadHeader = makeColumnHeader(localized("Upload"), false);

    m_roundTripHint->setFont(hintFont(m_roundTripHint->font()));
    m_secondaryLabels.append(m_roundTripHint);

    auto* box = new RoundedBoxView;
    m_conditionsGrid = new QGridLayout(box);
    // The grid starts at the box's left edge, so its label column lines up with the form's.
    m_conditionsGrid->setContentsMargins(0, 12, 16, 12);
    m_conditionsGrid->setVerticalSpacing(10);
    m_conditionsGrid->setHorizontalSpacing(10);
    m_conditionsGrid->addWidget(downloadHeader, 0, 1, Qt::AlignLeft | Qt::AlignBottom);
    m_conditionsGrid->addWidget(uploadHeader, 0, 2, Qt::AlignLeft | Qt::AlignBottom);

    const auto addRow = [this](int row, const QString& label, QWidget* down, QWidget* up) {
        m_conditionsGrid->addWidget(makeRowLabel(label), row, 0, Qt::AlignRight | Qt::AlignVCenter);
        m_conditionsGrid->addWidget(down, row, 1, Qt::AlignLeft | Qt::AlignVCenter);
        m_conditionsGrid->addWidget(up, row, 2, Qt::AlignLeft | Qt::AlignVCenter);
    };
    addRow(1, localized("Bandwidth:"), makeBandwidthCell(LinkDirection::downlink),
           makeBandwidthCell(LinkDirection::uplink));
    addRow(2, localized("Delay:"), makeSteppedCell(ProfileField::delay(LinkDirection::downlink)),
           makeSteppedCell(ProfileField::delay(LinkDirection::uplink)));
    addRow(3, localized("Packet loss:"),
           makeSteppedCell(ProfileField::packetLoss(LinkDirection::downlink)),
           makeSteppedCell(ProfileField::packetLoss(LinkDirection::uplink)));
    // Under both direction columns, never under the labels.
    m_conditionsGrid->addWidget(m_roundTripHint, 4, 1, 1, 2, Qt::AlignLeft | Qt::AlignVCenter);
    // An empty column behind the two directions takes up the spare width, so that these keep their
    // natural width and stay at the left.
    m_conditionsGrid->setColumnStretch(3, 1);
    return box;
}

QWidget* ProfileDetailViewController::makeColumnHeader(const QString& title, bool down) {
    auto* arrow = new QLabel;
    // The same 9 by 9 as the picture that columnArrow() draws. The label gets that picture from
    // updateColors(), which is why the list keeps the arrow's direction with it.
    arrow->setFixedSize(9, 9);
    m_columnArrows.emplace_back(arrow, down);
    QLabel* label = makeLabel(title.toUpper());
    QFont font = hintFont(label->font());
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    m_secondaryLabels.append(label);
    QWidget* header = horizontalStack({arrow, label}, 3);
    // The column's title is part of each field's own name.
    header->setAccessibleName(QString());
    return header;
}

QWidget* ProfileDetailViewController::makeBandwidthCell(LinkDirection direction) {
    const QString name = localizedName(direction);
    // Megabits are only the rule to start with: renderTexts() sets the rule for the draft's own
    // unit before it puts a text into the field.
    QLineEdit* field = makeNumberField(ProfileField::bandwidth(direction),
                                       NumericInputRule::bandwidth(BandwidthUnit::mbps),
                                       localized("%1 bandwidth").arg(name));
    field->setPlaceholderText(localized("Unlimited"));
    field->setAccessibleDescription(localized("Leave empty for no limit."));

    auto* popup = new QComboBox;
    // In the order of allBandwidthUnits, since render() selects the item by the unit's position
    // there.
    for (const BandwidthUnit unit : allBandwidthUnits)
        popup->addItem(symbol(unit), rawValue(unit));
    connect(popup, &QComboBox::activated, this, [this, popup] { unitChanged(popup); });
    popup->setAccessibleName(localized("%1 bandwidth unit").arg(name));
    m_unitPopups[direction] = popup;

    return horizontalStack({field, popup, makeWarningIcon(ProfileField::bandwidth(direction))}, 5);
}

// Builds the cell of a delay or a packet loss field: whatever is not a delay is treated as packet
// loss, with its rule, step and unit sign. A bandwidth field must not be passed here; it would get
// the wrong rule.
QWidget* ProfileDetailViewController::makeSteppedCell(const ProfileField& field) {
    const LinkDirection direction = field.direction().value_or(LinkDirection::downlink);
    const QString name = localizedName(direction);
    const bool isDelay = field.is<ProfileField::Delay>();
    const NumericInputRule rule =
        isDelay ? NumericInputRule::delay() : NumericInputRule::packetLoss();
    const QString label = isDelay ? localized("%1 delay in milliseconds").arg(name)
                                  : localized("%1 packet loss percentage").arg(name);

    QLineEdit* numberField = makeNumberField(field, rule, label);
    // The upper end comes from the rule that filters the typing, so the arrows and the keyboard
    // share one maximum.
    auto* stepper =
        new Stepper(0, rule.maximum(),
                    isDelay ? double(ProfileDraft::delayStep) : ProfileDraft::packetLossStep);
    stepper->setAccessibleName(label);
    connect(stepper, &Stepper::stepped, this, [this, stepper] { stepperChanged(stepper); });
    m_steppers.insert(field, stepper);

    QLabel* unit = makeLabel(isDelay ? localized("ms") : localized("%"));
    m_secondaryLabels.append(unit);
    return horizontalStack({numberField, stepper, unit, makeWarningIcon(field)}, 5);
}

QLineEdit* ProfileDetailViewController::makeNumberField(const ProfileField& field,
                                                        const NumericInputRule& rule,
                                                        const QString& accessibilityLabel) {
    auto* numberField = new QLineEdit;
    numberField->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The field is the formatter's parent, so both go together. The map entry lets renderTexts()
    // change the rule and show a text past the filter.
    auto* formatter = new NumericFieldFormatter(rule, m_beeper, std::nullopt, numberField);
    formatter->attach(numberField);
    m_formatters.insert(field, formatter);
    numberField->setAccessibleName(accessibilityLabel);
    numberField->setFixedWidth(80);
    watchTextField(numberField);
    addValidationBorder(field, numberField);
    m_numberFields.insert(field, numberField);
    return numberField;
}

// The key must be the one given to makeWarningIcon() for the same control, since renderMarks()
// takes the key of an icon to look up the border. A second border under one key would replace the
// first in the map.
void ProfileDetailViewController::addValidationBorder(const ProfileField& field, QWidget* control) {
    m_validationBorders.insert(field, new ValidationBorder(control));
}

// renderMarks() goes through these icons, so a field that has none gets no border or description
// for its issue either; the issue can then appear only in the footer.
QLabel* ProfileDetailViewController::makeWarningIcon(const ProfileField& field) {
    auto* icon = new QLabel;
    icon->setFixedWidth(warningIconWidth);
    m_warnings.insert(field, icon);
    return icon;
}

// The colours are worked out from the palette of this moment, so they have to be set again
// whenever it changes. The triangles beside the fields are not among them: renderMarks() draws
// those, in the run that changeEvent() schedules.
void ProfileDetailViewController::updateColors() {
    colors::setTextColor(m_subtitleLabel, colors::secondaryLabel(palette()));
    colors::setTextColor(m_statusLabel, colors::systemRed(palette()));
    colors::setTextColor(m_placeholder, colors::tertiaryLabel(palette()));
    m_statusIcon->setPixmap(icons::warningTriangle(
        warningIconWidth, Qt::white, colors::systemRed(palette()), devicePixelRatioF()));
    for (QLabel* label : m_secondaryLabels)
        colors::setTextColor(label, colors::secondaryLabel(palette()));
    for (const auto& [arrow, down] : m_columnArrows)
        arrow->setPixmap(columnArrow(down, colors::secondaryLabel(palette()), devicePixelRatioF()));
}

void ProfileDetailViewController::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The loop is null until the constructor has made it and again after the destructor has
    // dropped it, hence the check before the rerun is scheduled.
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

// Besides hiding the form, this forgets what was shown. Without an m_displayedID the next profile
// counts as a new one, so that even a field with the focus is filled, and with the last status
// cleared its first issue is announced although the message may be the same as before.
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

    // The observe() calls name the signals on which this run depends. They all stand before the
    // early return for the empty state, so that an empty pane also notices a selection or a
    // profile that arrives later.
    observe(m_editor, &ProfileEditorModel::selectionChanged);
    const std::optional<QUuid> selection = m_editor.selection();
    // The drafts and the library are read through the lookups below.
    observe(m_editor, &ProfileEditorModel::draftsChanged);
    observe(m_editor, &ProfileEditorModel::profilesChanged);
    observe(conditioning, &ConditioningController::engineStateChanged);
    const std::optional<QUuid> activeID = conditioning.activeProfileID();
    const std::optional<EngineState> engineState = conditioning.engineState();

    // Each lookup depends on the one before: no selection means no stored profile, and without a
    // stored profile no draft is asked for. Past the check below, the selection can therefore be
    // dereferenced, and a selected profile that is no longer in the library leads to the empty
    // state.
    const std::optional<Profile> stored =
        selection ? profiles.profile(*selection) : std::optional<Profile>();
    const std::optional<ProfileDraft> draft =
        stored ? m_editor.draft(*selection) : std::optional<ProfileDraft>();
    if (!stored || !draft) {
        showEmptyState();
        return;
    }
    const QUuid id = *selection;

    m_content->show();
    m_placeholder->hide();
    m_duplicateButton->show();
    // Must be read before m_displayedID is overwritten in the next line, or it would always be
    // true and a focused field would keep the text of the profile shown before.
    const bool sameProfile = m_displayedID == id;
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
    // The engine's state is told only when its configuration names this profile. While the engine
    // works for another one, the text falls through to Off, or to Disabled when the editor does
    // not count this profile as enabled. The badge goes by activeProfileID() instead.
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
    // Both parts go in with a single arg() call, which fills the places in one pass; with two
    // chained calls, a percent sign and digit inside the first text could be taken for a place to
    // fill.
    m_subtitleLabel->setText(localized("%1 \u00B7 %2").arg(kind, state));

    renderTexts(*draft, sameProfile);

    const bool custom = !isBuiltIn;
    // Entries of only spaces and tabs do not count: a list holding just " " leaves this false, and
    // the local network checkbox stays available.
    const bool destinationsListed = std::any_of(
        draft->destinationTexts.begin(), draft->destinationTexts.end(),
        [](const QString& entry) { return !text::trimmedSpacesAndTabs(entry).isEmpty(); });
    const bool hasPort = !text::trimmedSpacesAndTabs(draft->portText).isEmpty();

    // Per direction: the unit, whether it can be chosen, and the steppers' positions.
    for (const LinkDirection direction : allLinkDirections) {
        const ProfileDraft::Direction& texts = (*draft)[direction];
        if (QComboBox* popup = m_unitPopups.at(direction)) {
            const auto unit =
                std::find(allBandwidthUnits.begin(), allBandwidthUnits.end(), texts.unit);
            popup->setCurrentIndex(int(unit - allBandwidthUnits.begin()));
            // An empty bandwidth means no limit, and then there is no number for a unit to apply
            // to. For a built-in profile the popup is off in either case.
            popup->setEnabled(custom && !text::trimmedSpacesAndTabs(texts.bandwidthText).isEmpty());
        }
        if (Stepper* delay = m_steppers.value(ProfileField::delay(direction))) {
            // Whole milliseconds in ASCII digits, whatever the locale; 0 when it does not read.
            const std::string digits = text::trimmedSpacesAndTabs(texts.delayText).toStdString();
            double value = 0;
            const char* end = digits.data() + digits.size();
            const auto [rest, error] = std::from_chars(digits.data(), end, value);
            // The whole text has to be the number: "12" gives 12, while "12 ms" stops at the
            // space, short of the end, and gives 0. An empty text fails to parse and gives 0 too.
            // from_chars() also accepts "inf" and "nan", which isfinite() rejects.
            delay->setValue(error == std::errc() && rest == end && std::isfinite(value) ? value
                                                                                        : 0);
        }
        if (Stepper* loss = m_steppers.value(ProfileField::packetLoss(direction))) {
            // Unlike the delay, this is read with the draft's locale, as a percentage may have
            // decimals. A text that does not parse puts the stepper at 0 and leaves the field's
            // text alone.
            const auto value = numbers::parseDecimal(
                text::trimmedSpacesAndTabs(texts.packetLossText), draft->locale());
            loss->setValue(value.value_or(0));
        }
    }

    m_localCheckbox->setChecked(draft->shapesLocalTraffic);

    // Only the wording depends on the port. The items are renamed in place and not rebuilt, so
    // their raw values and positions stay valid.
    for (std::size_t i = 0; i < allTransportProtocols.size(); ++i)
        m_protocolPopup->setItemText(int(i), title(allTransportProtocols[i], hasPort));
    const auto transport =
        std::find(allTransportProtocols.begin(), allTransportProtocols.end(), draft->transport);
    // A transport that is not in the list selects the first item, since the position behind the
    // last one is not a valid index.
    m_protocolPopup->setCurrentIndex(transport == allTransportProtocols.end()
                                         ? 0
                                         : int(transport - allTransportProtocols.begin()));

    // The visible hint and the checkbox's accessible description say the same thing in both
    // branches, so they have to be changed together. While destinations are listed, the checkbox
    // is also disabled further down.
    if (destinationsListed) {
        m_localHint->setText(localized(
            "Listed destinations are conditioned even if they\u2019re on the local network."));
        m_localCheckbox->setAccessibleDescription(
            localized("Not available while destinations are listed. Listed destinations are "
                      "conditioned even if they\u2019re on the local network."));
    } else {
        m_localHint->setText(localized(
            "Printers, file servers and media receivers aren\u2019t affected when unchecked."));
        m_localCheckbox->setAccessibleDescription(localized(
            "When unchecked, printers, file servers and media receivers aren\u2019t affected."));
    }

    // The buttons exclude each other, and Qt ignores setChecked(false) on the one that is on. The
    // old choice goes off when the button of the draft's scope is switched on, whichever of them
    // the loop reaches first.
    for (const auto& [scope, button] : m_scopeButtons)
        button->setChecked(scope == draft->trafficScope);

    // A built-in profile shows its values without letting them be edited. The unit popups are
    // missing here because their state also depends on the bandwidth text and was set above.
    for (QWidget* control : std::initializer_list<QWidget*>{
             m_nameField, m_notesField, m_destinationsField, m_portField, m_protocolPopup})
        control->setEnabled(custom);
    for (const auto& [scope, button] : m_scopeButtons)
        button->setEnabled(custom);
    for (QLineEdit* field : std::as_const(m_numberFields))
        field->setEnabled(custom);
    for (Stepper* stepper : std::as_const(m_steppers))
        stepper->setEnabled(custom);
    m_localCheckbox->setEnabled(custom && !destinationsListed);
    m_duplicateButton->setEnabled(m_editor.canDuplicate(id));

    // From the stored profile: unsaved delays do not change it.
    const std::int64_t roundTrip = stored->addedRoundTripMilliseconds();
    m_roundTripHint->setText(
        roundTrip > 0 ? localized("Leave bandwidth empty for no limit. Adds %1\u00A0ms to the "
                                  "round trip.")
                            .arg(roundTrip)
                      : localized("Leave bandwidth empty for no limit."));

    renderMarks(id);
}

// The window's focus widget stays the same while another window is active, so a text being typed
// survives a render that happens in the background.
void ProfileDetailViewController::renderTexts(const ProfileDraft& draft, bool sameProfile) {
    // The field with the keyboard focus keeps its text and caret while the same profile stays
    // shown; every other field shows the draft, and is written only when its text differs.
    // A field an undo or redo restored is filled too: left alone, its stale text would be
    // saved again when its editing ends.
    const QWidget* editing = sameProfile ? window()->focusWidget() : nullptr;
    if (editing && editing == m_refreshedField)
        editing = nullptr;
    // Counts for one run only: from the next run on, the restored field is protected again while
    // it has the focus.
    m_refreshedField = nullptr;
    // Setting an equal text would still do harm: QLineEdit::setText() moves the caret to the end,
    // clears the selection and empties the undo history.
    const auto setLine = [editing](QLineEdit* field, const QString& text) {
        if (field != editing && field->text() != text)
            field->setText(text);
    };
    const auto setWrapping = [editing](WrappingTextField* field, const QString& text) {
        if (field != editing && field->text() != text)
            field->setTextQuietly(text);
    };

    setLine(m_nameField, draft.name);
    setWrapping(m_notesField, draft.notes);
    for (const LinkDirection direction : allLinkDirections) {
        // The new rule is set even for the field being edited, whose text is left alone, so that
        // its next keystroke is tested against the unit now chosen.
        const ProfileDraft::Direction& texts = draft[direction];
        // The bandwidth rule follows the unit before the texts are shown.
        if (NumericFieldFormatter* formatter =
                m_formatters.value(ProfileField::bandwidth(direction)))
            formatter->setRule(NumericInputRule::bandwidth(texts.unit));
        const std::pair<ProfileField, QString> numbers[] = {
            {ProfileField::bandwidth(direction), texts.bandwidthText},
            {ProfileField::delay(direction), texts.delayText},
            {ProfileField::packetLoss(direction), texts.packetLossText},
        };
        for (const auto& [field, text] : numbers) {
            QLineEdit* control = m_numberFields.value(field);
            NumericFieldFormatter* formatter = m_formatters.value(field);
            if (!control || control == editing || control->text() == text)
                continue;
            // A draft's text may break the current rule, for example after a change to a unit with
            // a lower maximum, so it is shown without a test.
            if (formatter)
                formatter->showText(control, text);
            else
                control->setText(text);
        }
    }
    setLine(m_portField, draft.portText);
    // Compared entry by entry, not as one string: with "a;b" in the field and the entries a and b
    // in the draft, the separators the user chose stay. Only a real difference rewrites the field,
    // and then with a comma and a space.
    if (m_destinationsField != editing &&
        destinationTokens(m_destinationsField->text()) != draft.destinationTexts)
        m_destinationsField->setTextQuietly(draft.destinationTexts.join(QStringLiteral(", ")));

    // What each field now shows from the models: ending its editing with this text unchanged
    // saves nothing.
    for (QWidget* field : textFields()) {
        // Records the text as the field shows it, which may differ from the draft in its
        // separators. The field being edited keeps its older entry, so that what was typed since
        // still counts as a change.
        if (field != editing)
            m_settledTexts.insert(field, fieldText(field));
    }
}

// Looks up the first issue for each field that has an icon, then sets or clears the icon, tooltip,
// border and accessible description together. The clearing matters as much as the marking: a field
// whose issue is gone loses its mark in the same run.
void ProfileDetailViewController::renderMarks(const QUuid& id) {
    const std::vector<ValidationIssue> issues = m_editor.issues(id);
    for (auto entry = m_warnings.cbegin(); entry != m_warnings.cend(); ++entry) {
        const ProfileField& field = entry.key();
        QLabel* icon = entry.value();
        // Only the first issue of a field is shown beside it; a second one appears when the first
        // is solved.
        const auto issue =
            std::find_if(issues.begin(), issues.end(),
                         [&field](const ValidationIssue& i) { return i.field == field; });
        const bool marked = issue != issues.end();
        if (marked)
            icon->setPixmap(icons::warningTriangle(
                warningIconWidth, Qt::white, colors::systemRed(palette()), devicePixelRatioF()));
        else
            icon->clear();
        // The message can quote what the user typed ("<b>x</b>" is not an address).
        icon->setToolTip(marked ? plainToolTip(issue->message) : QString());

        // The three single fields have members of their own; the rest, bandwidth, delay and packet
        // loss in each direction, are found in the map by the same key as the icon.
        QWidget* control = nullptr;
        if (field.is<ProfileField::Name>())
            control = m_nameField;
        else if (field.is<ProfileField::Destinations>())
            control = m_destinationsField;
        else if (field.is<ProfileField::Port>())
            control = m_portField;
        else
            control = m_numberFields.value(field);
        if (!control)
            continue;
        if (ValidationBorder* border = m_validationBorders.value(field))
            border->setBorderWidth(marked ? 2 : 0);
        // A bandwidth field keeps its own help while it has no issue.
        const QString help = field.is<ProfileField::Bandwidth>()
                                 ? localized("Leave empty for no limit.")
                                 : QString();
        // Written at each run, so a description set while the form was built does not last. That
        // is why the help of the bandwidth fields is given here once more.
        control->setAccessibleDescription(marked ? issue->message : help);
    }

    // The footer has room for one message, the first in the order in which the editor lists the
    // issues.
    updateFooterStatus(issues.empty() ? std::nullopt
                                      : std::optional<QString>(issues.front().message));
}

// Shows the message, or clears the line for nullopt, and announces only a message that differs
// from the last. Since render() runs for each change of a draft, the same problem would otherwise
// be announced again and again during typing.
void ProfileDetailViewController::updateFooterStatus(const std::optional<QString>& message) {
    m_statusIcon->setVisible(message.has_value());
    m_statusLabel->setText(message.value_or(QString()));
    if (message && *message != m_lastAnnouncedStatus)
        m_announcer.announce(*message, m_statusLabel, AnnouncementPriority::high);
    // Also stored when there is no message. The sequence A, A announces A once, whereas A, none, A
    // announces it twice, because the problem went away in between.
    m_lastAnnouncedStatus = message.value_or(QString());
}

// The editing ends before the delegate is asked, so that the field in use is dealt with before a
// copy is made. Without a delegate the click does no more than that.
void ProfileDetailViewController::duplicate() {
    endEditing();
    if (ProfileDetailDelegate* delegate = m_delegate.get())
        delegate->duplicateSelectedProfile();
}

} // namespace nimbrel
