#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

namespace nimbrel {

// What an open panel asks for.
struct OpenPanelRequest {
    QString prompt;  // the accept button's title
    QString message; // what the user is asked to choose
    QString nameFilter;
    bool allowsMultipleSelection = false;

    friend bool operator==(const OpenPanelRequest&, const OpenPanelRequest&) = default;
};

// What a save panel asks for.
struct SavePanelRequest {
    QString prompt;         // the accept button's title
    QString nameFieldValue; // the proposed file name, without its extension
    QString nameFilter;
    QString defaultSuffix; // added by the panel when the user typed no extension

    friend bool operator==(const SavePanelRequest&, const SavePanelRequest&) = default;
};

// Open and save panels shown as sheets: modal to one window, opened without a nested event
// loop. A completion receives the chosen files or none when the user cancelled.
class FilePanels {
public:
    virtual ~FilePanels() = default;

    virtual void presentOpenPanel(QWidget* window, const OpenPanelRequest& request,
                                  std::function<void(std::optional<QList<QUrl>>)> completion) = 0;
    virtual void presentSavePanel(QWidget* window, const SavePanelRequest& request,
                                  std::function<void(std::optional<QUrl>)> completion) = 0;

    // QFileDialog, window-modal, opened with open().
    static FilePanels& system();
};

class FileDialogPanels final : public FilePanels {
public:
    void presentOpenPanel(QWidget* window, const OpenPanelRequest& request,
                          std::function<void(std::optional<QList<QUrl>>)> completion) override;
    void presentSavePanel(QWidget* window, const SavePanelRequest& request,
                          std::function<void(std::optional<QUrl>)> completion) override;
};

// Panels for tests: keep every request; the test answers the newest with choose or cancel.
class RecordingFilePanels final : public FilePanels {
public:
    struct OpenPanel {
        QWidget* window = nullptr;
        OpenPanelRequest request;
        std::function<void(std::optional<QList<QUrl>>)> completion;
    };
    struct SavePanel {
        QWidget* window = nullptr;
        SavePanelRequest request;
        std::function<void(std::optional<QUrl>)> completion;
    };

    void presentOpenPanel(QWidget* window, const OpenPanelRequest& request,
                          std::function<void(std::optional<QList<QUrl>>)> completion) override {
        openPanels.push_back({window, request, std::move(completion)});
    }
    void presentSavePanel(QWidget* window, const SavePanelRequest& request,
                          std::function<void(std::optional<QUrl>)> completion) override {
        savePanels.push_back({window, request, std::move(completion)});
    }

    std::vector<OpenPanel> openPanels;
    std::vector<SavePanel> savePanels;
};

} // namespace nimbrel
