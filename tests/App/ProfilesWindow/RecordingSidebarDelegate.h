/*
 * Each override appends its own method name to one shared list, so a test can check which requests
 * arrived and in what order, without any panel or file being involved.
 */
#pragma once

#include "Nimbrel/ProfilesWindow/ProfileSidebarDelegate.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

namespace nimbrel::test {

// A sidebar delegate that only writes down what it was asked, by name.
class RecordingSidebarDelegate final : public QObject, public ProfileSidebarDelegate {
public:
    void createNewProfile() override { calls.append(QStringLiteral("createNewProfile")); }
    void deleteSelectedProfile() override { calls.append(QStringLiteral("deleteSelectedProfile")); }
    void duplicateSelectedProfile() override {
        calls.append(QStringLiteral("duplicateSelectedProfile"));
    }
    void presentImportPanel() override { calls.append(QStringLiteral("presentImportPanel")); }
    void presentExportPanel() override { calls.append(QStringLiteral("presentExportPanel")); }
    void importFiles(const QList<QUrl>& urls) override {
        calls.append(QStringLiteral("importFiles"));
        imported.append(urls);
    }

    QStringList calls;
    // One entry for each importFiles call, so two calls with one file each stay distinct from one
    // call with two files.
    QList<QList<QUrl>> imported;
};

} // namespace nimbrel::test
