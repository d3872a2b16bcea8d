/*
 * Presents two shared lists of profiles as a two-level Qt tree: group rows at the top, profile
 * rows beneath them. `reset` swaps in both lists, and `index`, `parent` and `rowCount` then work
 * out the shape of the tree from row numbers and internal ids, without node objects. `header` and
 * `item` tell the two kinds of row apart, and `data` and `flags` rely on them for what a row shows
 * and allows. A pointer from `item` points into a current list, so it must not be kept across a
 * `reset`.
 */
#include "Nimbrel/ProfilesWindow/ProfileSidebarModel.h"

#include "Nimbrel/ProfilesWindow/ProfileRowView.h"

namespace nimbrel {

namespace {

// A group row's internal id; a profile row's is its group's row plus one.
constexpr quintptr groupRowID = 0;

} // namespace

ProfileSidebarModel::ProfileSidebarModel(SidebarHeader builtInHeader, SidebarHeader customHeader,
                                         QObject* parent)
    : QAbstractItemModel(parent), m_builtInHeader(std::move(builtInHeader)),
      m_customHeader(std::move(customHeader)) {}

// Neither list may be null: `group` and `rowCount` dereference the custom list without a test, so
// a group without profiles is passed as an empty vector.
void ProfileSidebarModel::reset(Items builtInItems, Items customItems) {
    beginResetModel();
    m_builtInItems = std::move(builtInItems);
    m_customItems = std::move(customItems);
    endResetModel();
}

// A hidden custom group and a row out of range both give null, so callers need one test for the
// two cases.
const std::vector<SidebarProfile>* ProfileSidebarModel::group(int row) const {
    if (row == 0)
        return m_builtInItems.get();
    if (row == 1 && !m_customItems->empty())
        return m_customItems.get();
    return nullptr;
}

QModelIndex ProfileSidebarModel::builtInHeaderRow() const {
    return index(0, 0);
}

QModelIndex ProfileSidebarModel::customHeaderRow() const {
    return m_customItems->empty() ? QModelIndex() : index(1, 0);
}

QModelIndex ProfileSidebarModel::row(const QUuid& profileID) const {
    for (int groupRow : {0, 1}) {
        const std::vector<SidebarProfile>* items = group(groupRow);
        if (!items)
            continue;
        for (std::size_t i = 0; i < items->size(); ++i) {
            // The index made here equals the one `index` makes for the same row: a match at
            // position 2 of the custom list becomes row 2 with internal id 2.
            if ((*items)[i].profile.id == profileID)
                return createIndex(int(i), 0, quintptr(groupRow) + 1);
        }
    }
    return {};
}

const SidebarProfile* ProfileSidebarModel::item(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this || index.internalId() == groupRowID)
        return nullptr;
    const std::vector<SidebarProfile>* items = group(int(index.internalId() - 1));
    if (!items || index.row() < 0 || std::size_t(index.row()) >= items->size())
        return nullptr;
    return &(*items)[std::size_t(index.row())];
}

const SidebarHeader* ProfileSidebarModel::header(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this || index.internalId() != groupRowID ||
        !group(index.row()))
        return nullptr;
    return index.row() == 0 ? &m_builtInHeader : &m_customHeader;
}

QModelIndex ProfileSidebarModel::index(int row, int column, const QModelIndex& parent) const {
    // `rowCount` is 0 for a profile row, so a valid parent that passes this test is a group row,
    // and its row number can go into the child's id.
    if (column != 0 || row < 0 || row >= rowCount(parent))
        return {};
    if (!parent.isValid())
        return createIndex(row, 0, groupRowID);
    return createIndex(row, 0, quintptr(parent.row()) + 1);
}

QModelIndex ProfileSidebarModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == groupRowID)
        return {};
    // Undoes the encoding: a child with id 2 belongs to group row 1. Row, column and id must match
    // what `index` gives a group row, or Qt would take them for two different parents.
    return createIndex(int(child.internalId() - 1), 0, groupRowID);
}

int ProfileSidebarModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid())
        return m_customItems->empty() ? 1 : 2;
    if (parent.column() != 0 || parent.internalId() != groupRowID)
        return 0;
    const std::vector<SidebarProfile>* items = group(parent.row());
    return items ? int(items->size()) : 0;
}

int ProfileSidebarModel::columnCount(const QModelIndex&) const {
    return 1;
}

QVariant ProfileSidebarModel::data(const QModelIndex& index, int role) const {
    // Group rows answer just the two text roles. Leaving here with an empty value for the others
    // keeps a check box or a profile id from appearing on them.
    if (const SidebarHeader* group = header(index)) {
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return group->title;
        return {};
    }
    const SidebarProfile* profile = item(index);
    if (!profile)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return profile->profile.name;
    case Qt::ToolTipRole:
        return ProfileRowView(*profile).toolTip();
    case Qt::AccessibleTextRole:
        return ProfileRowView(*profile).accessibleName();
    case Qt::CheckStateRole:
        return profile->enabled ? Qt::Checked : Qt::Unchecked;
    case ProfileIDRole:
        return profile->profile.id;
    case SummaryRole:
        return profile->profile.summary();
    case ActiveRole:
        return profile->active;
    case CanToggleRole:
        return profile->canToggle;
    default:
        return {};
    }
}

Qt::ItemFlags ProfileSidebarModel::flags(const QModelIndex& index) const {
    // A group row cannot be selected, folded or dragged.
    if (header(index))
        return Qt::ItemIsEnabled;
    if (item(index))
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    return Qt::NoItemFlags;
}

} // namespace nimbrel
