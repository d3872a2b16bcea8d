/*
 * Keeps one message box behind a static pointer: a call builds the box if there is none, then
 * shows it and brings it to the front.
 */
#include "Nimbrel/Common/AboutBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

namespace nimbrel {

void showAboutBox() {
    // QPointer turns null when the box is destroyed, so a later call builds a new one instead of
    // touching a dead widget.
    static QPointer<QMessageBox> box;
    if (!box) {
        box = new QMessageBox;
        box->setWindowTitle(QCoreApplication::translate("AboutBox", "About Nimbrel"));
        box->setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
        box->setTextFormat(Qt::PlainText);
        const QString version = QCoreApplication::applicationVersion();
        box->setText(version.isEmpty() ? QStringLiteral("Nimbrel")
                                       : QStringLiteral("Nimbrel %1").arg(version));
        box->setStandardButtons(QMessageBox::Ok);
        // A top-level widget must go before the application object does.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, box, [] { delete box; });
    }
    box->show();
    box->raise();
    box->activateWindow();
}

} // namespace nimbrel
