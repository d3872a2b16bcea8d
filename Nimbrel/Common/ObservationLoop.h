#pragma once

#include <QMetaMethod>
#include <QMetaObject>
#include <QObject>

#include <functional>
#include <utility>
#include <vector>

namespace nimbrel {

// Keeps a view in step with observable models: runs a render body, remembers which observable
// properties that run read, and after the first change of any of them runs the body once more,
// from a queued call on the main thread. Changes that arrive before that call runs are covered
// by it (one re-run per burst); a property the latest run did not read never causes one; and
// once the loop is destroyed (its owner keeps it in a field) nothing runs again.
//
// The body declares each read with observe() just before it reads the property:
//
//     observe(editor, &ProfileEditorModel::selectionChanged);
//     const auto selection = editor.selection();
class ObservationLoop final : public QObject {
    Q_OBJECT

public:
    // Does not run the body: the owner calls track() once it is ready.
    explicit ObservationLoop(std::function<void()> body, QObject* parent = nullptr);
    ~ObservationLoop() override;

    // A re-run happens only while the loop is active.
    bool isActive() const { return m_isActive; }
    void setActive(bool active) { m_isActive = active; }

    // Runs the body now, collecting what it reads; the reads of the run before are forgotten.
    void track();
    // Queues one re-run on the main thread; does nothing when one is already queued.
    void scheduleRerun();

    // The number of observed properties of the latest run.
    std::size_t dependencyCount() const { return m_dependencies.size(); }

    // Adds a property, told by its notify signal, to the reads of the run in progress on this
    // thread; outside a run it does nothing.
    template <typename Object, typename Owner>
    static void observe(const Object& object, void (Owner::*notify)()) {
        if (ObservationLoop* loop = running())
            loop->addDependency(&object, QMetaMethod::fromSignal(notify));
    }

private:
    static ObservationLoop* running();
    void addDependency(const QObject* sender, const QMetaMethod& signal);
    void disconnectAll();

private Q_SLOTS:
    void dependencyChanged();

private:
    bool m_isActive = true;
    std::function<void()> m_body;
    bool m_rerunIsQueued = false;
    std::vector<std::pair<const QObject*, int>> m_dependencies;
    std::vector<QMetaObject::Connection> m_connections;
};

template <typename Object, typename Owner>
void observe(const Object& object, void (Owner::*notify)()) {
    ObservationLoop::observe(object, notify);
}

} // namespace nimbrel
