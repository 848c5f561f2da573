// Shows the wait cursor while the window is blocked by key derivation.
#pragma once

#include <QApplication>
#include <QCursor>

namespace lockwren::gui {

class BusyCursor {
  public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace lockwren::gui
