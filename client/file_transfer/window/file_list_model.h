#pragma once
// The rows of one pane of the transfer window: name, modification time and size, folders
// first, sizes in human units (exact bytes in the tooltip). A model for a QTreeView, so that
// a directory of 100,000 entries costs one small record per row and no widget per row;
// rows that arrive later are merged into the sorted order instead of re-sorting everything.
#include "client/file_transfer/file_row.h"

#include <QAbstractTableModel>
#include <QString>

#include <vector>

namespace orben {

// Two name texts in the panes' order: numerically when both read as decimal numbers
// (sign, fraction, exponent), else by code point (case-sensitive).
[[nodiscard]] bool tree_text_less(const QString& a, const QString& b);

class FileListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { NAME, MODIFIED, SIZE, COLUMNS };
    static constexpr int IsDirRole = Qt::UserRole + 1;

    explicit FileListModel(QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation o, int role) const override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;
    [[nodiscard]] QStringList mimeTypes() const override;
    [[nodiscard]] QMimeData* mimeData(const QModelIndexList& indexes) const override;
    void sort(int column, Qt::SortOrder order) override;

    // Replaces every row (one reset).
    void set_rows(std::vector<FileRow> rows);
    // Adds rows in their sorted places.
    void append_rows(std::vector<FileRow> rows);
    [[nodiscard]] const FileRow& row_at(int row) const { return m_rows[std::size_t(row)]; }
    [[nodiscard]] int row_of(const QString& name) const;

    // The drag of a pane carries its names under this format (and file URLs for the local
    // pane, so the desktop can take them too).
    static constexpr const char* PANE_MIME = "application/x-orben-pane";
    void set_pane(const QString& pane, const QString& local_dir = {});

    // The ordering of the pane: folders first, then by column.
    [[nodiscard]] bool less(const FileRow& a, const FileRow& b) const;

private:
    void sort_range(std::vector<int>& order, std::size_t from) const;
    void apply_order(const std::vector<int>& order);

    std::vector<FileRow> m_rows;
    int m_column = NAME;
    Qt::SortOrder m_order = Qt::AscendingOrder;
    QString m_pane;
    QString m_local_dir;
};

} // namespace orben
