#pragma once
// The animated picture the login window shows while a connection is being made: dots that
// drift and bounce inside the widget, joined by dotted lines while they are near each other.
#include "client/config.h"

#include <QColor>
#include <QList>
#include <QPainterPath>
#include <QPoint>
#include <QRandomGenerator>
#include <QTimer>
#include <QWidget>

#include <optional>

namespace orben {

class LoadingAnimation : public QWidget {
    Q_OBJECT
public:
    static constexpr int DEFAULT_PARTICLES = 10;
    static constexpr int INTERVAL_MS = 70;
    // Particles keep this distance from the edges when drawn.
    static constexpr int MARGIN = 7;
    // Particles nearer than this (squared, in pixels) are joined by a line.
    static constexpr int NEAR_DISTANCE_SQUARED = 5000;

    explicit LoadingAnimation(QWidget* parent = nullptr);

    // Picks the system's dot colour (none keeps the colour in use), draws new particles,
    // starts the timer and shows the widget.
    void start(std::optional<ClientSystem> system = std::nullopt);
    // Stops the timer and hides the widget.
    void stop();
    bool is_running() const;

    // Replaces the particles by n new ones at random positions with random velocities.
    void gen_particles(int n = DEFAULT_PARTICLES);
    // Moves every particle by its velocity, turning it back at the margins first.
    void step();

    const QList<QPoint>& positions() const { return m_positions; }
    const QList<QPoint>& velocities() const { return m_velocities; }
    QColor dot_color() const { return m_color; }
    // Places particles directly (reproducible pictures and tests). Both lists have one
    // entry per particle; extra entries of the longer list are dropped.
    void set_particles(const QList<QPoint>& positions, const QList<QPoint>& velocities);
    // Makes the random draws repeatable.
    void seed(quint32 value) { m_random.seed(value); }

    // The dot colour of a system; nullopt where the colour in use stays.
    static std::optional<QColor> system_color(std::optional<ClientSystem> system);
    // The lines of one frame: every ordered pair of distinct positions that are near each
    // other is joined, so a near pair is joined once in each direction.
    static QPainterPath link_path(const QList<QPoint>& positions);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int draw_coordinate(int extent);

    QList<QPoint> m_positions;
    QList<QPoint> m_velocities;
    QColor m_color{QStringLiteral("#96c941")};
    QTimer m_timer;
    QRandomGenerator m_random;
};

} // namespace orben
