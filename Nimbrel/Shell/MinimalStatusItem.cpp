#include "Nimbrel/Shell/MinimalStatusItem.h"

#include "NimbrelCore/Profiles/Log.h"
#include "NimbrelCore/Support/Localized.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

namespace nimbrel {

MinimalStatusItem::MinimalStatusItem(std::function<void()> quit, QObject* parent)
    : QObject(parent), m_quit(std::move(quit)) {
    QAction* quitAction = m_menu.addAction(localized("Quit Nimbrel"));
    connect(quitAction, &QAction::triggered, this, [this] {
        if (m_quit)
            m_quit();
    });
    m_trayIcon.setIcon(icon(QGuiApplication::palette().color(QPalette::WindowText)));
    m_trayIcon.setToolTip(QStringLiteral("Nimbrel"));
    // Our own menu, opened on activation: a context menu would be exported to the desktop as
    // plain items.
    connect(&m_trayIcon, &QSystemTrayIcon::activated, this, &MinimalStatusItem::activated);
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        Log::app().notice(QStringLiteral("No system tray is available; launch Nimbrel again to "
                                         "open its profiles window"));
    m_trayIcon.show();
}

MinimalStatusItem::~MinimalStatusItem() {
    m_trayIcon.hide();
}

void MinimalStatusItem::activated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context ||
        reason == QSystemTrayIcon::DoubleClick)
        m_menu.popup(QCursor::pos());
}

QIcon MinimalStatusItem::icon(const QColor& colour) {
    QIcon result;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // Drawn on an 18-point grid, y downwards.
        painter.scale(size / 18.0, size / 18.0);
        QPen pen(colour, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        painter.drawLine(QPointF(2.5, 4), QPointF(15.5, 4));
        painter.drawLine(QPointF(2.5, 14), QPointF(15.5, 14));
        QPainterPath arrow;
        arrow.moveTo(4.5, 9);
        arrow.lineTo(14, 9);
        arrow.moveTo(12, 7);
        arrow.lineTo(14, 9);
        arrow.lineTo(12, 11);
        painter.drawPath(arrow);
        painter.end();
        result.addPixmap(pixmap);
    }
    return result;
}

} // namespace nimbrel
