#include "panels/WaitDlg.h"

#include <QMovie>

#include "widgets/QYNLabel.h"

namespace {
constexpr int kSide = 56;
// From the top-left corner of the area the offset names.
constexpr QPoint kPlacement(125, 78);
}  // namespace

CWaitDlg::CWaitDlg(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags | Qt::FramelessWindowHint), m_parent(parent), m_offset(0, 0) {
    resize(kSide, kSide);
    m_label = new QYNLabel(this);
    m_movie = new QMovie(this);
    m_movie->setFileName(QStringLiteral(":/skin/wait.gif"));
    m_label->setMovie(m_movie);
    // Runs while hidden too, so that it is in motion the moment it shows.
    m_movie->start();
}

CWaitDlg::~CWaitDlg() = default;

void CWaitDlg::setOffset(int x, int y) {
    QYN_DCHECK_GUI_THREAD();
    m_offset = QPoint(x, y);
}

void CWaitDlg::resizeEvent(QResizeEvent* event) {
    QYN_DCHECK_GUI_THREAD();
    QDialog::resizeEvent(event);
    m_label->setGeometry(0, 0, kSide, kSide);
}

void CWaitDlg::showEvent(QShowEvent* event) {
    QYN_DCHECK_GUI_THREAD();
    QDialog::showEvent(event);
    if (m_parent) move(m_parent->pos() + m_offset + kPlacement);
}
