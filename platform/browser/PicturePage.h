#pragma once

#include "PictureDecoder.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

class QScrollArea;

// A page that shows one picture at its own size at the top left, with
// scroll bars when it is larger. It gets finished frames: decoding is the
// loader's work. An animation steps by timer, and only while the page is
// visible in a window that is not minimised. The page takes no focus: its
// owner hands it the keys that scroll.
class PicturePage : public QWidget {
    Q_OBJECT
public:
    explicit PicturePage(QWidget* parent = nullptr);

    // Shows the frames of a picture that decoded, from the first.
    void showPicture(const PictureDecoder::Picture& picture);
    // Drops the picture on screen.
    void clear();

    // Whether an animation is stepping right now.
    bool isAnimating() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showFrame(int index);
    void nextFrame();
    void updateAnimation();
    void watchWindow();

    QScrollArea* m_area = nullptr;
    QWidget* m_canvas = nullptr;
    QList<PictureDecoder::Frame> m_frames;
    int m_frame = 0;
    QTimer m_frameTimer;
    QPointer<QWidget> m_watchedWindow; // the window whose minimising stops the animation
};
