#pragma once

#include "PictureDecoder.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <memory>

class QScrollArea;
template <typename T> class QFutureWatcher;

// A page that shows one picture at its own size at the top left, with
// scroll bars when it is larger. Decoding runs on a worker thread within a
// time budget; this widget only shows finished frames. An animation steps by
// timer, and only while the page is visible in a window that is not
// minimised. The page takes no focus: its owner hands it the keys that scroll.
class PicturePage : public QWidget {
    Q_OBJECT
public:
    // How long a decode may take before its result is dropped: the worst
    // picture within the decoder's limits takes a fraction of this.
    static constexpr int DecodeBudgetMs = 2000;

    explicit PicturePage(QWidget* parent = nullptr);
    ~PicturePage() override; // must not wait long for a running decode

    // Decodes data off the GUI thread, dropping any decode still running;
    // exactly one of shown() or failed() follows later, never from inside
    // this call.
    void showPicture(const QByteArray& data);
    // Drops a running decode (no signal follows) and the picture on screen.
    void clear();

    // For tests: a budget short enough to run out.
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
    void dropDecode();
    void decodeFinished();
    void decodeTooLong();
    void showFrame(int index);
    void nextFrame();
    void updateAnimation();
    void watchWindow();

    QScrollArea* m_area = nullptr;
    QWidget* m_canvas = nullptr;
    QList<PictureDecoder::Frame> m_frames;
    int m_frame = 0;
    QTimer m_frameTimer;
    QTimer m_budgetTimer;
    int m_budgetMs = DecodeBudgetMs;
    QFutureWatcher<PictureDecoder::Picture>* m_decode = nullptr;
    std::shared_ptr<std::atomic_bool> m_cancel;
    QPointer<QWidget> m_watchedWindow; // the window whose minimising stops the animation
};
