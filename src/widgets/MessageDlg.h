// The tool's message box: a frameless modal dialog with a coloured title bar,
// an icon, up to five lines of text and OK, or Yes and No when the title is
// the translated IDCS_WARNING.
#pragma once

#include <QDialog>
#include <QPoint>
#include <QStringList>

#include <array>

class QFontMetrics;
class QFrame;
class QYNButton;
class QYNLabel;

// Cuts a message into the box's lines between words: an ideograph (U+4E00 to
// U+9FA5) and the full-width , 。 ! : count two columns, every other UTF-16
// unit one ("\n" too); a line takes a unit while it holds fewer than 40. A
// line breaks after the blanks that end a word (they stay on it, so the lines
// joined give the text back) or beside a double-width unit; only a word longer
// than a line is cut inside. A surrogate pair stays on one line. At most five
// lines: a text that needs more keeps five, the fifth ending in "…". An empty
// text gives none. With font metrics, no line's text is wider than width.
QStringList wrapMessageLines(const QString& text);
QStringList wrapMessageLines(const QString& text, const QFontMetrics* metrics, int width);

class CMessageDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMaxLines = 5;

    explicit CMessageDlg(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

    void setMessage(const QString& title, const QString& iconPath, const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QYNLabel* m_title;
    QYNButton* m_close;
    QFrame* m_body;
    QYNLabel* m_icon;
    std::array<QYNLabel*, kMaxLines> m_lines{};
    QYNButton* m_ok;
    QYNButton* m_yes;
    QYNButton* m_no;
    bool m_question = false;
    bool m_dragging = false;
    QPoint m_dragOffset;
    int m_lineCount = 0;
};
