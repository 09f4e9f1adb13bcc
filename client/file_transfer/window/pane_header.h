#pragma once
// The heading above a pane that names its side: "Local", or the system and its directory
// ("pallix:/home/alice"). A long path is shortened in the middle, so that both the system
// and the last folders stay in sight; the whole text is its tooltip and accessible name.
#include <QLabel>

namespace orben {

class PaneHeader : public QLabel {
    Q_OBJECT
public:
    explicit PaneHeader(QWidget* parent = nullptr);
    void set_heading(const QString& text);
    [[nodiscard]] QString heading() const { return m_text; }
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString m_text;
};

} // namespace orben
