// The yardstick for the application's start-up: a Qt program that does nothing but show a tray
// icon, drawn in code as the application draws its own.
#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Qt::black);
        painter.drawEllipse(QRectF(3, 3, 16, 16));
    }
    QSystemTrayIcon icon{QIcon(pixmap)};
    icon.show();
    return app.exec();
}
