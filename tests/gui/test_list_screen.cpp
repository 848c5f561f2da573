// The entry list screen as the keyboard and the eye meet it: the arrow keys
// select from no selection, the button bar sits 8 pixels below the list when
// no notice is shown, and a notice naming a long path wraps inside the name
// instead of running off the window's edge.
#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>
#include <QTextLayout>

#include "gui/clipboard.h"
#include "list_fixture.h"

class ListScreen : public QObject {
    Q_OBJECT
  private slots:
    void arrow_keys_select_from_no_selection_with_keys_only();
    void button_bar_is_eight_pixels_below_the_list_without_a_notice();
    void a_notice_with_a_long_name_wraps_inside_the_window();
};

namespace {

// Tab until the entry list has the focus, as a keyboard user moves there.
bool tab_to_list(Fixture& f) {
    for (int i = 0; i < 12 && QApplication::focusWidget() != f.tree(); ++i)
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &f.app,
                        Qt::Key_Tab);
    return QApplication::focusWidget() == f.tree();
}

QString selected_title(Fixture& f) {
    const core::EntryView e = f.screen()->_selected_entry();
    return e ? from_utf8(e.title()) : QString();
}

}  // namespace

void ListScreen::arrow_keys_select_from_no_selection_with_keys_only() {
    struct Case {
        const char* name;
        std::vector<const char*> titles;
        Qt::Key key;
        const char* selected;
    };
    const Case cases[] = {
        {"one entry, Down", {"only"}, Qt::Key_Down, "only"},
        {"one entry, Up", {"only"}, Qt::Key_Up, "only"},
        {"three, Down selects the first", {"a", "b", "c"}, Qt::Key_Down, "a"},
        {"three, Up selects the last", {"a", "b", "c"}, Qt::Key_Up, "c"},
    };
    for (const Case& c : cases) {
        std::vector<core::Value> entries;
        for (const char* t : c.titles) entries.push_back(entry(t, "user", "", "secret-pw"));
        Fixture f(std::move(entries));
        QVERIFY2(show_active(&f.app), c.name);
        QVERIFY2(tab_to_list(f), c.name);
        QVERIFY2(selected_title(f).isEmpty(), c.name);
        QTest::keyClick(f.tree(), c.key);
        QCOMPARE(selected_title(f), QString::fromUtf8(c.selected));
        // A further Down moves on from there as the list's own keys do.
        if (c.titles.size() == 3 && c.key == Qt::Key_Down) {
            QTest::keyClick(f.tree(), Qt::Key_Down);
            QCOMPARE(selected_title(f), QStringLiteral("b"));
        }
    }
    // The whole way by keys: Tab to the list, Down, Tab to Copy Password, Space.
    Fixture f({entry("only", "user", "", "secret-pw")});
    QVERIFY(show_active(&f.app));
    QVERIFY(tab_to_list(f));
    QTest::keyClick(f.tree(), Qt::Key_Down);
    auto* copy = child<QPushButton>(f.screen(), "copy_password_button");
    for (int i = 0; i < 12 && QApplication::focusWidget() != copy; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), copy);
    QTest::keyClick(copy, Qt::Key_Space);
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("secret-pw"));
    f.app.clipboard_clearer().run_all_now();
}

void ListScreen::button_bar_is_eight_pixels_below_the_list_without_a_notice() {
    Fixture f({entry("first", "", "")});
    QVERIFY(show_active(&f.app));
    auto* add = child<QPushButton>(f.screen(), "add_button");
    const auto gap = [&] {
        const int list_bottom = f.tree()->mapTo(f.screen(), QPoint(0, f.tree()->height())).y();
        return add->mapTo(f.screen(), QPoint(0, 0)).y() - list_bottom;
    };
    QTRY_COMPARE(gap(), 8);
    // With a notice: the list, 8 pixels, the notice, 4 pixels, the buttons.
    core::MergeNews news;
    news.copies_merged.push_back("vault.sync-conflict-20261214-183809-LF2O5PP.lkwr");
    f.screen()->show_news(news);
    auto* notice = child<QLabel>(f.screen(), "merge_notice");
    QTRY_VERIFY(notice->isVisible());
    const int notice_top = notice->mapTo(f.screen(), QPoint(0, 0)).y();
    const int list_bottom = f.tree()->mapTo(f.screen(), QPoint(0, f.tree()->height())).y();
    QCOMPARE(notice_top - list_bottom, 8);
    QTRY_COMPARE(add->mapTo(f.screen(), QPoint(0, 0)).y() -
                     notice->mapTo(f.screen(), QPoint(0, notice->height())).y(),
                 4);
}

void ListScreen::a_notice_with_a_long_name_wraps_inside_the_window() {
    Fixture f({entry("first", "", "")});
    QVERIFY(show_active(&f.app));
    // One word wider than the window: nowhere to break it but inside.
    const std::string name =
        "vault.sync-conflict-20261214-183809-LF2O5PP-from-the-old-laptop-in-the-attic-that-"
        "synced-last-in-the-spring.lkwr";
    const std::string deep = "/home/someone/Sync/Passwords/" + name;
    core::MergeNews news;
    news.copies_merged.push_back(deep);
    f.screen()->show_news(news);
    auto* notice = child<QLabel>(f.screen(), "merge_notice");
    QTRY_VERIFY(notice->isVisible());
    // Every word of the sentence is there, the label ends inside the window,
    // and it is as tall as its text laid out in its width needs.
    QVERIFY(notice->text().contains(from_utf8(name)));
    const int right = notice->mapTo(&f.app, QPoint(notice->width(), 0)).x();
    QVERIFY2(right <= f.app.width(), qPrintable(QString::number(right)));
    QVERIFY(notice->fontMetrics().horizontalAdvance(from_utf8(name)) > notice->width());
    // Tall enough for the text broken wherever it must be to fit its width:
    // a label that only breaks between words has one line too few, and the
    // end of the name runs past its right edge.
    qreal needed = 0;
    for (const QString& paragraph : notice->text().split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, notice->font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(notice->contentsRect().width());
            needed += line.height();
        }
        layout.endLayout();
    }
    QTRY_VERIFY2(notice->contentsRect().height() >= static_cast<int>(needed),
                 qPrintable(QString("%1 < %2").arg(notice->contentsRect().height()).arg(needed)));
}

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setStyle(new StarMaskStyle);
    ListScreen t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_list_screen.moc"
