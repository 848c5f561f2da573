// The modal form in which one vault entry is added or edited.
#pragma once

#include <QDialog>
#include <QString>
#include <optional>

#include "core/entry_view.h"

class QKeyEvent;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace lockwren::core {
struct EntryFields;
}  // namespace lockwren::core

namespace lockwren::gui {

struct EntryFields {
    QString title, username, password, url, notes;
};

// The same fields as UTF-8, for the session.
core::EntryFields to_core_fields(const EntryFields& fields);

// Collects the five text fields of an entry and hands them back to the caller.
class EntryDialog : public QDialog {
    Q_OBJECT

  public:
    // Without an entry the dialog adds; with one it edits (reads the entry only, never changes it).
    explicit EntryDialog(QWidget* parent, const lockwren::core::EntryView& entry = {});
    ~EntryDialog() override;

    // Set by Save; nullopt after Cancel, Escape or the close button. Hides QDialog::result()
    // on purpose: callers only ever want the fields.
    std::optional<EntryFields> result;

    // Public so tests can drive them without synthesising input.
    void _toggle_show_password();
    void _generate_password();
    void _on_save();
    void _on_cancel();
    bool _show_password() const { return show_password_; }

    bool _editing;

    // Every way of rejecting ends here, so none of them can leave a stale result behind.
    void done(int r) override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QLineEdit* title_;
    QLineEdit* username_;
    QLineEdit* password_;
    QLineEdit* url_;
    QPlainTextEdit* notes_;
    QPushButton* show_button_;
    QPushButton* generate_button_;
    QPushButton* save_button_;
    QPushButton* cancel_button_;
    bool show_password_ = false;
    // The notes as stored and as the box first showed them: the box turns
    // CR LF, a lone CR and U+2029 into its own line breaks, so untouched
    // notes are handed back from here instead.
    std::optional<QString> stored_notes_;
    QString shown_notes_;
};

}  // namespace lockwren::gui
