/*
 * Keeps the press handlers in the order they were installed and offers each press to them from the
 * last one back, stopping at the first that handles it.
 */
#include "Platform/Desktop/HotKeys/SystemHotKeys.h"

namespace nimbrel {

SystemHotKeys::HandlerRef SystemHotKeys::installHandler(Handler handler) {
    const HandlerRef ref = m_nextHandlerRef++;
    m_handlers.emplace_back(ref, std::move(handler));
    return ref;
}

void SystemHotKeys::removeHandler(HandlerRef handler) {
    std::erase_if(m_handlers, [handler](const auto& entry) { return entry.first == handler; });
}

HotKeyEventResult SystemHotKeys::deliverPress(const HotKeyEvent& event) const {
    // A copy: a handler may install or remove handlers, itself among them.
    const auto handlers = m_handlers;
    for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) {
        // An empty handler is skipped, since calling an empty std::function throws.
        if (it->second && it->second(event) == HotKeyEventResult::handled)
            return HotKeyEventResult::handled;
    }
    return HotKeyEventResult::notHandled;
}

QString hotKeyName(HotKeyId id) {
    QString signature;
    // Highest byte first: 0x4E42484B gives N, B, H, K, and with id 1 the name is "NBHK-1".
    for (const int shift : {24, 16, 8, 0})
        signature.append(QChar(char((id.signature >> shift) & 0xFF)));
    return QStringLiteral("%1-%2").arg(signature, QString::number(id.id));
}

} // namespace nimbrel
