#include "gui/app.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QPixmap>
#include <QVBoxLayout>

#include <utility>

#include "core/error_words.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "core/texts.h"
#include "core/vault.h"
#include "gui/browser.h"
#include "gui/busy_cursor.h"
#include "gui/clipboard.h"
#include "gui/close_request.h"
#include "gui/folder_wait_notice.h"
#include "gui/message_box.h"
#include "gui/system_lock.h"
#include "gui/ui_util.h"

namespace lockwren::gui {

namespace {

void set_icon(QMainWindow* window) {
    try {
        const std::string path = core::join_path(core::resource_path("assets"), "icon.png");
        QPixmap pixmap;
        if (!pixmap.load(QString::fromStdString(path), "PNG")) return;
        const QIcon icon(pixmap);
        window->setWindowIcon(icon);
        // Later windows (the entry dialog) take it as their default.
        QApplication::setWindowIcon(icon);
    } catch (...) {
        // The toolkit's default icon is fine.
    }
}

}  // namespace

App::App()
    : session_(std::make_shared<core::Session>(core::default_vault_path())),
      holder_(new QWidget(this)),
      clearer_(new ClipboardClearer(this)) {
    setWindowTitle(QStringLiteral("Lockwren"));
    folder_wait_ = std::make_unique<FolderWaitNotice>(this);
    resize(640, 420);
    setMinimumSize(520, 360);
    set_icon(this);

    QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
    help->setObjectName(QStringLiteral("help_menu"));
    QAction* updates = help->addAction(QStringLiteral("Check for Updates"));
    updates->setObjectName(QStringLiteral("check_updates_action"));
    connect(updates, &QAction::triggered, this,
            [] { open_in_browser(QString::fromLatin1(UPDATES_URL)); });

    auto* layout = new QVBoxLayout(holder_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setCentralWidget(holder_);

    subscription_ =
        session_->listen([this](const core::SessionEvent& event) { on_session_event(event); });
    _show_lock_screen();
    close_filter_ = std::make_unique<BlockedCloseFilter>(this, [this] { _on_close(); });
    system_lock_ = new SystemLockWatch(this, [this] { lock(); });
}

void App::on_session_event(const core::SessionEvent& event) {
    if (event.kind == core::SessionEvent::Kind::closed) pending_news_.reset();
    if (event.kind != core::SessionEvent::Kind::merged || !event.news) return;
    if (auto* main = dynamic_cast<MainFrame*>(frame_)) {
        main->show_news(*event.news);
    } else {
        if (!pending_news_) pending_news_.emplace();
        core::MergeNews copy = *event.news;
        pending_news_->append(std::move(copy));
    }
}

App::~App() {
    // The screens go before the session's data: none of them may read it
    // while the window is torn down.
    drop_frames();
    session_->lock();
}

void App::drop_frames() {
    if (auto* main = dynamic_cast<MainFrame*>(frame_)) main->_detach();
    for (QWidget* screen : holder_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (auto* main = dynamic_cast<MainFrame*>(screen)) main->_detach();
    }
}

void App::_show_lock_screen() {
    auto callback = [this] { _on_unlocked(); };
    if (session_->vault_exists()) {
        _set_frame(new UnlockFrame(holder_, *session_, callback));
    } else {
        _set_frame(new CreateVaultFrame(holder_, *session_, callback));
    }
}

void App::_set_frame(QWidget* frame) {
    QWidget* old = frame_;
    frame_ = frame;
    holder_->layout()->addWidget(frame);
    frame->show();
    if (old) {
        // The old screen may be the one whose button started this; it goes
        // once its handler has returned.
        old->hide();
        holder_->layout()->removeWidget(old);
        old->deleteLater();
    }
}

void App::_on_unlocked() {
    auto* main = new MainFrame(this);
    _set_frame(main);
    if (pending_news_) main->show_news(*pending_news_);
    pending_news_.reset();
    system_lock_->unlocked();
}

void App::_on_unlocked(std::string password, core::Value data) {
    drop_frames();
    session_->adopt(std::move(password), std::move(data));
    core::wipe(password);
    _on_unlocked();
}

void App::lock() {
    if (saving_) {
        lock_after_save_ = true;
        return;
    }
    // The list lets go of the data before the session drops it.
    drop_frames();
    _show_lock_screen();
    session_->lock();
    system_lock_->locked();
}

bool App::save() {
    if (!session_->unlocked()) return false;
    bool written = false;
    try {
        struct Saving {
            App& app;
            explicit Saving(App& a) : app(a) { app.saving_ = true; }
            ~Saving() { app.saving_ = false; }
        } saving(*this);
        BusyCursor busy;
        session_->save();
        written = true;
    } catch (const core::Error&) {
        // A file call failing, a file changed elsewhere and left as it is,
        // the folder kept locked by another program, or the random source or
        // the cipher failing before any file was touched.
        show_error(this, from_utf8(core::texts::SAVE_FAILED),
                   from_utf8(core::user_message(core::Action::save, std::current_exception())));
    }
    // A desktop lock that came while the save waited for its folder, once
    // the save and its message are over, by the desktop lock's own rules.
    if (std::exchange(lock_after_save_, false)) system_lock_->request_lock();
    return written;
}

void App::closeEvent(QCloseEvent* event) {
    // A copied secret must not outlive the program on the clipboard.
    clearer_->run_all_now();
    event->accept();
    // Closing the window ends the program even while something (the
    // accessibility bridge starting up, say) holds Qt's automatic quit back.
    QCoreApplication::quit();
}

void App::_on_close() {
    // The close request came while a modal window is open: every event loop
    // ends, the dialog's and the message box's included, and their callers
    // return without a result, so nothing is changed or saved.
    clearer_->run_all_now();
    QCoreApplication::exit(0);
}

}  // namespace lockwren::gui
