// Copying a username or password, and taking it off the clipboard again, on
// the X server's clipboard. The checks run after a short delay here; the
// end-to-end test waits the real one.
#include "gui/clipboard.h"
#include "gui/secret_mime_data.h"
#include "list_fixture.h"

namespace {

constexpr int DELAY_MS = 1000;

struct QuickFixture : Fixture {
    explicit QuickFixture(std::vector<core::Value> entries) : Fixture(std::move(entries)) {
        app.clipboard_clearer().set_delay_ms(DELAY_MS);
    }
};

// A window system whose answers the test sets, counting what it is asked to do.
struct FakeBackend : ClipboardBackend {
    bool takes = true;
    QString held;
    int clears = 0, waits = 0;
    bool took(const QString&) override { return takes; }
    QString text() override { return held; }
    void clear() override { ++clears; }
    void wait_until_released() override { ++waits; }
};

}  // namespace

class Clipboard : public QObject {
    Q_OBJECT
  private slots:
    void copy_is_marked_secret_and_survives_lock();
    void later_copy_supersedes_an_earlier_one();
    void new_screen_counts_its_own_copies_and_foreign_text_survives();
    void empty_username_and_no_selection();
    void closing_clears_pending_copies_only_by_the_rules();
    void a_withdrawn_copy_serves_nothing();
    void the_clearer_asks_one_back_end_chosen_once();
};

void Clipboard::copy_is_marked_secret_and_survives_lock() {
    QuickFixture f({entry("a", "alice", "", "pass-A")});
    f.select(0);
    f.screen()->_on_copy_password();
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(clipboard_text(), QStringLiteral("pass-A"));
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    QCOMPARE(mime->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));
    // First, so that a clipboard manager keeping only the first type keeps the hint.
    QCOMPARE(mime->formats().value(0), QStringLiteral("x-kde-passwordManagerHint"));
    f.app.lock();
    QTest::qWait(DELAY_MS - 300);
    QCOMPARE(clipboard_text(), QStringLiteral("pass-A"));
    QTRY_VERIFY_WITH_TIMEOUT(clipboard_text().isEmpty(), 5000);
    QVERIFY(clock.elapsed() >= DELAY_MS);
}

void Clipboard::later_copy_supersedes_an_earlier_one() {
    QuickFixture f({entry("b", "bob", "", "pass-B")});
    f.select(0);
    f.screen()->_on_copy_username();
    QTest::qWait(DELAY_MS / 2);
    f.select(0);
    f.screen()->_on_copy_username();  // the same text again: only the later check counts
    QTest::qWait(DELAY_MS / 2 + 300);
    QCOMPARE(clipboard_text(), QStringLiteral("bob"));
    QTRY_VERIFY_WITH_TIMEOUT(clipboard_text().isEmpty(), DELAY_MS + 2000);
}

void Clipboard::new_screen_counts_its_own_copies_and_foreign_text_survives() {
    QuickFixture f({entry("c", "carol", "", "pass-C")});
    f.select(0);
    f.screen()->_on_copy_password();
    f.app.lock();
    f.app._on_unlocked("master password", f.saved());
    QTest::qWait(DELAY_MS / 2);
    f.select(0);
    f.screen()->_on_copy_password();
    QCOMPARE(*f.screen()->_clipboard_token, 1);
    // The first screen's check clears at its own time.
    QTRY_VERIFY_WITH_TIMEOUT(clipboard_text().isEmpty(), DELAY_MS);
    QCOMPARE(f.app.clipboard_clearer().pending(), std::size_t{1});
    // Another program's text is left alone by the second check.
    QGuiApplication::clipboard()->setText(QStringLiteral("from another program"));
    QTRY_COMPARE_WITH_TIMEOUT(f.app.clipboard_clearer().pending(), std::size_t{0}, 5000);
    QCOMPARE(clipboard_text(), QStringLiteral("from another program"));
}

void Clipboard::empty_username_and_no_selection() {
    QuickFixture f({entry("d", "", "", "pass-D")});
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
        QuickFixture f({entry("e", "user", "", "secret")});
        f.select(0);
        f.screen()->_on_copy_password();
        f.app.close();
        QCOMPARE(clipboard_text(), QString());
    }
    {
        QuickFixture f({entry("e", "user", "", "secret")});
        f.select(0);
        f.screen()->_on_copy_password();
        QGuiApplication::clipboard()->setText(QStringLiteral("foreign"));
        f.app.close();
        QCOMPARE(clipboard_text(), QStringLiteral("foreign"));
        QCOMPARE(f.app.clipboard_clearer().pending(), std::size_t{0});
    }
}

// Where a window system keeps our selection after its check (a compositor
// ignoring an unfocused window's request), a paste of it gets nothing more.
void Clipboard::a_withdrawn_copy_serves_nothing() {
    SecretMimeData copy(QStringLiteral("pass-F"));
    QCOMPARE(copy.formats().value(0), QStringLiteral("x-kde-passwordManagerHint"));
    for (const char* type : {"text/plain", "text/plain;charset=utf-8"}) {
        QCOMPARE(copy.data(QString::fromLatin1(type)), QByteArray("pass-F"));
    }
    copy.revoke();
    QVERIFY(copy.secret().isEmpty());
    QVERIFY(!copy.hasText());
    QCOMPARE(copy.text(), QString());
    for (const char* type : {"text/plain", "text/plain;charset=utf-8"}) {
        QVERIFY(copy.data(QString::fromLatin1(type)).isEmpty());
    }
    QCOMPARE(copy.data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));
}

// The clearer's rules over any back end: our copy counts as held only where
// the window system took it, else the back end's text decides; the back end
// is chosen once, and only the latest copy's check empties the clipboard.
void Clipboard::the_clearer_asks_one_back_end_chosen_once() {
    const struct {
        const char* what;
        bool takes;
        QString held;
        int clears;
    } cases[] = {
        {"taken", true, QStringLiteral("anything"), 1},
        {"not taken, other text held", false, QStringLiteral("other"), 0},
        {"not taken, our text held", false, QStringLiteral("pass-G"), 1},
    };
    for (const auto& c : cases) {
        FakeBackend* fake = nullptr;
        int chosen = 0;
        ClipboardClearer clearer(nullptr, 60000, [&](QObject*) {
            ++chosen;
            auto made = std::make_unique<FakeBackend>();
            made->takes = c.takes;
            made->held = c.held;
            fake = made.get();
            return made;
        });
        const auto counter = std::make_shared<int>(0);
        clearer.copy(QStringLiteral("earlier"), counter);
        clearer.copy(QStringLiteral("pass-G"), counter);
        const QPointer<SecretMimeData> served = secret_on_clipboard();
        clearer.run_all_now();
        QVERIFY2(chosen == 1, c.what);
        QVERIFY2(fake->clears == c.clears, c.what);
        QVERIFY2(fake->waits == 1, c.what);
        QVERIFY2(served && served->revoked() == (c.clears == 1), c.what);
    }
}

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setStyle(new StarMaskStyle);
    Clipboard t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_clipboard.moc"
