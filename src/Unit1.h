#pragma once

#include "Form.h"
#include "ui_Unit1.h"

// The main window: the picture view with the slider beside it and the two
// count boxes below.
class TForm1 : public Form, private Ui::TForm1 {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);

    void Button1Click(QObject* Sender);
    void TrackBar1Change(QObject* Sender);
    void FormClose(QObject* Sender, CloseAction& Action);
    void FormCreate(QObject* Sender);
    void CheckBox1Click(QObject* Sender);
};

extern TForm1* Form1;
