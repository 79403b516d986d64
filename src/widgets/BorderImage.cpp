/*
 * Shows the image through a style sheet scoped to BorderImage; each call replaces the whole sheet.
 */
#include "widgets/BorderImage.h"

BorderImage::BorderImage(const QString& imagePath, QWidget* parent) : QFrame(parent) {
    setImagePath(imagePath);
}

void BorderImage::setImagePath(const QString& imagePath) {
    setStyleSheet(QStringLiteral("BorderImage {  border-image:url(%1); }").arg(imagePath));
}
