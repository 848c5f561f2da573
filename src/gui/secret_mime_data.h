// A copied secret as the clipboard hands it out: served from our own memory
// on each request, so that it can be withdrawn without the window system's help.
#pragma once

#include <QMimeData>
#include <QString>

namespace lockwren::gui {

class SecretMimeData : public QMimeData {
    Q_OBJECT
  public:
    explicit SecretMimeData(const QString& text);
    ~SecretMimeData() override;

    // The copied text; empty once revoked.
    const QString& secret() const { return text_; }
    bool revoked() const { return revoked_; }
    // From now on every request for the text gets nothing; our copy is wiped.
    void revoke();

    QStringList formats() const override;

  protected:
    QVariant retrieveData(const QString& mime_type, QMetaType type) const override;

  private:
    QString text_;
    bool revoked_ = false;
};

// Our secret as the clipboard holds it now; null when it holds anything else.
SecretMimeData* secret_on_clipboard();

}  // namespace lockwren::gui
