// Copying a username or password, and taking it off the clipboard again.
// Every case waits the real 20 seconds on the X server's clipboard; the build
// registers each case as a test of its own (each with its own X server), so
// the waits run side by side.
#include "list_fixture.h"

class Clipboard : public QObject {
    Q_OBJECT
  private slots:
    void copy_is_marked_secret_and_survives_lock();
    void later_copy_supersedes_an_earlier_one();
    void new_screen_counts_its_own_copies_and_foreign_text_survives();
    void empty_username_and_no_selection();
    void closing_clears_pending_copies_only_by_the_rules();
};

void Clipboard::copy_is_marked_secret_and_survives_lock() {
    Fixture f({entry("a", "alice", "", "pass-A")});
    f.select(0);
    f.screen()->_on_copy_password();
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(clipboard_text(), QStringLiteral("pass-A"));
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    QCOMPARE(mime->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));
    f.app.lock();
    QTest::qWait(CLIPBOARD_CLEAR_MS - 1000);
    QCOMPARE(clipboard_text(), QStringLiteral("pass-A"));
    QTRY_VERIFY_WITH_TIMEOUT(clipboard_text().isEmpty(), 5000);
    QVERIFY(clock.elapsed() >= CLIPBOARD_CLEAR_MS);
}

void Clipboard::later_copy_supersedes_an_earlier_one() {
    Fixture f({entry("b", "bob", "", "pass-B")});
    f.select(0);
    f.screen()->_on_copy_username();
    QTest::qWait(CLIPBOARD_CLEAR_MS / 2);
    f.select(0);
    f.screen()->_on_copy_username();  // the same text again: only the later check counts
    QTest::qWait(CLIPBOARD_CLEAR_MS / 2 + 1000);
    QCOMPARE(clipboard_text(), QStringLiteral("bob"));
    QTRY_VERIFY_WITH_TIMEOUT(clipboard_text().isEmpty(), CLIPBOARD_CLEAR_MS / 2 + 2000);
}

void Clipboard::new_screen_counts_its_own_copies_and_foreign_text_survives() {
    Fixture f({entry("c", "carol", "", "pass-C")});
    f.select(0);
    f.screen()->_on_copy_password();
    f.app.lock();
    f.app._on_unlocked("master password", f.saved());
    QTest::qWait(2000);
    f.select(0);
    f.screen()->_on_copy_password();
    QCOMPARE(*f.screen()->_clipboard_token, 1);
    // The first screen's check clears at its own time.
    QTRY_VERIFY_WITH_TIMEOUT(clipboard_text().isEmpty(), CLIPBOARD_CLEAR_MS);
    QCOMPARE(f.app.clipboard_clearer().pending(), std::size_t{1});
    // Another program's text is left alone by the second check.
    QGuiApplication::clipboard()->setText(QStringLiteral("from another program"));
    QTRY_COMPARE_WITH_TIMEOUT(f.app.clipboard_clearer().pending(), std::size_t{0}, 5000);
    QCOMPARE(clipboard_text(), QStringLiteral("from another program"));
}

void Clipboard::empty_username_and_no_selection() {
    Fixture f({entry("d", "", "", "pass-D")});
    QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
    f.screen()->_on_copy_username();
    f.screen()->_on_copy_password();
    QCOMPARE(clipboard_text(), QStringLiteral("untouched"));
    f.select(0);
    f.screen()->_on_copy_username();
    QCOMPARE(clipboard_text(), QString());
}

void Clipboard::closing_clears_pending_copies_only_by_the_rules() {
    {
        Fixture f({entry("e", "user", "", "secret")});
        f.select(0);
        f.screen()->_on_copy_password();
        f.app.close();
        QCOMPARE(clipboard_text(), QString());
    }
    {
        Fixture f({entry("e", "user", "", "secret")});
        f.select(0);
        f.screen()->_on_copy_password();
        QGuiApplication::clipboard()->setText(QStringLiteral("foreign"));
        f.app.close();
        QCOMPARE(clipboard_text(), QStringLiteral("foreign"));
        QCOMPARE(f.app.clipboard_clearer().pending(), std::size_t{0});
    }
}

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setStyle(new StarMaskStyle);
    Clipboard t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_clipboard.moc"
