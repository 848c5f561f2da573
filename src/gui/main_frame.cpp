// The entry list screen of an unlocked vault.
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "core/error_words.h"
#include "core/os_error.h"
#include "core/session.h"
#include "core/text_rules.h"
#include "core/texts.h"
#include "core/vault.h"
#include "core/vault_watch.h"
#include "gui/app.h"
#include "gui/browser.h"
#include "gui/clipboard.h"
#include "gui/context_menu.h"
#include "gui/entry_dialog.h"
#include "gui/entry_list_model.h"
#include "gui/message_box.h"
#include "gui/notice_label.h"
#include "gui/ui_util.h"

namespace lockwren::gui {

MainFrame::MainFrame(App* app)
    : QWidget(app->centralWidget()), _clipboard_token(std::make_shared<int>(0)), app_(app) {
    setObjectName(QStringLiteral("entry_list_screen"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(10, 10, 10, 10);
    col->setSpacing(0);

    auto* top = new QHBoxLayout;
    top->setSpacing(0);
    top->addWidget(new QLabel(QStringLiteral("Search:"), this));
    top->addSpacing(6);
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("search_field"));
    search_->setAccessibleName(QStringLiteral("Search:"));
    set_width_chars(search_, 30);
    attach_context_menu(search_);
    top->addWidget(search_);
    top->addStretch(1);
    auto* lock = make_button(this, QStringLiteral("Lock"), "lock_button");
    top->addWidget(lock);
    col->addLayout(top);
    col->addSpacing(8);

    tree_ = new QTreeView(this);
    tree_->setObjectName(QStringLiteral("entry_list"));
    tree_->setAccessibleName(QStringLiteral("Entries"));
    model_ = new EntryListModel(this, app_->shared_session());
    tree_->setModel(model_);
    tree_->setRootIsDecorated(false);
    tree_->setItemsExpandable(false);
    tree_->setUniformRowHeights(true);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree_->setSortingEnabled(false);
    tree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tree_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tree_->setContextMenuPolicy(Qt::NoContextMenu);
    QHeaderView* header = tree_->header();
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    header->setStretchLastSection(false);
    tree_->viewport()->setMouseTracking(true);
    tree_->viewport()->installEventFilter(this);
    header->viewport()->installEventFilter(this);
    tree_->installEventFilter(this);
    col->addWidget(tree_, 1);
    col->addSpacing(8);

    // What a merge with another version or a conflict copy did, until the
    // next one. Hidden, it takes no room: the button bar is then 8 pixels
    // below the list; shown, it keeps 4 pixels of its own above the bar.
    notice_box_ = new QWidget(this);
    auto* notice_layout = new QVBoxLayout(notice_box_);
    notice_layout->setContentsMargins(0, 0, 0, 4);
    notice_layout->setSpacing(0);
    notice_ = new NoticeLabel(notice_box_);
    notice_->setObjectName(QStringLiteral("merge_notice"));
    notice_layout->addWidget(notice_);
    notice_box_->hide();
    col->addWidget(notice_box_);

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(0);
    auto* add = make_button(this, QStringLiteral("Add"), "add_button");
    auto* edit = make_button(this, QStringLiteral("Edit"), "edit_button");
    auto* del = make_button(this, QStringLiteral("Delete"), "delete_button");
    auto* copy_user = make_button(this, QStringLiteral("Copy Username"), "copy_username_button");
    auto* copy_pass = make_button(this, QStringLiteral("Copy Password"), "copy_password_button");
    bottom->addWidget(add);
    bottom->addSpacing(6);
    bottom->addWidget(edit);
    bottom->addSpacing(6);
    bottom->addWidget(del);
    bottom->addSpacing(24);
    bottom->addWidget(copy_user);
    bottom->addSpacing(6);
    bottom->addWidget(copy_pass);
    bottom->addStretch(1);
    col->addLayout(bottom);

    connect(search_, &QLineEdit::textChanged, this, [this] { _refresh_list(); });
    connect(lock, &QPushButton::clicked, this, &MainFrame::_on_lock);
    connect(add, &QPushButton::clicked, this, &MainFrame::_on_add);
    connect(edit, &QPushButton::clicked, this, &MainFrame::_on_edit);
    connect(del, &QPushButton::clicked, this, &MainFrame::_on_delete);
    connect(copy_user, &QPushButton::clicked, this, &MainFrame::_on_copy_username);
    connect(copy_pass, &QPushButton::clicked, this, &MainFrame::_on_copy_password);

    // The user's own add, edit or delete leaves no row selected; a change the
    // user did not ask for (a merge) keeps the selection on its entry, which
    // the model's row-by-row changes do by themselves.
    model_->on_changed = [this](const core::SessionEvent& event) {
        using Kind = core::SessionEvent::Kind;
        if (event.kind == Kind::added || event.kind == Kind::changed || event.kind == Kind::removed)
            tree_->selectionModel()->clear();
    };

    watch_ = std::make_unique<core::VaultWatch>(app_->session());
    poll_ = new QTimer(this);
    poll_->setInterval(static_cast<int>(core::WATCH_POLL.count()));
    connect(poll_, &QTimer::timeout, this, &MainFrame::_on_poll);
    poll_->start();

    _refresh_list();
    tree_->setColumnWidth(0, 180);
    tree_->setColumnWidth(1, 160);
    tree_->setColumnWidth(2, 220);

    // No field takes the keyboard until the user moves it there.
    setFocusPolicy(Qt::ClickFocus);
    setFocus();
}

MainFrame::~MainFrame() {
    tree_->setModel(nullptr);
    QString text = search_->text();
    search_->setText(QString());  // drops the undo history too
    wipe(text);
}

core::EntryView MainFrame::_selected_entry() const {
    const QModelIndexList rows = tree_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return {};
    return model_->entry_at(rows.first().row());
}

void MainFrame::_refresh_list() {
    model_->refresh(search_->text());
}

void MainFrame::show_news(const core::MergeNews& news) {
    QStringList lines;
    for (const std::string& line : core::news_lines(news)) lines << from_utf8(line);
    if (lines.isEmpty()) return;
    notice_->setText(lines.join(QLatin1Char('\n')));
    notice_box_->show();
}

void MainFrame::save() {
    app_->save();
}

void MainFrame::_detach() {
    poll_->stop();
    watch_.reset();
    model_->detach();
}

void MainFrame::_on_poll() {
    // A save waiting for the folder lets the window draw itself; it must not
    // take in another version under the save.
    if (app_->saving()) return;
    // Never under an open dialog or question: what it was opened on stays in place.
    if (watch_) watch_->poll(QApplication::activeModalWidget() == nullptr);
}

void MainFrame::_on_lock() {
    app_->lock();
}

void MainFrame::_on_add() {
    EntryDialog dialog(app_);
    dialog.exec();
    if (!dialog.result) return;
    core::EntryFields fields = to_core_fields(*dialog.result);
    try {
        app_->session().add(fields);
    } catch (const core::Error&) {
        // A new entry's id comes from the random source; without it nothing
        // was added and nothing is saved.
        fields.wipe();
        show_error(app_, from_utf8(core::texts::SAVE_FAILED),
                   from_utf8(core::user_message(core::Action::save, std::current_exception())));
        return;
    }
    fields.wipe();
    save();
}

void MainFrame::_on_edit() {
    const core::EntryView entry = _selected_entry();
    if (!entry) return;
    const core::EntryHandle handle = entry.handle();
    EntryDialog dialog(app_, entry);
    dialog.exec();
    if (!dialog.result) return;
    core::EntryFields fields = to_core_fields(*dialog.result);
    const bool changed = app_->session().edit(handle, fields);
    fields.wipe();
    if (changed) save();
}

void MainFrame::_on_delete() {
    const core::EntryView entry = _selected_entry();
    if (!entry) return;
    const core::EntryHandle handle = entry.handle();
    const QString question = from_utf8(core::texts::delete_question(entry.title()));
    if (!ask_yes_no(app_, from_utf8(core::texts::DELETE_TITLE), question)) return;
    if (app_->session().remove(handle)) save();
}

void MainFrame::_on_copy_username() {
    if (const core::EntryView e = _selected_entry()) _copy_to_clipboard(from_utf8(e.username()));
}

void MainFrame::_on_copy_password() {
    if (const core::EntryView e = _selected_entry()) _copy_to_clipboard(from_utf8(e.password()));
}

void MainFrame::_copy_to_clipboard(const QString& text) {
    app_->clipboard_clearer().copy(text, _clipboard_token);
}

void MainFrame::_on_tree_motion(const QPoint& pos) {
    const QModelIndex index = tree_->indexAt(pos);
    if (index.isValid() && index.column() == URL_COLUMN) {
        tree_->viewport()->setCursor(Qt::PointingHandCursor);
    } else {
        tree_->viewport()->unsetCursor();
    }
}

void MainFrame::_on_tree_click(const QPoint& pos) {
    const QModelIndex index = tree_->indexAt(pos);
    if (!index.isValid() || index.column() != URL_COLUMN) return;
    const core::EntryView entry = model_->entry_at(index.row());
    if (!entry) return;
    const std::string url = core::browser_address(entry.url());
    if (url.empty()) return;
    open_in_browser(from_utf8(url));
}

bool MainFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tree_ && event->type() == QEvent::KeyPress) {
        // The focus alone marks a row without selecting it; from no
        // selection, Down selects the first row and Up the last, so that the
        // keyboard reaches an entry (a single one included) for the buttons.
        const int key = static_cast<QKeyEvent*>(event)->key();
        const int rows = model_->rowCount();
        if ((key == Qt::Key_Down || key == Qt::Key_Up) && rows > 0 &&
            !tree_->selectionModel()->hasSelection()) {
            const QModelIndex index = model_->index(key == Qt::Key_Down ? 0 : rows - 1, 0);
            tree_->selectionModel()->setCurrentIndex(
                index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            tree_->scrollTo(index);
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }
    const bool in_list = watched == tree_->viewport();
    if (!in_list && watched != tree_->header()->viewport()) {
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            // Only the left button is bound; the list's own handling would
            // select rows with the others, or clear the selection below them.
            if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return true;
            break;
        default:
            break;
    }
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* me = static_cast<QMouseEvent*>(event);
            if (!in_list) break;
            const QPoint pos = me->position().toPoint();
            _on_tree_click(pos);
            // The list's own handling selects the row under the pointer; a
            // press below the rows keeps the selection, so a double-click
            // there still edits the selected entry.
            if (!tree_->indexAt(pos).isValid()) return true;
            break;
        }
        case QEvent::MouseButtonDblClick: {
            _on_edit();
            return true;
        }
        case QEvent::MouseMove:
            if (in_list) _on_tree_motion(static_cast<QMouseEvent*>(event)->position().toPoint());
            break;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace lockwren::gui
