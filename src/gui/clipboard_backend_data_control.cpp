#include "gui/clipboard_backend.h"
#include "gui/wayland_data_control.h"

namespace lockwren::gui {

namespace {

// A window without the focus may be shown a stale clipboard on Wayland; data
// control sees the real one. Should the compositor end the protocol, Qt's
// clipboard is all that is left.
class DataControlBackend : public ClipboardBackend {
  public:
    explicit DataControlBackend(WaylandDataControl* control)
        : control_(control), qt_(qt_clipboard_backend()) {}

    bool took(const QString& first_type) override {
        return !control_->usable() || control_->first_type_is(first_type);
    }
    QString text() override {
        if (!control_->usable()) return qt_->text();
        return control_->text().value_or(QString());
    }
    void clear() override {
        qt_->clear();
        if (control_->usable()) control_->clear();
    }

  private:
    WaylandDataControl* control_;
    std::unique_ptr<ClipboardBackend> qt_;
};

}  // namespace

std::unique_ptr<ClipboardBackend> data_control_backend(QObject* parent) {
    WaylandDataControl* control = WaylandDataControl::create(parent);
    if (!control) return nullptr;
    return std::make_unique<DataControlBackend>(control);
}

}  // namespace lockwren::gui
