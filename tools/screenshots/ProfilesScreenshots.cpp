// Shows the profiles window in the states worth documenting (the profile form among them), in a
// light and a dark palette, and saves each as a PNG of the screen area the window covers (sheets
// included); the profile list also laid out right to left.
//
//     nimbrel_screenshots <output folder>
//
// Runs on a real display (Xvfb in scripts/screenshots-profiles); its profiles file and
// settings live in a temporary folder, and the helper is a stand-in that answers at once.

#include "Nimbrel/Common/ControlOutlineStyle.h"
#include "Nimbrel/ProfilesWindow/ProfileSidebarViewController.h"
#include "Nimbrel/ProfilesWindow/ProfilesWindowController.h"
#include "NimbrelCore/AppModels/ConditioningController.h"
#include "NimbrelCore/AppModels/ProfileEditorModel.h"
#include "NimbrelCore/Profiles/BuiltInProfiles.h"
#include "NimbrelCore/Profiles/ProfilesController.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMap>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QToolButton>

#include <cstdio>
#include <functional>
#include <vector>

using namespace nimbrel;

namespace {

// A helper that conditions with whatever it is asked, at once, on eth0.
class InstantEngine final : public ConditioningEngine {
public:
    QCoro::Task<Result<EngineStatus>> apply(ConditioningConfiguration configuration) override {
        m_state = EngineState::active(std::move(configuration), QStringLiteral("eth0"));
        co_return EngineStatus(*m_state);
    }
    QCoro::Task<Result<EngineStatus>> disable() override {
        m_state = EngineState::off();
        co_return EngineStatus(*m_state);
    }
    QCoro::Task<Result<EngineStatus>> status() override { co_return EngineStatus(*m_state); }

private:
    std::optional<EngineState> m_state = EngineState::off();
};

class MemoryDefaults final : public UserDefaults {
public:
    QVariant value(const QString& key) const override { return m_values.value(key); }
    void setValue(const QString& key, const QVariant& value) override { m_values[key] = value; }
    void remove(const QString& key) override { m_values.remove(key); }

private:
    QMap<QString, QVariant> m_values;
};

void settle(int milliseconds = 400) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

Profile customProfile(const char* name, double megabits, std::int64_t delay, double loss) {
    Profile profile;
    profile.id = QUuid::createUuid();
    profile.name = QString::fromUtf8(name);
    profile.downlink.bandwidth = Bandwidth{megabits, BandwidthUnit::mbps};
    profile.downlink.delayMilliseconds = delay;
    profile.downlink.packetLossPercent = loss;
    profile.uplink.bandwidth = Bandwidth{megabits / 4, BandwidthUnit::mbps};
    profile.uplink.delayMilliseconds = delay;
    return profile;
}

QPalette darkPalette() {
    QPalette palette;
    const QColor window(38, 38, 40);
    const QColor base(30, 30, 32);
    const QColor text(235, 235, 240);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(58, 58, 62));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::ToolTipBase, window);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Highlight, QColor(10, 110, 230));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Light, QColor(80, 80, 84));
    palette.setColor(QPalette::Midlight, QColor(66, 66, 70));
    palette.setColor(QPalette::Mid, QColor(60, 60, 64));
    palette.setColor(QPalette::Dark, QColor(20, 20, 22));
    palette.setColor(QPalette::Shadow, Qt::black);
    palette.setColor(QPalette::PlaceholderText, QColor(140, 140, 145));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(120, 120, 125));
    return palette;
}

// Saves the screen area of the window, or of the window and its open sheet or menu together.
// Xvfb runs no window manager, so a sheet gets a one-pixel outline where a manager would draw
// its frame (a menu draws its own).
bool capture(const QWidget* window, const QString& path) {
    QRect area = window->frameGeometry();
    std::vector<QRect> sheets;
    QRegion covered(window->frameGeometry());
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top == window || !top->isVisible())
            continue;
        if (qobject_cast<QMessageBox*>(top)) {
            area = area.united(top->frameGeometry());
            covered += top->frameGeometry();
            sheets.push_back(top->frameGeometry());
        } else if (qobject_cast<QMenu*>(top)) {
            area = area.united(top->frameGeometry());
            covered += top->frameGeometry();
        }
    }
    QPixmap shot = window->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    if (shot.isNull())
        return false;
    QPainter painter(&shot);
    // A menu that reaches past the window leaves bare screen around it: paint that plain
    // grey instead of the virtual display's black.
    painter.setClipRegion((QRegion(area) - covered).translated(-area.topLeft()));
    painter.fillRect(shot.rect(), QColor(128, 128, 128));
    painter.setClipping(false);
    painter.setPen(window->palette().color(QPalette::Mid));
    for (const QRect& sheet : sheets)
        painter.drawRect(sheet.translated(-area.topLeft()).adjusted(0, 0, -1, -1));
    painter.end();
    return shot.save(path);
}

// Saves the screen area of one widget of a shown window.
bool captureWidget(const QWidget* widget, const QString& path) {
    const QRect area(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    const QPixmap shot =
        widget->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    return !shot.isNull() && shot.save(path);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Nimbrel"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // The application's outlines over it, as the application draws.
    ControlOutlineStyle::install();
    if (argc < 2) {
        std::fprintf(stderr, "usage: nimbrel_screenshots <output folder>\n");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(output);
    QTemporaryDir home;
    if (!home.isValid())
        return 1;

    int failures = 0;
    const QPalette light = QApplication::style()->standardPalette();
    for (const auto& [appearance, palette] : {std::pair{QStringLiteral("light"), light},
                                              std::pair{QStringLiteral("dark"), darkPalette()}}) {
        QApplication::setPalette(palette);
        const QString file = home.path() + QStringLiteral("/%1/Profiles.json").arg(appearance);

        InstantEngine engine;
        ConditioningController conditioning(engine);
        ProfilesController profiles{ProfileStore(file)};
        const Profile office = customProfile("Office VPN", 20, 45, 0.5);
        const Profile hotel = customProfile("Hotel Wi-Fi", 2, 180, 2);
        (void)profiles.add(office);
        (void)profiles.add(hotel);
        ProfileEditorModel editor(profiles, conditioning);
        MemoryDefaults defaults;
        ProfilesWindowController windows(
            editor, ProfilesWindowServices{nullptr, nullptr, nullptr, nullptr, &defaults});

        const auto shoot = [&](const char* name) {
            settle();
            const QString path =
                output +
                QStringLiteral("/profiles-%1-%2.png").arg(QString::fromUtf8(name), appearance);
            if (!capture(windows.window(), path)) {
                std::fprintf(stderr, "could not save %s\n", qPrintable(path));
                ++failures;
            }
        };

        // The first showing selects the first built-in profile.
        windows.present();
        shoot("first-showing");

        // A custom profile that conditions the network right now.
        (void)conditioning.activate(hotel, std::nullopt);
        editor.setSelection(hotel.id);
        shoot("custom-selected");

        windows.deleteSelectedProfile();
        shoot("delete-sheet");
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(top))
                box->reject();
        }

        // The list's row states: a disabled custom profile beside the active one (check mark),
        // the selected row; then the "More Actions" pull-down and a custom row's context menu
        // (a right click selects the row as it presses, before the menu opens).
        (void)editor.setEnabled(false, office.id);
        shoot("sidebar-rows");
        ProfileSidebarViewController* sidebar = windows.sidebar();
        QToolButton* more = sidebar->actionButton();
        more->menu()->popup(more->mapToGlobal(QPoint(0, more->height())));
        shoot("sidebar-pulldown");
        more->menu()->hide();
        editor.setSelection(office.id);
        settle();
        ProfileOutlineView* outline = sidebar->outlineView();
        const QModelIndex row = sidebar->row(office.id);
        if (row.isValid() && sidebar->prepareContextMenu(row)) {
            const QRect rect = outline->visualRect(row);
            sidebar->contextMenu()->popup(
                outline->viewport()->mapToGlobal(QPoint(rect.center().x(), rect.bottom())));
        }
        shoot("sidebar-context-menu");
        sidebar->contextMenu()->hide();
        (void)editor.setEnabled(true, office.id);

        editor.setSelection(std::nullopt);
        shoot("empty-selection");

        // The form: a custom profile with a destination list, a built-in profile, an edit with
        // validation issues, and the profile that conditions the network.
        Profile filtered = office;
        filtered.notes = QStringLiteral("Through the office gateway; only the build servers.");
        filtered.destinations.networks = {*IPNetwork::parse(QStringLiteral("10.20.0.0/16")),
                                          *IPNetwork::parse(QStringLiteral("192.168.1.20"))};
        filtered.destinations.ports = PortRange::make(443, std::nullopt);
        filtered.destinations.transport = TransportProtocol::tcp;
        filtered.uplink.bandwidth = Bandwidth{512, BandwidthUnit::kbps};
        (void)profiles.update(filtered);
        editor.setSelection(office.id);
        shoot("form-custom");
        editor.setSelection(BuiltInProfiles::all().at(1).id);
        shoot("form-built-in");
        editor.setSelection(office.id);
        if (std::optional<ProfileDraft> broken = editor.draft(office.id)) {
            broken->name.clear();
            broken->downlink.bandwidthText = QStringLiteral("5000");
            broken->downlink.unit = BandwidthUnit::mbps;
            editor.edit(*broken);
        }
        shoot("form-validation");
        editor.discardDraft(office.id);
        editor.setSelection(hotel.id);
        shoot("form-active");

        // The list laid out right to left, in the row states above: the check boxes on the
        // right, the names after them and the active profile's mark on the left.
        (void)editor.setEnabled(false, office.id);
        QApplication::setLayoutDirection(Qt::RightToLeft);
        settle();
        const QString sidebarPath =
            output + QStringLiteral("/profiles-sidebar-rtl-%1.png").arg(appearance);
        if (!captureWidget(sidebar, sidebarPath)) {
            std::fprintf(stderr, "could not save %s\n", qPrintable(sidebarPath));
            ++failures;
        }
        QApplication::setLayoutDirection(Qt::LeftToRight);
        (void)editor.setEnabled(true, office.id);
        windows.window()->hide();
        settle(100);
    }
    return failures == 0 ? 0 : 1;
}
