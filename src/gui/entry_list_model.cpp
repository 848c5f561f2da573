#include "gui/entry_list_model.h"

#include "gui/ui_util.h"

namespace lockwren::gui {

namespace {
const char* const COLUMN_KEYS[] = {"title", "username", "url"};
}

EntryListModel::~EntryListModel() {
    forget_search_text();
}

void EntryListModel::set_entries(core::Array* entries) {
    entries_ = entries;
    refresh(QString(), true);
}

void EntryListModel::forget_search_text() {
    for (QString& s : search_text_) wipe(s);
    search_text_.clear();
}

void EntryListModel::rebuild_search_text() {
    forget_search_text();
    if (!entries_) return;
    search_text_.reserve(entries_->size());
    for (const core::Value& e : *entries_) {
        QString text = from_utf8(e.string_or_empty("title"));
        text += QLatin1Char(' ');
        text += from_utf8(e.string_or_empty("username"));
        text += QLatin1Char(' ');
        text += from_utf8(e.string_or_empty("url"));
        search_text_.push_back(text.toLower());
        wipe(text);
    }
}

void EntryListModel::refresh(const QString& query, bool entries_changed) {
    beginResetModel();
    if (entries_changed) rebuild_search_text();
    rows_.clear();
    if (entries_) {
        const int n = static_cast<int>(search_text_.size());
        rows_.reserve(query.isEmpty() ? n : 64);
        for (int i = 0; i < n; ++i) {
            if (query.isEmpty() || search_text_[i].contains(query)) rows_.push_back(i);
        }
    }
    endResetModel();
}

core::Value* EntryListModel::entry_at(int row) const {
    const int i = entry_index_at(row);
    return i < 0 ? nullptr : &(*entries_)[i];
}

int EntryListModel::entry_index_at(int row) const {
    if (!entries_ || row < 0 || row >= static_cast<int>(rows_.size())) return -1;
    const int i = rows_[row];
    return i < static_cast<int>(entries_->size()) ? i : -1;
}

int EntryListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int EntryListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 3;
}

QVariant EntryListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.column() > 2) return {};
    const core::Value* e = entry_at(index.row());
    if (!e) return {};
    return from_utf8(e->string_or_empty(COLUMN_KEYS[index.column()]));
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
