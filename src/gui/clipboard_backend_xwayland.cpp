#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include "gui/clipboard_backend.h"
#include "gui/secret_mime_data.h"
#include "gui/xwayland_clipboard.h"

namespace lockwren::gui {

namespace {

// The longest the program waits, when it closes, for the compositor to let go
// of a withdrawn selection.
constexpr int RELEASE_WAIT_MS = 3000;

class XwaylandBackend : public ClipboardBackend {
  public:
    explicit XwaylandBackend(XwaylandClipboard* x) : x_(x), qt_(qt_clipboard_backend()) {}

    bool took(const QString& first_type) override {
        const std::optional<QStringList> types = x_->types();
        return !types || types->contains(first_type);
    }
    QString text() override { return x_->text().value_or(QString()); }
    void clear() override {
        // GNOME's compositor ignores a selection from a window without the
        // focus or without a fresh input event, keeps a copy of every text
        // selection and puts it back once its owner lets go: replacing ours
        // would bring the secret back. A new owner on the X11 side is taken
        // whatever the focus, and as it offers no text the compositor drops
        // its copy.
        if (x_->take_empty()) return;
        qt_->clear();
    }
    void wait_until_released() override {
        // Our withdrawn selection ends with our connection; should the
        // compositor see that before it sees the clipboard taken on the X11
        // side, it would put its copy of the secret back.
        if (!x_->holding()) return;
        const auto withdrawn_held = [] {
            const SecretMimeData* ours = secret_on_clipboard();
            return ours && ours->revoked();
        };
        if (!withdrawn_held()) return;
        QEventLoop loop;
        QTimer::singleShot(RELEASE_WAIT_MS, &loop, &QEventLoop::quit);
        QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, &loop, [&] {
            if (!withdrawn_held()) loop.quit();
        });
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }

  private:
    XwaylandClipboard* x_;
    std::unique_ptr<ClipboardBackend> qt_;
};

}  // namespace

std::unique_ptr<ClipboardBackend> xwayland_backend(QObject* parent) {
    XwaylandClipboard* x = XwaylandClipboard::create(parent);
    if (!x) return nullptr;
    return std::make_unique<XwaylandBackend>(x);
}

}  // namespace lockwren::gui
