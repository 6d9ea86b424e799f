#pragma once

#include "PictureDecodeThread.h"
#include "PictureDecoder.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

class QScrollArea;

// A page that shows one picture at its own size at the top left, with
// scroll bars when it is larger. Decoding runs on a thread of the page's own
// within a budget of that thread's CPU time; this widget only shows finished
// frames. An animation steps by
// timer, and only while the page is visible in a window that is not
// minimised. The page takes no focus: its owner hands it the keys that scroll.
class PicturePage : public QWidget {
    Q_OBJECT
public:
    // How much CPU time a decode may use before it stops and fails: the
    // worst picture within the decoder's limits takes a fraction of this. A
    // busy machine makes a decode take longer, never fail.
    static constexpr int DecodeBudgetMs = 2000;

    explicit PicturePage(QWidget* parent = nullptr);
    ~PicturePage() override; // cancels a running decode and never waits for it

    // Decodes data off the GUI thread, dropping any decode still waiting or
    // running; exactly one of shown() or failed() follows later, never from
    // inside this call.
    void showPicture(const QByteArray& data);
    // Drops a running decode (no signal follows) and the picture on screen.
    void clear();

    // For tests: a budget of CPU time short enough to run out.
    void setDecodeBudget(int milliseconds);
    // Whether an animation is stepping right now.
    bool isAnimating() const;
    // The German text the user reads for a failure; empty for None.
    static QString failureText(PictureDecoder::Failure failure);

signals:
    void shown();                       // the (first) frame is on the page
    void failed(const QString& reason); // German text for the user; the page keeps what it showed

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void decodeFinished(const PictureDecoder::Picture& picture);
    void showFrame(int index);
    void nextFrame();
    void updateAnimation();
    void watchWindow();

    QScrollArea* m_area = nullptr;
    QWidget* m_canvas = nullptr;
    QList<PictureDecoder::Frame> m_frames;
    int m_frame = 0;
    QTimer m_frameTimer;
    int m_budgetMs = DecodeBudgetMs;
    PictureDecodeThread* m_decoder = nullptr;
    QPointer<QWidget> m_watchedWindow; // the window whose minimising stops the animation
};
