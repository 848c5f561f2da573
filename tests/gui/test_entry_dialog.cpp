// The add/edit entry dialog, driven through its real exec() loop where input matters.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>
#include <memory>

#include "core/generator.h"
#include "core/json_value.h"
#include "gui/entry_dialog.h"
#include "gui/gui_support.h"

using lockwren::core::Object;
using lockwren::core::Value;
using lockwren::gui::EntryDialog;
using lockwren::gui::EntryFields;
using lockwren::testing::child;

namespace {

// Runs `body` inside dlg.exec(), once the dialog is on screen. If the body leaves the dialog
// open it is rejected afterwards, so a failed check cannot hang the test; the return value
// says whether that was needed.
template <typename Body>
bool stayed_open(EntryDialog& dlg, Body body) {
    bool open = false;
    // A zero timer set before exec() fires once the dialog's own event loop runs. Capturing by
    // reference is fine because exec() returns before these locals go away.
    QTimer::singleShot(0, &dlg, [&] {
        body();
        // A dialog that was accepted, rejected or closed by the body is hidden by now, so visible
        // means still open. A failed QVERIFY in the body only returns from the body, so this line
        // and the reject are still reached.
        open = dlg.isVisible();
        if (open) dlg.reject();
    });
    dlg.exec();
    return open;
}

QLineEdit* field(EntryDialog& dlg, const char* name) {
    return child<QLineEdit>(&dlg, name);
}
QPlainTextEdit* notes_box(EntryDialog& dlg) {
    return child<QPlainTextEdit>(&dlg, "notes_box");
}
QPushButton* button(EntryDialog& dlg, const char* name) {
    return child<QPushButton>(&dlg, name);
}

// The notes end in a line break on purpose: the form has to show it, while a save has to drop it.
Value full_entry() {
    return Value(Object{{"title", "Bank"},
                        {"username", "alice"},
                        {"password", "s3cret"},
                        {"url", "https://bank.example"},
                        {"notes", "PIN in the safe\n"},
                        {"created", Value::integer(1700000000)}});
}

Value entry_with_notes(const QString& notes) {
    return Value(Object{{"title", "T"}, {"notes", Value(notes.toStdString())}});
}

// True when `chars` digits fit into the field: the cursor after the last one is drawn where
// the text puts it, not pulled back by scrolling. QLineEdit scrolls only when it paints.
bool fits_digits(QLineEdit* field, int chars) {
    const auto cursor_x = [field] {
        return field->inputMethodQuery(Qt::ImCursorRectangle).toRect().x();
    };
    field->setText(QString(chars, QLatin1Char('0')));
    // With the cursor at the start, the repaint takes the view back to the left edge and undoes
    // any scrolling left from an earlier call.
    field->setCursorPosition(0);
    field->repaint();
    field->setCursorPosition(chars);
    // The cursor has moved to the end but nothing has been painted yet, so this is where it would
    // stand without scrolling. If the repaint below has to scroll the text, the second reading is
    // smaller and the digits do not fit.
    const int unscrolled = cursor_x();
    field->repaint();
    const int shown = cursor_x();
    // Leaves the field empty, so a caller must not expect its earlier text to survive the
    // measurement.
    field->clear();
    return unscrolled == shown;
}

}  // namespace

// Tests of plain saving call _on_save() directly and read dlg.result, with no event loop. Tests of
// keys, focus, clicks or closing go through stayed_open(), where false means the dialog closed by
// itself and true means it had to be rejected.
class TestEntryDialog : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> window_;

  private slots:
    // Runs once before all tests. The window is shown and exposed first so that the dialogs have a
    // real parent on screen.
    void initTestCase() {
        window_ = std::make_unique<QWidget>();
        window_->resize(400, 300);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }

    void cleanupTestCase() { window_.reset(); }

    void addModeStartsEmpty() {
        EntryDialog dlg(window_.get());
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Add Entry"));
        QVERIFY(!dlg._editing);
        // result is an optional that stays empty until a save succeeds, so it tells "nothing to
        // store" apart from an entry with empty fields.
        QVERIFY(!dlg.result);
        for (const char* name : {"title_field", "username_field", "password_field", "url_field"})
            QVERIFY2(field(dlg, name)->text().isEmpty(), name);
        QVERIFY(notes_box(dlg)->toPlainText().isEmpty());
    }

    void editModeFillsFieldsAndFocusesTitle() {
        const Value entry = full_entry();
        // A copy to compare with after saving: editing must report its changes through result and
        // leave the caller's entry as it was.
        const Value before = entry;
        EntryDialog dlg(window_.get(), lockwren::core::EntryView({}, entry));
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Edit Entry"));
        QVERIFY(dlg._editing);
        QCOMPARE(field(dlg, "title_field")->text(), QStringLiteral("Bank"));
        QCOMPARE(field(dlg, "username_field")->text(), QStringLiteral("alice"));
        QCOMPARE(field(dlg, "password_field")->text(), QStringLiteral("s3cret"));
        QCOMPARE(field(dlg, "url_field")->text(), QStringLiteral("https://bank.example"));
        QCOMPARE(notes_box(dlg)->toPlainText(), QStringLiteral("PIN in the safe\n"));

        const bool open = stayed_open(dlg, [&] {
            // No widget has the application's focus until its window is active, so the focus check
            // has to wait for that.
            QVERIFY(QTest::qWaitForWindowActive(&dlg));
            QCOMPARE(QApplication::focusWidget(), field(dlg, "title_field"));
            dlg._on_save();
        });
        QVERIFY(!open);
        QVERIFY(dlg.result);
        // The box held "PIN in the safe\n" above; saving took off the final line break.
        QCOMPARE(dlg.result->notes, QStringLiteral("PIN in the safe"));
        QVERIFY(entry == before);
    }

    void missingOrNonTextMembersOpenEmpty() {
        // One wrong type per member: an integer, a boolean and a null. Notes are left out
        // altogether, so the missing case is covered as well.
        const Value entry(Object{{"title", "T"},
                                 {"username", Value::integer(5)},
                                 {"password", Value(true)},
                                 {"url", Value()}});
        EntryDialog dlg(window_.get(), lockwren::core::EntryView({}, entry));
        QVERIFY(!stayed_open(dlg, [&] {
            QVERIFY(field(dlg, "username_field")->text().isEmpty());
            QVERIFY(field(dlg, "password_field")->text().isEmpty());
            QVERIFY(field(dlg, "url_field")->text().isEmpty());
            QVERIFY(notes_box(dlg)->toPlainText().isEmpty());
            button(dlg, "save_button")->click();
        }));
        QVERIFY(dlg.result);
        QCOMPARE(dlg.result->notes, QString(""));
        QCOMPARE(dlg.result->username, QString(""));
    }

    // Each row is a title made of nothing but blanks, including some outside ASCII.
    void blankTitleIsRefused_data() {
        QTest::addColumn<QString>("title");
        QTest::newRow("empty") << QString();
        QTest::newRow("spaces") << QStringLiteral("   ");
        QTest::newRow("no-break space") << QStringLiteral("\u00a0");
        QTest::newRow("ideographic space") << QStringLiteral("\u3000");
        // QString::trimmed() does not count U+001F as white space, so trimming with that alone
        // would let this title through.
        QTest::newRow("unit separator") << QStringLiteral("\u001f");
        QTest::newRow("mixed") << QStringLiteral("\t \u001c\u2028\u00a0\r\n");
    }

    void blankTitleIsRefused() {
        QFETCH(QString, title);
        EntryDialog dlg(window_.get());
        // True is the wanted answer here: the refused save left the dialog open until the helper
        // rejected it.
        QVERIFY(stayed_open(dlg, [&] {
            field(dlg, "title_field")->setText(title);
            field(dlg, "username_field")->setText(QStringLiteral("bob"));
            button(dlg, "save_button")->click();
            // Refusing also empties the field, so the blanks are not left there for the user to
            // puzzle over.
            QCOMPARE(field(dlg, "title_field")->text(), QString(""));
            QVERIFY(!dlg.result);
        }));
    }

    void titleIsTrimmed_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("saved");
        QTest::newRow("spaces") << QStringLiteral("  Bank  ") << QStringLiteral("Bank");
        // Only the ends are trimmed; the two spaces inside the title must survive.
        QTest::newRow("inner kept") << QStringLiteral(" My  Bank ") << QStringLiteral("My  Bank");
        QTest::newRow("unicode spaces")
            << QStringLiteral("\u00a0\u2003Bank\u3000\u202f") << QStringLiteral("Bank");
        QTest::newRow("separators") << QStringLiteral("\u001cBank\u001f") << QStringLiteral("Bank");
        // U+200B has no width but is not a space character in Unicode, so it counts as part of the
        // title.
        QTest::newRow("zero width kept")
            << QStringLiteral("\u200bBank") << QStringLiteral("\u200bBank");
    }

    void titleIsTrimmed() {
        QFETCH(QString, typed);
        QFETCH(QString, saved);
        EntryDialog dlg(window_.get());
        field(dlg, "title_field")->setText(typed);
        // Saving needs no running event loop, so the result can be read as soon as the call
        // returns.
        dlg._on_save();
        QVERIFY(dlg.result);
        QCOMPARE(dlg.result->title, saved);
    }

    // The title is the exception: outer spaces in the other one-line fields are data, and in a
    // password they matter. The title is typed with blanks too, which keeps the save itself valid.
    void otherFieldsAreSavedAsTyped() {
        EntryDialog dlg(window_.get());
        field(dlg, "title_field")->setText(QStringLiteral(" T "));
        field(dlg, "username_field")->setText(QStringLiteral("  bob  "));
        field(dlg, "password_field")->setText(QStringLiteral(" p w\u00a0"));
        field(dlg, "url_field")->setText(QStringLiteral(" https://x.example "));
        dlg._on_save();
        QVERIFY(dlg.result);
        QCOMPARE(dlg.result->username, QStringLiteral("  bob  "));
        QCOMPARE(dlg.result->password, QStringLiteral(" p w\u00a0"));
        QCOMPARE(dlg.result->url, QStringLiteral(" https://x.example "));
    }

    void longValuesAreNotCut() {
        // QLineEdit keeps 32767 characters by default. This address has 18 + 40000 = 40018, so it
        // would be cut if the field kept that limit.
        const QString url = QStringLiteral("https://x.example/") + QString(40000, QLatin1Char('a'));
        const Value entry(Object{{"title", "T"}, {"url", Value(url.toStdString())}});
        EntryDialog dlg(window_.get(), lockwren::core::EntryView({}, entry));
        dlg._on_save();
        QVERIFY(dlg.result);
        QCOMPARE(dlg.result->url, url);
    }

    // Only line breaks at the very end are dropped. Breaks at the start or in the middle stay, and
    // so do spaces.
    void trailingLineBreaksLeaveNotes_data() {
        QTest::addColumn<QString>("notes");
        QTest::addColumn<QString>("saved");
        QTest::newRow("empty") << QString() << QString("");
        QTest::newRow("only breaks") << QStringLiteral("\n\n") << QString("");
        QTest::newRow("trailing empty lines")
            << QStringLiteral("a\nb\n\n\n") << QStringLiteral("a\nb");
        QTest::newRow("leading kept") << QStringLiteral("\n\na") << QStringLiteral("\n\na");
        QTest::newRow("inner kept") << QStringLiteral("a\n\nb\n") << QStringLiteral("a\n\nb");
        QTest::newRow("trailing spaces kept") << QStringLiteral("a  \n") << QStringLiteral("a  ");
        // The last line holds two spaces, so the text does not end in a break and nothing is
        // removed.
        QTest::newRow("blank last line kept") << QStringLiteral("a\n  ") << QStringLiteral("a\n  ");
        // QPlainTextEdit::toPlainText() turns U+00A0 into an ordinary space, so notes read through
        // it alone would fail this row.
        QTest::newRow("no-break space kept")
            << QStringLiteral("a\u00a0b") << QStringLiteral("a\u00a0b");
    }

    void trailingLineBreaksLeaveNotes() {
        QFETCH(QString, notes);
        QFETCH(QString, saved);
        const Value entry = entry_with_notes(notes);
        EntryDialog dlg(window_.get(), lockwren::core::EntryView({}, entry));
        dlg._on_save();
        QVERIFY(dlg.result);
        QCOMPARE(dlg.result->notes, saved);
    }

    void returnSavesFromEverywhere_data() {
        QTest::addColumn<QString>("target");
        for (const char* name : {"title_field", "username_field", "password_field", "url_field",
                                 "show_button", "generate_button", "save_button", "cancel_button"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    // Return means save wherever the focus is, even on Cancel, and must not press the focused
    // button.
    void returnSavesFromEverywhere() {
        QFETCH(QString, target);
        EntryDialog dlg(window_.get());
        QVERIFY(!stayed_open(dlg, [&] {
            // A title is needed, since a save without one is refused and would leave the dialog
            // open.
            field(dlg, "title_field")->setText(QStringLiteral("T"));
            auto* w = child<QWidget>(&dlg, qPrintable(target));
            w->setFocus();
            QTest::keyClick(w, Qt::Key_Return);
        }));
        // The dialog's own result member hides QDialog::result(), so the base class has to be
        // named to reach the accept or reject code.
        QCOMPARE(dlg.QDialog::result(), int(QDialog::Accepted));
        QVERIFY(dlg.result);
        // Neither button behind the focus was pressed on the way.
        QVERIFY(!dlg._show_password());
        QCOMPARE(dlg.result->password, QString(""));
    }

    // A single Return both breaks the line in the notes and saves. The anchor and position columns
    // set the selection; equal values mean a bare cursor.
    void returnInNotesBreaksLineThenSaves_data() {
        QTest::addColumn<QString>("notes");
        QTest::addColumn<int>("anchor");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("saved");
        // The key makes this "abc\n", and the save then drops the final break, so "abc" comes
        // back.
        QTest::newRow("at the end") << QStringLiteral("abc") << 3 << 3 << QStringLiteral("abc");
        QTest::newRow("in the middle")
            << QStringLiteral("abcdef") << 3 << 3 << QStringLiteral("abc\ndef");
        // Positions 2 to 4 cover "cd", which the line break replaces: "abcdef" becomes "ab\nef".
        QTest::newRow("over a selection")
            << QStringLiteral("abcdef") << 2 << 4 << QStringLiteral("ab\nef");
        QTest::newRow("at the start") << QStringLiteral("abc") << 0 << 0 << QStringLiteral("\nabc");
    }

    void returnInNotesBreaksLineThenSaves() {
        QFETCH(QString, notes);
        QFETCH(int, anchor);
        QFETCH(int, position);
        QFETCH(QString, saved);
        const Value entry = entry_with_notes(notes);
        EntryDialog dlg(window_.get(), lockwren::core::EntryView({}, entry));
        QVERIFY(!stayed_open(dlg, [&] {
            QPlainTextEdit* box = notes_box(dlg);
            box->setFocus();
            QTextCursor cursor = box->textCursor();
            cursor.setPosition(anchor);
            // KeepAnchor leaves the anchor at the first position, so the two calls together select
            // the text between them.
            cursor.setPosition(position, QTextCursor::KeepAnchor);
            box->setTextCursor(cursor);
            QTest::keyClick(box, Qt::Key_Return);
        }));
        QVERIFY(dlg.result);
        QCOMPARE(dlg.result->notes, saved);
    }

    void keypadEnterDoesNothing_data() {
        QTest::addColumn<QString>("target");
        for (const char* name : {"title_field", "password_field", "notes_box", "show_button",
                                 "save_button", "cancel_button"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    // Qt reports the keypad key as Key_Enter, separate from Key_Return. It must not save, break a
    // line in the notes or press the focused button.
    void keypadEnterDoesNothing() {
        QFETCH(QString, target);
        EntryDialog dlg(window_.get());
        QVERIFY(stayed_open(dlg, [&] {
            // With a valid title a save would succeed, so the dialog staying open shows that the
            // key was ignored and not that a blank title was refused.
            field(dlg, "title_field")->setText(QStringLiteral("T"));
            auto* w = child<QWidget>(&dlg, qPrintable(target));
            w->setFocus();
            QTest::keyClick(w, Qt::Key_Enter, Qt::KeypadModifier);
            QVERIFY(!dlg.result);
            QVERIFY(notes_box(dlg)->toPlainText().isEmpty());
            QVERIFY(!dlg._show_password());
        }));
    }

    void everyWayOutButSaveLeavesNoResult_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("escape") << QStringLiteral("escape");
        QTest::newRow("close button") << QStringLiteral("close");
        QTest::newRow("cancel") << QStringLiteral("cancel");
    }

    // Escape, closing the window and Cancel must all end as a rejection with an empty result, even
    // after the form was changed.
    void everyWayOutButSaveLeavesNoResult() {
        QFETCH(QString, way);
        const Value entry = full_entry();
        EntryDialog dlg(window_.get(), lockwren::core::EntryView({}, entry));
        QVERIFY(!stayed_open(dlg, [&] {
            // Changes the password first, so there is an unsaved edit to throw away.
            button(dlg, "generate_button")->click();
            // As if something had filled it in before; leaving must not hand it back.
            dlg.result = EntryFields{QStringLiteral("stale"), {}, {}, {}, {}};
            if (way == QLatin1String("escape"))
                QTest::keyClick(field(dlg, "title_field"), Qt::Key_Escape);
            else if (way == QLatin1String("close"))
                dlg.close();
            else
                button(dlg, "cancel_button")->click();
        }));
        QCOMPARE(dlg.QDialog::result(), int(QDialog::Rejected));
        QVERIFY(!dlg.result);
    }

    void passwordIsMaskedWithStars() {
        const Value entry(Object{{"title", "T"}, {"password", "abcd"}});
        EntryDialog dlg(window_.get(), lockwren::core::EntryView({}, entry));
        QLineEdit* password = field(dlg, "password_field");
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QCOMPARE(password->displayText(), QStringLiteral("****"));
        // The field is passed along with the query, so a style that answers differently for this
        // widget is taken into account.
        QCOMPARE(
            password->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, password),
            int('*'));
    }

    // The button's text, its accessible name, the echo mode and the _show_password() state have to
    // change together, in both directions.
    void showTogglesMasking() {
        const Value entry(Object{{"title", "T"}, {"password", "abcd"}});
        EntryDialog dlg(window_.get(), lockwren::core::EntryView({}, entry));
        QLineEdit* password = field(dlg, "password_field");
        QPushButton* show = button(dlg, "show_button");
        QVERIFY(!stayed_open(dlg, [&] {
            QCOMPARE(show->text(), QStringLiteral("Show"));
            QVERIFY(!dlg._show_password());

            show->click();
            QVERIFY(dlg._show_password());
            QCOMPARE(show->text(), QStringLiteral("Hide"));
            // Screen readers go by the accessible name, so it has to follow the visible text.
            QCOMPARE(show->accessibleName(), QStringLiteral("Hide"));
            QCOMPARE(password->echoMode(), QLineEdit::Normal);
            QCOMPARE(password->displayText(), QStringLiteral("abcd"));

            // A focused button still answers the space bar.
            show->setFocus();
            // Return is taken for saving, so the space bar is the key that presses a focused
            // button.
            QTest::keyClick(show, Qt::Key_Space);
            QVERIFY(!dlg._show_password());
            QCOMPARE(show->text(), QStringLiteral("Show"));
            QCOMPARE(password->displayText(), QStringLiteral("****"));
            // Closes from inside the body, so stayed_open() returns false and the result stays
            // empty.
            dlg._on_cancel();
        }));
        QVERIFY(!dlg.result);
    }

    // Generating also unmasks the password so that the user can see it. The second click checks
    // that it reveals and does not toggle, which would hide the password again.
    void generateFillsAndReveals() {
        EntryDialog dlg(window_.get());
        QLineEdit* password = field(dlg, "password_field");
        QPushButton* show = button(dlg, "show_button");
        QPushButton* generate = button(dlg, "generate_button");
        QVERIFY(stayed_open(dlg, [&] {
            generate->click();
            const QString first = password->text();
            QCOMPARE(first.size(), lockwren::core::DEFAULT_LENGTH);
            // Every character must come from the generator's own alphabet. The cast to char is
            // enough if that holds.
            for (QChar c : first)
                QVERIFY(lockwren::core::detail::ALL_CHARS.find(char(c.unicode())) !=
                        std::string_view::npos);
            QVERIFY(dlg._show_password());
            QCOMPARE(show->text(), QStringLiteral("Hide"));
            QCOMPARE(password->echoMode(), QLineEdit::Normal);

            generate->click();
            // Still the default length after a second click, so the new password replaced the old
            // one and was not added to it.
            QCOMPARE(password->text().size(), lockwren::core::DEFAULT_LENGTH);
            QVERIFY(password->text() != first);
            QVERIFY(dlg._show_password());
            QCOMPARE(show->text(), QStringLiteral("Hide"));
        }));
    }

    void namesForTestsAndAssistiveTools() {
        EntryDialog dlg(window_.get());
        // The object name is what the tests look widgets up by; the accessible name is what
        // assistive tools read. Show is listed with its name in the masked state.
        const struct {
            const char* object;
            const char* accessible;
        } widgets[] = {{"title_field", "Title"},        {"username_field", "Username"},
                       {"password_field", "Password"},  {"url_field", "URL"},
                       {"notes_box", "Notes"},          {"show_button", "Show"},
                       {"generate_button", "Generate"}, {"save_button", "Save"},
                       {"cancel_button", "Cancel"}};
        for (const auto& w : widgets)
            QCOMPARE(child<QWidget>(&dlg, w.object)->accessibleName(),
                     QString::fromLatin1(w.accessible));
        // QDialog gives Return to a default or auto-default button, and push buttons inside a
        // dialog are auto-default unless told otherwise. With either flag set, Return could press
        // a button where it should save.
        for (QPushButton* b : dlg.findChildren<QPushButton*>()) {
            QVERIFY2(!b->autoDefault() && !b->isDefault(), qPrintable(b->objectName()));
        }
        // Alignment is a set of flags that may include a vertical part, so the right-hand bit is
        // tested and not the whole value.
        for (QLabel* label : dlg.findChildren<QLabel*>())
            QVERIFY2(label->alignment() & Qt::AlignRight, qPrintable(label->text()));
    }

    void formIsFixedSizeAndSizedInCharacters() {
        EntryDialog dlg(window_.get());
        QCOMPARE(dlg.windowModality(), Qt::ApplicationModal);
        QVERIFY(stayed_open(dlg, [&] {
            QVERIFY(QTest::qWaitForWindowExposed(&dlg));
            // A minimum equal to the maximum leaves the window no room to be resized.
            QCOMPARE(dlg.minimumSize(), dlg.maximumSize());
            QCOMPARE(dlg.size(), dlg.minimumSize());
            // Checked as a lower limit only: each of these must hold at least 36 digits.
            for (const char* name : {"title_field", "username_field", "url_field"})
                QVERIFY2(fits_digits(field(dlg, name), 36), name);
            QLineEdit* password = field(dlg, "password_field");
            // While masked, the field draws stars, whose width may differ from that of digits, so
            // the measurement needs the plain text.
            password->setEchoMode(QLineEdit::Normal);
            QVERIFY(fits_digits(password, 26));
            // Nothing wider stretches this one, so it is no wider than asked either.
            QVERIFY(!fits_digits(password, 27));
            password->setEchoMode(QLineEdit::Password);

            QPlainTextEdit* box = notes_box(dlg);
            QCOMPARE(box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
            QCOMPARE(box->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
            // 27 digits have to stay on one line. The layout counts wrapped lines, so a narrower
            // box would give 2.
            box->setPlainText(QString(27, QLatin1Char('0')));
            QCOMPARE(box->document()->firstBlock().layout()->lineCount(), 1);
            box->setPlainText(QStringLiteral("1\n2\n3\n4"));
            // The bars are never shown, but their ranges are still kept. A maximum of 0 for four
            // lines and more than 0 for five means that exactly four lines fit.
            QCOMPARE(box->verticalScrollBar()->maximum(), 0);
            box->setPlainText(QStringLiteral("1\n2\n3\n4\n5"));
            QVERIFY(box->verticalScrollBar()->maximum() > 0);
        }));
    }

    void otherWindowsGetNoInputMeanwhile() {
        QWidget other;
        auto* layout = new QVBoxLayout(&other);
        auto* other_button = new QPushButton(QStringLiteral("Elsewhere"), &other);
        layout->addWidget(other_button);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        QSignalSpy clicks(other_button, &QPushButton::clicked);
        const QPoint at = other_button->mapTo(&other, other_button->rect().center());

        // Through the window system path, where modality is enforced.
        QTest::mouseClick(other.windowHandle(), Qt::LeftButton, {}, at);
        // The first click must arrive, which proves that the position is right before the later
        // clicks are expected to be blocked.
        QCOMPARE(clicks.count(), 1);

        // The dialog is opened once over an unrelated window and once over the clicked window
        // itself; application modality has to block the click in both cases.
        for (QWidget* parent : {window_.get(), &other}) {
            EntryDialog dlg(parent);
            QVERIFY(stayed_open(dlg, [&] {
                QTest::mouseClick(other.windowHandle(), Qt::LeftButton, {}, at);
                // Still 1 from the click before the dialogs, so this one never reached the button.
                QCOMPARE(clicks.count(), 1);
            }));
        }
        QTest::mouseClick(other.windowHandle(), Qt::LeftButton, {}, at);
        // Once the dialogs are gone the same click works again, so the window was blocked only
        // while one was open.
        QCOMPARE(clicks.count(), 2);
    }

    // Opening from a double-click in a list: the button is still down when the dialog
    // appears and its release arrives at the list's window, which is blocked by then.
    void worksWhenOpenedWithButtonHeld() {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* list = new QListWidget(&window);
        list->addItem(QStringLiteral("Bank"));
        layout->addWidget(list);
        window.resize(300, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QPoint at =
            list->viewport()->mapTo(&window, list->visualItemRect(list->item(0)).center());

        // The dialog lives only as long as the handler, so its result is copied out here for the
        // checks at the end.
        std::optional<EntryFields> saved;
        // A failed check inside the handler only leaves the handler. This flag lets the test
        // itself tell whether the double-click reached the list at all.
        bool opened = false;
        // The handler runs the dialog's event loop inside the delivery of the double-click, so
        // mouseDClick below does not return until the dialog has closed.
        connect(list, &QListWidget::itemDoubleClicked, list, [&] {
            opened = true;
            const Value entry = full_entry();
            EntryDialog dlg(&window, lockwren::core::EntryView({}, entry));
            QVERIFY(!stayed_open(dlg, [&] {
                // Makes sure the situation is the intended one: the button must still be down when
                // the dialog is on screen.
                QVERIFY(QGuiApplication::mouseButtons() & Qt::LeftButton);
                QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, at);
                QVERIFY(QTest::qWaitForWindowActive(&dlg));
                QLineEdit* title = field(dlg, "title_field");
                // Typing replaces the selected "Bank"; without the selection the new text would be
                // added to the old title.
                title->selectAll();
                QTest::keyClicks(title, QStringLiteral("Held"));
                QPushButton* save = button(dlg, "save_button");
                // Save is clicked with the mouse through the dialog's window, as a button state
                // left over from the list could make such a click go astray.
                QTest::mouseClick(dlg.windowHandle(), Qt::LeftButton, {},
                                  save->mapTo(&dlg, save->rect().center()));
            }));
            saved = dlg.result;
        });
        QTest::mouseDClick(window.windowHandle(), Qt::LeftButton, {}, at);
        QVERIFY(opened);
        QVERIFY(saved);
        QCOMPARE(saved->title, QStringLiteral("Held"));
    }
};

// Builds a separate test program with its own main() and QApplication. The moc include after it
// carries the meta-object code that lets Qt Test find the slots.
QTEST_MAIN(TestEntryDialog)
#include "test_entry_dialog.moc"
