/*
 * Keeps one pane's rows in a sorted vector and serves them to the view cell by cell. Row order
 * comes from less(): set_rows sorts with it inside a reset, while sort and append_rows build a
 * list of row numbers, let sort_range order it and have apply_order move the rows together with
 * the persistent indexes. m_column and m_order stay from the last sort call, so rows that arrive
 * later are placed by the same rule. set_pane supplies the pane name and directory that mimeData
 * puts into a drag.
 */
#include "client/file_transfer/window/file_list_model.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QIcon>
#include <QLocale>
#include <QMimeData>
#include <QStyle>
#include <QUrl>

#include <algorithm>
#include <numeric>

namespace orben {

namespace {
// Two icons for every row of every pane: asking the style per row costs time and memory.
const QIcon& row_icon(bool is_dir) {
    // Built on the first call, when the application and its style must already exist, and left on
    // the heap, so no icon is destroyed in static teardown after QApplication is gone.
    static const auto* icons = new std::pair<QIcon, QIcon>(QApplication::style()->standardIcon(QStyle::SP_DirIcon),
                                                           QApplication::style()->standardIcon(QStyle::SP_FileIcon));
    return is_dir ? icons->first : icons->second;
}

// A link that cannot be followed: the row says so before anyone tries.
const QIcon& broken_icon() {
    static const auto* icon = new QIcon(QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning));
    return *icon;
}

// The result is in the workstation's local time zone, the default of fromSecsSinceEpoch.
QString time_text(std::int64_t seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Numbers before text, numbers by value, text by code point.
int compare_names(const FileRow& a, const FileRow& b) {
    if (a.number && b.number)
        return *a.number < *b.number ? -1 : (*b.number < *a.number ? 1 : 0);
    return a.name.compare(b.name, Qt::CaseSensitive);
}

// A missing value ranks below every present one, even 0: nothing against 0 gives -1. Two missing
// values give 0, which lets less() go on to the name.
template <typename T>
int compare_optional(const std::optional<T>& a, const std::optional<T>& b) {
    if (a.has_value() != b.has_value())
        return a.has_value() ? 1 : -1; // unknown first
    if (!a)
        return 0;
    return *a < *b ? -1 : (*b < *a ? 1 : 0);
}
} // namespace

// Wraps each text in a temporary row, so that texts outside the model are ordered by the same
// compare_names as its rows.
bool tree_text_less(const QString& a, const QString& b) {
    return compare_names(make_file_row(a, {}, {}, false), make_file_row(b, {}, {}, false)) < 0;
}

FileListModel::FileListModel(QObject* parent) : QAbstractTableModel(parent) {}

int FileListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }
int FileListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : COLUMNS; }

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const FileRow& r = m_rows[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == NAME)
            return r.name;
        if (index.column() == MODIFIED)
            return r.mtime ? time_text(*r.mtime) : QString();
        // A folder's size stays blank even when one is known, and an unknown size is blank rather
        // than 0.
        if (index.column() == SIZE)
            return r.size && !r.is_dir ? QLocale().formattedDataSize(qint64(*r.size)) : QString();
        return {};
    case Qt::ToolTipRole:
        if (index.column() == SIZE && r.size && !r.is_dir && !r.broken)
            return tr("%1 bytes").arg(QLocale().toString(qulonglong(*r.size)));
        return r.note.isEmpty() ? r.name : tr("%1: %2").arg(r.name, r.note);
    case Qt::DecorationRole:
        if (index.column() != NAME)
            return {};
        return r.broken ? broken_icon() : row_icon(r.is_dir);
    case Qt::TextAlignmentRole:
        return index.column() == SIZE ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter)) : QVariant();
    case IsDirRole:
        return r.is_dir;
    default:
        return {};
    }
}

QVariant FileListModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // The titles must stand in the order of enum Column. They are only marked for translation
    // here; tr() looks them up on each call.
    static const char* const titles[COLUMNS] = {QT_TR_NOOP("Name"), QT_TR_NOOP("Modified"), QT_TR_NOOP("Size")};
    return section >= 0 && section < COLUMNS ? tr(titles[section]) : QVariant();
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    return index.isValid() ? f | Qt::ItemIsDragEnabled : f;
}

QStringList FileListModel::mimeTypes() const {
    return {QString::fromLatin1(PANE_MIME), QStringLiteral("text/uri-list")};
}

QMimeData* FileListModel::mimeData(const QModelIndexList& indexes) const {
    QStringList names;
    // A selected row can bring one index per column; counting only NAME puts its name into the
    // drag once.
    for (const QModelIndex& i : indexes)
        if (i.column() == NAME)
            names << m_rows[std::size_t(i.row())].name;
    auto* mime = new QMimeData;
    // The pane's name comes first, then one file name per line: "local", "a.txt", "b.txt".
    mime->setData(QString::fromLatin1(PANE_MIME),
                  (m_pane + QLatin1Char('\n') + names.join(QLatin1Char('\n'))).toUtf8());
    if (m_pane == QLatin1String("local")) {
        QList<QUrl> urls;
        for (const QString& n : names)
            urls << QUrl::fromLocalFile(QDir(m_local_dir).filePath(n));
        mime->setUrls(urls);
    }
    return mime;
}

void FileListModel::set_pane(const QString& pane, const QString& local_dir) {
    m_pane = pane;
    m_local_dir = local_dir;
}

bool FileListModel::less(const FileRow& a, const FileRow& b) const {
    if (a.is_dir != b.is_dir)
        return a.is_dir; // folders first in either order
    int c = 0;
    if (m_column == MODIFIED)
        c = compare_optional(a.mtime, b.mtime);
    else if (m_column == SIZE)
        c = compare_optional(a.size, b.size);
    // Sorting by NAME, or by a column not handled above, arrives here with c still 0. Equal times
    // or sizes are settled by name too, and the order then turns that tie-break around as well.
    if (c == 0)
        c = compare_names(a, b);
    return m_order == Qt::AscendingOrder ? c < 0 : c > 0;
}

// A linear search that returns -1 for an unknown name. The row holds only until the next sort,
// append or reset.
int FileListModel::row_of(const QString& name) const {
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].name == name)
            return int(i);
    return -1;
}

// Sorts order[from..] and merges it into the sorted order[..from): linear in the rows
// already shown, so a listing that arrives in parts stays cheap per part.
void FileListModel::sort_range(std::vector<int>& order, std::size_t from) const {
    // Requires order[..from) to be sorted already. With old rows a, c, e and new rows d, b the
    // numbers 0 1 2 | 3 4 become 0 1 2 | 4 3, then merge to 0 4 1 3 2. With from at 0 the merge
    // has nothing to do.
    const auto cmp = [this](int x, int y) { return less(m_rows[std::size_t(x)], m_rows[std::size_t(y)]); };
    std::stable_sort(order.begin() + std::ptrdiff_t(from), order.end(), cmp);
    std::inplace_merge(order.begin(), order.begin() + std::ptrdiff_t(from), order.end(), cmp);
}

// order[new row] = old row. Moves the rows and every persistent index (the selection).
void FileListModel::apply_order(const std::vector<int>& order) {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // The inverse of order, to look up where an old row went: order 0 4 1 3 2 gives new_of 0 2 4 3
    // 1, so an index on old row 1 moves to row 2.
    std::vector<int> new_of(order.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        new_of[std::size_t(order[i])] = int(i);
    // Read only after the signal above, because its receivers may create persistent indexes of
    // their own to save their state.
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& i : from)
        to << index(new_of[std::size_t(i.row())], i.column());
    std::vector<FileRow> rows;
    rows.reserve(m_rows.size());
    // Each old row must occur exactly once in order; a repeated number would pick up a row that
    // was already moved away.
    for (int old : order)
        rows.push_back(std::move(m_rows[std::size_t(old)]));
    m_rows = std::move(rows);
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void FileListModel::sort(int column, Qt::SortOrder order) {
    m_column = column;
    m_order = order;
    std::vector<int> o(m_rows.size());
    std::iota(o.begin(), o.end(), 0);
    sort_range(o, 0);
    apply_order(o);
}

void FileListModel::set_rows(std::vector<FileRow> rows) {
    // A reset invalidates all indexes, so the rows can be sorted in place without any remapping.
    beginResetModel();
    m_rows = std::move(rows);
    std::stable_sort(m_rows.begin(), m_rows.end(), [this](const FileRow& a, const FileRow& b) { return less(a, b); });
    endResetModel();
}

void FileListModel::append_rows(std::vector<FileRow> rows) {
    // beginInsertRows takes an inclusive range, which cannot express zero rows. With 5 rows shown
    // and 3 new ones it gets 5 and 7.
    if (rows.empty())
        return;
    const std::size_t old = m_rows.size();
    beginInsertRows({}, int(old), int(old + rows.size() - 1));
    m_rows.insert(m_rows.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    endInsertRows();
    // The new rows are announced as one block at the end and only then moved to their places,
    // which spares a separate insert signal for each gap they fall into.
    std::vector<int> o(m_rows.size());
    std::iota(o.begin(), o.end(), 0);
    sort_range(o, old);
    apply_order(o);
}

} // namespace orben
