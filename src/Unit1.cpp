#include "Unit1.h"

#include "Application.h"
#include "MyIniFiles.h"
#include "PictureUrl.h"

TForm1* Form1 = nullptr;

namespace {

constexpr int SliderMaximum = 10000;
const char* const SettingsFileName = "Tallovex.ini";

} // namespace

TForm1::TForm1(QWidget* parent)
    : Form(parent)
{
    setupUi(this);
    // A single, fixed border at the laid-out position, which the generated
    // code does not apply to a top-level window.
    setFixedSize(size());
    move(192, 107);
    setBackgroundRole(QPalette::Button);
    StaticText1->setBackgroundRole(QPalette::Button);
    // The layout file cannot hold a text of blanks only.
    StaticText1->setText(QStringLiteral(" "));

    // Attached only now, after the slider holds its initial position.
    connectHandler(TrackBar1, &TrackBar::changed, this, &TForm1::TrackBar1Change);
    connectHandler(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connectHandler(CheckBox1, &QCheckBox::toggled, this, &TForm1::CheckBox1Click);
    onCreate = [this](QObject* Sender) { FormCreate(Sender); };
    onClose = [this](QObject* Sender, CloseAction& Action) { FormClose(Sender, Action); };
}

void TForm1::Button1Click(QObject*)
{
    WebBrowser1->setVisibleProperty(true);
    WebBrowser1->navigate(QString::fromUtf16(PictureUrl));
}

void TForm1::TrackBar1Change(QObject*)
{
    const int position = TrackBar1->value();
    const QString received = QString::number(SliderMaximum - position);
    const QString needed = QString::number(position);
    if (Edit1->text() != received)
        Edit1->setText(received);
    if (Edit2->text() != needed)
        Edit2->setText(needed);
}

void TForm1::FormClose(QObject*, CloseAction&)
{
    TIniFile settings(SettingsFileName);
    settings.WriteInteger("Regler", "Position", TrackBar1->value());
    settings.WriteString("Bild", "Status", "Status.jpg");
}

void TForm1::FormCreate(QObject*)
{
    TIniFile settings(SettingsFileName);
    TrackBar1->setValue(settings.ReadInteger("Regler", "Position", 0));
}

void TForm1::CheckBox1Click(QObject*)
{
    WebBrowser1->setOffline(CheckBox1->isChecked());
}
