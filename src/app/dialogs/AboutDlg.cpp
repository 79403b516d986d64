#include "app/dialogs/AboutDlg.h"

#include <QMouseEvent>

#include <algorithm>

#include "app/Edition.h"
#include "foundation/settings/Translator.h"
#include "widgets/BorderImage.h"
#include "widgets/QYNButton.h"
#include "widgets/QYNLabel.h"

namespace {

constexpr int kLine4Top = 150;
constexpr int kOkBottom = 43;  // the OK button's top is this far above the bottom

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags) {
    const CTranslator& tr = CTranslator::Instance();
    m_frame = qyn::tooldlg::buildFrame(this, tr.Translate("IDCS_ABOUT_TOOL"));
    m_logo = new BorderImage(QStringLiteral(":/skin/Velmora_RL58.png"), this);
    const QString texts[4] = {
        QStringLiteral("%1 : %2").arg(tr.Translate("IDCS_NAME"), tr.Translate("IDCS_TOOL_NAME")),
        tr.Translate("IDCS_VERSION") + QStringLiteral(" : ") +
            QLatin1String(qyn::edition::kVersion),
        QStringLiteral("%1 : %2").arg(tr.Translate("IDCS_DATE"),
                                      QLatin1String(qyn::edition::kBuildDate)),
        tr.Translate("IDCS_COPYRIGHT"),
    };
    for (int i = 0; i < 4; ++i) {
        m_lines[i] = new QYNLabel(texts[i], this);
        m_lines[i]->setObjectName(QStringLiteral("line%1").arg(i + 1));
        m_lines[i]->setStyleSheet(qyn::tooldlg::labelSheet());
    }
    m_ok = qyn::tooldlg::makeButton(this, tr.Translate("IDCS_OK"));
    m_ok->setObjectName(QStringLiteral("ok"));
    // Enter in a field confirms, as OK does; no other button is pressed by a key.
    m_ok->setDefault(true);
    connect(m_ok, &QYNButton::clicked, this, &QDialog::accept);
    // A copyright longer than its line wraps; the box grows for the extra lines.
    m_lines[3]->setWordWrap(true);
    // Polishing first applies the style sheet's font, so the measured height matches the font the
    // label will draw with.
    m_lines[3]->ensurePolished();
    // 400 is the box's width and 152 is the lines' inset, the same w - 152 width that resizeEvent
    // gives.
    const int copyright = m_lines[3]->heightForWidth(400 - 152);
    resize(400, std::max(220, kLine4Top + copyright + kOkBottom + 2));
}

CAboutDlg::~CAboutDlg() = default;

void CAboutDlg::mousePressEvent(QMouseEvent* event) {
    qyn::tooldlg::dragPress(this, event, m_bDragging, m_dragOffset);
    QWidget::mousePressEvent(event);
}

void CAboutDlg::mouseReleaseEvent(QMouseEvent* event) {
    qyn::tooldlg::dragRelease(m_bDragging);
    QWidget::mouseReleaseEvent(event);
}

void CAboutDlg::mouseMoveEvent(QMouseEvent* event) {
    qyn::tooldlg::dragMove(this, event, m_bDragging, m_dragOffset);
    QWidget::mouseMoveEvent(event);
}

void CAboutDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    const int w = width(), h = height();
    qyn::tooldlg::layoutFrame(m_frame, w, h);
    m_logo->setGeometry(40, 86, 60, 60);
    for (int i = 0; i < 3; ++i) m_lines[i]->setGeometry(146, 60 + 30 * i, w - 152, 30);
    // Down to the OK button, never over it.
    m_lines[3]->setGeometry(146, kLine4Top, w - 152, h - kOkBottom - kLine4Top - 1);
    m_ok->setGeometry(w - 97, h - kOkBottom, 84, 30);
}
