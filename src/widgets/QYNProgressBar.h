// A progress bar that the style sheets address as QYNProgressBar.
#pragma once

#include <QProgressBar>

class QYNProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit QYNProgressBar(QWidget* parent = nullptr);
};
