#include "Nimbrel/ProfilesWindow/ProfileSidebarViewController.h"

#include "Nimbrel/Common/Colors.h"
#include "Nimbrel/Common/Icons.h"
#include "Nimbrel/ProfilesWindow/FooterButton.h"
#include "NimbrelCore/Support/Localized.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

namespace nimbrel {

namespace {

// Where a row keeps the id of its profile; group rows keep none.
constexpr int profileIDRole = Qt::UserRole + 1;
constexpr int headerRowHeight = 28;
constexpr int profileRowHeight = 40;

QFrame* separator(QFrame::Shape shape) {
    auto* line = new QFrame;
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

} // namespace

// ---- the tree

ProfileOutlineView::ProfileOutlineView(QWidget* parent) : QTreeWidget(parent) {}

void ProfileOutlineView::mousePressEvent(QMouseEvent* event) {
    if (!indexAt(event->position().toPoint()).isValid()) {
        clearSelection();
        setCurrentItem(nullptr);
        event->accept();
        return;
    }
    QTreeWidget::mousePressEvent(event);
}

// ---- rows

ProfileRowView::ProfileRowView(const SidebarProfile& item, QWidget* parent) : QWidget(parent) {
    auto* name = new QLabel(item.profile.name);
    name->setTextFormat(Qt::PlainText);
    auto* summary = new QLabel(item.profile.summary());
    summary->setTextFormat(Qt::PlainText);
    QFont small = summary->font();
    small.setPointSizeF(small.pointSizeF() - 1.5);
    summary->setFont(small);
    QPalette secondary = summary->palette();
    secondary.setColor(QPalette::WindowText, colors::secondaryLabel(palette()));
    summary->setPalette(secondary);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(2, 0, 4, 0);
    column->setSpacing(2);
    column->addStretch();
    column->addWidget(name);
    column->addWidget(summary);
    column->addStretch();
    setToolTip(item.profile.name + QLatin1Char('\n') + item.profile.summary());
}

// ---- the sidebar

ProfileSidebarViewController::ProfileSidebarViewController(ProfileEditorModel& editor,
                                                           QWidget* parent)
    : QWidget(parent), m_editor(editor), m_outlineView(new ProfileOutlineView),
      m_actionButton(new QToolButton),
      m_removeButton(new FooterButton(&icons::remove, localized("Delete Profile"))),
      m_builtInHeader{localized("Built-in")}, m_customHeader{localized("Custom")} {
    loadView();
    // The loop holds the sidebar weakly: it lives in a field of the sidebar and ends with it.
    QPointer<ProfileSidebarViewController> weak(this);
    m_observation = std::make_unique<ObservationLoop>([weak] {
        if (weak)
            weak->reload();
    });
    m_observation->track();
}

void ProfileSidebarViewController::loadView() {
    m_outlineView->setColumnCount(1);
    m_outlineView->setHeaderHidden(true);
    m_outlineView->setRootIsDecorated(false);
    m_outlineView->setItemsExpandable(false);
    m_outlineView->setExpandsOnDoubleClick(false);
    m_outlineView->setIndentation(0);
    m_outlineView->setUniformRowHeights(false);
    m_outlineView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_outlineView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_outlineView->setFrameShape(QFrame::NoFrame);
    m_outlineView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_outlineView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_outlineView->header()->setStretchLastSection(true);
    m_outlineView->setAccessibleName(localized("Profiles"));
    connect(m_outlineView, &QTreeWidget::itemSelectionChanged, this,
            &ProfileSidebarViewController::selectionDidChange);

    QWidget* footer = makeFooter();
    footer->setFixedHeight(30);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_outlineView, 1);
    layout->addWidget(footer);
}

QWidget* ProfileSidebarViewController::makeFooter() {
    auto* footer = new QWidget;
    auto* column = new QVBoxLayout(footer);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(separator(QFrame::HLine));

    m_addButton = new FooterButton(&icons::add, localized("New Profile"));
    connect(m_addButton, &QToolButton::clicked, this, &ProfileSidebarViewController::addProfile);
    connect(m_removeButton, &QToolButton::clicked, this,
            &ProfileSidebarViewController::removeProfile);

    m_actionButton->setAutoRaise(true);
    m_actionButton->setFixedSize(34, 22);
    m_actionButton->setFocusPolicy(Qt::NoFocus);
    m_actionButton->setPopupMode(QToolButton::InstantPopup);
    m_actionButton->setIcon(icons::moreActions(16, colors::label(palette()), devicePixelRatioF()));
    m_actionButton->setToolTip(localized("More Actions"));
    m_actionButton->setAccessibleName(localized("More Actions"));
    m_actionButton->setMenu(new QMenu(m_actionButton));

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(6, 0, 0, 0);
    buttons->setSpacing(0);
    const auto addSeparator = [buttons] {
        QFrame* line = separator(QFrame::VLine);
        line->setFixedSize(1, 14);
        buttons->addWidget(line);
    };
    buttons->addWidget(m_addButton);
    addSeparator();
    buttons->addWidget(m_removeButton);
    addSeparator();
    buttons->addWidget(m_actionButton);
    buttons->addStretch();
    column->addStretch();
    column->addLayout(buttons);
    column->addStretch();
    return footer;
}

void ProfileSidebarViewController::reload() {
    Q_ASSERT(QThread::currentThread() == thread());
    ConditioningController& conditioning = m_editor.conditioning();
    // Any change of the library (profiles, enabled set) makes a new run.
    observe(m_editor, &ProfileEditorModel::profilesChanged);
    observe(m_editor, &ProfileEditorModel::selectionChanged);
    const std::optional<QUuid> selection = m_editor.selection();
    observe(conditioning, &ConditioningController::engineStateChanged);
    const std::optional<QUuid> activeID = conditioning.activeProfileID();

    const auto items = [&](const std::vector<Profile>& profiles) {
        std::vector<SidebarProfile> result;
        for (const Profile& profile : profiles) {
            result.push_back({profile, activeID == profile.id, m_editor.isEnabled(profile.id),
                              m_editor.canToggleEnabled(profile.id)});
        }
        return result;
    };
    m_builtInItems = items(m_editor.builtInProfiles());
    m_customItems = items(m_editor.customProfiles());

    m_isReloading = true;
    m_outlineView->clear();
    m_builtInHeaderRow = addHeaderRow(m_builtInHeader);
    for (const SidebarProfile& item : m_builtInItems)
        addProfileRow(m_builtInHeaderRow, item);
    m_customHeaderRow = nullptr;
    if (!m_customItems.empty()) {
        m_customHeaderRow = addHeaderRow(m_customHeader);
        for (const SidebarProfile& item : m_customItems)
            addProfileRow(m_customHeaderRow, item);
    }
    m_outlineView->expandAll();

    QTreeWidgetItem* selected = selection ? row(*selection) : nullptr;
    m_outlineView->clearSelection();
    if (selected) {
        m_outlineView->setCurrentItem(selected, 0, QItemSelectionModel::ClearAndSelect);
    } else {
        m_outlineView->setCurrentItem(nullptr);
    }
    m_isReloading = false;

    m_removeButton->setEnabled(selection && m_editor.canDelete(*selection));
}

QTreeWidgetItem* ProfileSidebarViewController::addHeaderRow(const SidebarHeader& header) {
    auto* item = new QTreeWidgetItem(m_outlineView);
    // A group row cannot be selected and cannot be folded.
    item->setFlags(Qt::ItemIsEnabled);
    item->setSizeHint(0, QSize(-1, headerRowHeight));
    item->setData(0, Qt::AccessibleTextRole, header.title);
    auto* label = new QLabel(header.title);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    font.setPointSizeF(font.pointSizeF() - 1);
    label->setFont(font);
    QPalette secondary = label->palette();
    secondary.setColor(QPalette::WindowText, colors::secondaryLabel(palette()));
    label->setPalette(secondary);
    // Two points in from the leading edge and two points below the row's middle.
    label->setContentsMargins(2 + 8, 4, 0, 0);
    m_outlineView->setItemWidget(item, 0, label);
    return item;
}

void ProfileSidebarViewController::addProfileRow(QTreeWidgetItem* group,
                                                 const SidebarProfile& item) {
    auto* row = new QTreeWidgetItem(group);
    row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    row->setSizeHint(0, QSize(-1, profileRowHeight));
    row->setData(0, profileIDRole, item.profile.id);
    row->setData(0, Qt::AccessibleTextRole, item.profile.name);
    auto* view = new ProfileRowView(item);
    view->setContentsMargins(8, 0, 0, 0);
    m_outlineView->setItemWidget(row, 0, view);
}

QTreeWidgetItem* ProfileSidebarViewController::row(const QUuid& profileID) const {
    for (QTreeWidgetItem* header : {m_builtInHeaderRow, m_customHeaderRow}) {
        if (!header)
            continue;
        for (int i = 0; i < header->childCount(); ++i) {
            QTreeWidgetItem* child = header->child(i);
            if (child->data(0, profileIDRole).toUuid() == profileID)
                return child;
        }
    }
    return nullptr;
}

std::optional<Profile> ProfileSidebarViewController::profile(const QTreeWidgetItem* row) const {
    if (!row || !row->data(0, profileIDRole).isValid())
        return std::nullopt;
    const QUuid id = row->data(0, profileIDRole).toUuid();
    for (const auto* items : {&m_builtInItems, &m_customItems}) {
        for (const SidebarProfile& item : *items) {
            if (item.profile.id == id)
                return item.profile;
        }
    }
    return std::nullopt;
}

void ProfileSidebarViewController::selectionDidChange() {
    if (m_isReloading)
        return;
    const QList<QTreeWidgetItem*> selected = m_outlineView->selectedItems();
    const std::optional<Profile> chosen =
        selected.isEmpty() ? std::nullopt : profile(selected.front());
    m_editor.setSelection(chosen ? std::optional<QUuid>(chosen->id) : std::nullopt);
}

void ProfileSidebarViewController::addProfile() {
    if (ProfileSidebarDelegate* delegate = m_delegate.get())
        delegate->createNewProfile();
}

void ProfileSidebarViewController::removeProfile() {
    if (ProfileSidebarDelegate* delegate = m_delegate.get())
        delegate->deleteSelectedProfile();
}

} // namespace nimbrel
