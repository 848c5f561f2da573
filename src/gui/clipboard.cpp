#include "gui/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

#include "gui/ui_util.h"

namespace lockwren::gui {

ClipboardClearer::~ClipboardClearer() {
    for (Check& c : checks_) wipe(c.text);
}

void ClipboardClearer::copy(const QString& text, const std::shared_ptr<int>& counter,
                            int delay_ms) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    auto* mime = new QMimeData;
    mime->setText(text);
    // Clipboard managers that honour this keep the text out of their history.
    mime->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    clipboard->setMimeData(mime);

    const int number = ++*counter;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    // A coarse timer may fire up to 5 % early: a second before the promise.
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, [this, timer] { run(timer); });
    checks_.push_back(Check{timer, text, counter, number});
    timer->start(delay_ms);
}

void ClipboardClearer::maybe_clear(const QString& text, const std::shared_ptr<int>& counter,
                                   int number) {
    if (*counter != number) return;  // a later copy has its own check
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* mime = clipboard->mimeData();
    const QString current = (mime && mime->hasText()) ? mime->text() : QString();
    if (current == text) clipboard->clear();
}

void ClipboardClearer::run(QTimer* timer) {
    for (auto it = checks_.begin(); it != checks_.end(); ++it) {
        if (it->timer != timer) continue;
        Check check = std::move(*it);
        checks_.erase(it);
        maybe_clear(check.text, check.counter, check.number);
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
}

}  // namespace lockwren::gui
