// The task links of the main window's right-hand column: boxes (TLinkPanel) with a title strip
// and rows of hyperlink-like commands (TLink, with an icon TLinkImage), grouped into named bands
// of which one is visible at a time (TLinkPanelManager). Every link is one of the window's
// actions and follows its caption, hint, picture and enabled state.
#pragma once

#include <QAction>
#include <QColor>
#include <QLabel>
#include <QList>
#include <QString>
#include <QWidget>
#include <initializer_list>
#include <memory>
#include <vector>

namespace listora::gui {

class ImageList;

// An action with a picture number in the program's image list.
class ImageAction : public QAction {
    Q_OBJECT
public:
    ImageAction(const QString& caption, int imageIndex, QObject* parent);
    int imageIndex() const { return imageIndex_; }
    void setImageIndex(int index);

private:
    int imageIndex_;
};

// A switched-off action points 500 past its picture, so that its link shows none.
constexpr int kDisabledImageShift = 500;
void EnableLinks(std::initializer_list<ImageAction*> actions);
void DisableLinks(std::initializer_list<ImageAction*> actions);

// A colour given as 0x00BBGGRR.
QColor WinColor(unsigned value);

class TLinkImage : public QWidget {
    Q_OBJECT
public:
    TLinkImage(QWidget* parent, bool clickable, ImageAction* action, const ImageList* images);
    ImageAction* linkAction() const { return action_; }
    bool clickable() const { return clickable_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    bool clickable_;
    ImageAction* action_;
    const ImageList* images_;
};

class TLink : public QLabel {
    Q_OBJECT
public:
    TLink(QWidget* parent, ImageAction* action, bool isStatic);
    ImageAction* linkAction() const { return action_; }
    bool hovered() const { return hovered_; }
    QColor textColor() const;
    bool underlined() const { return font().underline(); }
    void click();

    QColor normalColor, hoverColor, focusColor;
    bool underlineOnHover = true;
    bool focusOnClick = true;

protected:
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    void setTextColor(const QColor& c);
    void setUnderline(bool on);
    void followAction();

    ImageAction* action_;
    bool static_;
    bool hovered_ = false;
};

class TLinkPanel : public QWidget {
    Q_OBJECT
public:
    explicit TLinkPanel(QWidget* owner);
    void AddLinks(std::initializer_list<ImageAction*> actions);
    const QList<ImageAction*>& links() const { return links_; }
    int linksTop() const { return headerHeight; }
    int totalHeight() const;
    bool built() const { return built_; }
    QLabel* headerLabel() const { return headerLabel_; }
    const QList<TLink*>& linkControls() const { return linkControls_; }

    const ImageList* images = nullptr;
    int headerHeight = 22;
    bool showHeader = true;
    int rowHeight = 20;
    int headerLeft = 12;
    int imageLeft = 4;
    QColor headerColor = WinColor(0xFFFFEE);
    QColor linksColor = WinColor(0xFAEDE4);
    QColor frameColor = WinColor(0xFFFFFF);
    QColor linkColor = WinColor(0xC56A31);
    QColor hoverColor = WinColor(0x051DEB);
    QColor focusColor = WinColor(0xC56A31);
    bool underlineOnHover = true;
    bool isStatic = false;
    bool focusOnClick = true;
    bool linkTabStop = true;

protected:
    void showEvent(QShowEvent*) override;
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();

    QList<ImageAction*> links_;
    bool built_ = false;
    QLabel* headerLabel_ = nullptr;
    QList<TLink*> linkControls_;
};

struct TLinkBand {
    QList<TLinkPanel*> panels;
    bool visible = false;
    int spacing = 6;
    int margin = 6;
};

class TLinkPanelManager : public QObject {
    Q_OBJECT
public:
    explicit TLinkPanelManager(QWidget* owner);
    void AddPanel(const QString& bandName, TLinkPanel* panel);
    void ShowBand(const QString& bandName);
    TLinkBand* FindBand(const QString& bandName) const;
    const QString& currentName() const { return currentName_; }
    TLinkBand* current() const { return current_; }
    // Where the links of the band shown end: what is placed under them starts lower.
    int bottom() const { return bottom_; }

    int spacing = 6;
    int margin = 6;

signals:
    void bandShown();

private:
    int bottom_ = 0;
    QWidget* owner_;
    std::vector<std::pair<QString, std::unique_ptr<TLinkBand>>> bands_;
    QString currentName_;
    TLinkBand* current_ = nullptr;
};

}  // namespace listora::gui
