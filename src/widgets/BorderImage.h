// A frame that shows one image stretched over the whole frame.
#pragma once

#include <QFrame>

class BorderImage : public QFrame {
    Q_OBJECT
public:
    explicit BorderImage(const QString& imagePath, QWidget* parent = nullptr);

    void setImagePath(const QString& imagePath);
};
