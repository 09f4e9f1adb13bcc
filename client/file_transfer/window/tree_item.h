#pragma once
// One row of either pane of the transfer window: name, modification time, size, and
// whether it is a directory (which only picks the icon; directories are not grouped).
#include <QString>
#include <QTreeWidgetItem>

namespace orben {

class TreeItem : public QTreeWidgetItem {
public:
    TreeItem(const QString& name, const QString& modified, const QString& size, bool is_dir);

    [[nodiscard]] bool is_dir() const { return m_is_dir; }
    // In the tree's sort column: numerically when both texts are decimal numbers, else by
    // code point.
    bool operator<(const QTreeWidgetItem& other) const override;

private:
    bool m_is_dir;
};

// The ordering of two cell texts as above.
[[nodiscard]] bool tree_text_less(const QString& a, const QString& b);

} // namespace orben
