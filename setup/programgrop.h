// The settings launcher: opens the address window and the help document.
#pragma once

#include <QMainWindow>

namespace Ui {
class ProgramGrop;
}

class ProgramGrop : public QMainWindow
{
    Q_OBJECT

public:
    explicit ProgramGrop(QWidget *parent = nullptr);
    ~ProgramGrop() override;

private slots:
    void on_pushButton_clicked();
    void on_pushButton_2_clicked();

private:
    Ui::ProgramGrop *ui;
};
