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
    m_trayIcon.setIcon(icon());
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
        reason == QSystemTrayIcon::DoubleClick) {
        // Below the icon when the tray tells where it is (Qt keeps the menu on the screen),
        // otherwise at the pointer.
        const QRect icon = m_trayIcon.geometry();
        m_menu.popup(icon.isValid() ? icon.bottomLeft() + QPoint(0, 1) : QCursor::pos());
    }
}

QIcon MinimalStatusItem::icon() {
    QIcon result;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // Drawn on the 128-unit grid of the application's icon: a blue tile that reads on
        // light and dark panels alike, two links and the traffic arrow in white.
        painter.scale(size / 128.0, size / 128.0);
        QLinearGradient tile(0, 8, 0, 120);
        tile.setColorAt(0, QColor(0x3d, 0x7b, 0xe0));
        tile.setColorAt(1, QColor(0x24, 0x50, 0xa8));
        painter.setPen(Qt::NoPen);
        painter.setBrush(tile);
        painter.drawRoundedRect(QRectF(8, 8, 112, 112), 26, 26);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Qt::white, 10, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // Straight links, which stay crisp at tray sizes.
        QPainterPath links;
        links.moveTo(28, 36);
        links.lineTo(100, 36);
        links.moveTo(28, 92);
        links.lineTo(100, 92);
        links.moveTo(34, 64);
        links.lineTo(94, 64);
        links.moveTo(80, 50);
        links.lineTo(94, 64);
        links.lineTo(80, 78);
        painter.drawPath(links);
        painter.end();
        result.addPixmap(pixmap);
    }
    return result;
}

} // namespace nimbrel
