/*
 * Keeps one FramelessWidgetState record per attached widget in m_options.widgets, each built with
 * the helper and a pointer to the shared options. The event filter forwards press, release, move,
 * leave and hover-move events of those widgets to their record and never consumes them. Option
 * setters write the shared FramelessHelperOptions, and the two rubber band setters also tell every
 * record to update. A widget leaves the map through detachWidget, releaseWidget, its own
 * destruction or the helper's destructor, and each way deletes its record.
 */
#include "widgets/NcFramelessHelper.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>

#include "widgets/FramelessWidgetState.h"

namespace {
int g_edgeMargin = 5;  // GUI thread only
}  // namespace

NcFramelessHelper::NcFramelessHelper(QObject* parent) : QObject(parent) {}

NcFramelessHelper::~NcFramelessHelper() {
    // Qt drops this filter from the widgets by itself.
    const auto records = m_options.widgets;
    m_options.widgets.clear();
    qDeleteAll(records);
}

void NcFramelessHelper::attachWidget(QWidget* widget) {
    // Null and already attached widgets are ignored, so one widget never gets two records.
    if (!widget || m_options.widgets.contains(widget)) return;
    m_options.widgets.insert(widget, new FramelessWidgetState(this, &m_options, widget));
    widget->installEventFilter(this);
    // A widget deleted while attached takes its record with it; nothing is
    // restored on freed memory later.
    connect(widget, &QObject::destroyed, this, [this](QObject* gone) { dropRecord(gone); });
}

void NcFramelessHelper::dropRecord(const QObject* widget) {
    // take gives null for a widget without a record, and deleting null does nothing.
    delete m_options.widgets.take(widget);
}

void NcFramelessHelper::detachWidget(QWidget* widget) {
    FramelessWidgetState* record = m_options.widgets.take(widget);
    if (!record) return;
    widget->removeEventFilter(this);
    // With the link gone, the widget's later destruction no longer reaches dropRecord.
    disconnect(widget, &QObject::destroyed, this, nullptr);
    delete record;
}

void NcFramelessHelper::releaseWidget(QWidget* widget) {
    FramelessWidgetState* record = m_options.widgets.take(widget);
    if (!record) return;
    widget->removeEventFilter(this);
    disconnect(widget, &QObject::destroyed, this, nullptr);
    // Calling release before the delete is the only thing that sets this apart from detachWidget.
    record->release();
    delete record;
}

void NcFramelessHelper::setMoveEnabled(bool enabled) {
    m_options.moveEnabled = enabled;
}
bool NcFramelessHelper::isMoveEnabled() const {
    return m_options.moveEnabled;
}
void NcFramelessHelper::setResizeEnabled(bool enabled) {
    m_options.resizeEnabled = enabled;
}
bool NcFramelessHelper::isResizeEnabled() const {
    return m_options.resizeEnabled;
}

void NcFramelessHelper::setRubberBandOnResize(bool enabled) {
    m_options.rubberBandOnResize = enabled;
    // The change reaches every attached record at once, not only later attachments.
    for (FramelessWidgetState* record : std::as_const(m_options.widgets)) {
        record->updateRubberBand();
    }
}
bool NcFramelessHelper::isRubberBandOnResize() const {
    return m_options.rubberBandOnResize;
}

void NcFramelessHelper::setRubberBandOnMove(bool enabled) {
    m_options.rubberBandOnMove = enabled;
    for (FramelessWidgetState* record : std::as_const(m_options.widgets)) {
        record->updateRubberBand();
    }
}
bool NcFramelessHelper::isRubberBandOnMove() const {
    return m_options.rubberBandOnMove;
}

void NcFramelessHelper::setEdgeMargin(int margin) {
    if (margin >= 0) g_edgeMargin = margin;
}
int NcFramelessHelper::edgeMargin() {
    return g_edgeMargin;
}

bool NcFramelessHelper::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
        case QEvent::Leave:
        case QEvent::HoverMove:
            // Events of objects without a record pass through untouched.
            if (FramelessWidgetState* record = m_options.widgets.value(watched)) {
                record->handleEvent(event);
            }
            break;
        default:
            break;
    }
    // The widget still gets every event.
    return false;
}

bool NcFramelessHelper::startSystemMoveResize(QWindow* window, Qt::Edges edges) {
    // Off Wayland this returns false, and the caller moves or resizes by itself.
    if (!window || !QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        return false;
    }
    return edges ? window->startSystemResize(edges) : window->startSystemMove();
}
