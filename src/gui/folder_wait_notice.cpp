#include "gui/folder_wait_notice.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMainWindow>
#include <QStatusBar>

#include "core/os_error.h"
#include "core/texts.h"
#include "gui/ui_util.h"

namespace lockwren::gui {

FolderWaitNotice::FolderWaitNotice(QMainWindow* window, int bound_ms)
    : window_(window), bound_ms_(bound_ms) {
    core::set_folder_wait(this);
}

FolderWaitNotice::~FolderWaitNotice() {
    core::set_folder_wait(nullptr);
}

void FolderWaitNotice::began(const std::string& folder) {
    QStatusBar* bar = window_->statusBar();
    bar->setObjectName(QStringLiteral("folder_wait_status"));
    bar->showMessage(from_utf8(core::texts::folder_waiting(core::quote_path(folder))));
    bar->show();
}

void FolderWaitNotice::tick() {
    // Paint, timers and the desktop's pings go on; clicks and keys wait for
    // the save to end.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
}

void FolderWaitNotice::ended() {
    if (QStatusBar* bar = window_->findChild<QStatusBar*>()) {
        bar->clearMessage();
        bar->hide();
    }
}

int FolderWaitNotice::bound_ms() const {
    return bound_ms_;
}

}  // namespace lockwren::gui
