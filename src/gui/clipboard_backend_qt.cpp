#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "gui/clipboard_backend.h"

namespace lockwren::gui {

namespace {

class QtClipboardBackend : public ClipboardBackend {
  public:
    bool took(const QString&) override { return true; }
    QString text() override {
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
        return (mime && mime->hasText()) ? mime->text() : QString();
    }
    void clear() override {
        // Emptied with an empty selection rather than none: a compositor's own
        // clipboard manager (weston's, for its XWayland clients too) keeps a
        // copy of each selection and puts it back once there is no selection
        // at all; after an empty one it has nothing to put back.
        QGuiApplication::clipboard()->setMimeData(new QMimeData);
    }
};

}  // namespace

std::unique_ptr<ClipboardBackend> qt_clipboard_backend() {
    return std::make_unique<QtClipboardBackend>();
}

}  // namespace lockwren::gui
