// Names that reach alerts (a profile to delete, a file that could not be imported, the profile
// that conditions the network when quitting) read exactly as typed.

#include "Nimbrel/Common/Alerts.h"
#include "Nimbrel/Shell/QuitController.h"

#include "tests/App/ShownText.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

namespace nimbrel {
namespace {

// Qt gives the labels of a message box these internal object names. findChild returns null when no
// child matches, so callers check the result before using it.
QLabel* messageLabel(const QMessageBox& box, const char* name) {
    return box.findChild<QLabel*>(QLatin1String(name));
}

TEST(AlertTextTests, NamesInAlertSheetsReadAsTyped) {
    QWidget window;
    window.show();
    MessageBoxAlerts alerts;
    for (const QString& name : test::markupNames) {
        const Alert alert{QStringLiteral("Delete \u201C%1\u201D?").arg(name),
                          QStringLiteral("\u201C%1\u201D couldn\u2019t be imported.").arg(name),
                          {{QStringLiteral("Delete"), true}, {QStringLiteral("Cancel")}}};
        // Differs from both button indexes, 0 for Delete and 1 for Cancel, so a callback that
        // never runs can't pass for an answer.
        int answer = -2;
        alerts.presentSheet(&window, alert, [&answer](int button) { answer = button; });
        // A QPointer becomes null when the box is deleted, which the end of the loop relies on.
        const QPointer<QMessageBox> box = window.findChild<QMessageBox*>();
        ASSERT_NE(box, nullptr) << name.toStdString();
        ASSERT_NE(messageLabel(*box, "qt_msgbox_label"), nullptr);
        ASSERT_NE(messageLabel(*box, "qt_msgbox_informativelabel"), nullptr);
        EXPECT_EQ(test::shownText(messageLabel(*box, "qt_msgbox_label")), alert.messageText);
        EXPECT_EQ(test::shownText(messageLabel(*box, "qt_msgbox_informativelabel")),
                  alert.informativeText);
        EXPECT_EQ(test::labelsReadAsMarkup(box), QStringList()) << name.toStdString();

        // Escape stands for Cancel, the second button, so the answer is its index 1.
        box->escapeButton()->click();
        EXPECT_EQ(answer, 1);
        // No event loop runs here, so the deferred deletion is delivered by hand. A box left alive
        // could be found by findChild on the next pass.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(box.isNull());
    }
}

TEST(AlertTextTests, TheActiveProfileInTheQuitQuestionReadsAsTyped) {
    for (const QString& name : test::markupNames) {
        const QString text =
            QStringLiteral("Network conditioning (%1) will be turned off.").arg(name);
        // The box is never shown and has no parent window to delete it, so the unique_ptr owns it.
        const std::unique_ptr<QMessageBox> box(MessageBoxQuitConfirmation::makeBox(text));
        ASSERT_NE(messageLabel(*box, "qt_msgbox_informativelabel"), nullptr);
        EXPECT_EQ(test::shownText(messageLabel(*box, "qt_msgbox_informativelabel")), text);
        EXPECT_EQ(test::labelsReadAsMarkup(box.get()), QStringList()) << name.toStdString();
    }
}

} // namespace
} // namespace nimbrel
