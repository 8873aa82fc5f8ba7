#include "message_boxes.h"

#include <QMessageBox>

namespace vx62 {

void QtMessageBoxes::warning(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box.exec();
}

} // namespace vx62
