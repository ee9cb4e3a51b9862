#include "platform/ui/WidgetMessageBoxes.h"

#include <QApplication>
#include <QPushButton>

std::unique_ptr<QMessageBox> MakeMessageBox(QMessageBox::Icon icon, const QString& caption,
                                            const QString& text, QWidget* parent)
{
    auto box = std::make_unique<QMessageBox>(icon, caption, text, QMessageBox::NoButton, parent);
    // Messages carry peers' texts (server errors, file names): never read them as markup.
    box->setTextFormat(Qt::PlainText);
    // A link or a server's text can be selected and copied.
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->setWindowModality(Qt::ApplicationModal);
    QPushButton* ok = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    return box;
}

void WidgetMessageBoxes::ShowMessage(const QString& caption, const QString& text)
{
    MakeMessageBox(QMessageBox::NoIcon, caption, text, QApplication::activeWindow())->exec();
}

void WidgetMessageBoxes::ShowErrorBox(const QString& caption, const QString& text)
{
    MakeMessageBox(QMessageBox::Critical, caption, text, QApplication::activeWindow())->exec();
}
