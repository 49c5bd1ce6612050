// The program's pictures, drawn in code: the 16 x 16 image list of the actions and the tables,
// the message box icons, the picture buttons, the logo of the splash and the about box.
#pragma once

#include <QHash>
#include <QPixmap>
#include <QString>

namespace listora::gui {

// Picture numbers in the image list.
namespace Img {
enum : int {
    Help = 0,
    Exit,
    Check,
    Edit,
    Delete,
    Save,
    Prepare,
    TestSend,
    Send,
    SelectAll,
    DeselectAll,
    AddProfile,
    OpenProfile,
    RemoveFromSubscribers,
    Duplicates,
    AddToSubscribers,
    RecordNew,
    RecordOld,
    Unsubscriber,
    Imported,
    Smtp,
    Filter,
    Message,
};
}

// 190 pictures of 16 x 16; a number outside the list (a switched-off action adds 500) has none.
class ImageList {
public:
    static constexpr int kCount = 190;
    static constexpr int kSize = 16;
    QPixmap pixmap(int index) const;  // null outside the list
    QPixmap greyed(int index) const;

private:
    mutable QHash<int, QPixmap> cache_;
    mutable QHash<int, QPixmap> greyCache_;
};

const ImageList& ProgramImages();

enum class ButtonKind { Ok, Cancel, Yes, No, Edit, Save };
// A picture button in its passive or active (hovered) look.
QPixmap ButtonPicture(ButtonKind kind, bool active);
QString ButtonCaption(ButtonKind kind);

enum class MessageIcon { Question, Info, Warning, Mistake };
QPixmap MessageIconPicture(MessageIcon icon);

// The program's icon at `size` pixels: a rounded blue square with a white envelope (the window
// icon, and the PNGs that the install puts beside the .desktop file).
QPixmap ProgramIcon(int size);

// The product logo band (blue, with the name) and the small picture of the notice strip.
QPixmap LogoPicture(int width, int height);
QPixmap NoticePicture(int width, int height);

}  // namespace listora::gui
