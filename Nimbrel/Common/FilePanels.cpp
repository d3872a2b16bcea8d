/*
 * Wraps QFileDialog in two asynchronous calls. Each gets a dialog from makeDialog(), sets what
 * differs between opening and saving, and returns once the dialog is open. The finished signal
 * later gives the completion the chosen URLs, or nullopt if the dialog was not accepted.
 */
#include "Nimbrel/Common/FilePanels.h"

#include <QFileDialog>

namespace nimbrel {

FilePanels& FilePanels::system() {
    static FileDialogPanels panels;
    return panels;
}

namespace {

// The dialog deletes itself after closing, so callers must not keep the pointer beyond that.
// Without a window to attach to, it blocks the whole application instead.
QFileDialog* makeDialog(QWidget* window, const QString& nameFilter, const QString& prompt) {
    auto* dialog = new QFileDialog(window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->setNameFilter(nameFilter);
    dialog->setLabelText(QFileDialog::Accept, prompt);
    return dialog;
}

} // namespace

void FileDialogPanels::presentOpenPanel(
    QWidget* window, const OpenPanelRequest& request,
    std::function<void(std::optional<QList<QUrl>>)> completion) {
    QFileDialog* dialog = makeDialog(window, request.nameFilter, request.prompt);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Both modes take existing files only; the completion receives a list even for a single
    // selection.
    dialog->setFileMode(request.allowsMultipleSelection ? QFileDialog::ExistingFiles
                                                        : QFileDialog::ExistingFile);
    dialog->setWindowTitle(request.message);
    // The dialog is also the connection's context, so the handler ends with it. It still exists
    // while finished is emitted, which lets the handler read selectedUrls().
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, completion](int result) {
        if (!completion)
            return;
        if (result == QDialog::Accepted)
            completion(dialog->selectedUrls());
        else
            completion(std::nullopt);
    });
    dialog->open();
}

void FileDialogPanels::presentSavePanel(QWidget* window, const SavePanelRequest& request,
                                        std::function<void(std::optional<QUrl>)> completion) {
    QFileDialog* dialog = makeDialog(window, request.nameFilter, request.prompt);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDefaultSuffix(request.defaultSuffix);
    dialog->selectFile(request.nameFieldValue);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, completion](int result) {
        if (!completion)
            return;
        const QList<QUrl> chosen = dialog->selectedUrls();
        // An accepted dialog with nothing selected counts as cancelled, which keeps front() off an
        // empty list.
        if (result == QDialog::Accepted && !chosen.isEmpty())
            completion(chosen.front());
        else
            completion(std::nullopt);
    });
    dialog->open();
}

} // namespace nimbrel
