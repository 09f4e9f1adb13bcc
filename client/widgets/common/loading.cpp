#include "client/widgets/common/loading.h"

#include <QPainter>
#include <QPen>

#include <algorithm>

namespace orben {

LoadingAnimation::LoadingAnimation(QWidget* parent)
    : QWidget(parent), m_random(QRandomGenerator::global()->generate()) {
    setObjectName(QStringLiteral("loading_animation"));
    m_timer.setInterval(INTERVAL_MS);
    // Each tick asks for one frame; painting advances the particles.
    connect(&m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    hide();
}

std::optional<QColor> LoadingAnimation::system_color(std::optional<ClientSystem> system) {
    if (!system)
        return std::nullopt;
    switch (*system) {
    case ClientSystem::PALLIX:
        return QColor(QStringLiteral("#00b0d9"));
    case ClientSystem::ZORVIN:
        return QColor(QStringLiteral("#f7504d"));
    case ClientSystem::TESSIK:
        return QColor(QStringLiteral("#96c941"));
    }
    return std::nullopt;
}

void LoadingAnimation::start(std::optional<ClientSystem> system) {
    if (const std::optional<QColor> color = system_color(system))
        m_color = *color;
    gen_particles(DEFAULT_PARTICLES);
    m_timer.start(INTERVAL_MS);
    show();
}

void LoadingAnimation::stop() {
    m_timer.stop();
    hide();
}

bool LoadingAnimation::is_running() const { return m_timer.isActive(); }

int LoadingAnimation::draw_coordinate(int extent) {
    const int low = MARGIN;
    const int high = extent - MARGIN - 1;
    // A widget too small for the margins has no valid position: use its middle.
    if (high < low)
        return std::max(0, extent / 2);
    return m_random.bounded(low, high + 1);
}

void LoadingAnimation::gen_particles(int n) {
    m_positions.clear();
    m_velocities.clear();
    for (int i = 0; i < n; ++i) {
        const int x = draw_coordinate(width());
        const int y = draw_coordinate(height());
        m_positions.append(QPoint(x, y));
        // Components from -5 to 4; 0 lets a particle stand still along that axis.
        m_velocities.append(QPoint(m_random.bounded(-5, 5), m_random.bounded(-5, 5)));
    }
}

void LoadingAnimation::set_particles(const QList<QPoint>& positions, const QList<QPoint>& velocities) {
    const qsizetype n = std::min(positions.size(), velocities.size());
    m_positions = positions.first(n);
    m_velocities = velocities.first(n);
}

void LoadingAnimation::step() {
    const int w = width();
    const int h = height();
    for (qsizetype i = 0; i < m_positions.size(); ++i) {
        QPoint& p = m_positions[i];
        QPoint& v = m_velocities[i];
        // The test looks at the position before the move, so a particle may stand up to one
        // step beyond the margin before it turns back.
        if (p.x() < MARGIN || p.x() > w - MARGIN)
            v.setX(-v.x());
        if (p.y() < MARGIN || p.y() > h - MARGIN)
            v.setY(-v.y());
        p += v;
    }
}

QPainterPath LoadingAnimation::link_path(const QList<QPoint>& positions) {
    QPainterPath path;
    for (const QPoint& a : positions) {
        for (const QPoint& b : positions) {
            if (a == b)
                continue;
            const qint64 dx = a.x() - b.x();
            const qint64 dy = a.y() - b.y();
            if (dx * dx + dy * dy < NEAR_DISTANCE_SQUARED) {
                path.moveTo(a);
                path.lineTo(b);
            }
        }
    }
    return path;
}

void LoadingAnimation::paintEvent(QPaintEvent*) {
    // Every repaint is one frame, whatever caused it.
    step();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QColor(108, 106, 106), 1, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(link_path(m_positions));
    painter.setPen(m_color);
    painter.setBrush(m_color);
    for (const QPoint& p : m_positions)
        painter.drawEllipse(QRect(p.x() - 3, p.y() - 3, 10, 10));
}

} // namespace orben
