/*
 * Shows an entry's properties as selectable text and lets its permission bits be edited in two
 * forms. PermissionsEditor holds the bits in m_mode: a click on a box goes through from_boxes,
 * typing goes through from_octal, and each updates the other form under m_updating before it emits
 * mode_changed. PropertiesDialog answers that signal by adjusting its OK button. It changes no
 * file itself; after it was accepted, the caller fetches the new bits from changed_mode().
 */
#include "client/file_transfer/window/properties_dialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace orben {

namespace {
// Box i stands for bit 0400 >> i: owner, group, others; read, write, execute. The ids name
// the boxes; the titles are what the user reads.
constexpr const char* kWho[] = {"owner", "group", "others"};
constexpr const char* kWhat[] = {"read", "write", "execute"};
// The context string has to match the class name, because tr() inside PermissionsEditor looks the
// titles up under that context.
constexpr const char* kWhoTitle[] = {QT_TRANSLATE_NOOP("orben::PermissionsEditor", "Owner"),
                                     QT_TRANSLATE_NOOP("orben::PermissionsEditor", "Group"),
                                     QT_TRANSLATE_NOOP("orben::PermissionsEditor", "Others")};
constexpr const char* kWhatTitle[] = {QT_TRANSLATE_NOOP("orben::PermissionsEditor", "Read"),
                                      QT_TRANSLATE_NOOP("orben::PermissionsEditor", "Write"),
                                      QT_TRANSLATE_NOOP("orben::PermissionsEditor", "Execute")};
// "Owner may read", one sentence per box for a screen reader.
constexpr const char* kBoxName[3][3] = {{QT_TRANSLATE_NOOP("orben::PermissionsEditor", "Owner may read"),
                                         QT_TRANSLATE_NOOP("orben::PermissionsEditor", "Owner may write"),
                                         QT_TRANSLATE_NOOP("orben::PermissionsEditor", "Owner may execute")},
                                        {QT_TRANSLATE_NOOP("orben::PermissionsEditor", "Group may read"),
                                         QT_TRANSLATE_NOOP("orben::PermissionsEditor", "Group may write"),
                                         QT_TRANSLATE_NOOP("orben::PermissionsEditor", "Group may execute")},
                                        {QT_TRANSLATE_NOOP("orben::PermissionsEditor", "Others may read"),
                                         QT_TRANSLATE_NOOP("orben::PermissionsEditor", "Others may write"),
                                         QT_TRANSLATE_NOOP("orben::PermissionsEditor", "Others may execute")}};

// An unknown size gives a dash, so it cannot be mistaken for an empty file. In a US English locale
// 1536 reads "1.50 KiB (1,536 bytes)".
QString size_text(const std::optional<std::uint64_t>& size) {
    if (!size)
        return QStringLiteral("\u2014");
    return QCoreApplication::translate("orben::PropertiesDialog", "%1 (%2 bytes)")
        .arg(QLocale().formattedDataSize(qint64(*size)), QLocale().toString(qulonglong(*size)));
}

QString or_dash(const QString& text) { return text.isEmpty() ? QStringLiteral("\u2014") : text; }

QLabel* value_label(const QString& text, const char* name) {
    auto* l = new QLabel(or_dash(text));
    l->setObjectName(QString::fromLatin1(name));
    l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // By default QLabel guesses the format and could render a file name that looks like HTML.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    return l;
}
} // namespace

PermissionsEditor::PermissionsEditor(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("permissions_editor"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    for (int c = 0; c < 3; ++c)
        grid->addWidget(new QLabel(tr(kWhatTitle[c])), 0, c + 1, Qt::AlignCenter);
    for (int r = 0; r < 3; ++r) {
        grid->addWidget(new QLabel(tr(kWhoTitle[r])), r + 1, 0);
        for (int c = 0; c < 3; ++c) {
            auto* box = new QCheckBox(this);
            box->setObjectName(
                QStringLiteral("perm_%1_%2").arg(QString::fromLatin1(kWho[r]), QString::fromLatin1(kWhat[c])));
            box->setAccessibleName(tr(kBoxName[r][c]));
            // toggled also fires when code calls setChecked, which is why the methods that set
            // boxes raise m_updating first.
            connect(box, &QCheckBox::toggled, this, &PermissionsEditor::from_boxes);
            // The index fixes the bit: row 1 (group), column 2 (execute) is box 5, and 0400 >> 5
            // is 010.
            m_boxes[std::size_t(r * 3 + c)] = box;
            grid->addWidget(box, r + 1, c + 1, Qt::AlignCenter);
        }
    }
    auto* octal_label = new QLabel(tr("&Octal:"));
    m_octal = new QLineEdit(this);
    m_octal->setObjectName(QStringLiteral("octal_edit"));
    m_octal->setAccessibleName(tr("Permissions in octal"));
    // Lets the field be empty or partly typed, so passing the validator does not make the text a
    // mode; from_octal decides that through parse_octal.
    m_octal->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-7]{0,4}")), m_octal));
    m_octal->setMaximumWidth(fontMetrics().averageCharWidth() * 8);
    octal_label->setBuddy(m_octal);
    // textEdited comes only from the user's typing, not from setText, so the updates in show_mode
    // and from_boxes do not lead back into from_octal.
    connect(m_octal, &QLineEdit::textEdited, this, &PermissionsEditor::from_octal);
    grid->addWidget(octal_label, 4, 0);
    grid->addWidget(m_octal, 4, 1, 1, 3, Qt::AlignLeft);
}

void PermissionsEditor::set_mode(std::uint32_t mode) {
    // Bits above 07777, such as a file type, are dropped. No mode_changed is emitted for a mode
    // set by code.
    m_mode = mode & 07777;
    m_valid = true;
    show_mode();
}

void PermissionsEditor::show_mode() {
    // Without the flag the first box that changes would run from_boxes, which would rebuild m_mode
    // from boxes that are only partly updated.
    m_updating = true;
    for (std::size_t i = 0; i < m_boxes.size(); ++i)
        m_boxes[i]->setChecked(m_mode & (0400u >> i));
    m_octal->setText(octal_text(m_mode));
    m_updating = false;
}

void PermissionsEditor::from_boxes() {
    if (m_updating)
        return;
    // The boxes cover only the lower nine bits, so the set-id and sticky bits are carried over:
    // clearing "others execute" on 04755 gives 04754.
    std::uint32_t mode = m_mode & 07000;
    for (std::size_t i = 0; i < m_boxes.size(); ++i)
        if (m_boxes[i]->isChecked())
            mode |= 0400u >> i;
    m_mode = mode;
    m_valid = true;
    m_updating = true;
    m_octal->setText(octal_text(m_mode));
    m_updating = false;
    emit mode_changed(m_mode);
}

void PermissionsEditor::from_octal(const QString& text) {
    const std::optional<std::uint32_t> mode = parse_octal(text);
    m_valid = mode.has_value();
    if (!mode) {
        // m_mode keeps the last good value, yet the signal is still sent so that listeners check
        // valid() again; the dialog disables OK this way.
        emit mode_changed(m_mode);
        return;
    }
    // The typed number replaces the whole mode, set-id and sticky bits included. The field itself
    // is not rewritten, which would disturb the user's typing.
    m_mode = *mode;
    m_updating = true;
    for (std::size_t i = 0; i < m_boxes.size(); ++i)
        m_boxes[i]->setChecked(m_mode & (0400u >> i));
    m_updating = false;
    emit mode_changed(m_mode);
}

PropertiesDialog::PropertiesDialog(const FileProperties& p, const QString& side, QWidget* parent)
    : QDialog(parent), m_properties(p) {
    setObjectName(QStringLiteral("properties_dialog"));
    setWindowTitle(tr("Properties of %1 (%2)").arg(p.name, side));
    // Room for a size or a time on one line; a long path wraps.
    setMinimumWidth(fontMetrics().averageCharWidth() * 52);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->addRow(tr("Name:"), value_label(p.name, "name_value"));
    form->addRow(tr("Where:"), value_label(p.path, "path_value"));
    form->addRow(tr("Kind:"), value_label(p.kind, "kind_value"));
    form->addRow(tr("Size:"), value_label(size_text(p.size), "size_value"));
    // An unknown mode passes an empty text, which value_label turns into a dash.
    form->addRow(tr("Permissions:"),
                 value_label(p.mode ? tr("%1 (%2)").arg(permission_text(*p.mode), octal_text(*p.mode)) : QString(),
                             "permissions_value"));
    form->addRow(tr("Owner:"), value_label(p.owner, "owner_value"));
    form->addRow(tr("Group:"), value_label(p.group, "group_value"));
    form->addRow(tr("Modified:"), value_label(time_text(p.mtime), "modified_value"));
    form->addRow(tr("Accessed:"), value_label(time_text(p.atime), "accessed_value"));
    layout->addLayout(form);

    auto* change = new QGroupBox(tr("Change permissions"), this);
    auto* change_layout = new QVBoxLayout(change);
    m_editor = new PermissionsEditor(change);
    // The 0 only fills the boxes of an editor that is disabled below when the mode is unknown;
    // changed_mode_now() never reports it as a change.
    m_editor->set_mode(p.mode.value_or(0));
    change_layout->addWidget(m_editor);
    change->setEnabled(p.mode.has_value());
    layout->addWidget(change);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    // Runs on each edit, invalid ones included. For an entry with mode 0644, typing 0600 turns the
    // button to "Change", and typing 0644 again turns it back to "OK".
    connect(m_editor, &PermissionsEditor::mode_changed, this, [this, ok] {
        ok->setEnabled(m_editor->valid());
        ok->setText(changed_mode_now() ? tr("Change") : tr("OK"));
    });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

bool PropertiesDialog::changed_mode_now() const {
    // The first test guards the dereference in the last one. The comparison is with the mode the
    // dialog was opened with, not with the previous edit.
    return m_properties.mode && m_editor->valid() && m_editor->mode() != *m_properties.mode;
}

std::optional<std::uint32_t> PropertiesDialog::changed_mode() const {
    // result() is Accepted only after OK, so a cancelled dialog gives nullopt even when bits were
    // edited, as does an accepted one without a change.
    if (result() != QDialog::Accepted || !changed_mode_now())
        return std::nullopt;
    return m_editor->mode();
}

} // namespace orben
