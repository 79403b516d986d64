#include "app/AboutDlg.h"

#include <QMouseEvent>

#include "app/Edition.h"
#include "foundation/settings/Translator.h"
#include "widgets/BorderImage.h"
#include "widgets/QYNButton.h"
#include "widgets/QYNLabel.h"

CAboutDlg::CAboutDlg(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags) {
    const CTranslator& tr = CTranslator::Instance();
    m_frame = qyn::tooldlg::buildFrame(this, tr.Translate("IDCS_ABOUT_TOOL"));
    m_logo = new BorderImage(QStringLiteral(":/skin/Velmora_RL58.png"), this);
    // The order here is the order of the lines from top to bottom, and the loop below relies on
    // exactly four entries.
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
        // Names run line1 to line4, one more than the array index.
        m_lines[i]->setObjectName(QStringLiteral("line%1").arg(i + 1));
        m_lines[i]->setStyleSheet(qyn::tooldlg::labelSheet());
    }
    m_ok = qyn::tooldlg::makeButton(this, tr.Translate("IDCS_OK"));
    m_ok->setObjectName(QStringLiteral("ok"));
    connect(m_ok, &QYNButton::clicked, this, &QDialog::accept);
    resize(400, 220);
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
    // At a width of 400, each label starts at x 146 and is 248 wide, at y 60, 90, 120 and 150.
    for (int i = 0; i < 4; ++i) m_lines[i]->setGeometry(146, 60 + 30 * i, w - 152, 30);
    // At 400 by 220, the button sits at (303, 177), 13 px from the right edge.
    m_ok->setGeometry(w - 97, h - 43, 84, 30);
}
