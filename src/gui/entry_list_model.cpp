#include "gui/entry_list_model.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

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
        using Kind = core::SessionEvent::Kind;
        if (event.kind == Kind::opened || event.kind == Kind::closed) {
            rebuild();
        } else {
            follow(event);
        }
        if (on_changed) on_changed(event);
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
    rows_ = found();
    endResetModel();
}

std::vector<core::EntryHandle> EntryListModel::found() const {
    if (!session_ || !session_->unlocked()) return {};
    std::string query = to_utf8(query_);
    std::vector<core::EntryHandle> out = session_->search(query);
    core::wipe(query);
    return out;
}

void EntryListModel::follow(const core::SessionEvent& event) {
    const std::vector<core::EntryHandle> next = found();
    remove_rows_not_in(next);
    order_rows_as(next);
    insert_rows_of(next);
    tell_changed(event);
}

// From the bottom up, a run of neighbouring rows at a time, so that the rows
// above keep their numbers.
void EntryListModel::remove_rows_not_in(const std::vector<core::EntryHandle>& next) {
    const std::unordered_set<core::EntryHandle> staying(next.begin(), next.end());
    int row = static_cast<int>(rows_.size()) - 1;
    while (row >= 0) {
        if (staying.count(rows_[static_cast<std::size_t>(row)])) {
            --row;
            continue;
        }
        int first = row;
        while (first > 0 && !staying.count(rows_[static_cast<std::size_t>(first - 1)])) --first;
        beginRemoveRows({}, first, row);
        rows_.erase(rows_.begin() + first, rows_.begin() + row + 1);
        endRemoveRows();
        row = first - 1;
    }
}

// A merge may put the entries both versions hold in another order.
void EntryListModel::order_rows_as(const std::vector<core::EntryHandle>& next) {
    const std::unordered_set<core::EntryHandle> kept(rows_.begin(), rows_.end());
    std::vector<core::EntryHandle> order;
    order.reserve(rows_.size());
    for (const core::EntryHandle h : next) {
        if (kept.count(h)) order.push_back(h);
    }
    if (order == rows_) return;
    emit layoutAboutToBeChanged();
    std::unordered_map<core::EntryHandle, int> row_now;
    for (std::size_t i = 0; i < order.size(); ++i) row_now.emplace(order[i], static_cast<int>(i));
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& i : from) {
        to << createIndex(row_now.at(rows_[static_cast<std::size_t>(i.row())]), i.column());
    }
    rows_ = std::move(order);
    changePersistentIndexList(from, to);
    emit layoutChanged();
}

// The rows left are `next` without the new entries, in its order: each run
// of new entries goes in where it stands in `next`.
void EntryListModel::insert_rows_of(const std::vector<core::EntryHandle>& next) {
    const std::unordered_set<core::EntryHandle> kept(rows_.begin(), rows_.end());
    std::size_t i = 0;
    while (i < next.size()) {
        if (kept.count(next[i])) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < next.size() && !kept.count(next[end])) ++end;
        beginInsertRows({}, static_cast<int>(i), static_cast<int>(end - 1));
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(i),
                     next.begin() + static_cast<std::ptrdiff_t>(i),
                     next.begin() + static_cast<std::ptrdiff_t>(end));
        endInsertRows();
        i = end;
    }
}

void EntryListModel::tell_changed(const core::SessionEvent& event) {
    std::unordered_set<core::EntryHandle> changed(event.changed.begin(), event.changed.end());
    if (event.kind == core::SessionEvent::Kind::changed) changed.insert(event.entry);
    if (changed.empty()) return;
    for (int row = 0; row < static_cast<int>(rows_.size()); ++row) {
        if (changed.count(rows_[static_cast<std::size_t>(row)]))
            emit dataChanged(index(row, 0), index(row, COLUMNS - 1), {Qt::DisplayRole});
    }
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
