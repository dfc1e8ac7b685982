// The yardstick for start-up time and memory: the least a Qt Widgets program
// needs to show a dialog with a few controls.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle("Minimal dialog");
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel("IP Address"));
    layout->addWidget(new QLineEdit("127.0.0.1"));
    layout->addWidget(new QPushButton("Connect"));
    dialog.show();
    return dialog.exec();
}
