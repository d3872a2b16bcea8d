/*
 * Sends a numbered property change to a hidden window over the application's own xcb connection
 * and counts it when Qt delivers it back. The constructor creates the window and installs the
 * filter; pass() sends a marker and spins the event loop, during which nativeEventFilter() raises
 * the count that pass() waits for. Without an X11 connection, m_connection stays null and pass()
 * returns false.
 */
#include "tests/Xvfb/XEventBarrier.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTest>

#include <xcb/xcb.h>

namespace nimbrel::test {

XEventBarrier::XEventBarrier() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return;
    m_connection = x11->connection();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    // Never mapped: it only receives its own property changes.
    m_window = xcb_generate_id(m_connection);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                      &events);
    xcb_flush(m_connection);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

XEventBarrier::~XEventBarrier() {
    if (!m_connection)
        return;
    QCoreApplication::instance()->removeNativeEventFilter(this);
    xcb_destroy_window(m_connection, m_window);
    xcb_flush(m_connection);
}

bool XEventBarrier::pass() {
    if (!m_connection)
        return false;
    // The filter counts arrivals and does not read the value. If marker 1 times out, the next pass
    // waits for a count of 2, so a late marker 1 cannot end it early.
    const int marker = ++m_sent;
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NAME,
                        XCB_ATOM_INTEGER, 32, 1, &marker);
    // xcb buffers requests: unsent, the marker could never come back and the wait would run its
    // full ten seconds.
    xcb_flush(m_connection);
    if (!QTest::qWaitFor([&] { return m_arrived >= marker; }, 10000))
        return false;
    // The events handled with the marker may have posted others (the window system's queue
    // among them): these run in the passes that follow.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    return true;
}

bool XEventBarrier::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit only tells that another client sent the event, so it is masked off before the
    // type is compared.
    if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY)
        return false;
    const auto* change = static_cast<const xcb_property_notify_event_t*>(message);
    if (change->window != m_window)
        return false;
    ++m_arrived;
    return true;
}

} // namespace nimbrel::test
