// A label whose text wraps at word boundaries and, where one word is wider
// than the label (a conflict copy's name deep in a folder), inside that word:
// every character of the sentence stays readable, never cut at the window's
// edge. QLabel's word wrap cannot break a word.
#pragma once

#include <QLabel>

namespace lockwren::gui {

class NoticeLabel : public QLabel {
  public:
    explicit NoticeLabel(QWidget* parent);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace lockwren::gui
