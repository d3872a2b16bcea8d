#pragma once

// Waits until the application has handled everything the X server has sent it so far, instead
// of for a while. xdotool returns once the server has taken its input (it syncs before it
// exits), and the server sends the events of that input to the application before anything it
// sends later. So the barrier has the server send the application one more event, a property
// change on a window of its own, and runs the application's events until that one has come;
// then all before it have been handled, and what they posted runs too.

#include <QAbstractNativeEventFilter>

#include <cstdint>

struct xcb_connection_t;

namespace nimbrel::test {

class XEventBarrier final : public QAbstractNativeEventFilter {
public:
    XEventBarrier();
    ~XEventBarrier() override;
    XEventBarrier(const XEventBarrier&) = delete;
    XEventBarrier& operator=(const XEventBarrier&) = delete;

    // Whether the marker came (within ten seconds: the server answers within milliseconds).
    [[nodiscard]] bool pass();

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    xcb_connection_t* m_connection = nullptr;
    std::uint32_t m_window = 0;
    int m_sent = 0;
    int m_arrived = 0;
};

} // namespace nimbrel::test
