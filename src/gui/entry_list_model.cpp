/*
 * Turns a session's search results into table rows and patches those rows as the session reports
 * events. An opened or closed event resets the whole model, as does a new query; other events run
 * the search again and apply the difference to rows_ as removals, one reordering and insertions,
 * in that order, because each step relies on the one before it. Cell texts are not kept here:
 * data() looks the entry up through the row's handle on each call. After detach() there is no
 * session, and the model stays empty.
 */
#include "gui/entry_list_model.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "gui/ui_util.h"

namespace lockwren::gui {

namespace {
// Adding a column also means a new case in column_text() and in headerData().
constexpr int COLUMNS = 3;

// Column 2 and anything beyond it land in the default case, so the caller has to check the range
// first, as data() does.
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
    // The callback captures `this`, so the subscription must end with the model. Being declared
    // after session_, subscription_ is destroyed before it.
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
    // Assignment alone would let go of the old text without overwriting it.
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
    // With the session closed the result is empty, which is how the rebuild() after a closed event
    // clears the rows.
    if (!session_ || !session_->unlocked()) return {};
    std::string query = to_utf8(query_);
    std::vector<core::EntryHandle> out = session_->search(query);
    core::wipe(query);
    return out;
}

// Only the stretch between the rows both lists begin and end with can
// differ: one add, edit or removal touches a few rows of a long list.
void EntryListModel::follow(const core::SessionEvent& event) {
    // For example, rows A B C D E becoming A D X B E give head 1 and tail 1, so `middle` is D X B
    // and the stretch is B C D. Removing leaves B D, ordering makes it D B, and inserting puts X
    // between them.
    const std::vector<core::EntryHandle> next = found();
    std::size_t head = 0;
    while (head < rows_.size() && head < next.size() && rows_[head] == next[head]) ++head;
    std::size_t tail = 0;
    // Taking `head` off both sizes keeps the two matches from overlapping; otherwise the slice
    // taken for `middle` could end before it starts.
    while (tail < rows_.size() - head && tail < next.size() - head &&
           rows_[rows_.size() - 1 - tail] == next[next.size() - 1 - tail])
        ++tail;
    if (head < rows_.size() || head < next.size()) {
        const std::vector<core::EntryHandle> middle(
            next.begin() + static_cast<std::ptrdiff_t>(head),
            next.end() - static_cast<std::ptrdiff_t>(tail));
        // The tail rows never change, so rows_.size() - tail is worked out anew for each call and
        // gives the end of the stretch at its current length.
        remove_rows_not_in(middle, head, rows_.size() - tail);
        order_rows_as(middle, head, rows_.size() - tail);
        insert_rows_of(middle, head, rows_.size() - tail);
    }
    // Comes last because it looks up row numbers, which must be the final ones.
    tell_changed(event);
}

// From the bottom up, a run of neighbouring rows at a time, so that the rows
// above keep their numbers.
void EntryListModel::remove_rows_not_in(const std::vector<core::EntryHandle>& middle,
                                        std::size_t from, std::size_t to) {
    const std::unordered_set<core::EntryHandle> staying(middle.begin(), middle.end());
    const auto gone = [&](std::size_t row) { return !staying.count(rows_[row]); };
    std::size_t end = to;
    while (end > from) {
        if (!gone(end - 1)) {
            --end;
            continue;
        }
        std::size_t first = end - 1;
        while (first > from && gone(first - 1)) --first;
        // Qt wants the last row inclusive, while `end` is one past it.
        beginRemoveRows({}, static_cast<int>(first), static_cast<int>(end - 1));
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(first),
                    rows_.begin() + static_cast<std::ptrdiff_t>(end));
        endRemoveRows();
        end = first;
    }
}

// A merge may put the entries both versions hold in another order.
void EntryListModel::order_rows_as(const std::vector<core::EntryHandle>& middle,
                                   std::size_t from, std::size_t to) {
    // These iterators stay valid to the end because nothing here resizes rows_.
    const auto begin = rows_.begin() + static_cast<std::ptrdiff_t>(from);
    const auto end = rows_.begin() + static_cast<std::ptrdiff_t>(to);
    const std::unordered_set<core::EntryHandle> kept(begin, end);
    std::vector<core::EntryHandle> order;
    order.reserve(kept.size());
    for (const core::EntryHandle h : middle) {
        if (kept.count(h)) order.push_back(h);
    }
    // Plain additions, edits in place and removals keep the relative order, so they stop here
    // without a layout change.
    if (std::equal(order.begin(), order.end(), begin, end)) return;
    emit layoutAboutToBeChanged();
    std::unordered_map<core::EntryHandle, int> row_now;
    for (std::size_t i = 0; i < order.size(); ++i)
        row_now.emplace(order[i], static_cast<int>(from + i));
    // Views hold selections as persistent indexes, so each one must be moved to its entry's new
    // row. The old handles are read from rows_, hence the copy into rows_ only after this loop.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& i : before) {
        const auto moved = row_now.find(rows_[static_cast<std::size_t>(i.row())]);
        // Rows outside the stretch are not in the map and keep their number.
        after << createIndex(moved == row_now.end() ? i.row() : moved->second, i.column());
    }
    std::copy(order.begin(), order.end(), begin);
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

// The rows left in the stretch are `middle` without the new entries, in its
// order: each run of new entries goes in where it stands in `middle`.
void EntryListModel::insert_rows_of(const std::vector<core::EntryHandle>& middle,
                                    std::size_t from, std::size_t to) {
    const std::unordered_set<core::EntryHandle> kept(
        rows_.begin() + static_cast<std::ptrdiff_t>(from),
        rows_.begin() + static_cast<std::ptrdiff_t>(to));
    // Whenever the loop reaches `i`, the rows from `from` up to from + i already equal the first
    // `i` of `middle`, so a new run belongs exactly at from + i. With D X B and `from` 1, X goes
    // in at row 2.
    std::size_t i = 0;
    while (i < middle.size()) {
        if (kept.count(middle[i])) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < middle.size() && !kept.count(middle[end])) ++end;
        beginInsertRows({}, static_cast<int>(from + i), static_cast<int>(from + end - 1));
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(from + i),
                     middle.begin() + static_cast<std::ptrdiff_t>(i),
                     middle.begin() + static_cast<std::ptrdiff_t>(end));
        endInsertRows();
        i = end;
    }
}

void EntryListModel::tell_changed(const core::SessionEvent& event) {
    const auto tell = [this](int row) {
        emit dataChanged(index(row, 0), index(row, COLUMNS - 1), {Qt::DisplayRole});
    };
    if (event.kind == core::SessionEvent::Kind::changed) {
        // The entry may not match the current search, in which case it has no row and there is
        // nothing to tell.
        if (const int row = row_of(event.entry); row >= 0) tell(row);
    }
    if (event.changed.empty()) return;
    const std::unordered_set<core::EntryHandle> changed(event.changed.begin(),
                                                        event.changed.end());
    for (int row = 0; row < static_cast<int>(rows_.size()); ++row) {
        if (changed.count(rows_[static_cast<std::size_t>(row)])) tell(row);
    }
}

// The subscription goes before the session, and all of it happens inside one reset, so views drop
// their indexes along with the rows.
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
    // A valid parent has no rows, so asking for a child of a cell gives an invalid index.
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
    // Checks the session itself, so a locked one shows no rows even while rows_ still holds
    // handles.
    return parent.isValid() || !session_ || !session_->unlocked() ? 0
                                                                  : static_cast<int>(rows_.size());
}

int EntryListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : COLUMNS;
}

QVariant EntryListModel::data(const QModelIndex& index, int role) const {
    // The column check matters because column_text() would answer with the URL for a column too
    // far.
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
