// Takes copied secrets off the clipboard again once their time is up.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "gui/clipboard_backend.h"

class QTimer;

namespace lockwren::gui {

class SecretMimeData;

inline constexpr int CLIPBOARD_CLEAR_MS = 20000;

// Which clipboards are cleared and when: a check per copy, run after the
// delay, empties the clipboard if it still holds that copy and no later copy
// was made. How the clipboard is read and emptied is the back end's.
class ClipboardClearer : public QObject {
  public:
    using ChooseBackend = std::function<std::unique_ptr<ClipboardBackend>(QObject* parent)>;

    explicit ClipboardClearer(QObject* parent, int delay_ms = CLIPBOARD_CLEAR_MS,
                              ChooseBackend choose = choose_clipboard_backend);
    ~ClipboardClearer() override;

    // Puts `text` on the clipboard, marked as a secret for clipboard managers,
    // counts the copy on `counter` and schedules its clearing check.
    void copy(const QString& text, const std::shared_ptr<int>& counter);

    void set_delay_ms(int delay_ms) { delay_ms_ = delay_ms; }

    // Runs every pending check at once; for closing the program.
    void run_all_now();
    std::size_t pending() const { return checks_.size(); }

  private:
    struct Check {
        QTimer* timer;
        QString text;
        std::shared_ptr<int> counter;
        int number;
        QPointer<SecretMimeData> served;
    };
    void run(QTimer* timer);
    // Empties the clipboard if it still holds the check's text and the check is
    // still the latest copy on its counter.
    void maybe_clear(const Check& check);
    QString current_text();
    void clear_now();

    int delay_ms_;
    std::vector<Check> checks_;
    ChooseBackend choose_;
    std::unique_ptr<ClipboardBackend> backend_;
};

}  // namespace lockwren::gui
