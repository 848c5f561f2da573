#include "gui/context_menu.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QWidget>

namespace lockwren::gui {

namespace {

const QString MENU_NAME = QStringLiteral("field_context_menu");

// Runs `on_line` or `on_text` depending on which kind of field this is; does nothing otherwise.
template <typename OnLine, typename OnText>
void with_field(QWidget* field, OnLine on_line, OnText on_text) {
    if (auto* line = qobject_cast<QLineEdit*>(field)) {
        on_line(line);
    } else if (auto* text = qobject_cast<QPlainTextEdit*>(field)) {
        on_text(text);
    }
}

bool is_read_only(QWidget* field) {
    bool read_only = false;
    with_field(
        field, [&](QLineEdit* w) { read_only = w->isReadOnly(); },
        [&](QPlainTextEdit* w) { read_only = w->isReadOnly(); });
    return read_only;
}

QMenu* build_menu(QWidget* field) {
    auto* menu = new QMenu(field);
    menu->setObjectName(MENU_NAME);
    menu->setTearOffEnabled(false);

    // The actions go straight to the widget's own slots, so every rule the widget applies to its
    // keyboard shortcuts applies here too; notably a masked line edit refuses to put its text on
    // the clipboard. QLineEdit's cut()/paste() slots do not look at read-only themselves (its
    // key handling does), hence the explicit check.
    QAction* cut = menu->addAction(QObject::tr("Cut"));
    QObject::connect(cut, &QAction::triggered, field, [field] {
        if (is_read_only(field)) return;
        with_field(
            field, [](QLineEdit* w) { w->cut(); }, [](QPlainTextEdit* w) { w->cut(); });
    });
    QAction* copy = menu->addAction(QObject::tr("Copy"));
    QObject::connect(copy, &QAction::triggered, field, [field] {
        with_field(
            field, [](QLineEdit* w) { w->copy(); }, [](QPlainTextEdit* w) { w->copy(); });
    });
    QAction* paste = menu->addAction(QObject::tr("Paste"));
    QObject::connect(paste, &QAction::triggered, field, [field] {
        if (is_read_only(field)) return;
        with_field(
            field, [](QLineEdit* w) { w->paste(); }, [](QPlainTextEdit* w) { w->paste(); });
    });
    menu->addSeparator();
    QAction* select_all = menu->addAction(QObject::tr("Select All"));
    QObject::connect(select_all, &QAction::triggered, field, [field] { _select_all(field); });

    // Read-only can change during the field's life (a locked entry, say), so look each time.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [field, cut, paste] {
        const bool editable = !is_read_only(field);
        cut->setEnabled(editable);
        paste->setEnabled(editable);
    });
    return menu;
}

}  // namespace

void attach_context_menu(QWidget* field) {
    if (!qobject_cast<QLineEdit*>(field) && !qobject_cast<QPlainTextEdit*>(field)) return;

    auto* menu = field->findChild<QMenu*>(MENU_NAME, Qt::FindDirectChildrenOnly);
    if (!menu) menu = build_menu(field);

    field->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::disconnect(field, &QWidget::customContextMenuRequested, nullptr, nullptr);
    QObject::connect(field, &QWidget::customContextMenuRequested, menu,
                     [field, menu](const QPoint& pos) {
                         // A scroll area's mouse events, the context-menu one included, are
                         // delivered to its viewport, so the position is the viewport's. A
                         // Menu-key request comes in the area's own coordinates and so lands a
                         // frame width off; too little to see, so not worth telling apart.
                         QWidget* origin = field;
                         if (auto* area = qobject_cast<QAbstractScrollArea*>(field)) {
                             origin = area->viewport();
                         }
                         // Qt's own press handling usually focuses the field already, but the
                         // request can also come without a press reaching it (a synthesised
                         // event, a filtered press), and the field the menu works on should be
                         // the one showing the cursor.
                         field->setFocus(Qt::MouseFocusReason);
                         menu->popup(origin->mapToGlobal(pos));
                     });
}

void _select_all(QWidget* field) {
    // Qt keeps a selection as anchor..cursor, so "select everything" always leaves the cursor at
    // one end of the text. When it already sits at an end it stays put; from the middle it goes
    // to the end, as Qt's own select-all does. Putting it at the start when it was there keeps
    // the view from scrolling away from where the user was looking.
    with_field(
        field,
        [](QLineEdit* w) {
            const auto length = w->text().size();
            if (length == 0) return;
            if (w->cursorPosition() == 0) {
                w->setSelection(static_cast<int>(length), -static_cast<int>(length));
            } else {
                w->selectAll();
            }
        },
        [](QPlainTextEdit* w) {
            QTextCursor cursor = w->textCursor();
            // The document never holds a trailing paragraph end beyond what was typed, so
            // start..End is exactly the user's text.
            cursor.movePosition(QTextCursor::End);
            const int end = cursor.position();
            if (end == 0) return;
            if (w->textCursor().position() == 0) {
                cursor.setPosition(end);
                cursor.setPosition(0, QTextCursor::KeepAnchor);
            } else {
                cursor.setPosition(0);
                cursor.setPosition(end, QTextCursor::KeepAnchor);
            }
            w->setTextCursor(cursor);
        });
}

}  // namespace lockwren::gui
