// The main window and the three screens it shows: create, unlock and the entry list.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/json_value.h"
#include "core/merge_news.h"
#include "core/session.h"
#include "core/vault_watch.h"

namespace lockwren::gui {

class BlockedCloseFilter;
class ClipboardClearer;
class EntryListModel;
class FolderWaitNotice;
class SystemLockWatch;

inline constexpr const char* UPDATES_URL = "https://lockwren.org/lockwren/";
// The list column that works as a link.
inline constexpr int URL_COLUMN = 2;

// Called by a lock screen once its session is unlocked.
using UnlockCallback = std::function<void()>;

// Takes a new master password twice and has the session create the vault.
class CreateVaultFrame : public QWidget {
  public:
    CreateVaultFrame(QWidget* parent, core::Session& session, UnlockCallback on_unlocked);
    ~CreateVaultFrame() override;
    void _on_create();

    QLabel* warning_label;

  private:
    core::Session& session_;
    UnlockCallback on_unlocked_;
    QLineEdit* password_;
    QLineEdit* confirm_;
};

// Takes the master password and has the session unlock the vault file.
class UnlockFrame : public QWidget {
  public:
    UnlockFrame(QWidget* parent, core::Session& session, UnlockCallback on_unlocked);
    ~UnlockFrame() override;
    void _on_unlock();

    QLabel* warning_label;

  private:
    core::Session& session_;
    UnlockCallback on_unlocked_;
    QLineEdit* password_;
};

class App;

// The screen of an unlocked vault: the searchable entry list and its actions.
class MainFrame : public QWidget {
  public:
    explicit MainFrame(App* app);
    ~MainFrame() override;

    const core::Array& _entries() const;
    const core::Value* _selected_entry() const;
    // How the session names the selected entry (an empty id and nth 0 for none).
    core::EntryKey _selected_key() const;
    void _refresh_list();
    // Empties the list for good; the session is about to drop its data.
    void _detach();

    void _on_lock();
    void _on_add();
    void _on_edit();
    void _on_delete();
    void _on_copy_username();
    void _on_copy_password();
    void _copy_to_clipboard(const QString& text);
    void _on_tree_click(const QPoint& pos);
    void _on_tree_motion(const QPoint& pos);
    // The watch's turn: a version written elsewhere, or a conflict copy, is
    // taken in once the folder settles, while the screen is idle.
    void _on_poll();
    // Shows what a merge did under the list until the next one.
    void show_news(const core::MergeNews& news);

    // Copies made from this screen; pending clearing checks hold it too, so it
    // outlives the screen.
    std::shared_ptr<int> _clipboard_token;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void save();

    App* app_;
    QLineEdit* search_;
    QTreeView* tree_;
    EntryListModel* model_;
    QLabel* notice_;
    std::unique_ptr<core::VaultWatch> watch_;
    QTimer* poll_;
    // The entry the user last selected, for a merge to select it again; cleared
    // whenever a rebuild the user asked for clears the selection.
    std::optional<core::EntryKey> selected_;
};

// The program's window over one session; shows one screen at a time.
class App : public QMainWindow {
  public:
    App();
    ~App() override;

    core::Session& session() { return *session_; }
    const std::shared_ptr<core::Session>& shared_session() const { return session_; }

    // Shows the entry list of the unlocked session.
    void _on_unlocked();
    // The same for a vault read or made elsewhere (tests, benchmarks).
    void _on_unlocked(std::string master_password, core::Value vault_data);
    void lock();
    // Has the session write the vault, merged with the file if that changed
    // underneath; on failure shows "Save failed" and keeps the change in
    // memory. Returns whether the file was written.
    bool save();
    // While a save runs; the window may draw itself meanwhile (a wait for the
    // folder), but nothing may change or drop the data under it.
    bool saving() const { return saving_; }
    void _show_lock_screen();
    void _set_frame(QWidget* frame);
    QWidget* current_frame() const { return frame_; }
    ClipboardClearer& clipboard_clearer() { return *clearer_; }

    // A close request while a dialog or message box is open: ends the program
    // as a close request does in every other state.
    void _on_close();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void drop_frames();
    void on_session_event(const core::SessionEvent& event);

    // Shared with the entry list's model, which may be asked for rows (by
    // the accessibility bridge) until the very end.
    std::shared_ptr<core::Session> session_;
    QWidget* holder_;
    QWidget* frame_ = nullptr;
    ClipboardClearer* clearer_;
    std::unique_ptr<BlockedCloseFilter> close_filter_;
    core::Subscription subscription_;
    // What the unlock's merge did, for the entry list about to be shown.
    std::optional<core::MergeNews> pending_news_;
    // Locks as the Lock button does when the desktop locks or the machine sleeps.
    SystemLockWatch* system_lock_ = nullptr;
    std::unique_ptr<FolderWaitNotice> folder_wait_;
    bool saving_ = false;
    // A lock asked for while a save ran: done once the save is over.
    bool lock_after_save_ = false;
};

}  // namespace lockwren::gui
