/*
 * Draws side panels of links, each fed by a list of ImageActions. The first action is the header,
 * and each other becomes a row of an icon (TLinkImage) and a label (TLink). A panel builds these
 * controls once, on its first show, and each control follows its action through QAction::changed,
 * so enabling, renaming or changing an image index repaints it. EnableLinks and DisableLinks move
 * actions between their normal and shifted image index together with their enabled state.
 * TLinkPanelManager groups panels into named bands, stacks each band's panels downward in order,
 * and shows one band at a time.
 */
#include "gui/ui/PanelManager.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "gui/ui/artwork.h"

namespace listora::gui {
namespace {

// Halves are rounded to the nearest integer, exact halves to the even neighbour.
int HalfOf(int value) {
    // For example 5 gives 2 and 7 gives 4, because 2.5 and 3.5 round to the even neighbour.
    return static_cast<int>(std::nearbyint(value / 2.0));
}

void SetBackground(QWidget* w, const QColor& colour) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, colour);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

}  // namespace

// Red is in the low byte, then green, then blue: 0x123456 gives red 0x56, green 0x34, blue 0x12;
// the top byte is ignored.
QColor WinColor(unsigned value) {
    return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                  static_cast<int>((value >> 16) & 0xFF));
}

ImageAction::ImageAction(const QString& caption, int imageIndex, QObject* parent)
    : QAction(caption, parent), imageIndex_(imageIndex) {
    setToolTip(caption);
}

void ImageAction::setImageIndex(int index) {
    if (index == imageIndex_) return;
    imageIndex_ = index;
    emit changed();
}

void EnableLinks(std::initializer_list<ImageAction*> actions) {
    for (ImageAction* a : actions) {
        // Only indices above the shift are moved back, so enabling twice leaves the index where
        // one call put it.
        if (a->imageIndex() > kDisabledImageShift) a->setImageIndex(a->imageIndex() - kDisabledImageShift);
        a->setEnabled(true);
    }
}

void DisableLinks(std::initializer_list<ImageAction*> actions) {
    for (ImageAction* a : actions) {
        // Example: with a shift of S, index 3 becomes 3 + S when disabled and 3 again when
        // enabled; disabling twice adds S once.
        if (a->imageIndex() < kDisabledImageShift) a->setImageIndex(a->imageIndex() + kDisabledImageShift);
        a->setEnabled(false);
    }
}

// --- TLinkImage ---------------------------------------------------------------------------

TLinkImage::TLinkImage(QWidget* parent, bool clickable, ImageAction* action, const ImageList* images)
    : QWidget(parent), clickable_(clickable), action_(action), images_(images) {
    setFixedSize(ImageList::kSize, ImageList::kSize);
    if (clickable_) setCursor(Qt::PointingHandCursor);
    setToolTip(action_->toolTip());
    connect(action_, &QAction::changed, this, [this] {
        setToolTip(action_->toolTip());
        update();
    });
}

void TLinkImage::paintEvent(QPaintEvent*) {
    if (!images_) return;
    const int index = action_->imageIndex();
    // Only a clickable image greys out when its action is disabled; a non-clickable one keeps the
    // normal picture.
    const QPixmap pix = clickable_ && !action_->isEnabled() ? images_->greyed(index) : images_->pixmap(index);
    if (pix.isNull()) return;
    QPainter p(this);
    p.drawPixmap(0, 0, pix);
}

void TLinkImage::mouseReleaseEvent(QMouseEvent* e) {
    if (clickable_ && e->button() == Qt::LeftButton && action_->isEnabled()) action_->trigger();
}

// --- TLink --------------------------------------------------------------------------------

TLink::TLink(QWidget* parent, ImageAction* action, bool isStatic) : QLabel(parent), action_(action), static_(isStatic) {
    // All three colours start as the label's own text colour, so a link nobody configures keeps
    // one colour on hover and focus.
    normalColor = hoverColor = focusColor = palette().color(QPalette::WindowText);
    setText(action_->text());
    setToolTip(action_->toolTip());
    if (!static_) setEnabled(action_->isEnabled());
    connect(action_, &QAction::changed, this, &TLink::followAction);
}

void TLink::followAction() {
    setText(action_->text());
    setToolTip(action_->toolTip());
    if (!static_) {
        setEnabled(action_->isEnabled());
        // leaveEvent clears the underline only while the action is enabled, so a link disabled
        // while hovered is cleared here.
        if (!action_->isEnabled()) setUnderline(false);
    }
}

QColor TLink::textColor() const {
    return palette().color(QPalette::Active, QPalette::WindowText);
}

void TLink::setTextColor(const QColor& c) {
    QPalette pal = palette();
    pal.setColor(QPalette::Active, QPalette::WindowText, c);
    pal.setColor(QPalette::Inactive, QPalette::WindowText, c);
    setPalette(pal);
}

void TLink::setUnderline(bool on) {
    QFont f = font();
    f.setUnderline(on);
    setFont(f);
}

void TLink::enterEvent(QEnterEvent*) {
    hovered_ = true;
    if (action_->isEnabled()) {
        setTextColor(hoverColor);
        if (underlineOnHover) setUnderline(true);
    }
}

void TLink::leaveEvent(QEvent*) {
    hovered_ = false;
    if (action_->isEnabled()) {
        setTextColor(hasFocus() ? focusColor : normalColor);
        setUnderline(false);
    }
}

void TLink::focusInEvent(QFocusEvent* e) {
    // While the pointer is over the link, the hover colour wins over the focus colour.
    if (!hovered_) setTextColor(focusColor);
    QLabel::focusInEvent(e);
}

void TLink::focusOutEvent(QFocusEvent* e) {
    if (!hovered_) setTextColor(normalColor);
    QLabel::focusOutEvent(e);
}

void TLink::keyPressEvent(QKeyEvent* e) {
    const bool plain = (e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) == 0;
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    // Only an unmodified key counts; Enter also needs focus, Space does not.
    if (plain && ((enter && hasFocus()) || e->key() == Qt::Key_Space)) {
        click();
        e->accept();
        return;
    }
    QLabel::keyPressEvent(e);
}

void TLink::mouseReleaseEvent(QMouseEvent* e) {
    // A press that is dragged off the link before release does not click.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) click();
}

void TLink::click() {
    if (static_) return;
    // Focus moves before the trigger; a disabled action still takes focus but is not triggered.
    if (focusOnClick) setFocus(Qt::MouseFocusReason);
    if (action_->isEnabled()) action_->trigger();
}

// --- TLinkPanel ---------------------------------------------------------------------------

TLinkPanel::TLinkPanel(QWidget* owner) : QWidget(owner) {
    // This background holds until a TLinkPanelManager adds the panel and paints it in the owner's
    // window colour.
    SetBackground(this, WinColor(0xE1B7AA));
    hide();
}

void TLinkPanel::AddLinks(std::initializer_list<ImageAction*> actions) {
    for (ImageAction* a : actions) links_.append(a);
}

int TLinkPanel::totalHeight() const {
    // Each action, header included, counts as one row: three actions give linksTop() + 3 ×
    // rowHeight − 2 pixels.
    return linksTop() + static_cast<int>(links_.size()) * rowHeight - 2;
}

void TLinkPanel::showEvent(QShowEvent* e) {
    // Controls are made on the first show only; actions added by AddLinks after that get no
    // controls.
    if (!built_) build();
    QWidget::showEvent(e);
}

void TLinkPanel::build() {
    built_ = true;
    if (!links_.isEmpty() && showHeader) {
        ImageAction* head = links_[0];
        headerLabel_ = new QLabel(head->text(), this);
        headerLabel_->setObjectName("HeaderLabel");
        QFont f = font();
        f.setBold(true);
        headerLabel_->setFont(f);
        QPalette pal = headerLabel_->palette();
        pal.setColor(QPalette::WindowText, linkColor);
        pal.setColor(QPalette::Window, headerColor);
        headerLabel_->setPalette(pal);
        headerLabel_->setCursor(Qt::PointingHandCursor);
        headerLabel_->setToolTip(head->toolTip());
        headerLabel_->adjustSize();
        // The label is centred in the header band: a 15-pixel label in a 24-pixel header sits at
        // HalfOf(9) = 4.
        headerLabel_->move(headerLeft, HalfOf(headerHeight - headerLabel_->height()));
        headerLabel_->installEventFilter(this);

        auto* image = new TLinkImage(this, true, head, images);
        image->setObjectName("HeaderImage");
        const int top = HalfOf(headerHeight - image->height());
        // The header image is as far from the right edge as from the top: with a 24-pixel header
        // and a 16-pixel image, top is 4 and x is width() − 20.
        image->move(width() - image->width() - top, top);
        headerLabel_->show();
        image->show();
    }
    if (links_.size() > 1) {
        int y = linksTop() + HalfOf(rowHeight);
        const QFontMetrics fm(font());
        for (qsizetype k = 1; k < links_.size(); ++k) {
            ImageAction* action = links_[k];
            auto* icon = new TLinkImage(this, !isStatic, action, images);
            icon->move(imageLeft, y);
            auto* link = new TLink(this, action, isStatic);
            link->setObjectName(action->objectName() + "_link");
            // The height is pinned to the font's line height before and after adjustSize, so the
            // centring below works with a known height.
            link->setFixedHeight(fm.height());
            link->adjustSize();
            link->setFixedHeight(fm.height());
            // The link is centred on its icon and dropped 1 pixel: a 16-pixel icon and a 13-pixel
            // link give y + HalfOf(3) + 1 = y + 3.
            link->move(icon->x() + icon->width() + 6, HalfOf(icon->height() - link->height()) + icon->y() + 1);
            if (!isStatic) {
                // Only the first row's link is reached with Tab, and only when linkTabStop is set;
                // the others take focus by click.
                link->setFocusPolicy(k == 1 && linkTabStop ? Qt::StrongFocus : Qt::ClickFocus);
                link->focusOnClick = focusOnClick && linkTabStop;
                link->normalColor = linkColor;
                link->hoverColor = hoverColor;
                link->focusColor = focusColor;
                link->underlineOnHover = underlineOnHover;
                QPalette pal = link->palette();
                pal.setColor(QPalette::Active, QPalette::WindowText, linkColor);
                pal.setColor(QPalette::Inactive, QPalette::WindowText, linkColor);
                pal.setColor(QPalette::Disabled, QPalette::WindowText, QColor(150, 150, 150));
                link->setPalette(pal);
                link->setCursor(Qt::PointingHandCursor);
            }
            icon->show();
            link->show();
            linkControls_.append(link);
            y += rowHeight;
        }
    }
    setFixedHeight(totalHeight());
}

bool TLinkPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == headerLabel_) {
        auto* head = links_[0];
        QPalette pal = headerLabel_->palette();
        if (event->type() == QEvent::Enter) {
            pal.setColor(QPalette::WindowText, hoverColor);
            headerLabel_->setPalette(pal);
        } else if (event->type() == QEvent::Leave) {
            pal.setColor(QPalette::WindowText, linkColor);
            headerLabel_->setPalette(pal);
        } else if (event->type() == QEvent::MouseButtonRelease) {
            // The header's release triggers its action only when enabled, and is consumed either
            // way.
            if (head->isEnabled()) head->trigger();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TLinkPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(frameColor);
    p.setBrush(headerColor);
    // The rounded header runs 4 pixels past headerHeight; the square links rectangle painted next
    // covers whatever it overlaps, without antialiasing.
    p.drawRoundedRect(QRectF(0.5, 0.5, width() - 1, headerHeight + 4), 3.5, 3.5);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setBrush(linksColor);
    p.drawRect(0, linksTop(), width() - 1, height() - linksTop() - 1);
}

// --- TLinkPanelManager --------------------------------------------------------------------

TLinkPanelManager::TLinkPanelManager(QWidget* owner) : QObject(owner), owner_(owner) {}

TLinkBand* TLinkPanelManager::FindBand(const QString& bandName) const {
    for (const auto& [name, band] : bands_)
        if (name.compare(bandName, Qt::CaseInsensitive) == 0) return band.get();
    return nullptr;
}

void TLinkPanelManager::AddPanel(const QString& bandName, TLinkPanel* panel) {
    TLinkBand* band = FindBand(bandName);
    if (!band) {
        auto created = std::make_unique<TLinkBand>();
        // A new band copies the manager's spacing and margin at that moment; later changes to them
        // do not reach existing bands.
        created->spacing = spacing;
        created->margin = margin;
        band = created.get();
        bands_.emplace_back(bandName, std::move(created));
    }
    panel->setVisible(band->visible);
    int top = band->spacing;
    for (TLinkPanel* other : band->panels) top += other->totalHeight() + band->spacing;
    // The panel goes below the band's earlier panels: with spacing 4 and earlier panels 50 and 30
    // high, its top is 4 + 54 + 34 = 92.
    panel->setGeometry(band->margin, top, owner_->width() - 2 * band->margin, panel->totalHeight());
    SetBackground(panel, owner_->palette().color(QPalette::Window));
    panel->setParent(owner_);
    // setParent hides the widget, so visibility is set again after it.
    panel->setVisible(band->visible);
    band->panels.append(panel);
}

void TLinkPanelManager::ShowBand(const QString& bandName) {
    TLinkBand* band = FindBand(bandName);
    if (!band || band == current_) return;
    if (current_) {
        current_->visible = false;
        for (TLinkPanel* p : current_->panels) p->hide();
    }
    currentName_ = bandName;
    current_ = band;
    band->visible = true;
    int top = band->spacing;
    QWidget* previous = nullptr;
    for (TLinkPanel* p : band->panels) {
        p->move(p->x(), top);
        top += p->totalHeight() + band->spacing;
        if (previous) QWidget::setTabOrder(previous, p);
        previous = p;
    }
    for (TLinkPanel* p : band->panels) p->show();
    // bottom_ is the top the next panel would get, one spacing below the last panel.
    bottom_ = top;
    emit bandShown();
}

}  // namespace listora::gui
