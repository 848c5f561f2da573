#include "gui/clipboard_backend.h"

namespace lockwren::gui {

std::unique_ptr<ClipboardBackend> choose_clipboard_backend(QObject* parent) {
    if (auto control = data_control_backend(parent)) return control;
    if (auto xwayland = xwayland_backend(parent)) return xwayland;
    return qt_clipboard_backend();
}

}  // namespace lockwren::gui
