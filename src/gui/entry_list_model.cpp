#include "gui/entry_list_model.h"

#include <algorithm>

#include "gui/ui_util.h"

namespace lockwren::gui {

namespace {
constexpr int COLUMNS = 3;

const std::string& column_text(const core::EntryView& e, int column) {
    switch (column) {
        case 0:
            return e.title();
        case 1:
            return e.username();
        default:
            return e.url();
    }
}
}  // namespace

EntryListModel::EntryListModel(QObject* parent, std::shared_ptr<const core::Session> session)
    : QAbstractTableModel(parent), session_(std::move(session)) {
    if (!session_) return;
    subscription_ = session_->listen([this](const core::SessionEvent& event) {
        rebuild();
        if (on_rebuilt) on_rebuilt(event);
    });
}

EntryListModel::~EntryListModel() {
    wipe(query_);
}

void EntryListModel::refresh(const QString& typed_query) {
    wipe(query_);
    query_ = typed_query;
    rebuild();
}

void EntryListModel::rebuild() {
    beginResetModel();
    rows_.clear();
    if (session_ && session_->unlocked()) {
        std::string query = to_utf8(query_);
        rows_ = session_->search(query);
        core::wipe(query);
    }
    endResetModel();
}

void EntryListModel::detach() {
    beginResetModel();
    subscription_.reset();
    rows_.clear();
    session_.reset();
    wipe(query_);
    endResetModel();
}

core::EntryView EntryListModel::entry_at(int row) const {
    if (!session_ || !session_->unlocked()) return {};
    return session_->entry(handle_at(row));
}

core::EntryHandle EntryListModel::handle_at(int row) const {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return {};
    return rows_[static_cast<std::size_t>(row)];
}

int EntryListModel::row_of(core::EntryHandle handle) const {
    if (!handle) return -1;
    const auto it = std::find(rows_.begin(), rows_.end(), handle);
    return it == rows_.end() ? -1 : static_cast<int>(it - rows_.begin());
}

QModelIndex EntryListModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column >= COLUMNS || row >= EntryListModel::rowCount(parent))
        return {};
    return createIndex(row, column);
}

// The table model's own answer, without its two calls per row.
Qt::ItemFlags EntryListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemNeverHasChildren;
    if (index.model() == this) f |= Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    return f;
}

int EntryListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !session_ || !session_->unlocked() ? 0
                                                                  : static_cast<int>(rows_.size());
}

int EntryListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : COLUMNS;
}

QVariant EntryListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.column() >= COLUMNS) return {};
    const core::EntryView e = entry_at(index.row());
    if (!e) return {};
    return from_utf8(column_text(e, index.column()));
}

QVariant EntryListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case 0:
            return QStringLiteral("Title");
        case 1:
            return QStringLiteral("Username");
        case 2:
            return QStringLiteral("URL (click to open)");
    }
    return {};
}

}  // namespace lockwren::gui
