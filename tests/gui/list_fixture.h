// An unlocked main window on a temporary vault, and helpers to drive its dialogs.
#pragma once

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QTreeView>
#include <QtTest>
#include <functional>

#include "core/vault.h"
#include "gui/app.h"
#include "gui/clipboard.h"
#include "gui/entry_dialog.h"
#include "gui/ui_util.h"
#include "gui_support.h"
#include "support/modal.h"

using namespace lockwren;
using namespace lockwren::gui;
using lockwren::testing::CHEAP_COSTS;
using lockwren::testing::child;

namespace lockwren::testing {

// A stand-in `xdg-open` first on the PATH: it records the arguments of every
// start instead of starting a browser.
class BrowserSpy {
  public:
    BrowserSpy() : log_(dir_.filePath(QStringLiteral("opened.log"))) {
        QFile script(dir_.filePath(QStringLiteral("xdg-open")));
        script.open(QIODevice::WriteOnly);
        // Each argument ends with \036 and each start with \035.
        script.write(
            "#!/bin/sh\nprintf '%s\\036' \"$@\" >> \"$LOG\"\nprintf '\\035' >> \"$LOG\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        old_path_ = qgetenv("PATH");
        qputenv("PATH", dir_.path().toUtf8() + ":" + old_path_);
        qputenv("LOG", log_.toUtf8());
    }
    ~BrowserSpy() { qputenv("PATH", old_path_); }
    BrowserSpy(const BrowserSpy&) = delete;
    BrowserSpy& operator=(const BrowserSpy&) = delete;

    // One item per completed start of the launcher: its one argument, or all
    // of them joined by " | " when it got another number.
    QStringList opened() const {
        QFile f(log_);
        if (!f.open(QIODevice::ReadOnly)) return {};
        QStringList starts = QString::fromUtf8(f.readAll()).split(QChar(0x1d));
        starts.removeLast();  // after the last separator: a start still writing, or nothing
        for (QString& s : starts) {
            QStringList args = s.split(QChar(0x1e));
            args.removeLast();
            s = args.size() == 1 ? args.first() : QStringLiteral("ARGS: ") + args.join(" | ");
        }
        return starts;
    }
    // The launcher's starts run side by side and may finish in any order.
    QStringList opened_sorted() const {
        QStringList all = opened();
        all.sort();
        return all;
    }

  private:
    QTemporaryDir dir_;
    QString log_;
    QByteArray old_path_;
};

inline core::Value entry(const char* title, const char* user, const char* url,
                         const char* password = "pw", const char* notes = "") {
    return core::make_entry(title, user, password, url, notes);
}

// An unlocked App on a vault in a temporary folder, written with cheap costs.
struct Fixture {
    QTemporaryDir dir;
    App app;
    explicit Fixture(std::vector<core::Value> entries = {}) {
        core::Value data = core::new_vault_plaintext();
        for (auto& e : entries) data.find("entries")->as_array().push_back(std::move(e));
        app.session().set_vault_path(testing::vault_in(dir));
        core::save_vault_file(app.session().vault_path(), data, "master password", CHEAP_COSTS);
        // Unlocked from the file, as the unlock screen does: the session
        // then knows what the file held.
        app.session().unlock("master password");
        app._on_unlocked();
        app.show();
    }
    MainFrame* screen() { return static_cast<MainFrame*>(app.current_frame()); }
    QTreeView* tree() { return child<QTreeView>(screen(), "entry_list"); }
    QLineEdit* search() { return child<QLineEdit>(screen(), "search_field"); }
    QStringList titles() {
        QStringList out;
        auto* m = tree()->model();
        for (int r = 0; r < m->rowCount(); ++r) out << m->index(r, 0).data().toString();
        return out;
    }
    void select(int row) {
        tree()->selectionModel()->select(
            tree()->model()->index(row, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    bool selection_empty() { return tree()->selectionModel()->selectedRows().isEmpty(); }
    QByteArray file() {
        QFile f(QString::fromStdString(app.session().vault_path()));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    core::Value saved() {
        return core::load_vault_file(app.session().vault_path(), "master password");
    }
    const core::Array& entries() { return app.session().entries(); }
};

// Through the window, as the window system delivers it: press, release, and a
// second press that Qt turns into a double-click.
inline void double_click(QWidget* w, QPoint pos) {
    QWindow* window = w->window()->windowHandle();
    QTest::mouseDClick(window, Qt::LeftButton, {}, window->mapFromGlobal(w->mapToGlobal(pos)));
}

inline void fill_and_save(QWidget* w, const QString& title, const QString& user = {},
                          const QString& url = {}) {
    auto* dialog = qobject_cast<EntryDialog*>(w);
    QVERIFY(dialog);
    child<QLineEdit>(dialog, "title_field")->setText(title);
    child<QLineEdit>(dialog, "username_field")->setText(user);
    child<QLineEdit>(dialog, "url_field")->setText(url);
    dialog->_on_save();
}

inline void answer_question(QMessageBox::StandardButton button, QString* text = nullptr) {
    when_modal<QMessageBox>([button, text](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        QVERIFY(box);
        if (text) *text = box->windowTitle() + "|" + box->text();
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::Yes));
        if (button == QMessageBox::NoButton) {
            box->close();
        } else {
            box->button(button)->click();
        }
    });
}

inline QString clipboard_text() {
    const QMimeData* m = QGuiApplication::clipboard()->mimeData();
    return m && m->hasText() ? m->text() : QString();
}

}  // namespace lockwren::testing

using namespace lockwren::testing;
