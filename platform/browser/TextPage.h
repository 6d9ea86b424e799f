#pragma once

#include <QTextBrowser>

// The page that shows text: a server's text after ReadableText, or the
// view's own short messages. It has no frame, takes no focus (its owner
// hands it the keys that scroll) and opens no link. Lines break between
// words, and inside a word only where it is wider than the page. Its font never falls
// back to other fonts: a letter the font lacks shows as the font's box.
// Looking for a fallback font for each script a server sends cost the GUI
// thread half a second for one letter of each Unicode block; with one font
// the cost of a page stays that of its few thousand characters.
class TextPage : public QTextBrowser {
    Q_OBJECT
public:
    explicit TextPage(QWidget* parent = nullptr);
};
