/*
 * Turns an Alert into a QMessageBox and reports the answer as an index into the alert's buttons.
 * presentSheet() returns once the box is open; the box's finished signal later runs the
 * completion, and WA_DeleteOnClose disposes of the box. The buttons vector links the two halves.
 */
#include "Nimbrel/Common/Alerts.h"

#include "NimbrelCore/Support/Localized.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace nimbrel {

Alerts& Alerts::system() {
    static MessageBoxAlerts alerts;
    return alerts;
}

void MessageBoxAlerts::presentSheet(QWidget* window, const Alert& alert,
                                    AlertCompletion completion) {
    auto* box = new QMessageBox(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(alert.style == Alert::Style::information ? QMessageBox::Information
                                                          : QMessageBox::Warning);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    // Profile and file names reach these texts: never let them be read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(alert.messageText);
    box->setInformativeText(alert.informativeText);
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        informative->setTextFormat(Qt::PlainText);
        // Wide enough for a sentence or two per line, as a sheet would be.
        informative->setMinimumWidth(320);
    }

    // Kept in the order of alert.buttons, so a position here is the index the completion receives;
    // the lone OK button is 0.
    std::vector<QAbstractButton*> buttons;
    if (alert.buttons.empty()) {
        buttons.push_back(box->addButton(QMessageBox::Ok));
    } else {
        for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
            const Alert::Button& button = alert.buttons[i];
            // A destructive button keeps that role even in first place; otherwise the first button
            // accepts and later ones reject.
            QMessageBox::ButtonRole role = QMessageBox::AcceptRole;
            if (button.isDestructive)
                role = QMessageBox::DestructiveRole;
            else if (i > 0)
                role = QMessageBox::RejectRole;
            buttons.push_back(box->addButton(button.title, role));
        }
    }
    if (auto* first = qobject_cast<QPushButton*>(buttons.front()))
        box->setDefaultButton(first);
    // Escape then counts as the last button: with two buttons it reports 1, not alertDismissed.
    if (buttons.size() > 1)
        box->setEscapeButton(buttons.back());

    // Captured by value, because the caller's arguments may be gone by the time the user answers.
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, completion] {
        int index = alertDismissed;
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            if (buttons[i] == box->clickedButton())
                index = static_cast<int>(i);
        }
        if (completion)
            completion(index);
    });
    box->open();
}

} // namespace nimbrel
