/*
 * Checks dragging profiles out of the sidebar and dropping profile files onto it. A drag asks the
 * sidebar for MIME data, which exports the stored profile to a file in a private folder and
 * carries that file's URL. A drop goes the other way: the sidebar filters the URLs down to local
 * profile files that are not its own drag files and passes the rest to its delegate in one call.
 * The last test joins both directions through a real window controller. Model changes reach the
 * sidebar through queued events, so the tests process events before they look at rows.
 */
#include "Nimbrel/Common/Alerts.h"
#include "Nimbrel/Common/Beeper.h"
#include "Nimbrel/Common/FilePanels.h"
#include "Nimbrel/Common/RecordingAnnouncer.h"
#include "Nimbrel/ProfilesWindow/ProfileDragFiles.h"
#include "Nimbrel/ProfilesWindow/ProfileSidebarViewController.h"
#include "Nimbrel/ProfilesWindow/ProfilesWindowController.h"

#include "tests/App/ProfilesWindow/ProfilesWindowTestSupport.h"
#include "tests/App/ProfilesWindow/RecordingSidebarDelegate.h"

#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

using test::builtIn;
using test::custom;
using test::processEvents;

// The fixture stores this before each of its tests, so a test can find the row by first.id and
// compare results with the unedited values.
const Profile first = custom(1, u"First"_qs);

// A file that can't be opened reads as an empty array, so a missing file fails a comparison with
// real content instead of stopping the test.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::unique_ptr<QMimeData> urls(const QList<QUrl>& list) {
    auto data = std::make_unique<QMimeData>();
    data->setUrls(list);
    return data;
}

// Only the URL is built and no file is created, so the drop tests that use it show that a drop is
// judged by path and not by content.
QUrl file(const QString& name) {
    return QUrl::fromLocalFile(test::testDirectory() + u"/"_qs + name);
}

// Holds one stored custom profile and a sidebar that reports to a recording delegate. The sidebar
// stands alone here, without a profiles window around it.
class ProfileDragDropTests : public ::testing::Test {
protected:
    ProfileDragDropTests() {
        EXPECT_TRUE(models.profiles.add(first).has_value());
        sidebar.setDelegate(&delegate);
        // The sidebar was built before the profile was added; its row appears once the queued
        // update has run.
        processEvents();
    }

    // The file a drag of a profile's row carries.
    QString drag(const QUuid& id) {
        // Gives an empty string unless the drag carries exactly one local file, so callers can
        // treat any other shape of drag as a failure.
        std::unique_ptr<QMimeData> data = sidebar.dragData(sidebar.row(id));
        if (!data || data->urls().size() != 1 || !data->urls().front().isLocalFile())
            return {};
        return data->urls().front().toLocalFile();
    }

    // Must come before the sidebar, which is constructed from models.editor and is destroyed
    // before it.
    test::EditorModels models;
    ProfileSidebarViewController sidebar{models.editor};
    test::RecordingSidebarDelegate delegate;
};

TEST_F(ProfileDragDropTests, TheDragFileHoldsTheExportOfTheStoredProfile) {
    const QString path = drag(first.id);
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(QFileInfo(path).fileName(), u"First.nimbrelprofile"_qs);
    // The expected bytes come from the library's own export, so the test doesn't depend on the
    // file format.
    const auto exported = models.profiles.exportData({first.id});
    ASSERT_TRUE(exported.has_value());
    EXPECT_EQ(contents(path), *exported);

    // The folder is the user's alone.
    const QFileInfo folder(sidebar.dragFiles().folder());
    // Masks out the owner's bits and expects nothing to be left: mode 0700 gives zero, while 0750
    // would leave the group's read and execute bits.
    EXPECT_EQ(folder.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions());
    // On a folder the execute bit is what lets the owner reach the files in it.
    EXPECT_TRUE(folder.permissions().testFlag(QFile::ExeOwner));

    // An unsaved edit is not what is dragged, and later edits leave a written file alone.
    ProfileDraft edited = *models.editor.draft(first.id);
    edited.name = u"Edited"_qs;
    models.editor.edit(edited);
    const QString second = drag(first.id);
    EXPECT_EQ(contents(second), *exported);
    Profile renamed = first;
    renamed.name = u"Renamed"_qs;
    ASSERT_TRUE(models.profiles.update(renamed).has_value());
    processEvents();
    // Reads the first file again after the library changed; it is a snapshot of the moment of the
    // drag.
    EXPECT_EQ(contents(path), *exported);

    // A built-in profile drags too; a group header does not.
    const QString builtInPath = drag(builtIn(0).id);
    EXPECT_EQ(contents(builtInPath), *models.profiles.exportData({builtIn(0).id}));
    // Null data tells the list that there is nothing to drag. A header and an invalid index both
    // end here.
    EXPECT_EQ(sidebar.dragData(sidebar.builtInHeaderRow()), nullptr);
    EXPECT_EQ(sidebar.dragData(QModelIndex()), nullptr);
    EXPECT_FALSE(sidebar.builtInHeaderRow().flags().testFlag(Qt::ItemIsDragEnabled));
    EXPECT_TRUE(sidebar.row(first.id).flags().testFlag(Qt::ItemIsDragEnabled));
}

TEST(ProfileDragFilesTests, FileNamesFollowTheProfileName) {
    // Each slash or colon turns into one hyphen, so "/::/" gives four. Spaces, brackets and
    // characters outside ASCII stay as typed, even at the ends.
    const std::pair<QString, QString> cases[] = {
        {u"Slow"_qs, u"Slow.nimbrelprofile"_qs},
        {u"A/B:C"_qs, u"A-B-C.nimbrelprofile"_qs},
        {u"  Hotel Wi-Fi (3G) "_qs, u"  Hotel Wi-Fi (3G) .nimbrelprofile"_qs},
        {u"/::/"_qs, u"----.nimbrelprofile"_qs},
        {u"Café ☕"_qs, u"Café ☕.nimbrelprofile"_qs},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(ProfileDragFiles::fileName(name), expected) << name.toStdString();

    // Too long for a file name: cut at a whole character so that it fits in 255 bytes.
    const QString longName = QString(200, QLatin1Char('a')) + QString(30, QChar(0x00E9));
    // The name takes 200 bytes for the letters and 30 × 2 = 60 for the accented ones, 260 in all.
    // The extension needs 15 of the 255, which leaves 240: 200 letters and 20 accented ones.
    const QString cut = ProfileDragFiles::fileName(longName);
    // The limit is counted in UTF-8 bytes, not in the characters of the QString.
    EXPECT_LE(cut.toUtf8().size(), 255);
    // The lower bound shows that no more was cut than needed; one byte of slack allows for a
    // two-byte character that doesn't fit.
    EXPECT_GE(cut.toUtf8().size(), 254);
    EXPECT_TRUE(cut.endsWith(u".nimbrelprofile"_qs));
    // Takes off the 15 characters of the extension; what is left must be an unchanged beginning of
    // the name.
    EXPECT_TRUE(longName.startsWith(cut.chopped(15)));
}

TEST(ProfileDragFilesTests, TheSeventeenthDragRemovesTheOldestFile) {
    ProfileDragFiles files;
    std::vector<QString> written;
    // Fills the store to its limit of 16 files. The number written into each one tells them apart
    // later.
    for (int i = 0; i < 16; ++i) {
        const auto path = files.write(u"Same name"_qs, QByteArray::number(i));
        ASSERT_TRUE(path.has_value());
        written.push_back(*path);
    }
    // Drags of the same name do not overwrite each other.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(contents(written[static_cast<std::size_t>(i)]), QByteArray::number(i));

    const auto seventeenth = files.write(u"Same name"_qs, "17");
    ASSERT_TRUE(seventeenth.has_value());
    // Only the oldest file makes room, so a recent drag that another program may still be reading
    // keeps its file.
    EXPECT_FALSE(QFile::exists(written.front()));
    EXPECT_TRUE(QFile::exists(written[1]));
    EXPECT_TRUE(QFile::exists(*seventeenth));
    EXPECT_EQ(files.files().size(), 16u);
    EXPECT_EQ(files.files().front(), written[1]);
    EXPECT_TRUE(files.contains(*seventeenth));
    // A matching file name is not enough: the path must be one that this object wrote.
    EXPECT_FALSE(files.contains(test::testDirectory() + u"/Same name.nimbrelprofile"_qs));

    // The folder goes with its owner.
    const QString folder = files.folder();
    auto gone = std::make_unique<ProfileDragFiles>();
    // Puts a file in the folder first, so that its removal is tested on a folder that isn't empty.
    ASSERT_TRUE(gone->write(u"x"_qs, "x").has_value());
    const QString goneFolder = gone->folder();
    ASSERT_TRUE(QDir(goneFolder).exists());
    gone.reset();
    EXPECT_FALSE(QDir(goneFolder).exists());
    // Each object has a folder of its own, so destroying one leaves the files of the other alone.
    EXPECT_TRUE(QDir(folder).exists());
}

TEST_F(ProfileDragDropTests, MixedDropsImportOnlyLocalProfileFilesInOrder) {
    // The extension counts in any case, but it must be the last one and follow a dot:
    // "nimbrelprofile" has none and "four.nimbrelprofile.json" ends in another. The remote URL has
    // the right ending but isn't a local file.
    const QList<QUrl> dropped{
        file(u"one.nimbrelprofile"_qs),       file(u"notes.txt"_qs),
        file(u"TWO.NIMBRELPROFILE"_qs),       QUrl(u"https://example.com/remote.nimbrelprofile"_qs),
        file(u"three.NimbrelProfile"_qs),     file(u"nimbrelprofile"_qs),
        file(u"four.nimbrelprofile.json"_qs),
    };
    const QList<QUrl> expected{file(u"one.nimbrelprofile"_qs), file(u"TWO.NIMBRELPROFILE"_qs),
                               file(u"three.NimbrelProfile"_qs)};
    const auto data = urls(dropped);
    EXPECT_EQ(sidebar.profileFileURLs(data.get()), expected);
    EXPECT_TRUE(sidebar.validateDrop(data.get(), nullptr));
    EXPECT_TRUE(sidebar.acceptDrop(data.get(), nullptr));
    // One call carries the whole list, so the import can treat the drop as a single action.
    ASSERT_EQ(delegate.imported.size(), 1);
    EXPECT_EQ(delegate.imported.front(), expected);
}

TEST_F(ProfileDragDropTests, DropsWithoutProfileFilesAreRefused) {
    auto text = std::make_unique<QMimeData>();
    // A path given as plain text is not a URL, even with the right extension.
    text->setText(u"/tmp/a.nimbrelprofile"_qs);
    const std::unique_ptr<QMimeData> drops[] = {
        urls({file(u"a.json"_qs), file(u"b.txt"_qs)}),
        std::move(text),
        urls({}),
    };
    for (const auto& data : drops) {
        EXPECT_FALSE(sidebar.validateDrop(data.get(), nullptr));
        EXPECT_FALSE(sidebar.acceptDrop(data.get(), nullptr));
    }
    EXPECT_FALSE(sidebar.acceptDrop(nullptr, nullptr));
    EXPECT_TRUE(delegate.calls.isEmpty());
}

TEST_F(ProfileDragDropTests, ARowDroppedOnItsOwnListIsRefused) {
    std::unique_ptr<QMimeData> own = sidebar.dragData(sidebar.row(first.id));
    ASSERT_NE(own, nullptr);
    // Coming from this list.
    EXPECT_FALSE(sidebar.validateDrop(own.get(), sidebar.outlineView()));
    // Here the source widget alone gives the drop away as the list's own.
    EXPECT_FALSE(sidebar.acceptDrop(own.get(), sidebar.outlineView()));
    // The same file coming back from elsewhere (a file manager that was handed it).
    EXPECT_FALSE(sidebar.validateDrop(own.get(), nullptr));
    // With no source widget, only the file's path can show that it came from a drag of this
    // sidebar.
    EXPECT_FALSE(sidebar.acceptDrop(own.get(), nullptr));
    // Mixed with a file of the user's, only that one is imported.
    const auto mixed = urls({own->urls().front(), file(u"mine.nimbrelprofile"_qs)});
    EXPECT_TRUE(sidebar.acceptDrop(mixed.get(), nullptr));
    ASSERT_EQ(delegate.imported.size(), 1);
    EXPECT_EQ(delegate.imported.front(), QList<QUrl>{file(u"mine.nimbrelprofile"_qs)});
}

TEST_F(ProfileDragDropTests, WithoutADelegateADropIsNotTaken) {
    ProfileSidebarViewController alone(models.editor);
    const auto data = urls({file(u"one.nimbrelprofile"_qs)});
    // Validation looks at the data alone; accepting also needs someone to hand the files to.
    EXPECT_TRUE(alone.validateDrop(data.get(), nullptr));
    EXPECT_FALSE(alone.acceptDrop(data.get(), nullptr));
}

TEST_F(ProfileDragDropTests, DropEventsOnTheListReachTheDelegate) {
    // The rows need a laid-out, visible list before visualRect gives a usable point.
    sidebar.resize(300, 600);
    sidebar.show();
    processEvents();
    QWidget* viewport = sidebar.outlineView()->viewport();
    const QPoint over = sidebar.outlineView()->visualRect(sidebar.row(first.id)).center();

    const auto data = urls({file(u"one.nimbrelprofile"_qs)});
    // Offers both copy and move. The list must settle on copy, since a move could let the source
    // remove the user's file.
    QDragEnterEvent enter(over, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(viewport, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    QDropEvent drop(over, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(viewport, &drop);
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_EQ(delegate.imported.size(), 1);
    // Nothing was inserted where the pointer was.
    EXPECT_EQ(sidebar.customItems().size(), 1u);

    const auto other = urls({file(u"a.json"_qs)});
    QDragEnterEvent refused(over, Qt::CopyAction, other.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(viewport, &refused);
    EXPECT_FALSE(refused.isAccepted());
}

TEST_F(ProfileDragDropTests, ADraggedFileCopiedElsewhereImportsAsANewProfile) {
    // These recorders are declared before the controller that holds pointers to them, so they
    // outlive it.
    RecordingAlerts alerts;
    RecordingFilePanels panels;
    RecordingBeeper beeper;
    RecordingAnnouncer announcer;
    test::InMemoryUserDefaults defaults;
    ProfilesWindowController windows(
        models.editor, ProfilesWindowServices{&alerts, &panels, &beeper, &announcer, &defaults});
    windows.present();
    processEvents();
    // The controller has its own sidebar; the fixture's one plays no part here, though both show
    // the same models.
    ProfileSidebarViewController* list = windows.sidebar();

    // The user drags the row to a folder of theirs, then drops that copy back on the list.
    std::unique_ptr<QMimeData> dragged = list->dragData(list->row(first.id));
    ASSERT_NE(dragged, nullptr);
    // The copy has a path that the sidebar never wrote, so it isn't refused as its own drag. The
    // upper-case extension is accepted as well.
    const QString copy = test::testDirectory() + u"/Copy.NIMBRELPROFILE"_qs;
    ASSERT_TRUE(QFile::copy(dragged->urls().front().toLocalFile(), copy));
    const auto drop = urls({QUrl::fromLocalFile(copy)});
    ASSERT_TRUE(list->acceptDrop(drop.get(), nullptr));

    EXPECT_TRUE(alerts.presented.empty());
    ASSERT_EQ(models.editor.customProfiles().size(), 2u);
    const Profile imported = models.editor.customProfiles()[1];
    // The import gets a new id although the file was exported from a profile that still exists.
    EXPECT_NE(imported.id, first.id);
    EXPECT_EQ(imported.downlink, first.downlink);
    ASSERT_EQ(announcer.announcements.size(), 1u);
    EXPECT_EQ(announcer.announcements.front().text, u"Imported 1 profiles"_qs);
}

} // namespace
} // namespace nimbrel
