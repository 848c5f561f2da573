// The create and unlock screens of the main window.
#include <QFont>
#include <QGridLayout>
#include <QShortcut>
#include <QVBoxLayout>

#include "core/error_words.h"
#include "core/os_error.h"
#include "core/session.h"
#include "core/texts.h"
#include "core/vault.h"
#include "gui/app.h"
#include "gui/busy_cursor.h"
#include "gui/context_menu.h"
#include "gui/ui_util.h"

namespace lockwren::gui {

namespace {

QLabel* heading(QWidget* parent, const QString& text, int points) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSize(points);
    font.setBold(true);
    label->setFont(font);
    return label;
}

QLineEdit* password_field(QWidget* parent, const char* name, const QString& accessible) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setAccessibleName(accessible);
    field->setEchoMode(QLineEdit::Password);
    set_width_chars(field, 30);
    attach_context_menu(field);
    return field;
}

QLabel* form_label(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setContentsMargins(6, 4, 6, 4);
    return label;
}

QLabel* warning(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("warning_label"));
    // Messages carry paths and error texts: shown as they are, never as markup.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color: #b00020;"));
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

// Return anywhere in the window runs the screen's action; the shortcut belongs
// to the screen and goes with it. The keypad's Enter is a different key.
template <typename F>
void bind_return(QWidget* screen, F action) {
    auto* shortcut = new QShortcut(QKeySequence(Qt::Key_Return), screen);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, screen, action);
}

// The foot of both screens: the warning line, then the action's button, which
// Return anywhere in the window presses too.
template <typename F>
QLabel* add_warning_and_action(QWidget* screen, QVBoxLayout* col, const QString& text,
                               const char* name, F action) {
    col->addSpacing(8);
    QLabel* label = warning(screen);
    col->addWidget(label, 0, Qt::AlignHCenter);
    col->addSpacing(16);
    QPushButton* button = make_button(screen, text, name);
    col->addWidget(button, 0, Qt::AlignHCenter);
    col->addSpacing(16);
    col->addStretch(1);
    QObject::connect(button, &QPushButton::clicked, screen, action);
    bind_return(screen, action);
    return label;
}

// setText, unlike clear(), also drops the field's undo history.
void clear_field(QLineEdit* field) {
    QString text = field->text();
    field->setText(QString());
    wipe(text);
}

}  // namespace

CreateVaultFrame::CreateVaultFrame(QWidget* parent, core::Session& session,
                                   UnlockCallback on_unlocked)
    : QWidget(parent), session_(session), on_unlocked_(std::move(on_unlocked)) {
    setObjectName(QStringLiteral("create_screen"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(24, 24, 24, 24);
    col->setSpacing(0);

    col->addWidget(heading(this, QStringLiteral("No vault found here yet."), 12), 0,
                   Qt::AlignHCenter);
    col->addSpacing(4);
    auto* note = new QLabel(QStringLiteral("A new encrypted vault will be created at:\n") +
                                QString::fromStdString(session_.vault_path()),
                            this);
    note->setObjectName(QStringLiteral("path_note"));
    note->setTextFormat(Qt::PlainText);
    note->setAlignment(Qt::AlignHCenter);
    col->addWidget(note, 0, Qt::AlignHCenter);
    col->addSpacing(16);

    auto* form_box = new QWidget(this);
    auto* form = new QGridLayout(form_box);
    form->setContentsMargins(0, 0, 0, 0);
    form->setHorizontalSpacing(0);
    form->setVerticalSpacing(0);
    password_ = password_field(this, "master_password_field", QStringLiteral("Master password:"));
    confirm_ = password_field(this, "confirm_password_field", QStringLiteral("Confirm password:"));
    form->addWidget(form_label(this, QStringLiteral("Master password:")), 0, 0);
    form->addWidget(password_, 0, 1);
    form->addWidget(form_label(this, QStringLiteral("Confirm password:")), 1, 0);
    form->addWidget(confirm_, 1, 1);
    col->addWidget(form_box, 0, Qt::AlignHCenter);

    warning_label = add_warning_and_action(this, col, QStringLiteral("Create Vault"),
                                           "create_button", [this] { _on_create(); });
    // Keep the keyboard focus off the fields: the screen itself holds it.
    setFocusPolicy(Qt::ClickFocus);
    setFocus();
}

CreateVaultFrame::~CreateVaultFrame() {
    clear_field(password_);
    clear_field(confirm_);
}

void CreateVaultFrame::_on_create() {
    QString password = password_->text();
    QString confirmation = confirm_->text();
    std::string utf8 = to_utf8(password);
    std::string confirmation_utf8 = to_utf8(confirmation);
    wipe(password);
    wipe(confirmation);
    bool created = false;
    try {
        BusyCursor busy;
        switch (session_.create(utf8, confirmation_utf8)) {
            case core::CreateCheck::ok:
                created = true;
                break;
            case core::CreateCheck::too_short:
                warning_label->setText(from_utf8(core::texts::PASSWORD_TOO_SHORT));
                break;
            case core::CreateCheck::mismatch:
                warning_label->setText(from_utf8(core::texts::PASSWORDS_DIFFER));
                break;
        }
    } catch (const core::Error&) {
        warning_label->setText(
            from_utf8(core::user_message(core::Action::create, std::current_exception())));
    }
    core::wipe(utf8);
    core::wipe(confirmation_utf8);
    if (created) on_unlocked_();
}

UnlockFrame::UnlockFrame(QWidget* parent, core::Session& session, UnlockCallback on_unlocked)
    : QWidget(parent), session_(session), on_unlocked_(std::move(on_unlocked)) {
    setObjectName(QStringLiteral("unlock_screen"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(24, 24, 24, 24);
    col->setSpacing(0);

    col->addWidget(heading(this, QStringLiteral("Vault Locked"), 14), 0, Qt::AlignHCenter);
    col->addSpacing(4);
    const std::string& path = session_.vault_path();
    const auto slash = path.rfind('/');
    auto* name = new QLabel(
        QString::fromStdString(slash == std::string::npos ? path : path.substr(slash + 1)), this);
    name->setObjectName(QStringLiteral("file_name"));
    name->setTextFormat(Qt::PlainText);
    col->addWidget(name, 0, Qt::AlignHCenter);
    col->addSpacing(16);

    auto* form_box = new QWidget(this);
    auto* form = new QHBoxLayout(form_box);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(0);
    auto* label = new QLabel(QStringLiteral("Master password:"), this);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setContentsMargins(6, 0, 6, 0);
    password_ = password_field(this, "master_password_field", QStringLiteral("Master password:"));
    form->addWidget(label);
    form->addWidget(password_);
    col->addWidget(form_box, 0, Qt::AlignHCenter);

    warning_label = add_warning_and_action(this, col, QStringLiteral("Unlock"), "unlock_button",
                                           [this] { _on_unlock(); });
    password_->setFocus();
}

UnlockFrame::~UnlockFrame() {
    clear_field(password_);
}

void UnlockFrame::_on_unlock() {
    QString password = password_->text();
    std::string utf8 = to_utf8(password);
    wipe(password);
    bool unlocked = false;
    try {
        BusyCursor busy;
        session_.unlock(utf8);
        unlocked = true;
    } catch (const core::Error& e) {
        warning_label->setText(
            from_utf8(core::user_message(core::Action::unlock, std::current_exception())));
        if (e.kind() == core::ErrorKind::wrong_password) clear_field(password_);
    }
    core::wipe(utf8);
    if (unlocked) on_unlocked_();
}

}  // namespace lockwren::gui
