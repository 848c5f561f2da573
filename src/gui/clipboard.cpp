#include "gui/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

#include "gui/secret_mime_data.h"
#include "gui/ui_util.h"

namespace lockwren::gui {

ClipboardClearer::ClipboardClearer(QObject* parent, int delay_ms, ChooseBackend choose)
    : QObject(parent), delay_ms_(delay_ms), choose_(std::move(choose)) {}

ClipboardClearer::~ClipboardClearer() {
    for (Check& c : checks_) wipe(c.text);
}

void ClipboardClearer::copy(const QString& text, const std::shared_ptr<int>& counter) {
    // Chosen on the first copy, not at start: a session without copies never
    // needs a connection of its own.
    if (!backend_) backend_ = choose_(this);
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // Served from our memory, so that the check can withdraw it even where the
    // window system will not let us empty the clipboard.
    auto* mime = new SecretMimeData(text);
    clipboard->setMimeData(mime);

    const int number = ++*counter;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    // A coarse timer may fire up to 5 % early: a second before the promise.
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, [this, timer] { run(timer); });
    checks_.push_back(Check{timer, text, counter, number, mime});
    timer->start(delay_ms_);
}

QString ClipboardClearer::current_text() {
    // What we serve ourselves is known exactly, focused or not, unless the
    // compositor never took it (a copy without a recent input event): then the
    // clipboard holds whatever it held before, read below.
    if (const SecretMimeData* ours = secret_on_clipboard()) {
        if (backend_->took(ours->formats().value(0))) return ours->secret();
    }
    return backend_->text();
}

void ClipboardClearer::maybe_clear(const Check& check) {
    if (*check.counter != check.number) return;  // a later copy has its own check
    if (current_text() == check.text) clear_now();
}

void ClipboardClearer::clear_now() {
    // Withdrawn first: whatever the window system does with the request below,
    // a paste of this selection gets nothing from now on.
    if (SecretMimeData* ours = secret_on_clipboard()) ours->revoke();
    backend_->clear();
}

void ClipboardClearer::run(QTimer* timer) {
    for (auto it = checks_.begin(); it != checks_.end(); ++it) {
        if (it->timer != timer) continue;
        Check check = std::move(*it);
        checks_.erase(it);
        maybe_clear(check);
        // A copy whose check has run is never served again, wherever it still
        // lingers (a selection the window system has not yet taken from us).
        if (check.served && check.served != secret_on_clipboard()) check.served->revoke();
        wipe(check.text);
        timer->deleteLater();
        return;
    }
}

void ClipboardClearer::run_all_now() {
    while (!checks_.empty()) {
        QTimer* timer = checks_.front().timer;
        timer->stop();
        run(timer);
    }
    if (backend_) backend_->wait_until_released();
}

}  // namespace lockwren::gui
