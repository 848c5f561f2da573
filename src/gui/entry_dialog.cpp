#include "gui/entry_dialog.h"

#include <QApplication>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTextBlock>
#include <QtMath>
#include <exception>
#include <functional>
#include <limits>
#include <utility>

#include "core/entry_rules.h"
#include "core/error_words.h"
#include "core/generator.h"
#include "core/json_value.h"
#include "core/secure.h"
#include "core/session.h"
#include "gui/context_menu.h"
#include "gui/message_box.h"
#include "gui/ui_util.h"

namespace lockwren::gui {

namespace {

// Widths are counted in digits of the widget's own font, so the form keeps its proportions
// at any font size. Measured unrounded: rounding each digit up first would add a whole digit
// over a field's length.
int digits_width(const QWidget* widget, int digits) {
    return qCeil(digits * QFontMetricsF(widget->font()).horizontalAdvance(QLatin1Char('0')));
}

class CharsWideLineEdit final : public QLineEdit {
  public:
    CharsWideLineEdit(int chars, QWidget* parent) : QLineEdit(parent), chars_(chars) {
        // The default cap of 32767 characters would silently cut a long value short on save.
        setMaxLength(std::numeric_limits<int>::max());
    }

    QSize sizeHint() const override {
        QSize hint = QLineEdit::sizeHint();
        // QLineEdit sizes its text area for 17 'x'; keep the frame and margins it adds around
        // that and swap the text area for ours.
        const QFontMetrics fm = fontMetrics();
        hint.rwidth() += digits_width(this, chars_) - 17 * fm.horizontalAdvance(QLatin1Char('x'));
        return hint;
    }

  private:
    int chars_;
};

// Return in the notes box both breaks the line and saves; keypad Enter does nothing at all.
class NotesBox final : public QPlainTextEdit {
  public:
    NotesBox(int chars, int lines, std::function<void()> submit, QWidget* parent)
        : QPlainTextEdit(parent), chars_(chars), lines_(lines), submit_(std::move(submit)) {
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override {
        const QFontMetricsF fm(font());
        const qreal margin = document()->documentMargin();
        const int frame = 2 * frameWidth();
        // Laid-out lines are whole pixels high, so round each one up rather than the sum.
        const int line = qCeil(fm.lineSpacing());
        // One pixel more each way: for the cursor after a full line, and because the box
        // scrolls as soon as its text reaches the last pixel row.
        return {digits_width(this, chars_) + qCeil(2 * margin) + 1 + frame,
                qCeil(lines_ * line + 2 * margin) + 1 + frame};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Enter) {
            event->accept();
            return;
        }
        if (event->key() == Qt::Key_Return) {
            // The break goes in first, exactly where a plain Return would put it (over any
            // selection), so saving from the middle of the notes keeps it. Modifiers are
            // dropped because Shift+Return would insert U+2028 instead of a line break.
            QKeyEvent plain(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
            QPlainTextEdit::keyPressEvent(&plain);
            event->accept();
            submit_();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }

  private:
    int chars_;
    int lines_;
    std::function<void()> submit_;
};

// toPlainText() turns non-breaking spaces into ordinary ones; notes keep them as typed.
QString plain_text(const QPlainTextEdit* box) {
    QString text;
    for (QTextBlock block = box->document()->begin(); block.isValid(); block = block.next()) {
        if (block != box->document()->begin()) text += QLatin1Char('\n');
        text += block.text();
    }
    return text;
}

// QGridLayout has a single spacing per direction, but the cells here are padded unevenly
// (the Show/Generate cell not at all, the button row more below than above), so every
// cell carries its own margins and the grid itself has none.
const QMargins CELL_PADDING(10, 6, 10, 6);

void place(QGridLayout* grid, QWidget* widget, int row, int column, int span) {
    auto* cell = new QHBoxLayout;
    cell->setContentsMargins(CELL_PADDING);
    cell->setSpacing(0);
    cell->addWidget(widget);
    grid->addLayout(cell, row, column, 1, span);
}

}  // namespace

EntryDialog::EntryDialog(QWidget* parent, const core::EntryView& entry)
    : QDialog(parent), _editing(static_cast<bool>(entry)) {
    setWindowTitle(_editing ? QStringLiteral("Edit Entry") : QStringLiteral("Add Entry"));
    setWindowModality(Qt::ApplicationModal);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(1, 1);

    const auto add_label = [&](const QString& name, int row, Qt::Alignment vertical,
                               QWidget* buddy) {
        auto* label = new QLabel(name + QLatin1Char(':'), this);
        label->setAlignment(Qt::AlignRight | vertical);
        label->setBuddy(buddy);
        place(grid, label, row, 0, 1);
    };
    const auto add_line = [&](const QString& name, const char* object_name, int row, int chars,
                              int span) {
        auto* field = new CharsWideLineEdit(chars, this);
        field->setObjectName(QLatin1String(object_name));
        field->setAccessibleName(name);
        add_label(name, row, Qt::AlignVCenter, field);
        place(grid, field, row, 1, span);
        attach_context_menu(field);
        return field;
    };

    // Created in reading order, which is also the tab order.
    title_ = add_line(QStringLiteral("Title"), "title_field", 0, 36, 2);
    username_ = add_line(QStringLiteral("Username"), "username_field", 1, 36, 2);

    password_ = add_line(QStringLiteral("Password"), "password_field", 2, 26, 1);
    auto* mask_style = new StarMaskStyle;
    mask_style->setParent(password_);
    password_->setStyle(mask_style);
    password_->setEchoMode(QLineEdit::Password);

    show_button_ = make_button(this, QStringLiteral("Show"), "show_button");
    {
        // Six digits wide whatever it says, so Show and Hide take the same room. Measured
        // without the text: some styles (Fusion) round any labelled button up to 80 px.
        QStyleOptionButton option;
        option.initFrom(show_button_);
        const QFontMetrics fm = show_button_->fontMetrics();
        show_button_->setFixedWidth(
            show_button_->style()
                ->sizeFromContents(QStyle::CT_PushButton, &option,
                                   QSize(digits_width(show_button_, 6), fm.height()), show_button_)
                .width());
    }
    generate_button_ = make_button(this, QStringLiteral("Generate"), "generate_button");
    auto* tools = new QHBoxLayout;
    tools->setContentsMargins(0, 0, 0, 0);
    tools->setSpacing(0);
    tools->addWidget(show_button_);
    tools->addSpacing(4);
    tools->addWidget(generate_button_);
    tools->addStretch(1);
    grid->addLayout(tools, 2, 2);

    url_ = add_line(QStringLiteral("URL"), "url_field", 3, 36, 2);

    notes_ = new NotesBox(
        27, 4, [this] { _on_save(); }, this);
    notes_->setObjectName(QStringLiteral("notes_box"));
    notes_->setAccessibleName(QStringLiteral("Notes"));
    attach_context_menu(notes_);
    add_label(QStringLiteral("Notes"), 4, Qt::AlignTop, notes_);
    place(grid, notes_, 4, 1, 2);

    save_button_ = make_button(this, QStringLiteral("Save"), "save_button");
    cancel_button_ = make_button(this, QStringLiteral("Cancel"), "cancel_button");
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 10, 0, 12);
    buttons->setSpacing(0);
    buttons->addStretch(1);
    buttons->addWidget(save_button_);
    buttons->addSpacing(6);
    buttons->addWidget(cancel_button_);
    buttons->addSpacing(6);
    buttons->addStretch(1);
    grid->addLayout(buttons, 5, 0, 1, 3);

    layout()->setSizeConstraint(QLayout::SetFixedSize);

    connect(show_button_, &QPushButton::clicked, this, &EntryDialog::_toggle_show_password);
    connect(generate_button_, &QPushButton::clicked, this, &EntryDialog::_generate_password);
    connect(save_button_, &QPushButton::clicked, this, &EntryDialog::_on_save);
    connect(cancel_button_, &QPushButton::clicked, this, &EntryDialog::_on_cancel);

    if (entry) {
        title_->setText(QString::fromStdString(entry.title()));
        username_->setText(QString::fromStdString(entry.username()));
        password_->setText(QString::fromStdString(entry.password()));
        url_->setText(QString::fromStdString(entry.url()));
        notes_->setPlainText(QString::fromStdString(entry.notes()));
        stored_notes_ = QString::fromStdString(entry.notes());
        shown_notes_ = plain_text(notes_);
    }

    title_->setFocus();
}

EntryDialog::~EntryDialog() {
    // setText/setPlainText also drop the undo history, which clear() would keep.
    for (QLineEdit* field : {title_, username_, password_, url_}) field->setText(QString());
    notes_->setPlainText(QString());
    if (stored_notes_) wipe(*stored_notes_);
    wipe(shown_notes_);
}

void EntryDialog::_toggle_show_password() {
    show_password_ = !show_password_;
    password_->setEchoMode(show_password_ ? QLineEdit::Normal : QLineEdit::Password);
    const QString label = show_password_ ? QStringLiteral("Hide") : QStringLiteral("Show");
    show_button_->setText(label);
    show_button_->setAccessibleName(label);
}

void EntryDialog::_generate_password() {
    std::string generated;
    try {
        generated = core::generate_password();
    } catch (const std::exception&) {
        // Only the system RNG failing gets here; an exception must not unwind through Qt.
        show_error(this, windowTitle(),
                   from_utf8(core::user_message(core::Action::generate, std::current_exception())));
        return;
    }
    password_->setText(QString::fromStdString(generated));
    // A password nobody has seen is no use, so a new one is always shown.
    if (!show_password_) _toggle_show_password();
}

core::EntryFields to_core_fields(const EntryFields& f) {
    return core::EntryFields{to_utf8(f.title), to_utf8(f.username), to_utf8(f.password),
                             to_utf8(f.url), to_utf8(f.notes)};
}

void EntryDialog::_on_save() {
    QString box_text = plain_text(notes_);
    // Notes left as the box first showed them go back exactly as stored.
    if (stored_notes_ && box_text == shown_notes_) box_text = *stored_notes_;
    core::EntryFields typed{to_utf8(title_->text()), {}, {}, {}, to_utf8(box_text)};
    wipe(box_text);
    if (!core::finish_entry_fields(typed)) {
        typed.wipe();
        title_->setText(QString());
        return;
    }
    result = EntryFields{from_utf8(typed.title), username_->text(), password_->text(), url_->text(),
                         from_utf8(typed.notes)};
    typed.wipe();
    accept();
}

void EntryDialog::_on_cancel() {
    result.reset();
    reject();
}

void EntryDialog::done(int r) {
    if (r != QDialog::Accepted) result.reset();
    QDialog::done(r);
}

void EntryDialog::keyPressEvent(QKeyEvent* event) {
    // Line edits and buttons pass Return and Enter up to here. Only the main Return key
    // saves; QDialog would otherwise press a default button for either.
    switch (event->key()) {
        case Qt::Key_Return:
            _on_save();
            return;
        case Qt::Key_Enter:
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

}  // namespace lockwren::gui
