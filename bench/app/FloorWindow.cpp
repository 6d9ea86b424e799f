// The floor for the whole-program benchmark: a plain Qt Widgets window of the
// program's shape (same size, same number and places of labels, boxes, button,
// check box and slider, a label for the picture), with none of the program's
// own code. Its button loads the picture address given as the first argument
// with QNetworkAccessManager into the picture label.
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QUrl>
#include <QWidget>

namespace {

// The picture label tells when it holds a new picture, as the program's view does.
class PictureLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

    void showPicture(const QByteArray& data)
    {
        QPixmap picture;
        picture.loadFromData(data);
        setPixmap(picture);
        emit documentShown();
    }

signals:
    void documentShown();
};

struct Caption {
    int x, y, width;
    const char* text;
};

constexpr Caption Captions[] = {
    {8, 384, 80, "Es werden noch:"},
    {8, 432, 157, "Einzugsermächtigungen benötigt."},
    {8, 312, 69, "Es sind schon:"},
    {8, 359, 181, "Einzugsermächtigungen eingegangen."},
    {136, 40, 111, "1. Du musst Online sein"},
    {136, 64, 119, "2. Klick auf Aktualisieren."},
    {136, 88, 165, "3. Regler am Orangenen anpassen"},
    {136, 128, 146, "Nun kannst du sehen wie viele"},
    {136, 144, 166, "Einzugsermächtigung eingegangen"},
    {136, 160, 130, "oder noch benötigt werden."},
    {136, 184, 152, "Viel Spaß wünscht  Kolbrin"},
    {136, 16, 47, "Anleitung:"},
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    const QUrl pictureUrl(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString());

    QWidget window;
    window.setWindowTitle(QStringLiteral("Boden"));
    window.setFixedSize(328, 454);

    auto* bevel = new QFrame(&window);
    bevel->setGeometry(8, 8, 113, 289);
    bevel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    for (const Caption& caption : Captions) {
        auto* label = new QLabel(QString::fromUtf8(caption.text), &window);
        label->setGeometry(caption.x, caption.y, caption.width, 13);
    }
    auto* button = new QPushButton(QStringLiteral("Aktualisieren"), &window);
    button->setObjectName(QStringLiteral("Button1"));
    button->setGeometry(216, 328, 75, 25);
    auto* edit1 = new QLineEdit(&window);
    edit1->setGeometry(8, 328, 177, 21);
    auto* edit2 = new QLineEdit(&window);
    edit2->setGeometry(8, 400, 177, 21);
    auto* picture = new PictureLabel(&window);
    picture->setGeometry(10, 10, 110, 286);
    picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* strip = new QLabel(QStringLiteral(" "), &window);
    strip->setGeometry(96, 8, 25, 300);
    QFont stripFont = strip->font();
    stripFont.setPointSize(200);
    strip->setFont(stripFont);
    strip->setAutoFillBackground(true);
    auto* slider = new QSlider(Qt::Vertical, &window);
    slider->setGeometry(96, 16, 25, 260);
    slider->setMaximum(10000);
    slider->setValue(10000);
    auto* checkBox = new QCheckBox(QStringLiteral("Offline"), &window);
    checkBox->setGeometry(216, 368, 57, 17);

    QNetworkAccessManager* network = nullptr;
    QObject::connect(button, &QPushButton::clicked, &window, [&] {
        if (!network)
            network = new QNetworkAccessManager(&window);
        QNetworkReply* reply = network->get(QNetworkRequest(pictureUrl));
        QObject::connect(reply, &QNetworkReply::finished, picture, [reply, picture] {
            picture->showPicture(reply->readAll());
            reply->deleteLater();
        });
    });

    window.show();
    return application.exec();
}

#include "FloorWindow.moc"
