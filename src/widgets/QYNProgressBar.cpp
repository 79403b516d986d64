/*
 * QProgressBar subclass that adds only its own class name.
 */
#include "widgets/QYNProgressBar.h"

QYNProgressBar::QYNProgressBar(QWidget* parent) : QProgressBar(parent) {}
