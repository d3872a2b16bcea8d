#pragma once

#include <QObject>
#include <QPointer>

namespace nimbrel {

// A delegate held weakly: answers none once the QObject that implements it is gone.
template <typename Interface> class WeakDelegate {
public:
    template <typename Delegate> void set(Delegate* delegate) {
        m_object = delegate;
        m_interface = delegate;
    }
    void clear() {
        m_object = nullptr;
        m_interface = nullptr;
    }

    Interface* get() const { return m_object ? m_interface : nullptr; }
    explicit operator bool() const { return get() != nullptr; }
    Interface* operator->() const { return get(); }

private:
    QPointer<QObject> m_object;
    Interface* m_interface = nullptr;
};

} // namespace nimbrel
