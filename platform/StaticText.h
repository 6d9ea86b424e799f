#pragma once

#include <QLabel>

// A static text. One that shows nothing but blanks is blank space to
// assistive technology, not a label to read out.
class StaticText : public QLabel {
    Q_OBJECT
public:
    explicit StaticText(QWidget* parent = nullptr);
};
