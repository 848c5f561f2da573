#include "gui/notice_label.h"

#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QTextOption>
#include <cmath>

namespace lockwren::gui {

namespace {

QTextOption wrapping() {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

// The height of `text` laid out in lines of `width` pixels.
int text_height(const QString& text, const QFont& font, int width) {
    qreal height = 0;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font);
        layout.setTextOption(wrapping());
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            height += line.height();
        }
        layout.endLayout();
    }
    return static_cast<int>(std::ceil(height));
}

}  // namespace

NoticeLabel::NoticeLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int NoticeLabel::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    return text_height(text(), font(), std::max(1, width - m.left() - m.right())) + m.top() +
           m.bottom();
}

QSize NoticeLabel::sizeHint() const {
    // As wide as its layout lets it be, never wider than the window: the
    // height follows the width.
    const int width = std::max(this->width(), fontMetrics().averageCharWidth() * 20);
    return {fontMetrics().averageCharWidth() * 20, heightForWidth(width)};
}

QSize NoticeLabel::minimumSizeHint() const {
    return {fontMetrics().averageCharWidth() * 4, heightForWidth(width())};
}

void NoticeLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.setFont(font());
    painter.drawText(QRectF(contentsRect()), text(), wrapping());
}

}  // namespace lockwren::gui
