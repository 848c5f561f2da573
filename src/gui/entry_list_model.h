// The rows of the entry list: the entries the search finds, in vault order.
// A row holds its entry's handle and reads every cell through the session.
// Each change the session tells of becomes the rows inserted, removed, moved
// and changed, so that a view keeps its selection and scroll position over
// a change that did not touch them; only new data, a lock and a new search
// text rebuild the rows.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/json_value.h"
#include "core/session.h"

namespace lockwren::gui {

class EntryListModel : public QAbstractTableModel {
  public:
    EntryListModel(QObject* parent, std::shared_ptr<const core::Session> session);
    ~EntryListModel() override;

    // Rebuilds the rows for the search text as typed; kept for later rebuilds.
    void refresh(const QString& typed_query);
    // Empties the rows and lets go of the session for good.
    void detach();
    // The entry shown in `row`; an empty view when there is no such row.
    core::EntryView entry_at(int row) const;
    // Its handle; an empty handle when there is no such row.
    core::EntryHandle handle_at(int row) const;
    // The row showing the entry, or -1.
    int row_of(core::EntryHandle handle) const;
    // Called once the rows follow a change the session told of, with the event.
    std::function<void(const core::SessionEvent&)> on_changed;

    // The list view asks for the index and flags of every row each time the
    // rows are rebuilt (an unlock, a keystroke in the search field): these two
    // answer as the table model does, with fewer calls.
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    void rebuild();
    void follow(const core::SessionEvent& event);
    std::vector<core::EntryHandle> found() const;
    // Each works on the rows from `from` to `to` and the part of the new
    // rows (`middle`) that belongs there; the rows around them are the same.
    void remove_rows_not_in(const std::vector<core::EntryHandle>& middle, std::size_t from,
                            std::size_t to);
    void order_rows_as(const std::vector<core::EntryHandle>& middle, std::size_t from,
                       std::size_t to);
    void insert_rows_of(const std::vector<core::EntryHandle>& middle, std::size_t from,
                        std::size_t to);
    void tell_changed(const core::SessionEvent& event);

    std::shared_ptr<const core::Session> session_;
    core::Subscription subscription_;
    QString query_;
    std::vector<core::EntryHandle> rows_;
};

}  // namespace lockwren::gui
