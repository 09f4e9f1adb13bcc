#pragma once
// The Properties box of one entry of either pane: what it is, its size, permissions (as
// "rwxr-x---" and as "0750"), owner and group, modification and access times, and the
// permission bits to change (chmod), as nine boxes and as an octal number kept in step.
#include "client/file_transfer/file_properties.h"

#include <QDialog>

#include <array>
#include <cstdint>
#include <optional>

class QCheckBox;
class QLineEdit;
class QLabel;

namespace orben {

class PermissionsEditor : public QWidget {
    Q_OBJECT
public:
    explicit PermissionsEditor(QWidget* parent = nullptr);
    // The nine rwx bits; the set-id and sticky bits of the entry are kept as they were.
    void set_mode(std::uint32_t mode);
    [[nodiscard]] std::uint32_t mode() const { return m_mode; }
    // False while the octal field holds something that is not a mode.
    [[nodiscard]] bool valid() const { return m_valid; }

signals:
    void mode_changed(std::uint32_t mode);

private:
    void from_boxes();
    void from_octal(const QString& text);
    void show_mode();

    std::array<QCheckBox*, 9> m_boxes{};
    QLineEdit* m_octal = nullptr;
    std::uint32_t m_mode = 0;
    bool m_valid = true;
    bool m_updating = false;
};

class PropertiesDialog : public QDialog {
    Q_OBJECT
public:
    // side: "Local" or the system's name, for the title. Without a mode (the server sent
    // none) nothing can be changed.
    PropertiesDialog(const FileProperties& properties, const QString& side, QWidget* parent = nullptr);
    // The new bits once the box was accepted with bits other than the entry's.
    [[nodiscard]] std::optional<std::uint32_t> changed_mode() const;
    [[nodiscard]] PermissionsEditor* editor() const { return m_editor; }

private:
    [[nodiscard]] bool changed_mode_now() const;
    FileProperties m_properties;
    PermissionsEditor* m_editor = nullptr;
};

} // namespace orben
