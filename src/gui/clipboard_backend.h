// The clipboard as the clearer reaches it: one implementation per way the
// window system lets a program read and empty it, chosen once.
#pragma once

#include <QString>
#include <memory>

class QObject;

namespace lockwren::gui {

class ClipboardBackend {
  public:
    virtual ~ClipboardBackend() = default;

    // Whether the window system took our selection, whose first type is
    // `first_type`; true when it cannot tell.
    virtual bool took(const QString& first_type) = 0;
    // The clipboard's text as the window system holds it; empty when it holds
    // none or it could not be read (unreadable text is never cleared).
    virtual QString text() = 0;
    // Empties the clipboard; our own selection is already withdrawn.
    virtual void clear() = 0;
    // For closing the program: until the window system has let go of our
    // withdrawn selection, where letting go late would bring it back.
    virtual void wait_until_released() {}
};

// Qt's own clipboard: what the window sees, emptied through the window.
std::unique_ptr<ClipboardBackend> qt_clipboard_backend();
// A Wayland data-control protocol; null unless the compositor offers one.
std::unique_ptr<ClipboardBackend> data_control_backend(QObject* parent);
// The X11 side of a Wayland session; null off Wayland or without an X server.
std::unique_ptr<ClipboardBackend> xwayland_backend(QObject* parent);

// Data control where the compositor offers it; else (GNOME's compositor
// offers none) the session's X11 side, which can still take the clipboard
// while we have no focus; else Qt's clipboard. Connections are children of
// `parent`.
std::unique_ptr<ClipboardBackend> choose_clipboard_backend(QObject* parent);

}  // namespace lockwren::gui
