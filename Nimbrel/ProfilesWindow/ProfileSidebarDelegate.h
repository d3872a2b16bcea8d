#pragma once

#include <QList>
#include <QUrl>

namespace nimbrel {

// What the profile list hands to the window: the commands that change the library or need a
// panel or a sheet.
class ProfileSidebarDelegate {
public:
    virtual ~ProfileSidebarDelegate() = default;

    virtual void createNewProfile() = 0;
    // Asks first, then deletes the selected profile.
    virtual void deleteSelectedProfile() = 0;
    virtual void duplicateSelectedProfile() = 0;
    virtual void presentImportPanel() = 0;
    virtual void presentExportPanel() = 0;
    // Imports profile files, in the given order (also files dropped on the list).
    virtual void importFiles(const QList<QUrl>& urls) = 0;
};

// What the profile form hands to the window: its Duplicate button.
class ProfileDetailDelegate {
public:
    virtual ~ProfileDetailDelegate() = default;

    virtual void duplicateSelectedProfile() = 0;
};

} // namespace nimbrel
