// The text fields' right-click menu: its items, focus and pop-up on a real right press,
// Select All, and the clipboard actions (including a masked field).
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QTreeView>
#include <QVBoxLayout>
#include <memory>

#include "gui/context_menu.h"
#include "gui/gui_support.h"

using lockwren::gui::_select_all;
using lockwren::gui::attach_context_menu;

namespace {

// Looks the menu up by object name among the field's descendants and gives null when there is
// none, which other_widgets_get_no_menu depends on.
QMenu* menu_of(QWidget* field) {
    return field->findChild<QMenu*>(QStringLiteral("field_context_menu"));
}

// Matches the visible label exactly. Attach the menu to the field before calling this, because the
// result of menu_of is used straight away.
QAction* action(QWidget* field, const QString& text) {
    for (QAction* a : menu_of(field)->actions()) {
        if (a->text() == text) return a;
    }
    // qFatal ends the whole run, so a misspelt label stops here with its name and no caller has to
    // handle a null action.
    qFatal("no action %s", qPrintable(text));
}

// "line" gives a QLineEdit and any other string a QPlainTextEdit. The caller owns the widget,
// which has no parent yet.
std::unique_ptr<QWidget> make_field(const QString& kind) {
    if (kind == QLatin1String("line")) return std::make_unique<QLineEdit>();
    return std::make_unique<QPlainTextEdit>();
}

}  // namespace

// Each private slot is a test of its own, and a slot ending in _data supplies rows to the slot it
// is named after. Menus are opened for real where focus, position or the number of pop-ups
// matters; the clipboard tests trigger the actions directly.
class TestContextMenu : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test calls init before every test function and data row, so text left on the clipboard by
    // an earlier test cannot satisfy a later check.
    void init() { QGuiApplication::clipboard()->clear(); }

    void menu_has_the_items_in_order_once() {
        for (const QString& kind : {QStringLiteral("line"), QStringLiteral("plain")}) {
            auto field = make_field(kind);
            // Counts calls to a handler connected before the menu is attached. It has to stay at
            // zero, which shows that attaching replaces the older binding and does not run beside
            // it.
            int earlier_binding_calls = 0;
            field->setContextMenuPolicy(Qt::CustomContextMenu);
            connect(field.get(), &QWidget::customContextMenuRequested, this,
                    [&] { ++earlier_binding_calls; });

            attach_context_menu(field.get());
            // The second call is deliberate: the field must still end up with one menu, and one
            // request must open one pop-up.
            attach_context_menu(field.get());

            const auto menus = field->findChildren<QMenu*>(QStringLiteral("field_context_menu"));
            QCOMPARE(menus.size(), 1);
            QMenu* menu = menus.first();
            QCOMPARE(menu->parent(), field.get());
            QVERIFY(!menu->isTearOffEnabled());
            QCOMPARE(field->contextMenuPolicy(), Qt::CustomContextMenu);

            const auto actions = menu->actions();
            // The separator is an action too, so four labelled items make five.
            QCOMPARE(actions.size(), 5);
            QCOMPARE(actions[0]->text(), QStringLiteral("Cut"));
            QCOMPARE(actions[1]->text(), QStringLiteral("Copy"));
            QCOMPARE(actions[2]->text(), QStringLiteral("Paste"));
            QVERIFY(actions[3]->isSeparator());
            QCOMPARE(actions[4]->text(), QStringLiteral("Select All"));

            // One request, one pop-up, and the earlier binding is gone.
            field->show();
            QVERIFY(QTest::qWaitForWindowExposed(field.get()));
            // Visibility alone cannot tell one pop-up from two in a row, so the openings are
            // counted.
            QSignalSpy shown(menu, &QMenu::aboutToShow);
            emit field->customContextMenuRequested(QPoint(4, 4));
            QTRY_VERIFY(menu->isVisible());
            QCOMPARE(shown.count(), 1);
            QCOMPARE(earlier_binding_calls, 0);
            menu->close();
            // Wait for the pop-up to be gone before the field is destroyed and the next kind of
            // field starts.
            QTRY_VERIFY(!QApplication::activePopupWidget());

            // A QPointer turns null when its object is deleted, so this shows that the menu dies
            // with the field that is its parent.
            QPointer<QMenu> watched(menu);
            field.reset();
            QVERIFY(watched.isNull());
        }
    }

    void select_all_on_empty_field_changes_nothing() {
        QLineEdit line;
        QSignalSpy line_selection(&line, &QLineEdit::selectionChanged);
        QSignalSpy line_cursor(&line, &QLineEdit::cursorPositionChanged);
        QSignalSpy line_text(&line, &QLineEdit::textChanged);
        _select_all(&line);
        QVERIFY(!line.hasSelectedText());
        QCOMPARE(line.cursorPosition(), 0);
        // Counts cannot be negative, so a sum of zero means that none of the three signals fired.
        QCOMPARE(line_selection.count() + line_cursor.count() + line_text.count(), 0);
        QVERIFY(!line.isUndoAvailable());

        QPlainTextEdit plain;
        QSignalSpy plain_selection(&plain, &QPlainTextEdit::selectionChanged);
        QSignalSpy plain_cursor(&plain, &QPlainTextEdit::cursorPositionChanged);
        QSignalSpy plain_text(&plain, &QPlainTextEdit::textChanged);
        _select_all(&plain);
        QVERIFY(!plain.textCursor().hasSelection());
        QCOMPARE(plain.textCursor().position(), 0);
        QCOMPARE(plain_selection.count() + plain_cursor.count() + plain_text.count(), 0);
        QVERIFY(!plain.document()->isUndoAvailable());
    }

    void select_all_keeps_cursor_at_either_end() {
        QPlainTextEdit plain;
        plain.setPlainText(QStringLiteral("line one\nline two"));
        // Two lines of 8 characters plus one position for the line break: 8 + 1 + 8 = 17.
        const int end = 17;
        QTextCursor c = plain.textCursor();
        // Each pair is the cursor before and after. At 0 it stays at 0, at 17 it stays at 17, and
        // from 5, inside the text, it goes to 17.
        for (const auto& [before, after] : {std::pair{0, 0}, {end, end}, {5, end}}) {
            c.setPosition(before);
            // textCursor() returned a copy, so the move has no effect on the widget until the
            // cursor is set back. Moving without KeepAnchor also drops the selection left by the
            // previous case.
            plain.setTextCursor(c);
            _select_all(&plain);
            QCOMPARE(plain.textCursor().selectionStart(), 0);
            QCOMPARE(plain.textCursor().selectionEnd(), end);
            // The position is the moving end of the selection. In the first case it is 0 while the
            // anchor is at 17, so the selection runs backwards.
            QCOMPARE(plain.textCursor().position(), after);
        }

        QLineEdit line(QStringLiteral("abcdef"));
        for (const auto& [before, after] : {std::pair{0, 0}, {6, 6}, {3, 6}}) {
            // Placing the cursor also clears the selection made in the previous round.
            line.setCursorPosition(before);
            _select_all(&line);
            QCOMPARE(line.selectedText(), QStringLiteral("abcdef"));
            QCOMPARE(line.cursorPosition(), after);
        }
    }

    void select_all_then_copy_takes_every_line() {
        QPlainTextEdit plain;
        plain.setPlainText(QStringLiteral("line one\nline two"));
        attach_context_menu(&plain);
        // Triggering the actions needs neither an open menu nor a focused field, so only their
        // effect on text and clipboard is tested.
        action(&plain, QStringLiteral("Select All"))->trigger();
        action(&plain, QStringLiteral("Copy"))->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("line one\nline two"));
    }

    void right_press_focuses_then_pops_up_at_pointer_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("line edit") << QStringLiteral("line");
        QTest::newRow("plain text edit") << QStringLiteral("plain");
    }

    void right_press_focuses_then_pops_up_at_pointer() {
        QFETCH(QString, kind);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* other = new QLineEdit;
        // The layout hands the widget to the window, which deletes it. Ownership must be released
        // here or the field would be deleted twice.
        QWidget* field = make_field(kind).release();
        layout->addWidget(other);
        layout->addWidget(field);
        attach_context_menu(field);
        QMenu* menu = menu_of(field);

        window.show();
        window.activateWindow();  // no window manager under Xvfb to do it
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Focus starts on the other field, so finding it on the tested one later proves that the
        // right press moved it.
        other->setFocus();
        QTRY_VERIFY(other->hasFocus());

        bool focused_at_show = false;
        // Focus is sampled at the moment the menu is about to show, which checks the order of the
        // two steps and not just the final state.
        connect(menu, &QMenu::aboutToShow, this,
                [&] { focused_at_show = QApplication::focusWidget() == field; });

        // Through the window, so the press takes Qt's real path (which is what turns a right
        // press into a context-menu request); a plain text edit receives it in its viewport.
        QWidget* target = field;
        if (auto* area = qobject_cast<QPlainTextEdit*>(field)) target = area->viewport();
        // Kept in the target's own coordinates: mapped to the window for sending the press, and to
        // the screen for checking where the menu opened.
        const QPoint local = target->rect().center();
        QTest::mousePress(window.windowHandle(), Qt::RightButton, {},
                          target->mapTo(&window, local));
        QTRY_VERIFY(menu->isVisible());
        QVERIFY(focused_at_show);
        QCOMPARE(menu->pos(), target->mapToGlobal(local));
        QCOMPARE(QApplication::activePopupWidget(), menu);

        // Releasing where it was pressed must not dismiss or trigger anything.
        QTest::mouseRelease(window.windowHandle(), Qt::RightButton, {},
                            target->mapTo(&window, local));
        // A dismissal might arrive through the event loop, so give it time to happen; checking at
        // once could pass too early.
        QTest::qWait(50);
        QVERIFY(menu->isVisible());

        QTest::keyClick(menu, Qt::Key_Escape);
        QTRY_VERIFY(!menu->isVisible());
        QVERIFY(!QApplication::activePopupWidget());
        QVERIFY(field->hasFocus());

        // A request that arrives without a press (nothing in Qt focuses the field then).
        other->setFocus();
        QTRY_VERIFY(other->hasFocus());
        // Reset the flag, or the value from the first pop-up would satisfy the check after the
        // second request.
        focused_at_show = false;
        QContextMenuEvent request(QContextMenuEvent::Mouse, local, target->mapToGlobal(local));
        // The event goes straight to the target with no mouse press before it, so the focus change
        // has to come from handling the request itself.
        QApplication::sendEvent(target, &request);
        QTRY_VERIFY(menu->isVisible());
        QVERIFY(focused_at_show);
        menu->close();
        QTRY_VERIFY(!QApplication::activePopupWidget());
    }

    void paste_into_masked_field_stays_masked() {
        QLineEdit field;
        field.setEchoMode(QLineEdit::Password);
        attach_context_menu(&field);
        QGuiApplication::clipboard()->setText(QStringLiteral("hunter2"));

        action(&field, QStringLiteral("Paste"))->trigger();
        QCOMPARE(field.text(), QStringLiteral("hunter2"));
        QCOMPARE(field.echoMode(), QLineEdit::Password);
        // The mask character depends on the style, so it is asked for and not assumed. "hunter2"
        // has 7 characters, hence 7 masks below.
        const QChar mask(
            field.style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, &field));
        QCOMPARE(field.displayText(), QString(7, mask));

        // And, like its keyboard shortcut, Copy does not let the secret out.
        QGuiApplication::clipboard()->setText(QStringLiteral("unchanged"));
        // Select everything first, so that Copy leaving the clipboard alone cannot be put down to
        // an empty selection.
        action(&field, QStringLiteral("Select All"))->trigger();
        action(&field, QStringLiteral("Copy"))->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("unchanged"));
    }

    void other_widgets_get_no_menu() {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* button = new QPushButton(QStringLiteral("OK"));
        auto* tree = new QTreeView;
        auto* line = new QLineEdit;
        layout->addWidget(button);
        layout->addWidget(tree);
        layout->addWidget(line);
        // The line edit is the control case: the same lookup finds its menu, so the null results
        // for the button and the tree mean something.
        attach_context_menu(line);
        attach_context_menu(button);
        attach_context_menu(tree);

        QVERIFY(!menu_of(button));
        QVERIFY(!menu_of(tree));
        QCOMPARE(button->contextMenuPolicy(), Qt::DefaultContextMenu);
        QCOMPARE(tree->contextMenuPolicy(), Qt::DefaultContextMenu);
        QVERIFY(menu_of(line));
    }
};

// Supplies main() with a QApplication and runs the slots. The moc include after it is needed
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestContextMenu)
#include "test_context_menu.moc"
