#include "gui/secret_mime_data.h"

#include <QClipboard>
#include <QGuiApplication>

#include "gui/ui_util.h"

namespace lockwren::gui {

namespace {

const QString HINT_TYPE = QStringLiteral("x-kde-passwordManagerHint");
const QString PLAIN = QStringLiteral("text/plain");
const QString PLAIN_UTF8 = QStringLiteral("text/plain;charset=utf-8");

}  // namespace

SecretMimeData::SecretMimeData(const QString& text) : text_(text) {}

SecretMimeData::~SecretMimeData() {
    wipe(text_);
}

void SecretMimeData::revoke() {
    revoked_ = true;
    wipe(text_);
    text_.clear();
}

QStringList SecretMimeData::formats() const {
    // The hint comes first: a clipboard manager that keeps only the first type
    // offered (weston's does, and restores it when our selection goes away)
    // then keeps the hint, not the secret.
    if (revoked_) return {HINT_TYPE};
    // Both text types are listed so that the Wayland plugin does not add a copy
    // of the text to data that we cannot wipe.
    return {HINT_TYPE, PLAIN, PLAIN_UTF8};
}

QVariant SecretMimeData::retrieveData(const QString& mime_type, QMetaType type) const {
    // Clipboard managers that honour this keep the text out of their history.
    if (mime_type == HINT_TYPE) return QByteArrayLiteral("secret");
    if (revoked_ || (mime_type != PLAIN && mime_type != PLAIN_UTF8)) return {};
    if (type.id() == QMetaType::QString) return text_;
    return text_.toUtf8();
}

SecretMimeData* secret_on_clipboard() {
    return qobject_cast<SecretMimeData*>(
        const_cast<QMimeData*>(QGuiApplication::clipboard()->mimeData()));
}

}  // namespace lockwren::gui
