// Takes copied secrets off the clipboard again once their time is up.
#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <vector>

class QTimer;

namespace lockwren::gui {

class ClipboardClearer : public QObject {
  public:
    explicit ClipboardClearer(QObject* parent) : QObject(parent) {}
    ~ClipboardClearer() override;

    // Puts `text` on the clipboard, marked as a secret for clipboard managers,
    // counts the copy on `counter` and schedules its clearing check.
    void copy(const QString& text, const std::shared_ptr<int>& counter, int delay_ms);

    // Runs every pending check at once; for closing the program.
    void run_all_now();
    std::size_t pending() const { return checks_.size(); }

    // Empties the clipboard if it still holds `text` and `number` is still the
    // latest copy on `counter`.
    static void maybe_clear(const QString& text, const std::shared_ptr<int>& counter, int number);

  private:
    struct Check {
        QTimer* timer;
        QString text;
        std::shared_ptr<int> counter;
        int number;
    };
    void run(QTimer* timer);

    std::vector<Check> checks_;
};

}  // namespace lockwren::gui
