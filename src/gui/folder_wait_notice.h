// What the window does while a save waits for another program to let go of
// the vault's folder: it says so in a status line and keeps drawing itself,
// without taking input, so that it neither looks hung nor starts a second
// change before the first is written.
#pragma once

#include <string>

#include "core/files.h"

class QMainWindow;

namespace lockwren::gui {

class FolderWaitNotice : public core::FolderWait {
  public:
    // Waits up to `bound_ms` in all (tests wait less).
    explicit FolderWaitNotice(QMainWindow* window, int bound_ms = core::FOLDER_LOCK_WAIT_MS);
    ~FolderWaitNotice() override;
    FolderWaitNotice(const FolderWaitNotice&) = delete;
    FolderWaitNotice& operator=(const FolderWaitNotice&) = delete;

    void began(const std::string& folder) override;
    void tick() override;
    void ended() override;
    int bound_ms() const override;

  private:
    QMainWindow* window_;
    int bound_ms_;
};

}  // namespace lockwren::gui
